// The route map as a plain-text report for a terminal and as JSON for other tools (the graph
// is in graph.h, the web page in html_report.h).
//
// Calling sequence: summarize a RouteMap, then hand the summary to any of the formatters;
// each returns the whole text. They do no I/O and cannot fail. Bytes of route texts that a
// terminal or a JSON reader could not take are escaped (\xHH in the text report, \u00HH in
// JSON, read as Latin-1); addresses are written "%d/%d".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "map/route_map.h"

namespace zem::map {

// Routes listed per section of the text report; the JSON report lists all.
constexpr size_t kTextListLimit = 20;

// The text with every byte outside printable ASCII as \xHH and "\" as "\\".
std::string printable(std::string_view text);

// "19 h", "19.5 h"; "-" when no delay is known.
std::string formatDelay(const std::optional<double>& hours);

std::string formatTextReport(const MapSummary& summary);
std::string formatJsonReport(const MapSummary& summary, const std::vector<std::string>& problems);
// "through net 250 or node 251/4"; empty when the filter keeps every route.
std::string describeRouteFilter(const MapFilter& filter);

}  // namespace zem::map
