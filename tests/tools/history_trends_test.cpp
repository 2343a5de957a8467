// The route map's reading of the route history: percentiles, the days and weeks a history
// spans, what is left out, and the figures as the report and the page give them.
#include "map/history_trends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/route_history.h"
#include "map/history_report.h"
#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::map {
namespace {

// Route lines go into a history database in a temporary directory, come back as HistoryTrends, and
// are compared with values worked out by hand. Each test on the fixture records first and reads
// afterwards, and repeated record calls add to the same file. The percentile test needs no
// database; the medians and p90 values expected further down follow the same interpolation. The
// last test passes its trends on to the HTML page and the text report.
constexpr NetAddress address(uint16_t net, uint16_t node) {
  return (static_cast<NetAddress>(net) << 16) | node;
}
constexpr NetAddress kOwn = address(250, 7);

// The rank is q times (count - 1) in sorted order, and a fractional rank is interpolated. The
// eight values sort to 6 12 13 13 24 24 24 77: q 0.1 gives rank 0.7, so 6 + 0.7 * 6 = 10.2, and q
// 0.9 gives rank 6.3, so 24 + 0.3 * 53 = 39.9. An empty list has no percentile.
TEST(HistoryPercentile, InterpolatesBetweenTheTwoNearestValues) {
  struct Case {
    std::vector<int> values;
    double q;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{}, 0.5, std::nullopt},
      {{5}, 0.1, 5.0},
      {{5}, 0.9, 5.0},
      {{2, 1}, 0.1, 1.1},
      {{2, 1}, 0.5, 1.5},
      {{2, 1}, 0.9, 1.9},
      {{24, 6, 13, 77, 12, 24, 13, 24}, 0.1, 10.2},
      {{24, 6, 13, 77, 12, 24, 13, 24}, 0.5, 18.5},
      {{24, 6, 13, 77, 12, 24, 13, 24}, 0.9, 39.9},
      {{3, 1, 2}, 0.5, 2.0},
      {{3, 1, 2}, 0.0, 1.0},
      {{3, 1, 2}, 1.0, 3.0},
  };
  for (const Case& c : cases) {
    std::vector<int> values = c.values;
    const std::optional<double> got = percentile(values, c.q);
    // A mismatch ends the test here, so both optionals hold a value when they are dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.q;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-9) << c.q;
    }
  }
}

class HistoryTrendsTest : public ::testing::Test {
 protected:
  // One run's route lines, all for `destination`, by the node `node`.
  void record(const LocalTime& local, int64_t at, NetAddress destination,
              const std::vector<std::string>& routes, NetAddress node = kOwn) {
    // The store lives only for this call, so it is gone again before a test reads the file.
    history::RouteHistory store(file());
    // A failure here returns from record alone; the calling test carries on with the failure
    // noted.
    ASSERT_TRUE(store.start(alerts_, {at, local, node}));
    QBagRoutes qbag{"Q1.001", "h", {}};
    uint16_t number = 1;
    for (const std::string& route : routes)
      qbag.routes.push_back({number++, RouteOutcome::Updated, route});
    store.recordGBag("G0000001.001", destination, {&qbag});
  }
  std::string file() const { return dir_.file("history.db"); }

  // Without arguments this reads unfiltered, as node 250/7. Passing nullopt for own takes the
  // route lines of every node.
  bool read(HistoryTrends& trends, const MapFilter& filter = {},
            std::optional<NetAddress> own = kOwn) {
    std::string error;
    const bool ok = readHistoryTrends(file(), own, filter, trends, error);
    EXPECT_EQ(error, "");
    return ok;
  }

  // The order of these members matters: each later one is built from those above it, and
  // destruction runs the other way.
  TempDir dir_;
  PosixPlatform posix_{dir_.path()};
  TestPlatform platform_{posix_};
  Output output_{platform_};
  Alerts alerts_{platform_, output_};
};

// Wednesday 2026-03-04 and, two weeks on, Sunday 2026-03-22: the weeks from Monday the
// 2nd to Monday the 16th, the one between them empty; the days every day between.
TEST_F(HistoryTrendsTest, DaysAndWeeksSpanTheHistoryWithEmptyOnesBetween) {
  record({2026, 3, 4, 9, 0, 0, 3}, 1772614800, address(251, 12),
         {"250/1tu21 250/7w9 251/12", "250/1w3 250/7w9 251/12"});
  record({2026, 3, 22, 23, 0, 0, 0}, 1774220400, address(251, 12),
         {"250/1su20 250/7su23 251/12", "250/5sa1 */* 250/1su20 250/7su23 251/12"});
  HistoryTrends trends;
  ASSERT_TRUE(read(trends));
  EXPECT_EQ(trends.days.size(), 19u);
  EXPECT_EQ(trends.days.front(), "2026-03-04");
  EXPECT_EQ(trends.days.back(), "2026-03-22");
  EXPECT_EQ(trends.weeks, (std::vector<std::string>{"2026-03-02", "2026-03-09", "2026-03-16"}));
  // The first week starts on Monday the 2nd, two days before the first day of the history, so week
  // i starts at index 7 * i - 2 of the days.
  EXPECT_EQ(trends.firstWeekOffset, -2);
  ASSERT_EQ(trends.links.size(), 2u);  // 250/5 stands before a gap: no link of its own
  const LinkTrend& in = trends.links[0];
  EXPECT_EQ(in.from, address(250, 1));
  EXPECT_EQ(in.to, kOwn);
  EXPECT_EQ(in.firstSeen, "2026-03-04");
  EXPECT_EQ(in.lastSeen, "2026-03-22");
  // Both route lines of the day cross this link, one stamped Tuesday 21 h and one Wednesday 3 h.
  EXPECT_EQ(in.perDay.front(), 2u);
  EXPECT_EQ(in.perDay.back(), 2u);
  EXPECT_EQ(in.perDay[1], 0u);
  ASSERT_EQ(in.perWeek.size(), 3u);
  EXPECT_EQ(in.perWeek[0].median, 9.0);  // 12 and 6 hours
  EXPECT_EQ(in.perWeek[1].messages, 0u);
  EXPECT_FALSE(in.perWeek[1].median);
  // Both lines of the 22nd take 3 hours from 250/1 to 250/7; the gap before 250/1 in one of them
  // does not touch this link.
  EXPECT_EQ(in.perWeek[2].median, 3.0);
  EXPECT_EQ(trends.links[1].from, kOwn);
  EXPECT_EQ(trends.links[1].overall.timed, 0u);  // the destination stamps nothing
  // Mail for 251/12 reached this node in 12 and 6 hours, then 3 and, across the gap, 43 + 3.
  ASSERT_EQ(trends.destinations.size(), 1u);
  EXPECT_EQ(trends.destinations[0].perWeek[0].median, 9.0);
  EXPECT_EQ(trends.destinations[0].perWeek[2].median, 24.5);
  // Rank 0.9 * 3 = 2.7 falls between 12 and 46: 12 + 0.7 * 34 = 35.8.
  EXPECT_NEAR(*trends.destinations[0].overall.p90, 35.8, 1e-9);  // 3, 6, 12, 46
}

TEST_F(HistoryTrendsTest, OtherNodesAreLeftOutAndTheFiltersApply) {
  const LocalTime monday{2026, 3, 2, 9, 0, 0, 1};
  record(monday, 1772442000, address(251, 12),
         {"250/1m1 250/7m9 251/12", "251/10m2 250/7m9 251/12", "250/1m3 250/7m9 251/12"});
  record(monday, 1772442000, address(251, 12), {"250/1m1 250/9m9 251/12"}, address(250, 9));
  struct Case {
    const char* name;
    MapFilter filter;
    std::optional<NetAddress> own;
    // Counted whatever the filter, and zero when no own node is given.
    uint64_t otherNodes;
    // Route lines left after the own node and the net or node filter; the minimum of messages
    // drops links, not routes.
    uint64_t kept;
    std::vector<std::pair<std::string, uint32_t>> links;  // "from-to", route lines
    size_t leftOut;
    // Without an own node there are no destination figures, hence 0 in the last case.
    size_t destinations;
  };
  const Case cases[] = {
      {"this node's",
       {},
       kOwn,
       1,
       3,
       {{"250/1-250/7", 2}, {"250/7-251/12", 3}, {"251/10-250/7", 1}},
       0,
       1},
      {"through 251/10",
       {{}, {address(251, 10)}, 0},
       kOwn,
       1,
       1,
       {{"250/7-251/12", 1}, {"251/10-250/7", 1}},
       0,
       1},
      {"of two lines or more",
       {{}, {}, 2},
       kOwn,
       1,
       3,
       {{"250/1-250/7", 2}, {"250/7-251/12", 3}},
       1,
       1},
      {"every node's",
       {},
       std::nullopt,
       0,
       4,
       {{"250/1-250/7", 2},
        {"250/1-250/9", 1},
        {"250/7-251/12", 3},
        {"250/9-251/12", 1},
        {"251/10-250/7", 1}},
       0,
       0},
  };
  for (const Case& c : cases) {
    HistoryTrends trends;
    ASSERT_TRUE(read(trends, c.filter, c.own)) << c.name;
    EXPECT_EQ(trends.rowsRead, 4u) << c.name;
    EXPECT_EQ(trends.rowsOfOtherNodes, c.otherNodes) << c.name;
    EXPECT_EQ(trends.routesKept, c.kept) << c.name;
    std::vector<std::pair<std::string, uint32_t>> links;
    for (const LinkTrend& link : trends.links) {
      links.emplace_back(formatNetAddress(link.from) + "-" + formatNetAddress(link.to),
                         link.overall.messages);
    }
    // Comparing whole lists also fixes the order: by the from address, then by the to address.
    EXPECT_EQ(links, c.links) << c.name;
    EXPECT_EQ(trends.linksBelowMinimum, c.leftOut) << c.name;
    EXPECT_EQ(trends.destinations.size(), c.destinations) << c.name;
  }
}

// The page's section holds one row and one trend picture per link, each row keyed as the
// links table of the bags keys its rows, and the figures the chart is drawn from.
TEST_F(HistoryTrendsTest, ThePagesSectionHasARowAndAPicturePerLink) {
  record({2026, 3, 2, 9, 0, 0, 1}, 1772442000, address(251, 12),
         {"250/1m1 250/7m9 251/12", "251/10m2 250/7m9 251/12", "250/1m3 250/7m9 251/12"});
  HistoryTrends trends;
  ASSERT_TRUE(read(trends));
  const std::string html = formatHistoryHtml(trends);
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = html.find(text); at != std::string::npos; at = html.find(text, at + 1)) ++n;
    return n;
  };
  // Cut from the links table onwards, so that the row checks cannot match anything earlier in the
  // page.
  const std::string table = html.substr(html.find("id=\"history-links\""));
  EXPECT_EQ(count("<svg class=\"spark\""), 3u);
  EXPECT_NE(table.find("<tr data-link=\"16384001-16384007\""), std::string::npos);  // 250/1-250/7
  EXPECT_NE(table.find("<tr data-link=\"16449546-16384007\""), std::string::npos);  // 251/10-250/7
  // Keys are the two addresses in decimal, net * 65536 + node: 250 * 65536 + 7 = 16384007. This
  // link carries all three route lines, the others two and one.
  EXPECT_NE(html.find("\"busiest\":\"16384007-16449548\""), std::string::npos);     // 250/7-251/12
  // The only day is itself a Monday, so day and week share a date and the offset is 0.
  EXPECT_NE(
      html.find("<script type=\"application/json\" id=\"history-data\">{\"days\":[\"2026-03-02\"],"
                "\"weeks\":[\"2026-03-02\"],\"firstWeekOffset\":0,"),
      std::string::npos);
  EXPECT_EQ(trendPictures(trends).size(), 3u);
  EXPECT_NE(
      formatHistoryText(trends).find("  Route lines:     3, 2026-03-02 to 2026-03-02 (1 days, "
                                     "1 weeks)\n"),
      std::string::npos);
}

}  // namespace
}  // namespace zem::map
