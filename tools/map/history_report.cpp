/*
 * Turns the trends worked out from a route history into plain text, a member of a JSON report and
 * a section of an HTML page. The functions read a HistoryTrends, return strings and keep no state
 * between calls. The per-day and per-week figures of a link or destination line up by index with
 * the days and weeks of the trends, and the output relies on that. The HTML form writes its tables
 * first, then the same figures as a compact JSON block, then a script that parses the block and
 * draws a chart of the row chosen. Rows, block and script are tied together by linkKey and by a
 * destination's index, so a change to one has to be made in the others too.
 */
#include "map/history_report.h"

#include <algorithm>
#include <cmath>

#include "map/html_report.h"
#include "map/report.h"
#include "output/format.h"

namespace zem::map {

namespace {

// Size of a trend picture, in pixels and in drawing units alike: trendPicture prints the same two
// numbers as the SVG's size and as its viewBox, so the margins and gaps below can be read as
// pixels.
constexpr double kSparkWidth = 120;
constexpr double kSparkHeight = 28;

// A figure that is missing becomes null instead of 0, so that a reader can tell "no timed route
// line" from a delay of zero hours.
std::string optionalNumber(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : std::string("null");
}

// The script compares this text with the node names in the graph and splits a clicked one at "/",
// so the addresses in the data block have to be written just as the graph writes them.
std::string addressOf(NetAddress address) {
  return formatNetAddress(address);
}

// The key that both links tables give a link: its two addresses as numbers.
std::string linkKey(NetAddress from, NetAddress to) {
  // The script builds the same key itself for rows of the #links table, joining the data-value of
  // their first two cells with "-". Its filter works out 250/1 as 250 * 65536 + 1 = 16384001, so
  // the link from 250/1 to 1/1 has the key "16384001-65537". The order matters: the way back is
  // another link with another key.
  return std::to_string(from) + "-" + std::to_string(to);
}

// The divisor is the number of days in the whole history, not the days since the link was first
// seen: 45 route lines in a history of 30 days give 1.5, even if the link appeared only in the
// last week. A history without days gives 0 instead of a division by zero.
double perDay(const HistoryTrends& trends, const LinkTrend& link) {
  return trends.days.empty()
             ? 0.0
             : static_cast<double>(link.overall.messages) / static_cast<double>(trends.days.size());
}

// The figures of the last week that has any.
const DelayFigures* lastWeekOf(const std::vector<DelayFigures>& weeks) {
  // Searched from the back. The week found has route lines but perhaps no timed one, so its median
  // can still be missing although an earlier week has one. The pointer goes into the caller's
  // vector and holds only as long as that does.
  for (auto at = weeks.rbegin(); at != weeks.rend(); ++at) {
    if (at->messages > 0) return &*at;
  }
  // Null when no week has a route line, or there are no weeks; the callers turn that into a
  // missing delay.
  return nullptr;
}

// Gives members without the braces around them, so that the caller can put its own before and
// after. The unit becomes part of the names: "DelayHours" gives "p10DelayHours" and
// "medianDelayHours", while "Hours", used for destinations, gives "medianHours".
std::string jsonFigures(const DelayFigures& figures, const char* unit) {
  return formatText("\"messages\": %u, \"timedMessages\": %u, ", figures.messages, figures.timed) +
         "\"p10" + unit + "\": " + optionalNumber(figures.p10) + ", \"median" + unit +
         "\": " + optionalNumber(figures.median) + ", \"p90" + unit +
         "\": " + optionalNumber(figures.p90);
}

// Each entry takes its date from trends.weeks at the same index, so `weeks` must not be longer
// than that. Without entries the result is "[]" on one line.
std::string jsonWeeks(const HistoryTrends& trends, const std::vector<DelayFigures>& weeks,
                      const char* unit) {
  std::string out = "[";
  for (size_t i = 0; i < weeks.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    out += "{\"week\": " + jsonString(trends.weeks[i]) + ", " + jsonFigures(weeks[i], unit) + "}";
  }
  return out + (weeks.empty() ? "]" : "\n      ]");
}

// Names the links by their two addresses only, in the order given. The figures are not repeated
// here; a reader of the JSON finds them under "links".
std::string jsonLinkList(const std::vector<const LinkTrend*>& links) {
  std::string out = "[";
  for (size_t i = 0; i < links.size(); ++i) {
    // The std::string is needed for the joining: without it two character pointers would be added,
    // which does not compile.
    out += (i > 0 ? ", " : "") + std::string("{\"from\": ") +
           jsonString(addressOf(links[i]->from)) +
           ", \"to\": " + jsonString(addressOf(links[i]->to)) + "}";
  }
  return out + "]";
}

// The number of a compact array: whole numbers as such, others with one decimal, none null.
std::string compact(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : std::string("null");
}

// The script reads an entry by position: 0 is the messages, 1 the timed ones, then 10th
// percentile, median and 90th. A quiet week followed by one of 12 route lines, 10 of them timed,
// with delays of 5, 8 and 20 hours gives "[0,[12,10,5,8,20]]". A new figure can only be added at
// the end unless the script changes with it.
std::string compactWeeks(const std::vector<DelayFigures>& weeks) {
  std::string out = "[";
  for (size_t i = 0; i < weeks.size(); ++i) {
    const DelayFigures& w = weeks[i];
    if (i > 0) out += ",";
    // A quiet week still takes its place in the array, as a bare 0 that the script's truth test
    // skips. Leaving it out would move the later weeks to wrong dates.
    if (w.messages == 0) {
      out += "0";
      continue;
    }
    out += formatText("[%u,%u,", w.messages, w.timed) + compact(w.p10) + "," + compact(w.median) +
           "," + compact(w.p90) + "]";
  }
  return out + "]";
}

// The data-value holds the plain hours, so that the column can be ordered by number while the cell
// shows a text for people. A missing delay leaves the data-value empty instead of 0, which would
// read as the fastest link.
std::string delayCell(const std::optional<double>& hours) {
  return "<td class=\"num\" data-value=\"" + (hours ? formatText("%g", *hours) : std::string()) +
         "\">" + formatDelayForPeople(hours) + "</td>";
}

// The 10th percentile decides for both ends: without it the cell is a plain dash. The result holds
// an HTML entity, so it is of no use to the text or JSON form.
std::string spread(const DelayFigures& figures) {
  if (!figures.p10) return "-";
  return formatDelayForPeople(figures.p10) + " &ndash; " + formatDelayForPeople(figures.p90);
}

// The data-value is the address as a number. The script builds row keys from it and, after a click
// on a graph node, compares it whole, so that 250/1 does not also bring up 250/10. The badge
// appears only when the node's own address is known.
std::string addressCell(const HistoryTrends& trends, NetAddress address) {
  const bool own = trends.ownAddress && *trends.ownAddress == address;
  return "<td class=\"addr\" data-value=\"" + std::to_string(address) + "\">" + addressOf(address) +
         (own ? "<span class=\"own-badge\">this node</span>" : "") + "</td>";
}

// Writes one of the two short lists at the top of the section; `slowest` chooses the last two
// columns, in the header and again in each row. `title` and `explain` go in as they stand, so they
// have to be valid HTML already.
void shortTable(std::string& out, const HistoryTrends& trends, const char* id, const char* title,
                const char* explain, const std::vector<const LinkTrend*>& links, bool slowest) {
  out += formatText("<div>\n<h3>%s</h3>\n<p class=\"explain\">%s</p>\n", title, explain);
  // This way out closes the one div opened so far. The full table opens a second one for scrolling
  // and closes both at the end.
  if (links.empty()) {
    out += "<p class=\"none\">None.</p>\n</div>\n";
    return;
  }
  out += formatText(
      "<div class=\"scroll-x\">\n<table id=\"%s\" class=\"pick\">\n<thead><tr><th>From</th>"
      "<th>To</th>",
      id);
  // These two headings have to agree with the two cells each row gets below, which are chosen by
  // the same flag.
  out += slowest ? "<th class=\"num\">Median delay</th><th class=\"num\">10th &ndash; 90th</th>"
                 : "<th class=\"num\">Route lines</th><th class=\"num\">Per day</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const LinkTrend* link : links) {
    // The data-link makes the row one that the script wires for clicks, and the tabindex lets it
    // take the keyboard focus, without which the Enter key could not choose it.
    out += "<tr data-link=\"" + linkKey(link->from, link->to) + "\" tabindex=\"0\">" +
           addressCell(trends, link->from) + addressCell(trends, link->to);
    if (slowest) {
      out += "<td class=\"num\">" + formatDelayForPeople(link->overall.median) +
             "</td><td class=\"num\">" + spread(link->overall) + "</td>";
    } else {
      out += "<td class=\"num\">" + groupedNumber(link->overall.messages) +
             "</td><td class=\"num\">" + formatText("%.1f", perDay(trends, *link)) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</div>\n</div>\n";
}

// Bars from the bottom, one per value, as one path.
std::string barsPath(const std::vector<double>& values, double width, double height) {
  // The tallest bar sets the scale and fills the whole height. When no value is above zero the
  // path is empty, which also keeps the division below from meeting a zero, and the caller then
  // leaves the path element out.
  double most = 0;
  for (double v : values) most = std::max(most, v);
  if (most <= 0 || values.empty()) return {};
  // Four values in a width of 120 get 30 units each. With a height of 28, a second value of 5
  // beside a greatest of 10 gives "M30.0 28.0h29.4v-14.0h-29.4z": start on the ground line, go
  // right, up and back, and close.
  const double step = width / static_cast<double>(values.size());
  std::string d;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= 0) continue;
    // A bar is at least one unit tall, so that one route line beside hundreds still shows. The gap
    // of 0.6 between bars shrinks once a step is below 1.2, which for a width of 120 means more
    // than 100 values, since a bar is kept at least 0.6 wide.
    const double h = std::max(1.0, height * values[i] / most);
    d += formatText("M%.1f %.1fh%.1fv%.1fh-%.1fz", step * static_cast<double>(i), height,
                    std::max(step - 0.6, 0.6), -h, std::max(step - 0.6, 0.6));
  }
  return d;
}

// The rules reach beyond this section to the #links table, whose rows the script makes clickable
// and marks with the class "chosen" as well. The colours --line and --muted are not set here and
// have to come from the page. The colours of the band, the median and the day bars are written out
// again in the legend of formatHistoryHtml, so they change together.
const char kHistoryStyle[] = R"CSS(
#history .pick tbody tr, #history-links tbody tr, #history-destinations tbody tr,
  #links tbody tr { cursor: pointer; }
#history tr.chosen td, #links tr.chosen td { background: #e3edf9; }
#history td.date { white-space: nowrap; }
svg.spark { display: block; }
svg.spark .bars { fill: #c9d8ea; }
svg.spark .line { fill: none; stroke: #1f3347; stroke-width: 1.4; }
.chart { border: 1px solid var(--line); border-radius: 6px; padding: 6px; background: #fff; }
.chart svg { display: block; width: 100%; height: auto; }
.chart .band { fill: #c9d8ea; opacity: 0.8; }
.chart .median { fill: none; stroke: #1f3347; stroke-width: 2; }
.chart .point { fill: #1f3347; }
.chart .day { fill: #4f86c6; opacity: 0.75; }
.chart .grid { stroke: #e6eaf0; }
.chart text { font: 12px system-ui, "DejaVu Sans", sans-serif; fill: #5b6776; }
.chart text.title { font-weight: 600; fill: #1d2733; }
.legend { color: var(--muted); font-size: 13px; margin: 6px 2px 0; }
.legend i { display: inline-block; width: 18px; height: 10px; margin: 0 5px 0 14px;
  vertical-align: middle; border-radius: 2px; }
)CSS";

// Draws the chart of the link or destination chosen, from the figures in #history-data;
// wires the clicks that choose one, once the whole page is there.
const char kHistoryScript[] = R"JS(
(function () {
  'use strict';
  // The section stands before the graph and the links table, whose clicks it takes too.
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
  function start() {
  var source = document.getElementById('history-data');
  var chart = document.getElementById('history-chart');
  if (!source || !chart) return;
  var data = JSON.parse(source.textContent);
  var title = document.getElementById('history-chart-title');
  var NS = 'http://www.w3.org/2000/svg';
  var months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var byKey = {};
  data.links.forEach(function (link) { byKey[link.key] = link; });

  function make(name, attributes, parent, text) {
    var node = document.createElementNS(NS, name);
    for (var key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }
  function hours(h) {
    if (h < 48) return (Math.round(h * 10) / 10) + ' h';
    var d = Math.floor(h / 24);
    return d + ' d ' + Math.round(h - d * 24) + ' h';
  }
  function niceTop(value) {
    var steps = [6, 12, 24, 48, 72, 96, 120, 168];
    for (var i = 0; i < steps.length; i++) if (value <= steps[i]) return steps[i];
    return Math.ceil(value / 24) * 24;
  }

  // series: {key, name, days (counts per day, or null), weeks ([messages, timed, p10, median,
  // p90] or 0 per week), unit (what the delay is)}
  function draw(series) {
    chart.textContent = '';
    var width = 960, left = 60, right = 14, top = 24, delayHeight = 170, between = 34;
    var barsHeight = 56, bottom = 22, height = top + delayHeight + between + barsHeight + bottom;
    var plot = width - left - right;
    var days = data.days.length;
    var svg = make('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img',
      'aria-label': series.name, 'data-link': series.key }, chart);
    function xOfDay(i) { return left + plot * (i + 0.5) / days; }
    function xOfWeek(j) { return xOfDay(Math.min(Math.max(data.firstWeekOffset + 7 * j + 3, 0), days - 1)); }
    var most = 0;
    series.weeks.forEach(function (w) { if (w && w[4] !== null) most = Math.max(most, w[4]); });
    var ceiling = niceTop(Math.max(most, 1));
    function yOf(h) { return top + delayHeight - delayHeight * h / ceiling; }
    make('text', { x: left, y: 14, 'class': 'title' }, svg, series.unit);
    [0, 0.5, 1].forEach(function (part) {
      var y = yOf(ceiling * part);
      make('line', { x1: left, x2: width - right, y1: y, y2: y, 'class': 'grid' }, svg);
      make('text', { x: left - 6, y: y + 4, 'text-anchor': 'end' }, svg, hours(ceiling * part));
    });
    // The band and the median, broken where a week has no timed route line.
    var runs = [], run = [];
    series.weeks.forEach(function (w, j) {
      if (w && w[3] !== null) run.push(j); else if (run.length) { runs.push(run); run = []; }
    });
    if (run.length) runs.push(run);
    runs.forEach(function (weeks) {
      var upper = weeks.map(function (j) { return xOfWeek(j) + ',' + yOf(series.weeks[j][4]); });
      var lower = weeks.slice().reverse().map(function (j) {
        return xOfWeek(j) + ',' + yOf(series.weeks[j][2]);
      });
      if (weeks.length === 1) {
        var x = xOfWeek(weeks[0]);
        upper = [(x - 3) + ',' + yOf(series.weeks[weeks[0]][4]), (x + 3) + ',' + yOf(series.weeks[weeks[0]][4])];
        lower = [(x + 3) + ',' + yOf(series.weeks[weeks[0]][2]), (x - 3) + ',' + yOf(series.weeks[weeks[0]][2])];
      }
      make('polygon', { points: upper.concat(lower).join(' '), 'class': 'band' }, svg);
      make('polyline', { points: weeks.map(function (j) {
        return xOfWeek(j) + ',' + yOf(series.weeks[j][3]);
      }).join(' '), 'class': 'median' }, svg);
    });
    series.weeks.forEach(function (w, j) {
      if (!w || w[3] === null) return;
      var point = make('circle', { cx: xOfWeek(j), cy: yOf(w[3]), r: 2.6, 'class': 'point' }, svg);
      make('title', {}, point, 'Week of ' + data.weeks[j] + ': ' + w[0] + ' route lines, median ' +
        hours(w[3]) + ' (10th ' + hours(w[2]) + ', 90th ' + hours(w[4]) + ')');
    });
    // Route lines per day (per week where only weeks are known), below.
    var barsTop = top + delayHeight + between;
    var counts = series.days || series.weeks.map(function (w) { return w ? w[0] : 0; });
    var perDay = !!series.days;
    var largest = Math.max.apply(null, counts.concat([1]));
    make('text', { x: left, y: barsTop - 8, 'class': 'title' }, svg,
      (perDay ? 'Route lines per day' : 'Route lines per week') + ' (at most ' + largest + ')');
    counts.forEach(function (count, i) {
      if (!count) return;
      var h = Math.max(1, barsHeight * count / largest);
      var x = perDay ? xOfDay(i) : xOfWeek(i);
      var w = perDay ? Math.max(plot / days - 0.4, 0.6) : Math.max(plot / days * 7 - 1, 1);
      var bar = make('rect', { x: x - w / 2, y: barsTop + barsHeight - h, width: w, height: h,
        'class': 'day' }, svg);
      make('title', {}, bar, (perDay ? data.days[i] : 'Week of ' + data.weeks[i]) + ': ' + count);
    });
    // Month names along the bottom.
    data.days.forEach(function (day, i) {
      if (day.slice(8) !== '01' && i !== 0) return;
      var x = xOfDay(i);
      make('line', { x1: x, x2: x, y1: top, y2: barsTop + barsHeight, 'class': 'grid' }, svg);
      make('text', { x: x + 3, y: height - 6 }, svg, months[+day.slice(5, 7) - 1] +
        (day.slice(5, 7) === '01' || i === 0 ? ' ' + day.slice(0, 4) : ''));
    });
    if (title) title.textContent = series.name;
  }

  function chooseRows(key) {
    Array.prototype.forEach.call(document.querySelectorAll(
      '#history tr[data-link], #history tr[data-destination], #links tbody tr'),
    function (row) { row.classList.toggle('chosen', rowKey(row) === key); });
  }
  function rowKey(row) {
    if (row.hasAttribute('data-link')) return row.getAttribute('data-link');
    if (row.hasAttribute('data-destination')) return 'to-' + row.getAttribute('data-destination');
    return row.cells[0].getAttribute('data-value') + '-' + row.cells[1].getAttribute('data-value');
  }
  function showLink(key) {
    var link = byKey[key];
    if (!link) return false;
    draw({ key: key, name: 'Week by week: ' + link.from + ' \u2192 ' + link.to,
      days: link.days, weeks: link.weeks, unit: 'Delay between the two stamps (median, 10th to 90th percentile)' });
    chooseRows(key);
    return true;
  }
  function showDestination(index) {
    var destination = data.destinations[index];
    if (!destination) return;
    draw({ key: 'to-' + index, name: 'Week by week: mail for ' + destination.to + ' reaching this node',
      days: null, weeks: destination.weeks,
      unit: 'Hours from the first stamp to this node (median, 10th to 90th percentile)' });
    chooseRows('to-' + index);
  }
  function onPick(row) {
    if (row.hasAttribute('data-destination')) showDestination(+row.getAttribute('data-destination'));
    else showLink(rowKey(row));
  }
  Array.prototype.forEach.call(
    document.querySelectorAll('#history tr[data-link], #history tr[data-destination], #links tbody tr'),
    function (row) {
      row.addEventListener('click', function () { onPick(row); });
      row.addEventListener('keydown', function (e) { if (e.key === 'Enter') onPick(row); });
    });

  // The graph: a node shows its busiest link and lists its links; an edge shows its link.
  var filter = document.getElementById('history-filter');
  var table = document.getElementById('history-links');
  // Typed text matches any part of an address; a node clicked matches its address alone.
  function filterLinks(address, exact) {
    if (filter) filter.value = address;
    if (!table) return;
    var halves = address.split('/');
    var value = String(((+halves[0] & 0xFFFF) * 65536) + (+halves[1] & 0xFFFF));
    Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
      var match = exact
        ? row.cells[0].getAttribute('data-value') === value ||
          row.cells[1].getAttribute('data-value') === value
        : row.cells[0].textContent.indexOf(address) >= 0 ||
          row.cells[1].textContent.indexOf(address) >= 0;
      row.hidden = address !== '' && !match;
    });
  }
  function addressOfNode(text) { return text.trim(); }
  Array.prototype.forEach.call(document.querySelectorAll('#graph svg g.node'), function (node) {
    var name = node.querySelector('title');
    if (!name) return;
    var address = addressOfNode(name.textContent);
    node.style.cursor = 'pointer';
    node.addEventListener('click', function () {
      var best = null;
      data.links.forEach(function (link) {
        if ((link.from === address || link.to === address) && (!best || link.messages > best.messages)) best = link;
      });
      filterLinks(address, true);
      if (best) showLink(best.key);
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll('#graph svg g.edge'), function (edge) {
    var name = edge.querySelector('title');
    if (!name) return;
    var ends = name.textContent.split('->');
    if (ends.length !== 2) return;
    edge.style.cursor = 'pointer';
    edge.addEventListener('click', function () {
      data.links.forEach(function (link) {
        if (link.from === ends[0].trim() && link.to === ends[1].trim()) showLink(link.key);
      });
    });
  });
  if (filter) {
    filter.addEventListener('input', function () { filterLinks(filter.value.trim(), false); });
  }

  if (data.links.length) showLink(data.busiest);
  }
})();
)JS";

}  // namespace

// Lays the trends out in columns for a terminal. The tables are padded by the widths in their
// format strings, so the widths of a heading and of its rows have to be changed together.
std::string formatHistoryText(const HistoryTrends& trends) {
  std::string out = "\nRoute history: " + printable(trends.path) + "\n";
  // Returning here also guards the calls of front() and back() below, which need at least one day.
  // "for this node" is added only when the file does hold route lines, but of other nodes.
  if (trends.days.empty()) {
    out += "  No route lines recorded" +
           std::string(trends.rowsOfOtherNodes > 0 ? " for this node" : "") + ".\n";
    return out;
  }
  // The casts make the argument the type that %llu reads, whatever integer type the count has.
  out += formatText("  Route lines:     %llu, %s to %s (%zu days, %zu weeks)\n",
                    static_cast<unsigned long long>(trends.routesKept), trends.days.front().c_str(),
                    trends.days.back().c_str(), trends.days.size(), trends.weeks.size());
  if (trends.rowsOfOtherNodes > 0) {
    out += formatText("  Of other nodes:  %llu, left out\n",
                      static_cast<unsigned long long>(trends.rowsOfOtherNodes));
  }
  out += formatText("  Links:           %zu\n", trends.links.size());

  out += "\n  Busiest links\n";
  // The widths 16, 16, 8, 9 and 14 come back in the row format below, where the per-day figure has
  // one decimal within its 9 places.
  out += formatText("    %-16s%-16s%8s%9s%14s\n", "from", "to", "lines", "per day", "median delay");
  for (const LinkTrend* link : trends.busiest) {
    out += formatText("    %-16s%-16s%8u%9.1f%14s\n", addressOf(link->from).c_str(),
                      addressOf(link->to).c_str(), link->overall.messages, perDay(trends, *link),
                      formatDelay(link->overall.median).c_str());
  }
  // The threshold is only quoted here; which links are in the list was settled before. The first
  // number of a row is the count of timed route lines, not of all of them, because the delays rest
  // on those alone. Median, 10th and 90th percentile follow.
  out += formatText("\n  Slowest links (of those with at least %u timed route lines)\n",
                    kSlowestMinimumTimed);
  if (trends.slowest.empty()) out += "    none\n";
  for (const LinkTrend* link : trends.slowest) {
    out += formatText(
        "    %-16s%-16s%8u%10s%9s%9s\n", addressOf(link->from).c_str(), addressOf(link->to).c_str(),
        link->overall.timed, formatDelay(link->overall.median).c_str(),
        formatDelay(link->overall.p10).c_str(), formatDelay(link->overall.p90).c_str());
  }
  // The times end at this node's stamp, so without an address of its own there is nothing to
  // measure to and the table is left out.
  if (trends.ownAddress) {
    out += "\n  Time to reach this node, by destination\n";
    out += formatText("    %-16s%8s%10s%9s%9s%12s\n", "destination", "lines", "median", "10th",
                      "90th", "last week");
    for (const DestinationTrend& to : trends.destinations) {
      // "last week" is the last one in which this destination had mail, so two rows of the table
      // may speak of different weeks.
      const DelayFigures* last = lastWeekOf(to.perWeek);
      out += formatText("    %-16s%8u%10s%9s%9s%12s\n", addressOf(to.destination).c_str(),
                        to.overall.messages, formatDelay(to.overall.median).c_str(),
                        formatDelay(to.overall.p10).c_str(), formatDelay(to.overall.p90).c_str(),
                        formatDelay(last ? last->median : std::nullopt).c_str());
    }
  }
  return out;
}

// Returns the member "history" with its object, indented to stand inside an outer object. The
// caller supplies the braces around it and the comma before or after it.
std::string formatHistoryJson(const HistoryTrends& trends) {
  std::string out = "\"history\": {\n";
  out += "    \"file\": " + jsonString(trends.path) + ",\n";
  out += "    \"rowsRead\": " + std::to_string(trends.rowsRead) + ",\n";
  out += "    \"rowsOfOtherNodes\": " + std::to_string(trends.rowsOfOtherNodes) + ",\n";
  out += "    \"routesKept\": " + std::to_string(trends.routesKept) + ",\n";
  // A history without days gives null for both ends; front() and back() must not be called on an
  // empty list.
  out += "    \"firstDay\": " +
         (trends.days.empty() ? std::string("null") : jsonString(trends.days.front())) + ",\n";
  out += "    \"lastDay\": " +
         (trends.days.empty() ? std::string("null") : jsonString(trends.days.back())) + ",\n";
  out += "    \"weeks\": [";
  for (size_t i = 0; i < trends.weeks.size(); ++i) {
    out += (i > 0 ? ", " : "") + jsonString(trends.weeks[i]);
  }
  out += "],\n    \"linksLeftOut\": " + std::to_string(trends.linksBelowMinimum) + ",\n";
  out += "    \"links\": [";
  for (size_t i = 0; i < trends.links.size(); ++i) {
    const LinkTrend& link = trends.links[i];
    out += i == 0 ? "\n      " : ",\n      ";
    out += "{\"from\": " + jsonString(addressOf(link.from)) +
           ", \"to\": " + jsonString(addressOf(link.to)) + ", " +
           jsonFigures(link.overall, "DelayHours") +
           ",\n       \"firstSeen\": " + jsonString(link.firstSeen) +
           ", \"lastSeen\": " + jsonString(link.lastSeen) + ",\n       \"perDay\": [";
    // Entry d belongs to trends.days[d]. The days are not listed in this JSON, which gives only
    // the first and the last.
    for (size_t d = 0; d < link.perDay.size(); ++d) {
      out += (d > 0 ? "," : "") + std::to_string(link.perDay[d]);
    }
    out += "],\n       \"perWeek\": " + jsonWeeks(trends, link.perWeek, "DelayHours") + "}";
  }
  // An empty list closes on the line that opened it, a filled one on a line of its own; the comma
  // is there either way because more members follow.
  out += trends.links.empty() ? "],\n" : "\n    ],\n";
  out += "    \"busiest\": " + jsonLinkList(trends.busiest) + ",\n";
  out += "    \"slowest\": " + jsonLinkList(trends.slowest) + ",\n";
  out += "    \"destinations\": [";
  for (size_t i = 0; i < trends.destinations.size(); ++i) {
    const DestinationTrend& to = trends.destinations[i];
    out += i == 0 ? "\n      " : ",\n      ";
    out += "{\"destination\": " + jsonString(addressOf(to.destination)) + ", " +
           jsonFigures(to.overall, "Hours") +
           ",\n       \"perWeek\": " + jsonWeeks(trends, to.perWeek, "Hours") + "}";
  }
  // The last member, so no comma follows. The same string closes the object, and no line end is
  // added after it.
  out += trends.destinations.empty() ? "]\n  }" : "\n    ]\n  }";
  return out;
}

// Draws a link's weeks as a small picture: bars for the route lines, a line over them for the
// median delay. Both are scaled to the link's own greatest value, so the heights show its course
// over time and cannot be compared between links. A link without weeks gives an empty string, and
// the table cell stays empty.
std::string trendPicture(const LinkTrend& link) {
  if (link.perWeek.empty()) return {};
  std::vector<double> counts;
  // The greatest weekly median, which sets the scale of the line. It stays 0 when no week has a
  // median or when the medians are all zero.
  double slowest = 0;
  for (const DelayFigures& week : link.perWeek) {
    counts.push_back(week.messages);
    if (week.median) slowest = std::max(slowest, *week.median);
  }
  // The same step as barsPath gets from the same width and count, so that each point of the line
  // stands over the bar of its week. With 4 weeks the step is 30 and the points are at 15, 45, 75
  // and 105.
  const double step = kSparkWidth / static_cast<double>(link.perWeek.size());
  std::string line;
  // Says whether the line is being continued. A week without a median breaks it, so that no stroke
  // suggests a delay for a week that has none.
  bool drawing = false;
  for (size_t i = 0; i < link.perWeek.size(); ++i) {
    const std::optional<double>& median = link.perWeek[i].median;
    if (!median) {
      drawing = false;
      continue;
    }
    // Two units stay free above and below, so that the stroke is not cut off at the edge. In a
    // height of 28 the slowest week lies at 2, one with half its delay at 2 + 24 * 0.5 = 14 and a
    // delay of zero at 26. When the medians are all zero the line runs along 26, without dividing
    // by zero.
    const double y =
        slowest > 0 ? 2 + (kSparkHeight - 4) * (1 - *median / slowest) : kSparkHeight - 2;
    // The middle of the week's share of the width. A stretch of the line begins 1.5 units to the
    // left of it and goes on through the middles: medians of 12 and 24 hours in the first two of 4
    // weeks, with 24 the greatest, give "M13.5 14.0h0.1L45.0 2.0".
    const double x = step * (static_cast<double>(i) + 0.5);
    // A week alone between empty ones is a short dash, so that it shows.
    line += formatText(drawing ? "L%.1f %.1f" : "M%.1f %.1fh0.1", drawing ? x : x - 1.5, y);
    drawing = true;
  }
  const std::string bars = barsPath(counts, kSparkWidth, kSparkHeight);
  const DelayFigures* last = lastWeekOf(link.perWeek);
  // Used twice, as the name read out by a screen reader and as the tooltip. It goes into an
  // attribute and an element as it stands, so its wording must stay free of quotes and markup.
  const std::string label = formatText(
      "%u route lines in %zu weeks; median delay %s, the last week %s", link.overall.messages,
      link.perWeek.size(), formatDelayForPeople(link.overall.median).c_str(),
      formatDelayForPeople(last ? last->median : std::nullopt).c_str());
  // The bars come before the line because SVG paints in document order; the other way round they
  // would cover it. Either path is left out when it is empty.
  return formatText(
             "<svg class=\"spark\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
             "role=\"img\" aria-label=\"%s\"><title>%s</title>",
             kSparkWidth, kSparkHeight, kSparkWidth, kSparkHeight, label.c_str(), label.c_str()) +
         (bars.empty() ? "" : "<path class=\"bars\" d=\"" + bars + "\"/>") +
         (line.empty() ? "" : "<path class=\"line\" d=\"" + line + "\"/>") + "</svg>";
}

// One picture per link, under its two addresses in the direction of travel, so that the two
// directions between a pair of nodes stay apart. A link without weeks is present with an empty
// string.
std::map<std::pair<NetAddress, NetAddress>, std::string> trendPictures(
    const HistoryTrends& trends) {
  std::map<std::pair<NetAddress, NetAddress>, std::string> pictures;
  for (const LinkTrend& link : trends.links) pictures[{link.from, link.to}] = trendPicture(link);
  return pictures;
}

// The style comes first, then the section, then the data block and the script that reads it. The
// element ids and data attributes written here are what the script looks for, so renaming one
// means renaming it there.
std::string formatHistoryHtml(const HistoryTrends& trends) {
  std::string out = std::string("<style>") + kHistoryStyle + "</style>\n";
  out += "<section id=\"history\">\n<h2>Route history</h2>\n";
  out +=
      "<p class=\"explain\">Every route line this node wrote into a bag that went out, as the "
      "route history <span class=\"path\">" +
      htmlText(trends.path) + "</span> keeps them";
  // The sentence begun above is still open and is finished differently in each case. An empty
  // history ends here, without chart, data block or script, so the rest can rely on a first and a
  // last day.
  if (trends.days.empty()) {
    out += ". It holds none yet.</p>\n</section>\n";
    return out;
  }
  out += ", from " + trends.days.front() + " to " + trends.days.back() +
         ". A delay is the time between two nodes' stamps (weekday and hour, modulo one "
         "week); weeks begin on Monday. Click a link in a table or in the graph to see it week "
         "by week.</p>\n";
  out += "<ul class=\"cards\">\n";
  // Appends straight to `out` through the captured reference, so the cards appear in the order of
  // the calls.
  const auto card = [&](uint64_t value, const char* what) {
    out += "<li><b>" + groupedNumber(value) + "</b><span>" + what + "</span></li>\n";
  };
  card(trends.routesKept, "route lines");
  card(trends.days.size(), "days");
  card(trends.links.size(), "links");
  card(trends.destinations.size(), "destinations");
  out += "</ul>\n";
  if (trends.rowsOfOtherNodes > 0) {
    out += "<p class=\"note\">" + groupedNumber(trends.rowsOfOtherNodes) +
           " route lines of other nodes in the same file are left out.</p>\n";
  }

  out += "<div class=\"columns\">\n";
  shortTable(out, trends, "history-busiest", "Busiest links",
             "Most route lines over the whole history.", trends.busiest, false);
  // The formatted text is a temporary that lives until the whole call has returned, so the pointer
  // into it stays valid while shortTable copies from it.
  shortTable(out, trends, "history-slowest", "Slowest links",
             formatText("By the median delay, of the links with at least %u timed route lines.",
                        kSlowestMinimumTimed)
                 .c_str(),
             trends.slowest, true);
  out += "</div>\n";

  // Left empty for the script, which draws into the div and puts the name of the link or
  // destination chosen into the heading. Without an element of the id "history-chart" the script
  // stops before it wires any click.
  out +=
      "<h3 id=\"history-chart-title\">Week by week</h3>\n<div id=\"history-chart\" "
      "class=\"chart\"></div>\n";
  // The colours repeat those of .median, .band and .day in kHistoryStyle, since the swatches are
  // plain elements outside the drawing.
  out +=
      "<p class=\"legend\"><i style=\"background:#1f3347\"></i>median delay<i "
      "style=\"background:#c9d8ea\"></i>10th to 90th percentile<i "
      "style=\"background:#4f86c6\"></i>route lines</p>\n";

  out += "<h3>Every link: " + groupedNumber(trends.links.size()) + "</h3>\n";
  out +=
      "<div class=\"tools\"><input id=\"history-filter\" type=\"search\" "
      "placeholder=\"Show the links of an address, e.g. 250/1\" aria-label=\"Show the links of "
      "an address\"></div>\n";
  // The aria-sort on "Route lines" announces the order in which the rows are first written, so it
  // has to agree with the sort below.
  out +=
      "<div class=\"scroll\">\n<table id=\"history-links\" class=\"sortable\">\n<thead><tr>"
      "<th data-key=\"from\" data-type=\"number\">From</th>"
      "<th data-key=\"to\" data-type=\"number\">To</th>"
      "<th data-key=\"messages\" data-type=\"number\" data-first=\"descending\" class=\"num\" "
      "aria-sort=\"descending\">Route lines</th>"
      "<th data-key=\"perday\" data-type=\"number\" data-first=\"descending\" "
      "class=\"num\">Per day</th>"
      "<th data-key=\"first\">First seen</th><th data-key=\"last\">Last seen</th>"
      "<th data-key=\"delay\" data-type=\"number\" data-first=\"descending\" "
      "class=\"num\">Median delay</th>"
      "<th data-key=\"spread\" class=\"num\">10th &ndash; 90th</th>"
      "<th data-key=\"trend\">Weeks</th></tr></thead>\n<tbody>\n";
  // Pointers are sorted instead of the links themselves: the trends are const, and the data block
  // further down still lists them in their own order. The pointers stay valid because trends.links
  // is not changed meanwhile.
  std::vector<const LinkTrend*> byMessages;
  for (const LinkTrend& link : trends.links) byMessages.push_back(&link);
  // A stable sort leaves links with equal counts in the order of trends.links, so the same history
  // gives the same page each time.
  std::stable_sort(byMessages.begin(), byMessages.end(),
                   [](const LinkTrend* a, const LinkTrend* b) {
                     return a->overall.messages > b->overall.messages;
                   });
  for (const LinkTrend* link : byMessages) {
    // Shown with one decimal but kept with two in the data-value: 0.96 and 1.04 both read "1.0"
    // and can still be put in order.
    const double daily = perDay(trends, *link);
    out += "<tr data-link=\"" + linkKey(link->from, link->to) + "\" tabindex=\"0\">" +
           addressCell(trends, link->from) + addressCell(trends, link->to) +
           "<td class=\"num\" data-value=\"" + std::to_string(link->overall.messages) + "\">" +
           groupedNumber(link->overall.messages) + "</td><td class=\"num\" data-value=\"" +
           formatText("%.2f", daily) + "\">" + formatText("%.1f", daily) +
           "</td><td class=\"date\">" + link->firstSeen + "</td><td class=\"date\">" +
           link->lastSeen + "</td>" + delayCell(link->overall.median) + "<td class=\"num\">" +
           spread(link->overall) + "</td><td class=\"trend\">" + trendPicture(*link) +
           "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</div>\n";

  // As in the text form, the table needs the node's own address as the end of the way.
  if (trends.ownAddress) {
    out +=
        "<h3>Time to reach this node, per destination</h3>\n<p class=\"explain\">For the mail "
        "this node sends to each node, the hours from its route's first stamp to this node's, "
        "added up hop by hop. Click a row to see it week by week.</p>\n";
    out +=
        "<div class=\"scroll-x\">\n<table id=\"history-destinations\" class=\"sortable\">\n"
        "<thead><tr>"
        "<th data-type=\"number\">Destination</th>"
        "<th data-type=\"number\" data-first=\"descending\" class=\"num\" "
        "aria-sort=\"descending\">Route lines</th>"
        "<th data-type=\"number\" data-first=\"descending\" class=\"num\">Median</th>"
        "<th class=\"num\">10th &ndash; 90th</th>"
        "<th data-type=\"number\" data-first=\"descending\" class=\"num\">Last week</th>"
        "</tr></thead>\n<tbody>\n";
    // The rows keep the order of trends.destinations, which the aria-sort above takes to be
    // descending by route lines. The index goes into data-destination and is what the script uses
    // to find the entry in the data block, so both loops have to run over the same list in the
    // same order. It stays right when the rows are reordered on the page, since it belongs to the
    // row.
    for (size_t i = 0; i < trends.destinations.size(); ++i) {
      const DestinationTrend& to = trends.destinations[i];
      const DelayFigures* last = lastWeekOf(to.perWeek);
      out += formatText("<tr data-destination=\"%zu\" tabindex=\"0\">", i) +
             addressCell(trends, to.destination) + "<td class=\"num\" data-value=\"" +
             std::to_string(to.overall.messages) + "\">" + groupedNumber(to.overall.messages) +
             "</td>" + delayCell(to.overall.median) + "<td class=\"num\">" + spread(to.overall) +
             "</td>" + delayCell(last ? last->median : std::nullopt) + "</tr>\n";
    }
    out += "</tbody>\n</table>\n</div>\n";
  }
  out += "</section>\n";

  // The figures the chart is drawn from; "</" never stands in them (addresses, dates, numbers).
  std::string dataText = "{\"days\":[";
  // The script cuts the year, month and day out of these strings by position (0 to 3, 5 and 6,
  // from 8), so they have to be written like 2024-03-01.
  for (size_t i = 0; i < trends.days.size(); ++i) {
    dataText += (i > 0 ? ",\"" : "\"") + trends.days[i] + "\"";
  }
  dataText += "],\"weeks\":[";
  for (size_t i = 0; i < trends.weeks.size(); ++i) {
    dataText += (i > 0 ? ",\"" : "\"") + trends.weeks[i] + "\"";
  }
  // The first week's start as an index into the days, below zero when the history begins in
  // mid-week. The script puts week j at day firstWeekOffset + 7 * j + 3, its middle, held within
  // the days there are. For a history that begins on a Wednesday the offset is -2, and the first
  // two weeks are drawn at days 1 and 8. "busiest" is the key of the link shown when the page
  // opens.
  dataText +=
      formatText("],\"firstWeekOffset\":%d,\"busiest\":\"", trends.firstWeekOffset) +
      (trends.busiest.empty() ? std::string()
                              : linkKey(trends.busiest.front()->from, trends.busiest.front()->to)) +
      "\",\"links\":[";
  // The total of messages goes in beside the weekly figures because a click on a graph node shows
  // the link with the most of them among those that touch the node.
  for (size_t i = 0; i < trends.links.size(); ++i) {
    const LinkTrend& link = trends.links[i];
    dataText += (i > 0 ? ",{" : "{") + std::string("\"key\":\"") + linkKey(link.from, link.to) +
                "\",\"from\":\"" + addressOf(link.from) + "\",\"to\":\"" + addressOf(link.to) +
                formatText("\",\"messages\":%u,\"days\":[", link.overall.messages);
    for (size_t d = 0; d < link.perDay.size(); ++d) {
      dataText += (d > 0 ? "," : "") + std::to_string(link.perDay[d]);
    }
    dataText += "],\"weeks\":" + compactWeeks(link.perWeek) + "}";
  }
  dataText += "],\"destinations\":[";
  // Destinations have no daily counts here, so the script draws their bars per week, adding none
  // for a week given as 0.
  for (size_t i = 0; i < trends.destinations.size(); ++i) {
    const DestinationTrend& to = trends.destinations[i];
    dataText += (i > 0 ? ",{" : "{") + std::string("\"to\":\"") + addressOf(to.destination) +
                "\",\"weeks\":" + compactWeeks(to.perWeek) + "}";
  }
  dataText += "]}";
  // The type keeps the browser from running the block as a script; it is only text for JSON.parse.
  // Entities are not decoded inside a script element, so the text goes in without HTML escaping.
  out += "<script type=\"application/json\" id=\"history-data\">" + dataText + "</script>\n";
  // The block has to be in the page before start() looks for it. The delay axis ends at a round
  // value at or above the greatest 90th percentile: 50 hours give an axis to 72 with lines at 0,
  // 36 and 72, and beyond 168 it goes up in whole days, so that 200 gives 216.
  out += std::string("<script>") + kHistoryScript + "</script>\n";
  return out;
}

}  // namespace zem::map
