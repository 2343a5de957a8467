/*
 * Fills a new SQLite file with one invented year of route lines, hour by hour, with one
 * transaction for each day. For each line a way in is drawn by weight, the stamps are worked out
 * backwards from the run's time over the delay of each link, and the route text is then built
 * forwards from the origin to kOwn. One generator with a fixed seed feeds the draws in sequence,
 * so a draw added, dropped or moved changes the rows that follow it.
 */
#include "history_year.h"

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "common/net_address.h"
#include "common/run_values.h"
#include "common/text.h"
#include "history/schema.h"
#include "history/sqlite_db.h"
#include "output/format.h"

namespace zem::bench {

namespace {

constexpr NetAddress address(uint16_t net, uint16_t node) {
  return (static_cast<NetAddress>(net) << 16) | node;
}

constexpr NetAddress kOwn = address(250, 7);
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// xorshift64*: enough for made-up mail, and the same everywhere.
class Random {
 public:
  // The seed must not be 0: the shifts would keep the state at 0 and each draw would be 0.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // The top 53 bits over 2^53: a double holds them exactly, so the result is at least 0 and stays
  // below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// A way into this node: the nodes before it, the first the origin.
struct Way {
  std::vector<NetAddress> nodes;
  // Relative to the sum over the ways, which is 69: a way of weight 3.0 gets 3/69, about 4% of the
  // lines.
  double weight;
  bool gap;  // a node on the way keeps no route line
};

// The order matters to writeHistoryYear: the first way stands in for 250/12 once that has stopped,
// so it must not lead through 250/12 itself.
std::vector<Way> waysIn() {
  std::vector<Way> ways;
  // Through 250/1, the hub: its own net's nodes, and net 252 through 252/1.
  for (uint16_t node = 20; node < 32; ++node) {
    ways.push_back({{address(250, node), address(250, 1)}, 3.0, false});
  }
  for (uint16_t node = 2; node < 8; ++node) {
    ways.push_back({{address(252, node), address(252, 1), address(250, 1)}, 1.5, false});
  }
  // Through 250/3 and 251/10, each from a net of its own.
  for (uint16_t node = 40; node < 48; ++node) {
    ways.push_back({{address(253, node), address(250, 3)}, 1.2, false});
    ways.push_back({{address(251, node), address(251, 10)}, 1.3, false});
  }
  // Through 250/12, the uplink that stops in the autumn, one way with a gap.
  for (uint16_t node = 60; node < 64; ++node) {
    ways.push_back({{address(254, node), address(250, 12)}, 1.0, node == 63});
  }
  return ways;
}

const std::vector<NetAddress>& destinations() {
  static const std::vector<NetAddress> all = {address(250, 3), address(250, 12), address(251, 44),
                                              address(252, 1), address(253, 7),  address(254, 2),
                                              address(255, 9), address(256, 1),  address(257, 4),
                                              address(258, 3), address(259, 8),  address(260, 5)};
  return all;
}

// The usual delay of a link in hours, and how it changes over the year.
double linkDelay(NetAddress from, NetAddress to, int day) {
  if (from == address(251, 10) && to == kOwn) return 6 + 30.0 * day / kHistoryYearDays;
  // A fixed figure from 2 to 38 hours for each pair, got by mixing the two addresses; the
  // different multipliers make the direction matter.
  const double base = 2 + static_cast<double>((from * 2654435761u ^ to * 40503u) % 37);
  if (from == address(250, 3) && to == kOwn && day >= 7 * 30) return base * 4;
  return base;
}

std::string stamped(NetAddress node, int64_t at) {
  // The stamp keeps only weekday and hour. Day 0 gives index 4, so the table must start with
  // Sunday; day 20458, the year's first, gives index 1, Monday.
  const int64_t days = at / kDay;
  const int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  const int hour = static_cast<int>((at / kHour) % 24);
  return formatNetAddress(node) + kWeekdayAbbrev[weekday] + std::to_string(hour);
}

// The date `days` after kHistoryYearStart, YYYY-MM-DD.
std::string dateAfterStart(int days) {
  int year = 2026;
  int month = 1;
  // Counts on as if January never ended, then takes off whole months: 27 days give January 32,
  // which becomes February 1. The start written here must agree with kHistoryYearStart.
  int day = 5 + days;
  const auto length = [](int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  };
  while (day > length(year, month)) {
    day -= length(year, month);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return formatText("%04d-%02d-%02d", year, month, day);
}

std::string gbagNameFor(NetAddress to) {
  return formatText("G0000%03u.%03u", to & 0xFFFFu, to >> 16);
}

}  // namespace

bool writeHistoryYear(const std::string& path, uint32_t linesPerDay, uint64_t& written,
                      std::string& error) {
  written = 0;
  std::error_code exists;
  if (std::filesystem::exists(path, exists)) {
    error = "refusing to write " + inQuotes(path) + ": it exists";
    return false;
  }
  history::SqliteDb db;
  int code = db.open(path, true);
  const auto failed = [&](int failure) {
    error = "cannot write " + inQuotes(path) + ": " + db.describe(failure);
    return false;
  };
  if (code != SQLITE_OK) return failed(code);
  if ((code = db.exec(history::kCreateHistory)) != SQLITE_OK) return failed(code);
  history::SqliteStatement insert;
  if ((code = insert.prepare(db, history::kInsertRoute)) != SQLITE_OK) return failed(code);

  const std::vector<Way> ways = waysIn();
  double totalWeight = 0;
  for (const Way& way : ways) totalWeight += way.weight;
  Random random(20260105);
  const std::string node = formatNetAddress(kOwn);
  uint16_t messageNumber = 1;
  for (int day = 0; day < kHistoryYearDays; ++day) {
    const std::string today = dateAfterStart(day);
    if ((code = db.exec("BEGIN")) != SQLITE_OK) return failed(code);
    for (int hour = 0; hour < 24; ++hour) {
      const int64_t runAt = kHistoryYearStartSeconds + day * kDay + hour * kHour;
      // The remainder goes to the first hours: 100 lines a day give 5 in hours 0 to 3 and 4 in the
      // other 20.
      const uint32_t lines = linesPerDay / 24 + (static_cast<uint32_t>(hour) < linesPerDay % 24);
      for (uint32_t line = 0; line < lines; ++line) {
        // A way in, by weight; 250/12 carries nothing from day 270 on.
        double pick = random.unit() * totalWeight;
        // Kept when rounding leaves a little of `pick` after the last weight is taken off.
        const Way* way = &ways.back();
        for (const Way& candidate : ways) {
          // A pick of 7.5 falls to 4.5, 1.5 and then -1.5, which chooses the third way.
          if ((pick -= candidate.weight) <= 0) {
            way = &candidate;
            break;
          }
        }
        // Replaced, not drawn again: both ways have two nodes, so the number of draws for the line
        // stays the same.
        if (way->nodes.back() == address(250, 12) && day >= 270) way = &ways.front();
        const NetAddress to = destinations()[random.below(destinations().size())];
        // Stamps from this node's back along the way.
        std::vector<int64_t> stamps(way->nodes.size());
        int64_t at = runAt;
        NetAddress next = kOwn;
        for (size_t i = way->nodes.size(); i-- > 0;) {
          // The factor runs from 0.5 to just under 1.8. With a delay of at least 2 hours each hop
          // takes at least one whole hour, so the stamps rise along the route.
          const double hours = linkDelay(way->nodes[i], next, day) * (0.5 + 1.3 * random.unit());
          at -= static_cast<int64_t>(std::lround(hours)) * kHour;
          stamps[i] = at;
          next = way->nodes[i];
        }
        std::string route;
        for (size_t i = 0; i < way->nodes.size(); ++i) {
          route += stamped(way->nodes[i], stamps[i]) + " ";
          if (way->gap && i == 0) route += "*/* ";
        }
        route += stamped(kOwn, runAt) + " " + formatNetAddress(to);

        insert.bindInteger(1, runAt);
        insert.bindText(2, today);  // the run's local date: the node keeps UTC
        insert.bindInteger(3, hour);
        insert.bindText(4, node);
        insert.bindText(5, formatNetAddress(to));
        insert.bindText(6, gbagNameFor(to));
        insert.bindText(7, formatText("Q%07u.001", static_cast<unsigned>(day * 24 + hour)));
        insert.bindText(8, "250/007: ECHO TRAFFIC");
        insert.bindInteger(9, messageNumber);
        insert.bindText(10, history::outcomeName(way->gap ? RouteOutcome::UpdatedWithGaps
                                                          : RouteOutcome::Updated));
        insert.bindText(11, route);
        // Wraps in 16 bits: after 65531 comes 0.
        messageNumber = static_cast<uint16_t>(messageNumber + 5);
        // The result is kept in `code` before the reset, and success here is SQLITE_DONE, not
        // SQLITE_OK.
        code = insert.step();
        insert.reset();
        if (code != SQLITE_DONE) return failed(code);
        ++written;
      }
    }
    if ((code = db.exec("COMMIT")) != SQLITE_OK) return failed(code);
  }
  insert.finalize();
  // SQLite cannot change to WAL inside a transaction, so this waits for the last COMMIT.
  if ((code = db.exec("PRAGMA journal_mode = WAL")) != SQLITE_OK) return failed(code);
  return true;
}

}  // namespace zem::bench
