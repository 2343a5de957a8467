/*
 * Builds the route map's web page as one string that carries its own style sheet and script.
 * formatHtmlReport walks the summary from top to bottom and appends section after section; the
 * table helpers take that string by reference and append pieces that close the tags they open.
 * Texts read from outside, such as routes and paths, are escaped on the way in, while the history
 * section, the trend pictures and the graph arrive as finished markup. The script finds its
 * elements by the ids, classes and data attributes written here, so both sides have to change
 * together.
 */
#include "map/html_report.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/run_values.h"
#include "common/text.h"
#include "map/report.h"
#include "output/format.h"

namespace zem::map {

namespace {

// The class names and ids are those the functions below write. Header cells have a background of
// their own because they stay in place inside a scrolling box while the rows pass beneath them.
// The full-width limit on the graph's picture is what the zoom buttons lift with an inline style.
constexpr char kStyle[] = R"CSS(
:root { --ink: #1d2733; --muted: #5b6776; --line: #d9dee5; --band: #1f3347; --paper: #ffffff;
  --soft: #f4f6f9; --own: #fff3c4; --own-edge: #e0b400; --gap: #8a5a00; --bar: #4f86c6; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--soft); color: var(--ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
header { background: var(--band); color: #fff; padding: 22px 0 18px; }
header h1 { margin: 0 0 4px; font-size: 26px; font-weight: 600; }
header p { margin: 0; color: #c9d6e3; }
.wrap { max-width: 1180px; margin: 0 auto; padding: 0 24px; }
main { padding: 8px 0 40px; }
section { background: var(--paper); border: 1px solid var(--line); border-radius: 8px;
  padding: 16px 20px; margin: 18px 0; }
h2 { font-size: 19px; margin: 0 0 10px; font-weight: 600; }
h3 { font-size: 15px; margin: 14px 0 6px; font-weight: 600; color: var(--muted); }
p.explain { color: var(--muted); margin: 4px 0 12px; }
.cards { display: flex; flex-wrap: wrap; gap: 12px; margin: 0; padding: 0; list-style: none; }
.cards li { flex: 1 1 140px; background: var(--soft); border-radius: 6px; padding: 10px 14px; }
.cards b { display: block; font-size: 24px; font-weight: 600; }
.cards span { color: var(--muted); font-size: 13px; }
.addr, .route, .path { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas,
  monospace; font-size: 13.5px; }
.addr { white-space: nowrap; }
.path { overflow-wrap: anywhere; }
#made { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px; margin: 10px 0 0;
  color: #c9d6e3; font-size: 13.5px; }
#made dt { color: #93a7bb; }
#made dd { margin: 0; min-width: 0; }
#made .addr, #made .path { color: #fff; }
.route { min-width: 12em; }
.route mark { background: #ffe2b3; color: var(--gap); padding: 0 2px; border-radius: 3px; }
.own-badge { background: var(--own); border: 1px solid var(--own-edge); border-radius: 10px;
  padding: 0 7px; font-size: 12px; margin-left: 6px; font-family: inherit; }
.columns { display: flex; flex-wrap: wrap; gap: 24px; }
.columns > div { flex: 1 1 380px; min-width: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 5px 10px; border-bottom: 1px solid var(--line);
  vertical-align: top; }
th { font-size: 13px; color: var(--muted); font-weight: 600; white-space: nowrap;
  background: var(--paper); }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.sortable th { cursor: pointer; user-select: none; }
table.sortable th:hover, table.sortable th:focus { color: var(--ink); outline: none;
  background: var(--soft); }
table.sortable th::after { content: " \2195"; color: #b3bcc8; }
table.sortable th[aria-sort="ascending"]::after { content: " \25B2"; color: var(--ink); }
table.sortable th[aria-sort="descending"]::after { content: " \25BC"; color: var(--ink); }
tr.own td { background: var(--own); }
td .bar { display: inline-block; height: 8px; background: var(--bar); border-radius: 4px;
  margin-left: 8px; vertical-align: middle; opacity: 0.75; }
td.where { color: var(--muted); font-size: 13px; min-width: 11em; overflow-wrap: anywhere; }
.scroll { max-height: 640px; overflow: auto; border: 1px solid var(--line); border-radius: 6px; }
.scroll thead th { position: sticky; top: 0; box-shadow: 0 1px 0 var(--line); }
.tools { display: flex; gap: 12px; align-items: center; margin: 0 0 10px; flex-wrap: wrap; }
.tools input { font: inherit; padding: 5px 9px; border: 1px solid var(--line);
  border-radius: 5px; flex: 0 1 340px; min-width: 0; width: 100%; }
.tools span { color: var(--muted); font-size: 13px; }
.scroll-x { overflow-x: auto; }
.graph { overflow: auto; text-align: center; max-height: 80vh; }
.graph svg { max-width: 100%; height: auto; }
.graph svg g.node { cursor: pointer; }
.zoom { display: flex; gap: 6px; align-items: center; flex-wrap: wrap; margin: 0 0 8px; }
.zoom button { font: inherit; min-width: 36px; padding: 3px 10px; border: 1px solid var(--line);
  border-radius: 5px; background: var(--soft); color: var(--ink); cursor: pointer; }
.zoom span { color: var(--muted); font-size: 13px; }
details.more { margin: 8px 0 0; }
details.more summary { cursor: pointer; color: var(--bar); font-weight: 600; padding: 4px 0; }
.note { background: var(--soft); border-left: 4px solid var(--bar); padding: 10px 14px;
  margin: 8px 0; }
.problems { border-color: #e3a1a1; background: #fff6f6; }
.problems li { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px; }
.none { color: var(--muted); font-style: italic; }
footer { color: var(--muted); font-size: 13px; padding: 0 0 30px; }
@media (max-width: 600px) {
  .wrap { padding: 0 10px; }
  section { padding: 12px 12px; }
  header h1 { font-size: 22px; }
  .columns > div { flex-basis: 100%; }
  th, td { padding: 5px 7px; }
}
)CSS";

// Sorts a table by the column whose header is clicked (again: the other way; counts and
// delays biggest first, data-first), numbers by their data-value, empty values last either
// way; filters the links table by address.
constexpr char kScript[] = R"JS(
(function () {
  'use strict';
  function value(cell, numeric) {
    var v = cell.getAttribute('data-value');
    if (v === null) v = cell.textContent.trim();
    if (v === '') return null;
    return numeric ? parseFloat(v) : v.toLowerCase();
  }
  function sortTable(table, column, direction) {
    var header = table.tHead.rows[0].cells;
    var numeric = header[column].getAttribute('data-type') === 'number';
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows).map(function (row, index) {
      return { row: row, key: value(row.cells[column], numeric), index: index };
    });
    var sign = direction === 'ascending' ? 1 : -1;
    rows.sort(function (a, b) {
      if (a.key === null || b.key === null) {
        if (a.key === b.key) return a.index - b.index;
        return a.key === null ? 1 : -1;
      }
      if (a.key < b.key) return -sign;
      if (a.key > b.key) return sign;
      return a.index - b.index;
    });
    var fragment = document.createDocumentFragment();
    rows.forEach(function (r) { fragment.appendChild(r.row); });
    body.appendChild(fragment);
    for (var i = 0; i < header.length; i++) {
      if (i === column) header[i].setAttribute('aria-sort', direction);
      else header[i].removeAttribute('aria-sort');
    }
  }
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable'), function (table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, column) {
      th.tabIndex = 0;
      th.title = 'Sort by this column';
      function click() {
        var now = th.getAttribute('aria-sort');
        var first = th.getAttribute('data-first') || 'ascending';
        var next = now === first ? (first === 'ascending' ? 'descending' : 'ascending') : first;
        sortTable(table, column, next);
      }
      th.addEventListener('click', click);
      th.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); click(); }
      });
    });
  });
  // The links of an address typed as NET/NODE are those whose ends have its value (so
  // "250/007" finds 250/7, and 250/1 not 250/12); a net alone keeps the links of its nodes;
  // other text is looked for in the addresses as written.
  var filter = document.getElementById('link-filter');
  var table = document.getElementById('links');
  var shown = document.getElementById('links-shown');
  function half(text) {
    var n = parseInt(text, 10);
    return n >= -32768 && n <= 65535 ? n & 0xFFFF : null;
  }
  function matcher(text) {
    var whole = /^(-?\d{1,5})\s*\/\s*(-?\d{1,5})$/.exec(text);
    if (whole && half(whole[1]) !== null && half(whole[2]) !== null) {
      var value = half(whole[1]) * 65536 + half(whole[2]);
      return function (cell) { return Number(cell.getAttribute('data-value')) === value; };
    }
    var net = /^(-?\d{1,5})\s*\/?$/.exec(text);
    if (net && half(net[1]) !== null) {
      var wanted = half(net[1]);
      return function (cell) {
        return Math.floor(Number(cell.getAttribute('data-value')) / 65536) === wanted;
      };
    }
    return function (cell) { return cell.textContent.indexOf(text) >= 0; };
  }
  function filterLinks() {
    var text = filter.value.trim();
    var match = matcher(text);
    var count = 0;
    Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
      var keep = text === '' || match(row.cells[0]) || match(row.cells[1]);
      row.hidden = !keep;
      if (keep) count++;
    });
    if (shown) {
      shown.textContent = text === '' ? table.tBodies[0].rows.length + ' links'
          : count + ' of ' + table.tBodies[0].rows.length + ' links';
    }
  }
  if (filter && table) {
    filter.addEventListener('input', filterLinks);
    // A node of the graph: its links in the table.
    Array.prototype.forEach.call(document.querySelectorAll('#graph svg g.node'), function (node) {
      var name = node.querySelector('title');
      if (!name || !/^-?\d+\/-?\d+$/.test(name.textContent.trim())) return;
      node.addEventListener('click', function () {
        filter.value = name.textContent.trim();
        filterLinks();
        if (!document.getElementById('history-chart')) {
          document.getElementById('links-section').scrollIntoView({ block: 'start' });
        }
      });
    });
  }

  // The graph at the width of the page, or larger to be scrolled.
  var graph = document.querySelector('#graph .graph');
  var picture = graph && graph.querySelector('svg');
  var zoom = 1;
  Array.prototype.forEach.call(document.querySelectorAll('#graph .zoom button'), function (b) {
    b.addEventListener('click', function () {
      if (!picture) return;
      var way = b.getAttribute('data-zoom');
      var fit = graph.clientWidth;
      zoom = way === 'fit' ? 1 : way === 'in' ? Math.min(zoom * 1.5, 12) : Math.max(zoom / 1.5, 1);
      picture.style.maxWidth = zoom === 1 ? '' : 'none';
      picture.style.width = zoom === 1 ? '' : Math.round(fit * zoom) + 'px';
    });
  });
})();
)JS";

// Covers both quote characters as well, so the result fits in an attribute value as in running
// text. Each character is looked at once, so an ampersand written here is not escaped a second
// time. Text that is already escaped must not be passed in again.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Bytes a page could not show (a route's CP437 text, say) as \xHH, then HTML-escaped.
std::string shown(std::string_view text) {
  return escape(printable(text));
}

// A text of the node's own configuration (a DOS path, say) as a sysop writes it: its
// backslashes as they are, any byte a page could not show as "?".
std::string shownAsWritten(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The conversion makes the comparison independent of whether char is signed. Control
    // characters such as tab and newline are replaced too, and a character of several bytes
    // becomes one question mark per byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return escape(out);
}

// False for every address while this node is unknown, so no row is marked then and ownLinks finds
// nothing.
bool isOwn(const MapSummary& summary, NetAddress address) {
  return summary.ownAddress && *summary.ownAddress == address;
}

// An address cell's content; this node's marked.
std::string addressText(const MapSummary& summary, NetAddress address) {
  // The result holds markup, so it goes into the page as it is and must not be escaped again.
  return formatNetAddress(address) +
         (isOwn(summary, address) ? "<span class=\"own-badge\">this node</span>" : "");
}

// The sort value of an address: net, then node, as unsigned 16-bit numbers.
std::string addressValue(NetAddress address) {
  // The script's address filter computes the same number from what is typed: 250/7 is 250 * 65536
  // + 7 = 16384007. A net alone is compared with this value divided by 65536.
  return std::to_string(address);
}

// An unknown delay gives an empty value, which the script takes as no key and puts last in both
// directions; a zero would sort it among the real delays.
std::string delayValue(const std::optional<double>& hours) {
  return hours ? formatText("%g", *hours) : std::string();
}

// `what` goes into the page unescaped, so it has to be plain text without markup characters.
void card(std::string& out, uint64_t value, const char* what) {
  out += "<li><b>" + withThousands(value) + "</b><span>" + what + "</span></li>\n";
}

// A route's text with its gap markers marked.
std::string routeText(const Route& route) {
  // Escaped before the markers are looked for: the marker holds no character that escaping
  // changes, and the tags added around it afterwards stay tags.
  std::string text = shown(route.text);
  std::string out;
  size_t at = 0;
  // Each round copies the text before a marker and continues behind its three characters. What
  // follows the last marker, or the whole text when there is none, is added by the return.
  for (size_t found; (found = text.find("*/*", at)) != std::string::npos; at = found + 3) {
    out += text.substr(at, found - at) + "<mark>*/*</mark>";
  }
  return out + text.substr(at);
}

std::string where(const Route& route) {
  return shown(route.source.bag) + ", message " + std::to_string(route.source.messageNumber);
}

// One row of a route list: every route of the same text, the first as it was read.
struct RouteGroup {
  // Borrowed, not owned: the route has to outlive the group.
  const Route* route = nullptr;
  size_t messages = 0;
};

// Routes of the same text as one group each, in the order of their first route; with
// `busiestFirst`, the groups of the most messages first (ties in that order).
std::vector<RouteGroup> groupRoutes(const std::vector<const Route*>& routes, bool busiestFirst) {
  std::vector<RouteGroup> groups;
  // The keys are views of the routes' own texts, so the routes must stay where they are while this
  // map is in use.
  std::unordered_map<std::string_view, size_t> byText;
  for (const Route* route : routes) {
    // The value offered is the index the next group will get; when the text is already there, the
    // old index comes back instead. Texts A, B, A give two groups: A with 2 messages and B with 1.
    const auto [at, added] = byText.emplace(route->text, groups.size());
    if (added) {
      groups.push_back({route, 1});
    } else {
      ++groups[at->second].messages;
    }
  }
  // Sorting has to wait until the last route is placed, since it moves the groups and the indexes
  // in the map no longer fit.
  if (busiestFirst) {
    std::stable_sort(groups.begin(), groups.end(), [](const RouteGroup& a, const RouteGroup& b) {
      return a.messages > b.messages;
    });
  }
  return groups;
}

// Writes the groups from `from` up to but not including `to`, as a complete table with its own
// header, so that the folded part of a list can stand by itself. `to` must not exceed the number
// of groups.
void routeRows(std::string& out, const std::vector<RouteGroup>& groups, size_t from, size_t to,
               bool showRepeats) {
  out +=
      "<div class=\"scroll-x\">\n<table class=\"routes\">\n<thead><tr><th class=\"num\">"
      "Nodes</th><th>Route</th>";
  if (showRepeats) out += "<th>Twice</th>";
  out += "<th class=\"num\">Messages</th><th>Where</th></tr></thead>\n<tbody>\n";
  for (size_t i = from; i < to; ++i) {
    const Route& route = *groups[i].route;
    out += "<tr><td class=\"num\">" + std::to_string(route.nodeCount()) +
           "</td><td class=\"route\">" + routeText(route) + "</td>";
    // The same flag adds the header cell above; the two must agree or the cells to the right shift
    // by one column.
    if (showRepeats) {
      std::string twice;
      for (NetAddress address : route.repeatedNodes()) {
        twice += std::string(twice.empty() ? "" : ", ") + "<span class=\"addr\">" +
                 formatNetAddress(address) + "</span>";
      }
      out += "<td>" + twice + "</td>";
    }
    // A group starts with one message, so this cannot wrap below zero. With 3 messages the cell
    // names the first one and adds "and 2 others".
    const size_t others = groups[i].messages - 1;
    out += "<td class=\"num\">" + withThousands(groups[i].messages) + "</td><td class=\"where\">" +
           where(route) +
           (others == 0 ? std::string()
                        : " and " + withThousands(others) + (others == 1 ? " other" : " others")) +
           "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</div>\n";
}

// Writes one whole section. `title`, `explain` and `empty` are inserted unescaped, so they have to
// be fit for the page as they are. The number in the heading counts the routes before grouping,
// not the rows.
void routeTable(std::string& out, const char* id, const char* title, const char* explain,
                const std::vector<const Route*>& routes, bool showRepeats, bool busiestFirst,
                const char* empty) {
  const std::vector<RouteGroup> groups = groupRoutes(routes, busiestFirst);
  out += formatText("<section id=\"%s\">\n<h2>%s: %s</h2>\n<p class=\"explain\">%s", id, title,
                    withThousands(routes.size()).c_str(), explain);
  // Said only when grouping has merged something: 5 routes in 3 groups get the sentence, 5 routes
  // in 5 groups do not.
  if (groups.size() < routes.size()) {
    out += " The same route in several messages is one row, with their number: " +
           withThousands(groups.size()) + (groups.size() == 1 ? " route." : " different routes.");
  }
  out += "</p>\n";
  // Leaves early, so the section is closed here as well as at the end.
  if (routes.empty()) {
    out += formatText("<p class=\"none\">%s</p>\n</section>\n", empty);
    return;
  }
  // Two limits work together: one for the rows in the page at all, one for those visible before
  // unfolding. Were they 100 and 20, then 150 groups would give 20 open rows, 80 folded ones and a
  // line counting the other 50.
  const size_t listed = std::min(groups.size(), kHtmlListLimit);
  const size_t shownAtOnce = std::min(listed, kHtmlListShown);
  routeRows(out, groups, 0, shownAtOnce, showRepeats);
  if (listed > shownAtOnce) {
    out += "<details class=\"more\">\n<summary>" + withThousands(listed - shownAtOnce) +
           " more</summary>\n";
    routeRows(out, groups, shownAtOnce, listed, showRepeats);
    out += "</details>\n";
  }
  if (groups.size() > listed) {
    out += "<p class=\"explain\">... and " + withThousands(groups.size() - listed) +
           " more routes (zemtrack-map --json lists them all).</p>\n";
  }
  out += "</section>\n";
}

// The links that end or start at this node, busiest first.
std::vector<const Link*> ownLinks(const MapSummary& summary, bool incoming) {
  // The pointers lead into the summary's links, so they are good only while that vector is
  // unchanged.
  std::vector<const Link*> chosen;
  for (const Link& link : summary.links) {
    // For incoming mail this node is the link's end, for outgoing mail its start. A link from this
    // node to itself would be in both lists.
    if (isOwn(summary, incoming ? link.to : link.from)) chosen.push_back(&link);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Link* a, const Link* b) { return a->messages > b->messages; });
  return chosen;
}

// Writes one of the two columns of the section on this node. The caller provides the surrounding
// container; the column's own element is closed on the early return as well as at the end.
void ownTable(std::string& out, const MapSummary& summary, bool incoming) {
  const std::vector<const Link*> links = ownLinks(summary, incoming);
  out += incoming ? "<div>\n<h3>Mail comes in from</h3>\n" : "<div>\n<h3>Mail goes out to</h3>\n";
  if (links.empty()) {
    out += "<p class=\"none\">No route shows one.</p>\n</div>\n";
    return;
  }
  // Mail in MAILOUT has not reached the next node, which has not stamped it: a delay of mail
  // going out is known only where a route passed this node before and went on.
  const size_t listed = std::min(links.size(), kHtmlOwnLinkLimit);
  // Decided over the listed rows only, so that the column does not appear for a delay that sits in
  // a row cut off by the limit. One known delay is enough; rows without one then show a dash.
  bool delays = false;
  for (size_t i = 0; i < listed; ++i) delays = delays || links[i]->medianDelay().has_value();
  out += std::string("<div class=\"scroll-x\">\n<table>\n<thead><tr><th>") +
         (incoming ? "From" : "To") + "</th><th class=\"num\">Messages</th>" +
         (delays ? "<th class=\"num\">Median delay</th>" : "") + "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < listed; ++i) {
    const Link& link = *links[i];
    // Names the other end of the link, since this node is the same in each row.
    out += "<tr><td class=\"addr\">" + formatNetAddress(incoming ? link.from : link.to) +
           "</td><td class=\"num\">" + withThousands(link.messages) + "</td>" +
           (delays ? "<td class=\"num\">" + formatDelayForPeople(link.medianDelay()) + "</td>"
                   : std::string()) +
           "</tr>\n";
  }
  out += "</tbody>\n</table>\n</div>\n";
  if (!delays) {
    out +=
        "<p class=\"explain\">No delay yet: the next node stamps the mail when it passes it "
        "on.</p>\n";
  }
  // The rest is only counted here, because the table of links further down has a row for each link
  // of the summary.
  if (links.size() > listed) {
    out += "<p class=\"explain\">... and " + withThousands(links.size() - listed) +
           " more in the table of links.</p>\n";
  }
  out += "</div>\n";
}

// The SVG document without what may not stand inside a page (the XML declaration, the
// doctype).
std::string inlineSvg(const std::string& svg) {
  // Everything from the opening tag on is kept unchanged. A text without such a tag gives an empty
  // string.
  const size_t start = svg.find("<svg");
  return start == std::string::npos ? std::string() : svg.substr(start);
}

}  // namespace

// Makes the local escaping available to other sources, so that markup built elsewhere for this
// page treats its texts alike.
std::string htmlText(std::string_view text) {
  return shown(text);
}

std::string groupedNumber(uint64_t value) {
  return withThousands(value);
}

// Unlike delayValue this is for reading, not for sorting: an unknown delay is a dash here and an
// empty value there.
std::string formatDelayForPeople(const std::optional<double>& hours) {
  if (!hours) return "-";
  // Up to two days, hours are left to formatDelay alone; from exactly 48 hours on, whole days are
  // split off.
  if (*hours < 48) return formatDelay(hours);
  // 75.5 hours give 3 whole days, and the remaining 75.5 - 72 = 3.5 hours are handed to
  // formatDelay.
  const double days = std::floor(*hours / 24);
  return formatText("%.0f d ", days) + formatDelay(*hours - days * 24);
}

std::string formatHtmlReport(const MapSummary& summary, const HtmlPage& page) {
  // An empty string stands for an unknown node from here on, and the later branches test that
  // instead of the optional.
  const std::string own =
      summary.ownAddress ? formatNetAddress(*summary.ownAddress) : std::string();
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Route map" + (own.empty() ? std::string() : " of " + own) + "</title>\n";
  // Joined by concatenation rather than through formatText, because the style sheet contains
  // percent signs that a format string would take for placeholders. The first literal is made a
  // string so that the plus signs join texts and do not add pointers.
  out += std::string("<style>") + kStyle + "</style>\n</head>\n<body>\n";

  std::string inputs;
  for (const std::string& input : page.inputs) {
    // Each name is escaped and wrapped by itself, so the commas between them stay outside the path
    // styling.
    inputs += (inputs.empty() ? "" : ", ") + std::string("<span class=\"path\">") + shown(input) +
              "</span>";
  }
  out += "<header><div class=\"wrap\">\n<h1>Route map" +
         (own.empty() ? std::string() : " of " + own) + "</h1>\n";
  // The sentence names the sources there are: the bags alone, the history alone, or both joined by
  // "and".
  std::string from = "the QRoute lines read in " + inputs;
  if (page.historyFile) {
    const std::string history =
        "the route history <span class=\"path\">" + shown(*page.historyFile) + "</span>";
    // Without bags the first half of the sentence has nothing to name and is replaced, not
    // extended.
    from = inputs.empty() ? history : from + " and " + history;
  }
  out += "<p>Who carries this node's echomail and how fast, from " + from + ".</p>\n";
  out += "<dl id=\"made\">\n<dt>Made</dt><dd>" + shown(page.madeAt) + " by zemtrack-map</dd>\n";
  out += "<dt>This node</dt><dd>" +
         (own.empty() ? std::string("not known")
                      : "<span class=\"addr\">" + own + "</span>" +
                            (page.ownSource.empty() ? "" : ", " + shownAsWritten(page.ownSource))) +
         "</dd>\n";
  // Only the first path carries the label. The others get an empty one, because the list is laid
  // out as a grid of two columns and a missing cell would push the path into the label's place.
  for (size_t i = 0; i < page.inputPaths.size(); ++i) {
    out += std::string("<dt>") + (i == 0 ? "Read" : "") + "</dt><dd class=\"path\">" +
           shown(page.inputPaths[i]) + "</dd>\n";
  }
  if (page.historyFile) {
    out += "<dt>History</dt><dd class=\"path\">" + shown(*page.historyFile) + "</dd>\n";
  }
  out += "</dl>\n</div></header>\n<main class=\"wrap\">\n";

  // Placed ahead of the figures, so that a reader learns that they are incomplete before reading
  // them.
  if (!page.problems.empty()) {
    out += "<section id=\"problems\" class=\"problems\">\n<h2>Not everything could be read</h2>\n";
    out += "<p class=\"explain\">The report covers the rest.</p>\n<ul>\n";
    for (const std::string& problem : page.problems) out += "<li>" + shown(problem) + "</li>\n";
    out += "</ul>\n</section>\n";
  }

  out += "<section id=\"summary\">\n<h2>Summary</h2>\n<ul class=\"cards\">\n";
  card(out, summary.messagesRead, "messages read");
  card(out, summary.routesRead, "route lines read");
  card(out, summary.nodes.size(), "distinct nodes");
  card(out, summary.links.size(), "links");
  card(out, summary.gapLinks.size(), "gaps");
  card(out, summary.loopRoutes.size(), "routes with loops");
  // Shown only when there are some, unlike the cards above, which also appear with a zero.
  if (summary.unreadableEntries > 0) card(out, summary.unreadableEntries, "unreadable entries");
  out += "</ul>\n";
  // Collects up to two sentences, each ending in a space, so that either can stand alone; the note
  // is written only when there is at least one.
  std::string kept;
  if (summary.filter.choosesRoutes()) {
    kept += "Only the " + withThousands(summary.routesKept) + " routes " +
            describeRouteFilter(summary.filter) + " are shown. ";
  }
  // A minimum of zero leaves no link out, so there is nothing to say then.
  if (summary.filter.minMessages > 0) {
    kept += "Only links of at least " + withThousands(summary.filter.minMessages) +
            " messages are shown (" + withThousands(summary.linksBelowMinimum) + " left out). ";
  }
  if (!kept.empty()) out += "<p class=\"note\">" + kept + "</p>\n";
  out += "</section>\n";

  out += "<section id=\"this-node\">\n<h2>This node" +
         (own.empty() ? std::string() : ": <span class=\"addr\">" + own + "</span>") + "</h2>\n";
  // The two tables need an address to choose their links by; without one the section tells how to
  // supply it.
  if (own.empty()) {
    out +=
        "<p class=\"note\">This node is not known: give <span class=\"addr\">--own "
        "NET/NODE</span>, or set GTPATH (and ZEMTRACK_DRIVE) so that SCHEDULE.BBS is found.</p>\n";
  } else {
    out += "<p class=\"explain\">The median delay is the time between the two nodes' stamps.</p>\n";
    out += "<div class=\"columns\">\n";
    ownTable(out, summary, true);
    ownTable(out, summary, false);
    out += "</div>\n";
  }
  out += "</section>\n";
  // Finished markup, so it goes in unescaped. Whether it brings the element history-chart matters
  // to the script: a click on a graph node scrolls down to the links table only when that element
  // is not in the page.
  out += page.historySection;

  out += "<section id=\"graph\">\n<h2>Network</h2>\n";
  // The comparison also keeps the difference below from wrapping. With 300 candidates and 120
  // drawn, 180 are reported as left out.
  if (page.graph.candidateLinks > page.graph.drawnLinks) {
    out += "<p class=\"explain\">The busiest " + withThousands(page.graph.drawnLinks) + " of " +
           withThousands(page.graph.candidateLinks) + " links and gaps are drawn; " +
           withThousands(page.graph.candidateLinks - page.graph.drawnLinks) +
           " are left out (the tables below list them all).</p>\n";
  }
  // When there is no picture, the graph's note takes its place, and the zoom buttons are not
  // written either.
  if (page.graph.svg) {
    out +=
        "<p class=\"explain\">Thicker lines carry more messages. Dashed lines through "
        "&ldquo;unknown&rdquo; pass a gap in the route.</p>\n";
    // The script reads data-zoom: "fit" returns to the page's width, "in" enlarges by 1.5 up to 12
    // times, and any other value shrinks by 1.5 but not below the page's width.
    out +=
        "<div class=\"zoom\" role=\"group\" aria-label=\"Zoom the graph\">"
        "<button type=\"button\" data-zoom=\"out\" aria-label=\"Zoom out\">&minus;</button>"
        "<button type=\"button\" data-zoom=\"fit\">Fit</button>"
        "<button type=\"button\" data-zoom=\"in\" aria-label=\"Zoom in\">+</button>"
        "<span>Click a node to show its links in the table below.</span></div>\n";
    out += "<div class=\"graph\">\n" + inlineSvg(*page.graph.svg) + "</div>\n";
  } else {
    out += "<p class=\"note\">" + shown(page.graph.note) + "</p>\n";
  }
  out += "</section>\n";

  // The length of the bars is relative to this number. Starting at 1 keeps the division below
  // defined even if no link had a message.
  uint32_t busiest = 1;
  for (const Link& link : summary.links) busiest = std::max(busiest, link.messages);
  out += "<section id=\"links-section\">\n<h2>Links: " + withThousands(summary.links.size()) +
         "</h2>\n";
  out +=
      "<p class=\"explain\">A link is two nodes side by side in a route. Click a column's header "
      "to sort by it. The delay is the median over the messages that carry both stamps (weekday "
      "and hour, modulo one week); the last link to a bag's destination has none.</p>\n";
  // The script looks up both ids. The count written here stands until something is typed, and the
  // script then replaces it with the number of rows that match.
  out +=
      "<div class=\"tools\"><input id=\"link-filter\" type=\"search\" "
      "placeholder=\"Links of an address, e.g. 250/1\" "
      "aria-label=\"Show the links of an address\"><span id=\"links-shown\">" +
      withThousands(summary.links.size()) + " links</span></div>\n";
  // The attributes steer the script's sorting: data-type chooses numeric comparison, and
  // data-first the direction of the first click. The descending mark on Messages has to agree with
  // the order in which the rows are written below; because of it the first click on that header
  // turns the order round.
  out +=
      "<div class=\"scroll\">\n<table id=\"links\" class=\"sortable\">\n<thead><tr>"
      "<th data-key=\"from\" data-type=\"number\">From</th>"
      "<th data-key=\"to\" data-type=\"number\">To</th>"
      "<th data-key=\"messages\" data-type=\"number\" data-first=\"descending\" class=\"num\" "
      "aria-sort=\"descending\">Messages</th>"
      "<th data-key=\"timed\" data-type=\"number\" data-first=\"descending\" class=\"num\" "
      "title=\"Messages that carry both stamps\">Timed</th>"
      "<th data-key=\"delay\" data-type=\"number\" data-first=\"descending\" class=\"num\">Median "
      "delay</th>" +
      std::string(page.historyFile ? "<th data-key=\"trend\">Weeks in the history</th>" : "") +
      "</tr></thead>\n<tbody>\n";
  // Pointers are sorted instead of the links, since the summary is constant and its order is still
  // needed to settle ties.
  std::vector<const Link*> byMessages;
  for (const Link& link : summary.links) byMessages.push_back(&link);
  std::stable_sort(byMessages.begin(), byMessages.end(),
                   [](const Link* a, const Link* b) { return a->messages > b->messages; });
  for (const Link* link : byMessages) {
    // Computed once and used twice, as the exact value to sort by and as the text to read.
    const std::optional<double> median = link->medianDelay();
    const bool touchesOwn = isOwn(summary, link->from) || isOwn(summary, link->to);
    // The busiest link gets 80 pixels. With 400 messages there, a link of 100 gets 20, and a link
    // of 1 gets 0.2, which is raised to 2 below so that its bar can still be seen.
    const double width = 80.0 * link->messages / busiest;
    // From and To have to remain the first two cells, because the address filter compares exactly
    // these. The other numbers carry an ungrouped data-value, as a thousands separator would end
    // the script's number parsing early.
    out += std::string(touchesOwn ? "<tr class=\"own\">" : "<tr>") + "<td class=\"addr\" " +
           "data-value=\"" + addressValue(link->from) + "\">" + addressText(summary, link->from) +
           "</td><td class=\"addr\" data-value=\"" + addressValue(link->to) + "\">" +
           addressText(summary, link->to) + "</td><td class=\"num\" data-value=\"" +
           std::to_string(link->messages) + "\">" + withThousands(link->messages) +
           formatText("<span class=\"bar\" style=\"width:%.0fpx\"></span>", std::max(width, 2.0)) +
           "</td><td class=\"num\" data-value=\"" + std::to_string(link->delays.size()) + "\">" +
           withThousands(link->delays.size()) + "</td><td class=\"num\" data-value=\"" +
           delayValue(median) + "\">" + formatDelayForPeople(median) + "</td>";
    // The same condition as for the header cell, so that header and rows have equally many
    // columns.
    if (page.historyFile) {
      // A link may occur in the bags without being in the history; its cell then stays empty
      // instead of being left out.
      const auto trend = page.linkTrends.find({link->from, link->to});
      out += "<td class=\"trend\">" +
             (trend != page.linkTrends.end() ? trend->second : std::string()) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</div>\n</section>\n";

  // Counts the distinct pairs of nodes around a gap, not the routes that have one; those are
  // listed in a section of their own below.
  out += "<section id=\"gaps\">\n<h2>Gaps: " + withThousands(summary.gapLinks.size()) + "</h2>\n";
  out +=
      "<p class=\"explain\">Where a route has <span class=\"addr\">*/*</span> or an entry that "
      "cannot be read, the way between the nodes on either side is not known: mail passed a "
      "node that does not keep the route line.</p>\n";
  if (summary.gapLinks.empty()) {
    out += "<p class=\"none\">No route has a gap.</p>\n";
  } else {
    out +=
        "<div class=\"scroll-x\">\n<table id=\"gap-links\" class=\"sortable\">\n<thead><tr>"
        "<th data-type=\"number\">After</th><th data-type=\"number\">Before</th>"
        "<th data-type=\"number\" data-first=\"descending\" class=\"num\" "
        "aria-sort=\"descending\">Messages</th>"
        "</tr></thead>\n<tbody>\n";
    // Sorted by messages to match the descending mark in the header above, with ties in the
    // summary's order.
    std::vector<const GapLink*> gaps;
    for (const GapLink& gap : summary.gapLinks) gaps.push_back(&gap);
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const GapLink* a, const GapLink* b) { return a->messages > b->messages; });
    for (const GapLink* gap : gaps) {
      // A gap at the very start or end of a route has no node on that side. Such a cell carries
      // words and an empty data-value, which sorts after the real addresses in either direction.
      const auto end = [&](const std::optional<NetAddress>& address, const char* missing) {
        return address ? "<td class=\"addr\" data-value=\"" + addressValue(*address) + "\">" +
                             addressText(summary, *address) + "</td>"
                       : std::string("<td class=\"none\" data-value=\"\">") + missing + "</td>";
      };
      out += "<tr>" + end(gap->from, "the route's start") + end(gap->to, "the route's end") +
             "<td class=\"num\" data-value=\"" + std::to_string(gap->messages) + "\">" +
             withThousands(gap->messages) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</div>\n";
  }
  out += "</section>\n";

  // The two flags are showRepeats and busiestFirst: no column of repeated nodes here, and the
  // route seen in the most messages first.
  routeTable(out, "gap-routes", "Routes with gaps", "The routes themselves, as read.",
             summary.gapRoutes, false, true, "None.");
  routeTable(out, "loops", "Routes with loops",
             "Routes in which a node appears more than once: the mail came back to it.",
             summary.loopRoutes, true, true, "None: no route passes a node twice.");
  // Not sorted by messages, so the groups keep the order in which the summary gives the routes.
  routeTable(out, "longest", "Longest routes", "The routes that name the most nodes.",
             summary.longestRoutes, false, false, "No route lines were read.");

  // The section is left out altogether when there is no such address, as it would only explain a
  // problem the reader does not have.
  if (!summary.misreadAddresses.empty()) {
    out += "<section id=\"misread\">\n<h2>Addresses too long for the tracer</h2>\n";
    out +=
        "<p class=\"explain\">zemtrack reads a route entry's address from its first 7 characters, "
        "so it cannot recognise these nodes in a route and may see a gap where there is "
        "none.</p>\n<p>";
    for (size_t i = 0; i < summary.misreadAddresses.size(); ++i) {
      out += std::string(i > 0 ? ", " : "") + "<span class=\"addr\">" +
             formatNetAddress(summary.misreadAddresses[i]) + "</span>";
    }
    out += "</p>\n</section>\n";
  }

  out += "</main>\n<footer class=\"wrap\">Made by zemtrack-map (" + std::string(kProgramTitle) +
         "). It changes nothing it reads.</footer>\n";
  // Stands at the end of the body because the script runs as soon as it is read and looks up its
  // elements at once; placed in the head it would find none of them. Like the style sheet it is
  // joined in unescaped, so its text must not contain the closing tag.
  out += std::string("<script>") + kScript + "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace zem::map
