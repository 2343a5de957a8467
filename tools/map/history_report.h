// The route history's trends (history_trends.h) in the route map's three forms: a section of
// the text report, a member of the JSON report, and a section of the web page with its plots
// drawn as inline SVG: a small trend picture per link (route lines per week as bars, the
// median delay per week as a line) and a chart of the link chosen (a click on a row of either
// links table, on a graph node or on a graph edge), week by week: the median delay with the
// band from the 10th to the 90th percentile, and the route lines of each day below.
//
// Calling sequence: readHistoryTrends, then any of these; each returns the whole text. No
// I/O, no failure.
//
// For scripts and tests the section is plain markup: section#history holds
// table#history-links (one row per link, data-link "FROM-TO" with the addresses as numbers,
// the sort values in data-value, a svg.spark in its last cell), table#history-busiest,
// table#history-slowest, table#history-destinations, and div#history-chart, which holds the
// chart of the link chosen as svg[data-link] (the busiest at first). The page's figures are
// in script#history-data, as JSON.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "map/history_trends.h"

namespace zem::map {

std::string formatHistoryText(const HistoryTrends& trends);
// The "history" member of the JSON report.
std::string formatHistoryJson(const HistoryTrends& trends);

// The small trend picture of a link; empty for a link the history does not know.
std::string trendPicture(const LinkTrend& link);
// The trend pictures of every link, by from and to, for the links table of the bags.
std::map<std::pair<NetAddress, NetAddress>, std::string> trendPictures(const HistoryTrends& trends);

// The page's section, with its data and script.
std::string formatHistoryHtml(const HistoryTrends& trends);

}  // namespace zem::map
