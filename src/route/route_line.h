// The QRoute line of a message, as rules without any input or output: which line is a route
// line and what its old route text is (" QRoute: ..." or the older six-byte form
// " Q\xC7\xAA: ..."), the route's entries, the address an entry reads as, and the new route
// line that this node writes in place of the old one, with the outcome it is counted under.
// The message tracer (qbag/tracer.h) applies them to a bag; read-only tools that look at
// routes use the same rules.
//
// Calling sequence: routeTextOf on a line; buildNewRoute on the last old route text of a
// message, with this run's RouteStamp. splitRouteEntries and readRouteEntry are the pieces
// of that decision, for callers that read routes themselves.
//
// Errors: none. A route text that holds no addresses reads as entries that match nothing.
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

namespace zem {

// What this run stamps into a new route line.
struct RouteStamp {
  NetAddress ownAddress = 0;
  NetAddress gbagAddress = 0;  // the G bag of the mail directory that holds the Q bag
  uint16_t runHour = 0;
  const char* todayAbbrev = "";  // "su", "m", "tu", "w", "th", "f" or "sa"
};

constexpr size_t kMaxRouteEntries = 64;

// The bytes of an old route text that are kept: far more than 64 entries of the longest hop
// ("-32768/-32768sa23") with a space each take (1,152), so that no route of kMaxRouteEntries
// real hops is cut, while a hostile line cannot make the rewrite hold more than this.
constexpr size_t kMaxRouteText = 4096;

// The old route text of a route line: the bytes after either prefix (letters A-Z matched
// without regard to case, every other byte exactly), at most kMaxRouteText of them, or
// nullopt for any other line.
std::optional<std::string_view> routeTextOf(std::string_view line);

// The route's entries, split at spaces (runs of spaces are one separator, none at the ends
// make empty entries); the first kMaxRouteEntries only.
std::vector<std::string_view> splitRouteEntries(std::string_view routeText);

// The address of a route entry, read from its first 7 characters: a hop "123/45th14" reads
// as 123/45, and an address written longer than 7 characters never reads back.
NetAddress readRouteEntry(std::string_view entry);

// The start of every new route line; the hops follow it.
constexpr std::string_view kRouteLineStart = " QRoute:";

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

}  // namespace zem
