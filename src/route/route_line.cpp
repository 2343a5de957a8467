/*
 * Turns a message's old route text into its new one, without any input or output. A line is first
 * tested for a route prefix and reduced to the text behind it. That text is split into views, and
 * the addresses read from the last two entries decide how the route goes on and which outcomes are
 * counted. The views point into the caller's text, which has to stay unchanged until the hops are
 * joined into a string of their own.
 */
#include "route/route_line.h"

#include "common/text.h"
#include "route/address.h"

namespace zem {

namespace {

constexpr std::string_view kRoutePrefix = " QRoute: ";
constexpr std::string_view kOldRoutePrefix = "\x20\x51\xC7\xAA\x3A\x20";
constexpr std::string_view kGapMarker = " */*";
constexpr size_t kEntryReadWidth = 7;

// There is no bounds check: counted has room for two, and buildNewRoute adds at most one Left or
// Changed and then one UpdatedWithGaps.
void count(NewRoute& route, RouteOutcome outcome) {
  route.counted[route.countedSize++] = outcome;
}

}  // namespace

std::optional<std::string_view> routeTextOf(std::string_view line) {
  // Both prefixes begin with a space and a Q; nearly every line fails one of these two.
  if (line.size() < kOldRoutePrefix.size() || line[0] != ' ' || asciiLower(line[1]) != 'q') {
    return std::nullopt;
  }
  if (startsWithIgnoreAsciiCase(line, kRoutePrefix)) {
    // The limit shortens the text but not the match, so an overlong route line still counts as
    // one.
    return line.substr(kRoutePrefix.size(), kMaxRouteText);
  }
  if (startsWithIgnoreAsciiCase(line, kOldRoutePrefix)) {
    return line.substr(kOldRoutePrefix.size(), kMaxRouteText);
  }
  return std::nullopt;
}

std::vector<std::string_view> splitRouteEntries(std::string_view routeText) {
  std::vector<std::string_view> entries;
  size_t pos = 0;
  while (entries.size() < kMaxRouteEntries) {
    pos = routeText.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    size_t end = routeText.find(' ', pos);
    if (end == std::string_view::npos) end = routeText.size();
    entries.push_back(routeText.substr(pos, end - pos));
    pos = end;
  }
  return entries;
}

NetAddress readRouteEntry(std::string_view entry) {
  return parseNetAddress(entry.substr(0, kEntryReadWidth));
}

NewRoute buildNewRoute(std::string_view oldRouteText, NetAddress qbagHeaderAddress,
                       const RouteStamp& stamp) {
  NewRoute route;
  std::vector<std::string_view> entries = splitRouteEntries(oldRouteText);
  const std::string ownText = formatNetAddress(stamp.ownAddress);
  bool gap = false;

  if (entries.size() >= 2) {
    bool secondLastIsOwn = false;
    if (readRouteEntry(entries[entries.size() - 2]) == stamp.ownAddress) {
      // This node wrote the route before: its old stamp goes, and the bag's address that
      // followed it tells whether the message has left here for the same node again.
      entries[entries.size() - 2] = ownText;
      count(route, readRouteEntry(entries.back()) == stamp.gbagAddress ? RouteOutcome::Left
                                                                       : RouteOutcome::Changed);
      // With own address 100/2, "100/1m14 100/2tu9 100/3" is now "100/1m14 100/2", ready for a
      // fresh stamp. At least one entry is left, which back() below needs.
      entries.pop_back();
      secondLastIsOwn = true;
    }
    if (readRouteEntry(entries.back()) == stamp.ownAddress) {
      if (!secondLastIsOwn) count(route, RouteOutcome::Updated);
    } else {
      gap = true;
      count(route, RouteOutcome::UpdatedWithGaps);
    }
  } else {
    entries.clear();
    count(route, RouteOutcome::Started);
    // A route of fewer than two entries is dropped and begun again, with the gap marker in front
    // unless the bag's header address is this node's own.
    gap = qbagHeaderAddress != stamp.ownAddress;
  }

  std::string& hops = route.hops;
  for (std::string_view entry : entries) {
    hops += ' ';
    hops += entry;
  }
  if (gap) hops += kGapMarker;
  if (gap || entries.empty()) {
    hops += ' ';
    hops += ownText;
  }
  if (stamp.todayAbbrev != nullptr) hops += stamp.todayAbbrev;
  hops += std::to_string(static_cast<int>(stamp.runHour));
  hops += ' ';
  hops += formatNetAddress(stamp.gbagAddress);
  return route;
}

}  // namespace zem
