// What the route history (src/history) says about the node's links over time: for every
// link, the route lines through it per day and, per week, how many there were and the 10th
// percentile, median and 90th percentile of its delay; when it was first and last seen; the
// busiest and the slowest links; and for every node this node sends mail to, how long that
// mail had taken to reach this node, week by week.
//
// A link and its delay are read from each recorded route as the route map reads the routes
// in the bags (route_map.h): two node entries side by side, the delay the hours between
// their stamps modulo one week. The time to reach this node is the sum of those hours from
// the route's first stamp to this node's. Days and weeks are the runs' local dates; a week
// begins on Monday. Percentiles are interpolated between the two nearest values (the median
// of an even count is the mean of the middle two, as Link::medianDelay has it).
//
// Calling sequence: readHistoryTrends(path, ownAddress, filter, trends, error). The filter
// keeps routes and links as it does for the bags; rows of other nodes than `ownAddress`
// (when known) are left out.
//
// Errors: false, with `error` set to one line, when the file cannot be read; the trends then
// hold what was read before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "map/route_map.h"

namespace zem::map {

// The busiest and the slowest links listed; the slowest only of links with at least
// kSlowestMinimumTimed timed route lines, so that one late message does not lead the list.
constexpr size_t kTrendListLimit = 10;
constexpr uint32_t kSlowestMinimumTimed = 3;

// The percentile q (0..1) of `values`, interpolated between the two nearest ranks; nullopt
// for no values. `values` is sorted in place.
std::optional<double> percentile(std::vector<int>& values, double q);

// Delays of some route lines, and their figures.
struct DelayFigures {
  uint32_t messages = 0;  // route lines
  uint32_t timed = 0;     // of them with a delay
  std::optional<double> p10;
  std::optional<double> median;
  std::optional<double> p90;
};

struct LinkTrend {
  NetAddress from = 0;
  NetAddress to = 0;
  DelayFigures overall;
  std::string firstSeen;  // the day of its first route line, YYYY-MM-DD
  std::string lastSeen;
  std::vector<uint32_t> perDay;       // one per day of HistoryTrends::days
  std::vector<DelayFigures> perWeek;  // one per week of HistoryTrends::weeks
};

struct DestinationTrend {
  NetAddress destination = 0;
  DelayFigures overall;  // hours to reach this node
  std::vector<DelayFigures> perWeek;
};

struct HistoryTrends {
  std::string path;
  std::optional<NetAddress> ownAddress;
  uint64_t rowsRead = 0;
  uint64_t rowsOfOtherNodes = 0;   // left out: the history of another node in the same file
  uint64_t routesKept = 0;         // those the filter kept
  std::vector<std::string> days;   // every day from the first route line's to the last's
  std::vector<std::string> weeks;  // the Monday of every week that holds one of the days
  int firstWeekOffset = 0;         // days from the first day to the first Monday, -6..0
  std::vector<LinkTrend> links;    // by from, then to
  size_t linksBelowMinimum = 0;
  std::vector<const LinkTrend*> busiest;       // most route lines first
  std::vector<const LinkTrend*> slowest;       // highest median first
  std::vector<DestinationTrend> destinations;  // by address
};

// The lists point into `trends.links`: valid while the trends are, and not after a copy.
bool readHistoryTrends(const std::string& path, std::optional<NetAddress> ownAddress,
                       const MapFilter& filter, HistoryTrends& trends, std::string& error);

}  // namespace zem::map
