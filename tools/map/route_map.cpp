/*
 * Reads route texts into entries and folds many routes into one summary of nodes, links and gaps.
 * readRoute has readEntry classify each piece; routeLinks pairs node entries that stand side by
 * side, and foldRoute gathers those pairs and the breaks in ordered maps and sets.
 * RouteMap::summarize filters, folds and checks the stored routes in one pass, and applies the
 * message minimum only afterwards, when the totals are complete. The summary holds pointers to the
 * stored routes, not copies.
 */
#include "map/route_map.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "common/run_values.h"
#include "route/address.h"
#include "route/route_line.h"

namespace zem::map {

namespace {

constexpr std::string_view kGapMarker = "*/*";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where the written address "%d/%d" at the entry's start ends; 0 when it does not begin so.
size_t addressLength(std::string_view entry) {
  size_t i = 0;
  // Steps over an optional minus and the digits behind it, and is true only when there was a
  // digit. In "123/45th14" the first call stops at 3 and the second at 6, so the length is 6;
  // "12/" gives 0.
  auto number = [&]() {
    if (i < entry.size() && entry[i] == '-') ++i;
    const size_t digits = i;
    while (i < entry.size() && isDigit(entry[i])) ++i;
    return i > digits;
  };
  if (!number() || i >= entry.size() || entry[i] != '/') return 0;
  ++i;
  return number() ? i : 0;
}

}  // namespace

std::optional<HopStamp> readHopStamp(std::string_view entry) {
  const size_t end = addressLength(entry);
  if (end == 0) return std::nullopt;
  const std::string_view stamp = entry.substr(end);
  size_t letters = 0;
  while (letters < stamp.size() && stamp[letters] >= 'a' && stamp[letters] <= 'z') ++letters;
  const std::string_view day = stamp.substr(0, letters);
  const std::string_view hour = stamp.substr(letters);
  // The tracer writes no leading zero, but one does not hide the hour.
  if (hour.empty() || hour.size() > 2 || !std::all_of(hour.begin(), hour.end(), isDigit)) {
    return std::nullopt;
  }
  const int hourValue = hour.size() == 1 ? hour[0] - '0' : (hour[0] - '0') * 10 + (hour[1] - '0');
  if (hourValue > 23) return std::nullopt;
  // The index becomes the weekday number, so the table must keep the order HopStamp counts in,
  // Sunday first.
  for (size_t d = 0; d < std::size(kWeekdayAbbrev); ++d) {
    if (day == kWeekdayAbbrev[d]) return HopStamp{static_cast<int>(d), hourValue};
  }
  return std::nullopt;
}

int hoursBetween(const HopStamp& from, const HopStamp& to) {
  // % keeps the sign of the dividend, so a week is added before the second one. Saturday 23 h is
  // hour 167 and Sunday 1 h is hour 1: -166 % 168 stays -166, and adding 168 gives 2.
  return ((to.hourOfWeek() - from.hourOfWeek()) % kHoursPerWeek + kHoursPerWeek) % kHoursPerWeek;
}

RouteEntry readEntry(std::string_view entry) {
  RouteEntry result;
  if (entry == kGapMarker) {
    result.kind = EntryKind::Gap;
    return result;
  }
  // The written form "%d/%d" is read back half by half, so that a half written negative
  // (32768 and more) keeps its value; anything else is read as the tracer's parser reads it.
  const size_t written = addressLength(entry);
  if (written > 0) {
    const std::string_view text = entry.substr(0, written);
    const int32_t node = readDecimal(text.substr(text.find('/') + 1));
    result.address = composeNetAddress(readDecimal(text), node & 0xFFFF);
  } else {
    result.address = parseNetAddress(entry);
  }
  // The kind is still Unreadable here, its default, so a zero address never counts as a node.
  if (result.address == 0) return result;
  result.tracerMisreads = readRouteEntry(entry) != result.address;
  // Whatever else follows the address, the entry still names the node.
  result.stamp = readHopStamp(entry);
  result.kind = result.stamp ? EntryKind::Hop : EntryKind::Address;
  return result;
}

bool Route::hasGap() const {
  return std::any_of(entries.begin(), entries.end(),
                     [](const RouteEntry& e) { return e.kind == EntryKind::Gap; });
}

size_t Route::nodeCount() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const RouteEntry& e) {
    return e.kind == EntryKind::Hop || e.kind == EntryKind::Address;
  }));
}

std::vector<NetAddress> Route::repeatedNodes() const {
  std::map<NetAddress, int> seen;
  for (const RouteEntry& e : entries) {
    if (e.kind == EntryKind::Hop || e.kind == EntryKind::Address) ++seen[e.address];
  }
  std::vector<NetAddress> repeated;
  for (const auto& [address, times] : seen) {
    if (times > 1) repeated.push_back(address);
  }
  return repeated;
}

Route readRoute(std::string_view routeText, RouteSource source) {
  Route route;
  route.source = std::move(source);
  route.text = std::string(routeText);
  for (std::string_view entry : splitRouteEntries(routeText)) {
    route.entries.push_back(readEntry(entry));
  }
  return route;
}

std::vector<RouteLink> routeLinks(const Route& route) {
  std::vector<RouteLink> links;
  const RouteEntry* previous = nullptr;
  for (const RouteEntry& entry : route.entries) {
    if (entry.kind == EntryKind::Gap || entry.kind == EntryKind::Unreadable) {
      previous = nullptr;
      continue;
    }
    if (previous != nullptr) {
      RouteLink link{previous->address, entry.address, std::nullopt};
      if (previous->stamp && entry.stamp) link.delay = hoursBetween(*previous->stamp, *entry.stamp);
      links.push_back(link);
    }
    previous = &entry;
  }
  return links;
}

std::optional<double> Link::medianDelay() const {
  if (delays.empty()) return std::nullopt;
  // Sorts a copy, as the method is const. For 10, 1, 5, 2 the middle pair is 2 and 5, giving 3.5.
  std::vector<int> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  const size_t mid = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[mid];
  return (sorted[mid - 1] + sorted[mid]) / 2.0;
}

bool MapFilter::keeps(const Route& route) const {
  // Without chosen nets or nodes even a route that names no node is kept; with them such a route
  // is dropped.
  if (!choosesRoutes()) return true;
  return std::any_of(route.entries.begin(), route.entries.end(), [&](const RouteEntry& e) {
    if (e.kind != EntryKind::Hop && e.kind != EntryKind::Address) return false;
    return std::find(nets.begin(), nets.end(), netOf(e.address)) != nets.end() ||
           std::find(nodes.begin(), nodes.end(), e.address) != nodes.end();
  });
}

namespace {

struct LinkData {
  uint32_t messages = 0;
  std::vector<int> delays;
};

// Gap links sort by their ends, a missing end (the route's start or end) first.
using GapEnds = std::pair<std::optional<NetAddress>, std::optional<NetAddress>>;

// Folds one route into the links and gap links. A gap marker or an unreadable entry between
// two node entries means the way between is not known, which is a gap link.
void foldRoute(const Route& route, std::map<std::pair<NetAddress, NetAddress>, LinkData>& links,
               std::map<GapEnds, uint32_t>& gaps, std::set<NetAddress>& nodes,
               std::set<NetAddress>& misread, uint64_t& unreadable) {
  for (const RouteLink& hop : routeLinks(route)) {
    LinkData& link = links[{hop.from, hop.to}];
    ++link.messages;
    if (hop.delay) link.delays.push_back(*hop.delay);
  }
  const RouteEntry* previous = nullptr;
  bool broken = false;
  for (const RouteEntry& entry : route.entries) {
    if (entry.kind == EntryKind::Gap || entry.kind == EntryKind::Unreadable) {
      if (entry.kind == EntryKind::Unreadable) ++unreadable;
      broken = true;
      continue;
    }
    nodes.insert(entry.address);
    if (entry.tracerMisreads) misread.insert(entry.address);
    if (broken) {
      ++gaps[{previous ? std::optional<NetAddress>(previous->address) : std::nullopt,
              entry.address}];
    }
    broken = false;
    previous = &entry;
  }
  // A route made of breaks alone has no node to join and adds no gap link.
  if (broken && previous != nullptr) ++gaps[{previous->address, std::nullopt}];
}

}  // namespace

// Leaves the other map empty with a zero count, so its routes are not counted twice. The insert
// may reallocate routes_, so a summary taken from either map before this must be made anew.
void RouteMap::absorb(RouteMap&& other) {
  messagesRead_ += other.messagesRead_;
  routes_.insert(routes_.end(), std::make_move_iterator(other.routes_.begin()),
                 std::make_move_iterator(other.routes_.end()));
  other.messagesRead_ = 0;
  other.routes_.clear();
}

MapSummary RouteMap::summarize(std::optional<NetAddress> ownAddress, size_t longestCount,
                               const MapFilter& filter) const {
  MapSummary summary;
  summary.messagesRead = messagesRead_;
  summary.routesRead = routes_.size();
  summary.filter = filter;
  summary.ownAddress = ownAddress;

  std::map<std::pair<NetAddress, NetAddress>, LinkData> links;
  std::map<GapEnds, uint32_t> gaps;
  std::set<NetAddress> nodes;
  std::set<NetAddress> misread;
  // Must be a reference: the lists below store the addresses of these elements, and those of a
  // copy would dangle.
  for (const Route& route : routes_) {
    if (!filter.keeps(route)) continue;
    ++summary.routesKept;
    foldRoute(route, links, gaps, nodes, misread, summary.unreadableEntries);
    if (route.hasGap()) summary.gapRoutes.push_back(&route);
    if (!route.repeatedNodes().empty()) summary.loopRoutes.push_back(&route);
    if (route.nodeCount() > 0) summary.longestRoutes.push_back(&route);
  }
  summary.nodes.assign(nodes.begin(), nodes.end());
  summary.misreadAddresses.assign(misread.begin(), misread.end());
  for (auto& [ends, data] : links) {
    // The node list is already filled, so a node stays in it even when its links all fall below
    // the minimum.
    if (data.messages < filter.minMessages) {
      ++summary.linksBelowMinimum;
      continue;
    }
    summary.links.push_back(Link{ends.first, ends.second, data.messages, std::move(data.delays)});
  }
  for (const auto& [ends, messages] : gaps) {
    // Gap links under the minimum are left out without being counted in linksBelowMinimum.
    if (messages >= filter.minMessages) {
      summary.gapLinks.push_back(GapLink{ends.first, ends.second, messages});
    }
  }
  // Sorted before the cut, so that the routes with the most nodes survive it.
  std::stable_sort(summary.longestRoutes.begin(), summary.longestRoutes.end(),
                   [](const Route* a, const Route* b) { return a->nodeCount() > b->nodeCount(); });
  // The check lets resize only shrink; growing a shorter list would fill it with null pointers.
  if (summary.longestRoutes.size() > longestCount) summary.longestRoutes.resize(longestCount);
  return summary;
}

}  // namespace zem::map
