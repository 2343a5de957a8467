/*
 * Turns the rows of a route history into figures per link and per destination, by day and by week.
 * One pass over the rows fills two maps of tallies, with days held as whole numbers so that weeks
 * are plain arithmetic. The day and week axes are known only after the last row, so the tallies
 * are laid out along them afterwards. The ranked lists point into the vector of links and are
 * therefore filled once it has stopped growing.
 */
#include "map/history_trends.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "history/history_reader.h"
#include "output/format.h"

namespace zem::map {

namespace {

// Far below what a four-digit year can give, so it marks both a text that is no date and a range
// that has no day yet.
constexpr int64_t kNoDay = INT64_MIN;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March here, so that a leap day comes last and shifts no other day of
  // its year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March counts as month 0. 1 April is month 1: (153 + 2) / 5 = 31, the 31 days of March.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

std::string civilFromDays(int64_t days) {
  // The inverse of daysFromCivil. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306
  // of that year, which comes out as 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
  return formatText("%04lld-%02u-%02u", static_cast<long long>(year), month, day);
}

// "YYYY-MM-DD" as days since 1970-01-01; kNoDay for anything else.
int64_t dayNumber(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return kNoDay;
  int64_t fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9') return kNoDay;
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  }
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31) return kNoDay;
  return daysFromCivil(fields[0], static_cast<unsigned>(fields[1]),
                       static_cast<unsigned>(fields[2]));
}

// The Monday of the day's week (1970-01-01 was a Thursday).
int64_t mondayOf(int64_t day) {
  // The remainder of a negative number is negative in C++, hence the second modulo. Day 0 gives 3,
  // so its week begins on day -3, 1969-12-29.
  const int64_t sinceMonday = ((day + 3) % 7 + 7) % 7;
  return day - sinceMonday;
}

// A route line without a delay raises `messages` only, so `hours` may be the shorter count.
struct Delays {
  uint32_t messages = 0;
  std::vector<int> hours;
};

// Takes the tally by mutable reference because percentile sorts the hours in place.
DelayFigures figuresOf(Delays& delays) {
  DelayFigures figures;
  figures.messages = delays.messages;
  figures.timed = static_cast<uint32_t>(delays.hours.size());
  figures.p10 = percentile(delays.hours, 0.1);
  figures.median = percentile(delays.hours, 0.5);
  figures.p90 = percentile(delays.hours, 0.9);
  return figures;
}

// The maps hold only days and weeks that had a route line; the empty ones are filled in when the
// vectors are built.
struct LinkTally {
  int64_t firstDay = 0;
  int64_t lastDay = 0;
  Delays overall;
  std::map<int64_t, uint32_t> perDay;
  std::map<int64_t, Delays> perWeek;
};

struct DestinationTally {
  Delays overall;
  std::map<int64_t, Delays> perWeek;
};

// Hours from the route's first stamp to this node's, hop by hop; nullopt when this node has
// no stamp in the route or no stamp comes before it.
std::optional<int> hoursToReach(const Route& route, NetAddress own) {
  const RouteEntry* previous = nullptr;
  int hours = 0;
  for (const RouteEntry& entry : route.entries) {
    if (entry.kind != EntryKind::Hop) continue;
    // Added before the address is compared, so the last leg into this node counts. Legs of 3 and 5
    // hours give 8.
    if (previous != nullptr) hours += hoursBetween(*previous->stamp, *entry.stamp);
    if (entry.address == own) {
      if (previous == nullptr) return std::nullopt;
      return hours;
    }
    previous = &entry;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> percentile(std::vector<int>& values, double q) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // For 2, 4, 10, 20 and q = 0.9 the rank is 2.7: 10 + (20 - 10) * 0.7 = 17.
  const double rank = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(std::floor(rank));
  // Keeps the upper neighbour inside the vector when the rank is the last one, as with a single
  // value.
  const size_t above = std::min(below + 1, values.size() - 1);
  const double part = rank - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * part;
}

bool readHistoryTrends(const std::string& path, std::optional<NetAddress> ownAddress,
                       const MapFilter& filter, HistoryTrends& trends, std::string& error) {
  trends = HistoryTrends{};
  trends.path = path;
  trends.ownAddress = ownAddress;
  std::map<std::pair<NetAddress, NetAddress>, LinkTally> links;
  std::map<NetAddress, DestinationTally> destinations;
  int64_t firstDay = kNoDay;
  int64_t lastDay = kNoDay;

  const auto take = [&](const history::HistoryRow& row) {
    ++trends.rowsRead;
    const int64_t day = dayNumber(row.day);
    if (day == kNoDay) return;
    if (ownAddress && readEntry(row.node).address != *ownAddress) {
      ++trends.rowsOfOtherNodes;
      return;
    }
    const Route route = readRoute(row.route, {row.gbag + " > " + row.qbag, row.messageNumber});
    if (!filter.keeps(route)) return;
    ++trends.routesKept;
    firstDay = firstDay == kNoDay ? day : std::min(firstDay, day);
    lastDay = lastDay == kNoDay ? day : std::max(lastDay, day);
    const int64_t week = mondayOf(day);
    for (const RouteLink& hop : routeLinks(route)) {
      auto [at, fresh] = links.try_emplace({hop.from, hop.to});
      LinkTally& link = at->second;
      // Without this the zero of a new tally would win the minimum below and date the link from
      // 1970-01-01.
      if (fresh) link.firstDay = link.lastDay = day;
      link.firstDay = std::min(link.firstDay, day);
      link.lastDay = std::max(link.lastDay, day);
      ++link.overall.messages;
      ++link.perDay[day];
      Delays& weekly = link.perWeek[week];
      ++weekly.messages;
      if (hop.delay) {
        link.overall.hours.push_back(*hop.delay);
        weekly.hours.push_back(*hop.delay);
      }
    }
    if (ownAddress) {
      DestinationTally& to = destinations[readEntry(row.destination).address];
      Delays& weekly = to.perWeek[week];
      // Counted even when the time to reach this node is not known, so `messages` may exceed
      // `timed`.
      ++to.overall.messages;
      ++weekly.messages;
      if (const std::optional<int> hours = hoursToReach(route, *ownAddress)) {
        to.overall.hours.push_back(*hours);
        weekly.hours.push_back(*hours);
      }
    }
  };
  const bool read = history::readRouteHistory(path, take, error);
  // No row was kept, so there is no range to lay out. A failed read that did keep rows goes on,
  // and its result is returned at the end.
  if (firstDay == kNoDay) return read;

  for (int64_t day = firstDay; day <= lastDay; ++day) trends.days.push_back(civilFromDays(day));
  const int64_t firstWeek = mondayOf(firstDay);
  trends.firstWeekOffset = static_cast<int>(firstWeek - firstDay);
  for (int64_t week = firstWeek; week <= lastDay; week += 7) {
    trends.weeks.push_back(civilFromDays(week));
  }
  const auto weekly = [&](std::map<int64_t, Delays>& perWeek) {
    // Weeks without a route line keep the default figures: zero counts and no percentiles.
    std::vector<DelayFigures> out(trends.weeks.size());
    for (auto& [week, delays] : perWeek) {
      // Both are Mondays, so the division is exact: a week 14 days after the first has index 2.
      out[static_cast<size_t>((week - firstWeek) / 7)] = figuresOf(delays);
    }
    return out;
  };
  for (auto& [ends, tally] : links) {
    // The minimum applies to the total over the whole history, so it can be tested only now.
    // Destinations are not subject to it.
    if (tally.overall.messages < filter.minMessages) {
      ++trends.linksBelowMinimum;
      continue;
    }
    LinkTrend link;
    link.from = ends.first;
    link.to = ends.second;
    link.overall = figuresOf(tally.overall);
    link.firstSeen = civilFromDays(tally.firstDay);
    link.lastSeen = civilFromDays(tally.lastDay);
    link.perDay.assign(trends.days.size(), 0);
    for (const auto& [day, count] : tally.perDay) {
      link.perDay[static_cast<size_t>(day - firstDay)] = count;
    }
    link.perWeek = weekly(tally.perWeek);
    trends.links.push_back(std::move(link));
  }
  for (auto& [address, tally] : destinations) {
    trends.destinations.push_back({address, figuresOf(tally.overall), weekly(tally.perWeek)});
  }

  for (const LinkTrend& link : trends.links) {
    trends.busiest.push_back(&link);
    if (link.overall.timed >= kSlowestMinimumTimed) trends.slowest.push_back(&link);
  }
  std::stable_sort(trends.busiest.begin(), trends.busiest.end(),
                   [](const LinkTrend* a, const LinkTrend* b) {
                     return a->overall.messages > b->overall.messages;
                   });
  std::stable_sort(trends.slowest.begin(), trends.slowest.end(),
                   [](const LinkTrend* a, const LinkTrend* b) {
                     // The list holds only links with enough timed lines, so the median is
                     // present.
                     return *a->overall.median > *b->overall.median;
                   });
  // Cut after sorting, or the first links by address would stay instead of the highest ranked.
  if (trends.busiest.size() > kTrendListLimit) trends.busiest.resize(kTrendListLimit);
  if (trends.slowest.size() > kTrendListLimit) trends.slowest.resize(kTrendListLimit);
  return read;
}

}  // namespace zem::map
