// The message tracer: copies one message of an unsqueezed Q bag through the bag's stream,
// taking out every route line, and in the 1st, 6th, 11th, ... message of the bag writing a
// new route line (route/route_line.h) just before the message's first line that begins with
// 11h. Every other line goes out byte for byte.
//
// Calling sequence: the rewrite cycle reads the bag's head through the stream, then calls
// traceMessage until the stream is at its end; each call handles one message, up to and
// including its line that begins with 13h, or up to the end of the text.
//
// Errors: none of its own. Write failures stay with the stream, which remembers them; the
// end of the text ends the message quietly.
#pragma once

#include <cstdint>
#include <string>

#include "common/net_address.h"
#include "common/route_record.h"
#include "common/statistics.h"
#include "qbag/bag_stream.h"
#include "route/route_line.h"

namespace zem {

class Output;

// A message's text begins at its first line that begins with kBodyStart, and the message
// ends with its line that begins with kMessageEnd.
constexpr char kBodyStart = 0x11;
constexpr char kMessageEnd = 0x13;

// The current Q bag, owned by the rewrite cycle for one bag and shared with the tracer.
struct QBagState {
  NetAddress qbagHeaderAddress = 0;
  uint16_t qbagMessageCount = 0;  // messages of the bag begun so far
  bool qbagEncrypted = false;     // a message of the bag begins with ".EC "
  // Where the route lines written are staged for the route history; null when it is off.
  QBagRoutes* routes = nullptr;

  // Working strings reused for every message of the bag, so that tracing allocates only
  // when a route longer than all before it comes along.
  std::string routeText;
  std::string consoleText;
};

// One message: reads it through `stream` and copies it there; raises bag.qbagMessageCount,
// sets bag.qbagEncrypted for a first line ".EC ", raises the counters, shows the first
// message's route (and an encrypted first message) through output.emitLine, and at the
// message's 13h line prints "Message no" to the console only and raises messageNumber.
// Every route line written is staged in bag.routes when that is set.
// depth is the Q bag's nesting level; texts are indented indentForLevel(depth).
void traceMessage(BagStream& stream, QBagState& bag, uint16_t& messageNumber, uint16_t depth,
                  const RouteStamp& stamp, RunStatistics& statistics, Output& output);

}  // namespace zem
