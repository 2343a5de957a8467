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

// A JSON string of the text, bytes outside printable ASCII as \u00HH (read as Latin-1).
std::string jsonString(std::string_view text);
// A whole number as such, anything else with one decimal.
std::string jsonNumber(double value);

// "19 h", "19.5 h"; "-" when no delay is known.
std::string formatDelay(const std::optional<double>& hours);

std::string formatTextReport(const MapSummary& summary);
// `more` is further members of the object ("\"history\": {...}"), put before the problems.
std::string formatJsonReport(const MapSummary& summary, const std::vector<std::string>& problems,
                             const std::string& more = "");
// "through net 250 or node 251/4"; empty when the filter keeps every route.
std::string describeRouteFilter(const MapFilter& filter);

}  // namespace zem::map
