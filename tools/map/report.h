// The route map's three forms: a plain-text report for a terminal, the same report as JSON
// for other tools, and the network as a Graphviz graph (nodes by address, one edge per link
// weighted by its message count and labelled with its median delay and count, this node
// highlighted).
//
// Calling sequence: summarize a RouteMap, then hand the summary to any of the formatters;
// each returns the whole text. They do no I/O and cannot fail. Bytes of route texts that a
// terminal or a JSON reader could not take are escaped (\xHH in the text report, \u00HH in
// JSON, read as Latin-1); addresses are written "%d/%d".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "map/route_map.h"

namespace zem::map {

// Routes listed per section of the text report; the JSON report lists all.
constexpr size_t kTextListLimit = 20;

// "19 h", "19.5 h"; "-" when no delay is known.
std::string formatDelay(const std::optional<double>& hours);

std::string formatTextReport(const MapSummary& summary);
std::string formatJsonReport(const MapSummary& summary, const std::vector<std::string>& problems);
std::string formatDot(const MapSummary& summary);

}  // namespace zem::map
