// The route map as one self-contained web page for a sysop: the summary, who brings this
// node its mail and whom it sends mail to, the graph, a table of every link (from, to,
// messages, median delay) that sorts when a column header is clicked and filters by
// address, the gaps, the loops and the longest routes, and what could not be read. Styles
// and the small script are inline; nothing is fetched from anywhere.
//
// Calling sequence: summarize a RouteMap, render the graph (graph.h, then Graphviz's dot) if
// it can be, and call formatHtmlReport with the SVG text or the note that stands in its
// place. No I/O, no failure.
//
// For scripts and tests the page is plain markup: the links table is table#links with one
// row per link, its header cells carry data-key (from, to, messages, timed, delay) and
// aria-sort, and every sortable cell its value in data-value (an address as net * 65536 +
// node). The filter #link-filter matches an address typed as NET/NODE by its value (so
// "250/007" is 250/7, and 250/1 is not 250/12), a net typed alone by the net, and other text
// by the addresses' text; a click on a node of the graph filters by that node. The route
// lists (#gap-routes, #loops, #longest) have one row per distinct route text, with the
// number of messages that carry it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/route_map.h"

namespace zem::map {

// Distinct routes listed per section of the page, of which the first kHtmlListShown are
// shown at once and the rest behind "N more"; the JSON report lists all.
constexpr size_t kHtmlListLimit = 200;
constexpr size_t kHtmlListShown = 10;
// Links of this node listed in its own section; the links table has them all.
constexpr size_t kHtmlOwnLinkLimit = 12;

struct HtmlGraph {
  std::optional<std::string> svg;  // the SVG document dot made
  std::string note;                // when there is no SVG: why
  size_t drawnLinks = 0;           // of the graph's candidates, links and gaps
  size_t candidateLinks = 0;
};

struct HtmlPage {
  std::vector<std::string> inputs;      // as given on the command line
  std::vector<std::string> inputPaths;  // the same as host paths, one for each
  std::string madeAt;                   // "2026-01-02 14:05", local time
  std::string ownSource;                // how this node's address was found
  std::vector<std::string> problems;    // inputs and outputs that failed
  HtmlGraph graph;
  // With a route history (history_report.h): its file, its section (after this node's), and
  // the links table's column of trend pictures, by from and to.
  std::optional<std::string> historyFile;
  std::string historySection;
  std::map<std::pair<NetAddress, NetAddress>, std::string> linkTrends;
};

// Outside text for the page: bytes it could not show as \xHH, then HTML-escaped.
std::string htmlText(std::string_view text);
// 1234567 as "1,234,567".
std::string groupedNumber(uint64_t value);

// "6 h", "19.5 h", "3 d 11 h"; "-" when no delay is known.
std::string formatDelayForPeople(const std::optional<double>& hours);

std::string formatHtmlReport(const MapSummary& summary, const HtmlPage& page);

}  // namespace zem::map
