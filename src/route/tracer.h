// The route line tracer: copies one message of an unsqueezed Q bag from the bag's input to
// its output, taking out every route line (" QRoute: ..." or the older six-byte form
// " Q\xC7\xAA: ..."), and in the 1st, 6th, 11th, ... message of the bag writing a new route
// line just before the message's first line that begins with 11h. The new line carries the
// old route forward, adds this node stamped with the run's weekday and hour, and ends with
// the address of the G bag being processed. Every other line goes out byte for byte.
//
// Calling sequence: the rewrite cycle copies the bag's two head lines, then calls
// traceMessage until the input is at its end; each call handles one message, up to and
// including its line that begins with 13h, or up to the end of input.
//
// The route-reading pieces (routeTextOf, splitRouteEntries, readRouteEntry, buildNewRoute)
// are pure and shared with read-only tools that look at routes.
//
// Errors: none of its own. Write failures are left to the BufferedWriter, which remembers
// them; the end of input ends the message quietly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_address.h"
#include "common/statistics.h"
#include "qbag/codec.h"

namespace zem {

class Output;

// What this run stamps into a new route line.
struct RouteStamp {
  NetAddress ownAddress = 0;
  NetAddress gbagAddress = 0;  // the G bag of the mail directory that holds the Q bag
  uint16_t runHour = 0;
  const char* todayAbbrev = "";  // "su", "m", "tu", "w", "th", "f" or "sa"
};

constexpr size_t kMaxRouteEntries = 64;

// The old route text of a route line: the bytes after either prefix (letters A-Z matched
// without regard to case, every other byte exactly), or nullopt for any other line.
std::optional<std::string_view> routeTextOf(std::string_view line);

// The route's entries, split at spaces (runs of spaces are one separator, none at the ends
// make empty entries); the first kMaxRouteEntries only.
std::vector<std::string_view> splitRouteEntries(std::string_view routeText);

// The address of a route entry, read from its first 7 characters: a hop "123/45th14" reads
// as 123/45, and an address written longer than 7 characters never reads back.
NetAddress readRouteEntry(std::string_view entry);

// A new route line, built from the old route text.
struct NewRoute {
  // What follows " QRoute:" on the line, without its CR: " 100/1m14 100/2tu9 100/3".
  std::string hops;
  // The outcomes to count, in order. Usually one; a route whose second-to-last hop was this
  // node counts Left or Changed first, and then UpdatedWithGaps as well when this node's
  // written address does not read back from its first 7 characters.
  std::array<RouteOutcome, 2> counted{};
  size_t countedSize = 0;

  RouteOutcome outcome() const { return counted[countedSize - 1]; }  // the one shown
};

NewRoute buildNewRoute(std::string_view oldRouteText, NetAddress qbagHeaderAddress,
                       const RouteStamp& stamp);

// One message: reads it through bag.qbagInput and writes it to bag.qbagOutput; raises
// bag.qbagMessageCount, sets bag.qbagEncrypted for a first line ".EC ", raises the counters,
// shows the first message's route (and an encrypted first message) through output.emitLine,
// and at the message's 13h line prints "Message no" to the console only and raises
// messageNumber. depth is the Q bag's nesting level; texts are indented 3 * depth.
void traceMessage(QBagState& bag, uint16_t& messageNumber, uint16_t depth, const RouteStamp& stamp,
                  RunStatistics& stats, Output& output);

}  // namespace zem
