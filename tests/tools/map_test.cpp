// Tests of zemtrack-map: route entries read as the tracer writes them, links with counts and
// median delays, gaps, loops and the longest routes, the three output forms, and the program
// as a process on bags made with the node's own stand-in programs: nothing it reads changes,
// and its temporary directory is gone after success, a failing unpacker and an interrupt.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bagkit/bagkit.h"
#include "map/bag_reader.h"
#include "map/graph.h"
#include "map/html_report.h"
#include "map/map_command.h"
#include "map/report.h"
#include "map/route_map.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "route/route_line.h"
#include "support/archive_bytes.h"
#include "support/background_process.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::map {
namespace {

namespace fs = std::filesystem;

// Leaves mergeStreams and timeoutSeconds at their defaults, so out and err come back apart and a
// child is killed after 120 seconds. The environment passed is the child's whole one: callers
// start from currentEnvironment() or a fixture's copy, since an empty map would leave the child
// without PATH.
test::ProcessSpec processSpec(const std::string& program, std::vector<std::string> args,
                              std::map<std::string, std::string> environment,
                              const std::string& workingDirectory = "") {
  test::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.environment = std::move(environment);
  spec.workingDirectory = workingDirectory;
  return spec;
}

// The net goes in the upper 16 bits and the node in the lower: 100/1 is 100 * 65536 + 1 = 6553601,
// the data-value OneSelfContainedPage looks for. Halves from 32768 up are written as negative
// numbers, so address(65535, 5) is what "-1/5" reads as.
constexpr NetAddress address(int net, int node) {
  return composeNetAddress(net, node);
}

// Numbered from Su = 0 to Sa = 6, the weekday numbers of a HopStamp. Being unscoped, a Day
// converts by itself to the int fields of the tables below.
enum Day { Su, M, Tu, W, Th, F, Sa };

// What an entry is expected to read as: kind, address, and the stamp of a hop.
struct Expected {
  EntryKind kind;
  NetAddress address;
  int weekday = -1;
  int hour = -1;
};

Expected hop(NetAddress a, Day day, int hour) {
  return {EntryKind::Hop, a, day, hour};
}
Expected bare(NetAddress a) {
  return {EntryKind::Address, a};
}
const Expected kGap{EntryKind::Gap, 0};

// The two describe overloads write one format, [kind address dWhH], so a route of the wrong length
// can be held against the expected one in the failure message. The kind appears as its enum
// number, and an entry without a stamp lacks the d and h part.
std::string describe(const std::vector<RouteEntry>& entries) {
  std::string out;
  for (const RouteEntry& e : entries) {
    out += "[" + std::to_string(static_cast<int>(e.kind)) + " " + formatNetAddress(e.address);
    if (e.stamp)
      out += " d" + std::to_string(e.stamp->weekday) + "h" + std::to_string(e.stamp->hour);
    out += "]";
  }
  return out;
}

std::string describe(const std::vector<Expected>& entries) {
  std::string out;
  for (const Expected& e : entries) {
    out += "[" + std::to_string(static_cast<int>(e.kind)) + " " + formatNetAddress(e.address);
    if (e.weekday >= 0) out += " d" + std::to_string(e.weekday) + "h" + std::to_string(e.hour);
    out += "]";
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Entries and stamps

TEST(RouteEntries, EachFormOfEntry) {
  struct Case {
    const char* entry;
    EntryKind kind;
    NetAddress address;
    int weekday;  // -1: no stamp
    int hour;
    // Whether the tracer, which takes only 7 characters of an address, would read another node
    // from this entry.
    bool tracerMisreads;
  };
  // The limit counts the address without its stamp: "123/45th14" has 10 characters but an address
  // of 6 and is read rightly, "25/1234" is exactly 7 and still fits, "250/1234" with 8 does not.
  // An hour has one or two digits and runs to 23, so 9 and 09 are both taken while 24 and 123
  // leave a node without a stamp; day letters must be in lower case.
  const Case cases[] = {
      {"123/45th14", EntryKind::Hop, address(123, 45), Th, 14, false},
      {"100/2tu9", EntryKind::Hop, address(100, 2), Tu, 9, false},
      {"100/2su0", EntryKind::Hop, address(100, 2), Su, 0, false},
      {"100/2sa23", EntryKind::Hop, address(100, 2), Sa, 23, false},
      {"100/2f09", EntryKind::Hop, address(100, 2), F, 9, false},
      {"100/3", EntryKind::Address, address(100, 3), -1, -1, false},
      {"*/*", EntryKind::Gap, 0, -1, -1, false},
      {"abc", EntryKind::Unreadable, 0, -1, -1, false},
      {"", EntryKind::Unreadable, 0, -1, -1, false},
      // A stamp that is no stamp leaves the node without a time.
      {"100/2tu24", EntryKind::Address, address(100, 2), -1, -1, false},
      {"100/2xy5", EntryKind::Address, address(100, 2), -1, -1, false},
      {"100/2tu", EntryKind::Address, address(100, 2), -1, -1, false},
      {"100/2tu123", EntryKind::Address, address(100, 2), -1, -1, false},
      {"100/2Tu9", EntryKind::Address, address(100, 2), -1, -1, false},
      // Written halves of 32768 and more are negative.
      {"-1/5sa23", EntryKind::Hop, address(65535, 5), Sa, 23, false},
      {"100/-32768m1", EntryKind::Hop, address(100, 32768), M, 1, true},
      // Longer than 7 characters: the whole entry keeps the node, the tracer's reading not.
      {"1234/567f9", EntryKind::Hop, address(1234, 567), F, 9, true},
      {"250/1234", EntryKind::Address, address(250, 1234), -1, -1, true},
      {"25/1234w3", EntryKind::Hop, address(25, 1234), W, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const RouteEntry entry = readEntry(c.entry);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.address, c.address);
    // Presence is compared first and the fields only when both sides have a stamp, so a missing
    // stamp is reported as a failure and the empty optional is not dereferenced.
    EXPECT_EQ(entry.stamp.has_value(), c.weekday >= 0);
    if (entry.stamp && c.weekday >= 0) {
      EXPECT_EQ(entry.stamp->weekday, c.weekday);
      EXPECT_EQ(entry.stamp->hour, c.hour);
    }
    EXPECT_EQ(entry.tracerMisreads, c.tracerMisreads);
  }
}

// The difference is taken modulo the 168 hours of a week, since a stamp holds no date. Sa 23 is
// hour 167 and Su 1 is hour 1: 1 - 167 + 168 = 2. A clock one hour behind therefore shows as 167
// hours, and the two directions between M 14 and Tu 9 add up to 168 (19 + 149).
TEST(RouteEntries, HoursBetweenStampsWrapAtTheWeek) {
  struct Case {
    HopStamp from, to;
    int hours;
  };
  const Case cases[] = {
      {{Sa, 23}, {Su, 1}, 2},                           // across the week's end
      {{M, 10}, {M, 11}, 1},    {{M, 10}, {M, 10}, 0},  // same hour: no time passed
      {{M, 11}, {M, 10}, 167},                          // an hour earlier: almost a week
      {{Su, 0}, {Sa, 23}, 167}, {{M, 14}, {Tu, 9}, 19},
      {{Tu, 9}, {M, 14}, 149},  {{Th, 14}, {M, 9}, 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.hourOfWeek()) + " -> " + std::to_string(c.to.hourOfWeek()));
    EXPECT_EQ(hoursBetween(c.from, c.to), c.hours);
  }
}

// The tracer's worked examples: the route line it writes, read back by the map, gives the
// old nodes, this node stamped with the run, and the bag's destination.
TEST(RouteEntries, RouteLinesTheTracerWritesReadBack) {
  const NetAddress own = address(100, 2);
  const NetAddress dest = address(100, 3);
  struct Case {
    const char* oldRoute;
    NetAddress ownAddress;
    NetAddress headerAddress;
    std::vector<Expected> entries;
  };
  // What happens to the old route's tail depends on its last entries. A last entry naming this
  // node is replaced by the stamped one. If this node's hop stands just before the last entry, its
  // old stamp Su 20 gives way to Tu 9 and the old destination goes. Otherwise a tail such as 100/5
  // stays and a gap follows it. With an empty old route the header address decides: this node
  // starts the route cleanly, another one puts a gap first.
  const Case cases[] = {
      {"", own, own, {hop(own, Tu, 9), bare(dest)}},
      {"", own, address(100, 1), {kGap, hop(own, Tu, 9), bare(dest)}},
      {"100/7", own, own, {hop(own, Tu, 9), bare(dest)}},
      {"100/1m14 100/2", own, own, {hop(address(100, 1), M, 14), hop(own, Tu, 9), bare(dest)}},
      {"100/1m14 100/5",
       own,
       own,
       {hop(address(100, 1), M, 14), bare(address(100, 5)), kGap, hop(own, Tu, 9), bare(dest)}},
      {"100/1m14 100/2su20 100/3",
       own,
       own,
       {hop(address(100, 1), M, 14), hop(own, Tu, 9), bare(dest)}},
      {"100/1m14 100/2su20 100/4",
       own,
       own,
       {hop(address(100, 1), M, 14), hop(own, Tu, 9), bare(dest)}},
      {"  100/1m14   100/2  ",
       own,
       own,
       {hop(address(100, 1), M, 14), hop(own, Tu, 9), bare(dest)}},
      // This node's address does not read back from 7 characters: the tracer finds a gap
      // where there is none, and the map still names the node rightly.
      {"100/1m14 1234/567",
       address(1234, 567),
       address(1234, 567),
       {hop(address(100, 1), M, 14), bare(address(1234, 567)), kGap, hop(address(1234, 567), Tu, 9),
        bare(dest)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldRoute);
    const RouteStamp stamp{c.ownAddress, dest, 9, "tu"};
    // The literal ends at the colon, so any blank before the first entry has to come from hops.
    // Building the line here and reading it with routeTextOf and readRoute ties writer and reader
    // together: a change to the form on one side alone fails this test.
    const std::string line = " QRoute:" + buildNewRoute(c.oldRoute, c.headerAddress, stamp).hops;
    const std::optional<std::string_view> text = routeTextOf(line);
    ASSERT_TRUE(text.has_value()) << line;
    const Route route = readRoute(*text, {});
    ASSERT_EQ(route.entries.size(), c.entries.size())
        << describe(route.entries) << " vs " << describe(c.entries);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(route.entries[i].kind, c.entries[i].kind);
      EXPECT_EQ(route.entries[i].address, c.entries[i].address);
      EXPECT_EQ(route.entries[i].stamp.has_value(), c.entries[i].weekday >= 0);
      if (route.entries[i].stamp && c.entries[i].weekday >= 0) {
        EXPECT_EQ(route.entries[i].stamp->weekday, c.entries[i].weekday);
        EXPECT_EQ(route.entries[i].stamp->hour, c.entries[i].hour);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Links, gaps, loops

class RouteMapTest : public ::testing::Test {
 protected:
  void add(const std::string& text, uint16_t number = 0) {
    map.addRoute(readRoute(text, RouteSource{"BAG", number}));
  }
  // The pointer goes into summary.links and lives only as long as that summary; null means that
  // the summary has no such link. Direction counts: 100/1 -> 100/2 and 100/2 -> 100/1 are two
  // links.
  const Link* link(const MapSummary& summary, NetAddress from, NetAddress to) {
    for (const Link& l : summary.links) {
      if (l.from == from && l.to == to) return &l;
    }
    return nullptr;
  }
  RouteMap map;
};

TEST_F(RouteMapTest, LinksCountMessagesAndTakeTheMedianDelay) {
  const NetAddress n1 = address(100, 1), n2 = address(100, 2), n3 = address(100, 3),
                   n4 = address(100, 4), n5 = address(100, 5);
  add("100/1sa23 100/2su1 100/3", 1);           // 2 hours across the week's end
  add("100/1sa20 100/2su2 100/3", 2);           // 6 hours
  add("100/1m10 100/2m11 100/4", 3);            // 1 hour
  add("100/1m14 100/5 */* 100/2tu9 100/3", 4);  // a gap: no link 100/5 -> 100/2
  add("100/1m14 100/2tu9 100/1", 5);            // 19 hours, and a loop back to 100/1
  // Messages are counted apart from routes, since a message may carry none: 7 read, 5 with a
  // route.
  for (int i = 0; i < 7; ++i) map.addMessage();
  const MapSummary summary = map.summarize(n2, 5);

  EXPECT_EQ(summary.messagesRead, 7u);
  EXPECT_EQ(summary.routesRead, 5u);
  EXPECT_EQ(summary.nodes, (std::vector<NetAddress>{n1, n2, n3, n4, n5}));

  struct Want {
    NetAddress from, to;
    uint32_t messages;
    std::optional<double> median;
  };
  // Routes 1, 2, 3 and 5 pass 100/1 -> 100/2 with delays 2, 6, 1 and 19, so the median is (2 + 6)
  // / 2 = 4. Routes 1, 2 and 4 end on 100/2 -> 100/3. A link gets a delay only from a message that
  // stamped both of its ends, so here the median is nullopt rather than 0.
  const Want wanted[] = {
      {n1, n2, 4, 4.0},           // delays 1, 2, 6, 19: the middle two's mean
      {n1, n5, 1, std::nullopt},  // 100/5 wrote no stamp
      {n2, n1, 1, std::nullopt}, {n2, n3, 3, std::nullopt},  // the destination carries no stamp
      {n2, n4, 1, std::nullopt},
  };
  ASSERT_EQ(summary.links.size(), std::size(wanted));
  for (const Want& w : wanted) {
    SCOPED_TRACE(formatNetAddress(w.from) + " -> " + formatNetAddress(w.to));
    const Link* l = link(summary, w.from, w.to);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->messages, w.messages);
    EXPECT_EQ(l->medianDelay(), w.median);
  }

  ASSERT_EQ(summary.gapRoutes.size(), 1u);
  EXPECT_EQ(summary.gapRoutes[0]->source.messageNumber, 4);
  ASSERT_EQ(summary.loopRoutes.size(), 1u);
  EXPECT_EQ(summary.loopRoutes[0]->source.messageNumber, 5);
  EXPECT_EQ(summary.loopRoutes[0]->repeatedNodes(), std::vector<NetAddress>{n1});
  // Five were asked for and five exist, so the gap and loop routes are ranked among them too.
  // Route 4 leads because the gap marker is not counted: 100/1, 100/5, 100/2 and 100/3 make four
  // nodes against three in the others.
  ASSERT_EQ(summary.longestRoutes.size(), 5u);
  EXPECT_EQ(summary.longestRoutes[0]->source.messageNumber, 4);  // four nodes
  EXPECT_EQ(summary.longestRoutes[1]->source.messageNumber, 1);  // ties in reading order
}

TEST_F(RouteMapTest, MedianOfOddAndEvenCounts) {
  struct Case {
    std::vector<const char*> routes;
    std::optional<double> median;
  };
  // Delays per row: 2; then 2 and 1, mean 1.5; then 2, 1 and 8, whose middle value is 2 although
  // they were not read in order. In the last row two messages take the link but only the first is
  // timed, so the count is 2 and the median rests on one delay.
  const Case cases[] = {
      {{"1/1m1 1/2m3 1/9"}, 2.0},
      {{"1/1m1 1/2m3 1/9", "1/1m1 1/2m2 1/9"}, 1.5},
      {{"1/1m1 1/2m3 1/9", "1/1m1 1/2m2 1/9", "1/1m1 1/2m9 1/9"}, 2.0},
      {{"1/1m1 1/2m3 1/9", "1/1 1/2m2 1/9"}, 2.0},  // a hop without its stamp adds no delay
  };
  for (const Case& c : cases) {
    RouteMap one;
    for (const char* r : c.routes) one.addRoute(readRoute(r, {}));
    const MapSummary summary = one.summarize(std::nullopt, 5);
    SCOPED_TRACE(c.routes.size());
    const Link* l = link(summary, address(1, 1), address(1, 2));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->messages, c.routes.size());
    EXPECT_EQ(l->medianDelay(), c.median);
  }
}

TEST_F(RouteMapTest, GapsLoopsAndUnreadableEntries) {
  struct Case {
    const char* route;
    bool gap;
    std::vector<NetAddress> repeated;
    size_t links;
  };
  // Links are counted as distinct pairs: the third route takes 100/1 -> 100/2 twice and 100/2 ->
  // 100/1 once, which makes 2, and both nodes are named as repeated. A hop from a node to itself
  // is a link and a loop. Garbage parts its neighbours, leaving only 100/2 -> 100/3.
  const Case cases[] = {
      {"*/* 100/2tu9 100/3", true, {}, 1},  // started with a gap
      {"100/1m1 100/2m2 100/3", false, {}, 2},
      {"100/1m1 100/2m2 100/1m5 100/2", false, {address(100, 1), address(100, 2)}, 2},
      {"100/1m1 100/1", false, {address(100, 1)}, 1},   // sent back to itself
      {"100/1m1 garbage 100/2m2 100/3", false, {}, 1},  // unreadable breaks the link
      {"", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    RouteMap one;
    one.addRoute(readRoute(c.route, {}));
    const MapSummary summary = one.summarize(std::nullopt, 5);
    EXPECT_EQ(summary.gapRoutes.size(), c.gap ? 1u : 0u);
    EXPECT_EQ(summary.loopRoutes.size(), c.repeated.empty() ? 0u : 1u);
    EXPECT_EQ(readRoute(c.route, {}).repeatedNodes(), c.repeated);
    EXPECT_EQ(summary.links.size(), c.links);
    EXPECT_EQ(summary.unreadableEntries,
              std::string(c.route).find("garbage") != std::string::npos ? 1u : 0u);
  }
}

// "100/1>100/2:3, ...": a summary's links, for comparing with a stated list.
std::string linksOf(const MapSummary& summary) {
  std::string out;
  for (const Link& l : summary.links) {
    out += (out.empty() ? "" : ", ") + formatNetAddress(l.from) + ">" + formatNetAddress(l.to) +
           ":" + std::to_string(l.messages);
  }
  return out;
}

// "100/1>100/2:1, start>100/2:1, 100/2>end:1": a summary's gap links.
std::string gapsOf(const MapSummary& summary) {
  std::string out;
  for (const GapLink& g : summary.gapLinks) {
    out += (out.empty() ? "" : ", ") + (g.from ? formatNetAddress(*g.from) : "start") + ">" +
           (g.to ? formatNetAddress(*g.to) : "end") + ":" + std::to_string(g.messages);
  }
  return out;
}

TEST_F(RouteMapTest, GapLinksJoinTheNodesEitherSideOfABreak) {
  struct Case {
    const char* route;
    const char* gaps;
    const char* links;
  };
  const Case cases[] = {
      {"100/1m1 */* 100/2m2 100/3", "100/1>100/2:1", "100/2>100/3:1"},
      {"*/* 100/2tu9 100/3", "start>100/2:1", "100/2>100/3:1"},
      {"100/1m1 100/2 */*", "100/2>end:1", "100/1>100/2:1"},
      {"100/1m1 */* */* 100/2", "100/1>100/2:1", ""},  // a run of markers is one break
      {"100/1m1 garbage 100/2m2", "100/1>100/2:1", ""},
      {"100/1m1 */* garbage 100/2", "100/1>100/2:1", ""},
      {"*/*", "", ""},
      {"100/1m1 100/2m2 100/3", "", "100/1>100/2:1, 100/2>100/3:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    RouteMap one;
    one.addRoute(readRoute(c.route, {}));
    one.addRoute(readRoute(c.route, {}));  // the same route twice: counts of 2
    const MapSummary summary = one.summarize(std::nullopt, 5);
    std::string gaps = c.gaps;
    std::string links = c.links;
    // Turns the counts of the table into those of two identical routes. In these texts a colon
    // stands only before a count, so addresses are left alone, and each replacement removes the
    // match, which ends the loop.
    for (std::string* text : {&gaps, &links}) {
      for (size_t at; (at = text->find(":1")) != std::string::npos;) text->replace(at, 2, ":2");
    }
    EXPECT_EQ(gapsOf(summary), gaps);
    EXPECT_EQ(linksOf(summary), links);
  }
}

TEST_F(RouteMapTest, FiltersKeepRoutesThroughNetsOrNodesAndBusyLinks) {
  // Five routes of three shapes and nine messages, over seven nodes: 100/1 to 100/4, 200/1, 300/5
  // and 300/6.
  for (int i = 0; i < 3; ++i) add("100/1m1 100/2m2 100/3");
  add("200/1m1 100/2m2 100/4");
  add("300/5m1 */* 300/6");
  for (int i = 0; i < 9; ++i) map.addMessage();
  struct Case {
    const char* name;
    // Filled in the order nets, nodes, minMessages. Nets and nodes are joined by or; with both
    // empty no route is turned away.
    MapFilter filter;
    uint64_t routesKept;
    size_t nodes;
    const char* links;
    const char* gaps;
    size_t linksBelowMinimum;
    size_t gapRoutes;  // routes are kept whole, whatever their gap links' counts
  };
  // Nets and nodes choose whole routes, so net 200 also keeps 100/2 and 100/4 of its one route.
  // The minimum then drops links by their count: at 2, the two links of the 200/1 route go and are
  // counted in linksBelowMinimum. The gap link 300/5 > 300/6 goes as well but is not in that
  // count, and the nodes stay at 7.
  const Case cases[] = {
      {"none",
       {},
       5,
       7,
       "100/1>100/2:3, 100/2>100/3:3, 100/2>100/4:1, 200/1>100/2:1",
       "300/5>300/6:1",
       0,
       1},
      {"net 200", {{200}, {}, 0}, 1, 3, "100/2>100/4:1, 200/1>100/2:1", "", 0, 0},
      {"node 100/3", {{}, {address(100, 3)}, 0}, 3, 3, "100/1>100/2:3, 100/2>100/3:3", "", 0, 0},
      {"net 300 or node 100/4",
       {{300}, {address(100, 4)}, 0},
       2,
       5,
       "100/2>100/4:1, 200/1>100/2:1",
       "300/5>300/6:1",
       0,
       1},
      {"at least 2 messages", {{}, {}, 2}, 5, 7, "100/1>100/2:3, 100/2>100/3:3", "", 2, 1},
      {"net 100, at least 3", {{100}, {}, 3}, 4, 5, "100/1>100/2:3, 100/2>100/3:3", "", 2, 0},
      {"a net no route passes", {{999}, {}, 0}, 0, 0, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MapSummary summary = map.summarize(std::nullopt, 5, c.filter);
    EXPECT_EQ(summary.messagesRead, 9u);
    EXPECT_EQ(summary.routesRead, 5u);
    EXPECT_EQ(summary.routesKept, c.routesKept);
    EXPECT_EQ(summary.nodes.size(), c.nodes);
    EXPECT_EQ(linksOf(summary), c.links);
    EXPECT_EQ(gapsOf(summary), c.gaps);
    EXPECT_EQ(summary.linksBelowMinimum, c.linksBelowMinimum);
    EXPECT_EQ(summary.gapRoutes.size(), c.gapRoutes);
  }
}

// ---------------------------------------------------------------------------------------
// Output forms

MapSummary sampleSummary(RouteMap& map) {
  // Adds to whatever the map already holds. From the four routes come five nodes (100/1, 100/2,
  // 100/3, 100/5, 100/9) and five links; 100/1 -> 100/2 has delays of 2 and 19 hours, median 10.5.
  // Message 8 is the route with a gap and message 9 the loop. The output tests below rest on these
  // figures.
  map.addRoute(readRoute("100/1sa23 100/2su1 100/3", {"/x/G0000003.100 > Q1.001", 7}));
  map.addRoute(readRoute("100/1m14 100/5 */* 100/2tu9 100/3", {"/x/G0000003.100 > Q1.001", 8}));
  map.addRoute(readRoute("100/1m14 100/2tu9 100/1", {"/x/Q2.002", 9}));
  // Bytes a terminal or JSON reader cannot take as they are.
  map.addRoute(readRoute("100/1m1 100/9\"\\\x80\x01", {"/x/Q\"3.003", 10}));
  for (int i = 0; i < 6; ++i) map.addMessage();
  return map.summarize(address(100, 2), 5);
}

TEST(MapReport, TextReportShowsTheCountsLinksAndRoutes) {
  RouteMap map;
  const std::string text = formatTextReport(sampleSummary(map));
  // Each pattern is searched for by itself, so the order of the sections is not checked, and " +"
  // leaves the width of the columns open. The star after 100/2 marks this node. In the last
  // pattern the route's backslash comes out doubled and the bytes 80 and 01 as \x80 and \x01, so a
  // reader can tell an escape from a backslash that was in the route.
  const char* patterns[] = {
      R"(Messages read: +6\n)",
      R"(Routes read: +4\n)",
      R"(Distinct nodes: +5\n)",
      R"(This node: +100/2\n)",
      R"(\n  100/1 +100/2 \* +2 +10.5 h\n)",  // Saturday 23 h to Sunday 1 h, and 19 h
      R"(\n  100/2 \* +100/3 +2 +-\n)",
      R"(Routes with gaps: 1\n  4 nodes: 100/1m14 100/5 \*/\* 100/2tu9 100/3\n +in /x/G0000003.100 > Q1.001, message 8\n)",
      R"(Routes with loops: 1\n  3 nodes: 100/1m14 100/2tu9 100/1\n +twice: 100/1\n +in /x/Q2.002, message 9\n)",
      R"(100/9"\\\\\\x80\\x01)",
  };
  for (const char* pattern : patterns) {
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
  }
}

TEST(MapReport, TextReportCutsLongListsButJsonKeepsThem) {
  RouteMap map;
  // Numbers 0 to 24: the text report lists 20 routes, 0 to 19, and says that 5 more follow, while
  // the JSON still has number 24.
  for (int i = 0; i < 25; ++i) map.addRoute(readRoute("*/* 100/2tu9 100/3", {"B", uint16_t(i)}));
  const MapSummary summary = map.summarize(std::nullopt, 5);
  const std::string text = formatTextReport(summary);
  EXPECT_NE(text.find("Routes with gaps: 25\n"), std::string::npos);
  EXPECT_NE(text.find("... and 5 more"), std::string::npos);
  EXPECT_NE(text.find("message 19\n"), std::string::npos);
  EXPECT_EQ(text.find("message 20\n"), std::string::npos);
  const std::string json = formatJsonReport(summary, {});
  EXPECT_NE(json.find("\"message\": 24,"), std::string::npos);
}

// The first directory of PATH that holds a regular file of that name wins. An empty entry, or a
// PATH that is unset, stands for the current directory. nullopt lets the caller skip its test on a
// machine without the program.
std::optional<std::string> programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    // Without a further colon the length is npos - start, which substr cuts at the end of the
    // string, so the last entry needs no case of its own.
    const std::string dir = dirs.substr(start, colon - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

TEST(MapReport, JsonIsValidAndEscapesOddBytes) {
  const std::optional<std::string> python = programOnPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  RouteMap map;
  const std::string json =
      formatJsonReport(sampleSummary(map), {"cannot read \"/x/y\": not found"});
  TempDir dir;
  writeFile(dir.file("report.json"), json);
  // Prints what the checks below need, one item a line.
  const std::string script =
      "import json,sys\n"
      "r=json.load(open(sys.argv[1]))\n"
      "print(r['messagesRead'], r['routesRead'], r['thisNode'], len(r['nodes']))\n"
      "for l in r['links']: print(l['from'], l['to'], l['messages'], l['medianDelayHours'])\n"
      "print(r['gapRoutes'][0]['message'], r['loopRoutes'][0]['repeated'])\n"
      "print(repr(r['longestRoutes'][-1]['route']), repr(r['longestRoutes'][-1]['source']))\n"
      "print(r['problems'])\n";
  const test::ProcessSpec spec =
      processSpec(*python, {"-c", script, dir.file("report.json")}, test::currentEnvironment());
  const test::ProcessOutcome run = test::runProcess(spec);
  ASSERT_TRUE(run.exited) << run.err;
  ASSERT_EQ(run.exitStatus, 0) << run.err << json;
  // Python shows JSON's null as None, which is the delay of a link without a timed message. repr
  // doubles the route's one backslash and shows the bytes 80 and 01 as characters of the same
  // number, so the odd bytes survive the way through JSON. The longest routes end with message 10,
  // the only one of two nodes.
  EXPECT_EQ(run.out,
            "6 4 100/2 5\n"
            "100/1 100/2 2 10.5\n"
            "100/1 100/5 1 None\n"
            "100/1 100/9 1 None\n"
            "100/2 100/1 1 None\n"
            "100/2 100/3 2 None\n"
            "8 ['100/1']\n"
            "'100/1m1 100/9\"\\\\\\x80\\x01' '/x/Q\"3.003'\n"
            "['cannot read \"/x/y\": not found']\n")
      << json;
}

TEST(MapReport, DotGraphParsesBackThroughGraphviz) {
  const std::optional<std::string> dot = programOnPath("dot");
  if (!dot) GTEST_SKIP() << "Graphviz's dot is not installed";
  RouteMap map;
  TempDir dir;
  writeFile(dir.file("map.dot"), formatDot(sampleSummary(map), kDefaultGraphLinks));
  // -Tcanon makes dot parse the graph and print it back in a uniform form, so a syntax error shows
  // in the exit status and the patterns below need not follow formatDot's own spacing.
  const test::ProcessOutcome run = test::runProcess(
      processSpec(*dot, {"-Tcanon", dir.file("map.dot")}, test::currentEnvironment()));
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string& canon = run.out;
  for (const char* edge :
       {"\"100/1\" -> \"100/2\"", "\"100/2\" -> \"100/3\"", "\"100/1\" -> \"100/5\"",
        "\"100/2\" -> \"100/1\"", "\"100/1\" -> \"100/9\""}) {
    EXPECT_NE(canon.find(edge), std::string::npos) << edge << "\n" << canon;
  }
  // The link's weight is its count and its label the median delay.
  EXPECT_TRUE(
      std::regex_search(canon, std::regex(R"("100/1" -> "100/2"\s*\[[^\]]*label="10.5 h, 2 msg")")))
      << canon;
  // [^\]]* cannot pass a closing bracket, which holds the match within this edge's own attributes;
  // without that a later edge's weight=2 would do.
  EXPECT_TRUE(std::regex_search(canon, std::regex(R"("100/1" -> "100/2"\s*\[[^\]]*weight=2)")))
      << canon;
  // A link without a timed message is labelled with its count alone.
  EXPECT_TRUE(std::regex_search(canon, std::regex(R"("100/2" -> "100/3"\s*\[label="2 msg")")))
      << canon;
  // This node alone is filled.
  EXPECT_TRUE(std::regex_search(canon, std::regex(R"("100/2"\s*\[[^\]]*fillcolor=gold)"))) << canon;
  EXPECT_EQ(std::regex_search(canon, std::regex(R"("100/1"\s*\[[^\]]*fillcolor)")), false);
}

TEST(MapReport, ThisNodeIsDrawnEvenWhenNoRouteNamesIt) {
  RouteMap map;
  map.addRoute(readRoute("100/1m1 100/3", {}));
  // 250/7 is this node but on no route, so it is in none of the links; it still gets a styled node
  // of its own.
  const std::string dot = formatDot(map.summarize(address(250, 7), 5), kDefaultGraphLinks);
  EXPECT_NE(dot.find("\"250/7\" [style"), std::string::npos) << dot;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A node that sends to many: 250/1 brings 250/7 its mail (100 messages), and 250/7 sends
// n messages to 1/n for n = 1..count.
MapSummary starSummary(RouteMap& map, int count) {
  // Up to a count of 99 the links carry different numbers of messages, so which are the busiest is
  // not open to ties. The map holds count + 1 links; for 30 that is 31, with 100 messages on the
  // one into 250/7 and 1 to 30 on the others.
  for (int i = 0; i < 100; ++i) map.addRoute(readRoute("250/1m1 250/7m2", {"B", 0}));
  for (int n = 1; n <= count; ++n) {
    for (int i = 0; i < n; ++i) {
      map.addRoute(readRoute("250/7m2 1/" + std::to_string(n), {"B", 0}));
    }
  }
  return map.summarize(address(250, 7), 5);
}

TEST(MapGraph, TheBusiestLinksAreDrawn) {
  RouteMap map;
  const MapSummary summary = starSummary(map, 30);
  struct Case {
    size_t maxLinks;
    size_t drawn;
    uint32_t fewestDrawn;  // messages of the quietest link drawn
  };
  // With 10 allowed, the link of 100 messages and those of 30 down to 22 are drawn. A limit of 0
  // means no limit, and 31 just takes them all.
  const Case cases[] = {{10, 10, 22}, {31, 31, 1}, {0, 31, 1}, {1, 1, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLinks);
    const GraphChoice choice = chooseGraphLinks(summary, c.maxLinks);
    EXPECT_EQ(choice.candidates, 31u);
    EXPECT_EQ(choice.drawn.size(), c.drawn);
    EXPECT_EQ(choice.leftOut.size(), 31u - c.drawn);
    uint32_t fewest = UINT32_MAX;
    for (const GraphLink& g : choice.drawn) fewest = std::min(fewest, g.messages);
    EXPECT_EQ(fewest, c.fewestDrawn);
    for (const GraphLink& g : choice.leftOut) EXPECT_LT(g.messages, c.fewestDrawn);
  }
  // Ties go by the summary's order: of five links of 3 messages the first two are drawn.
  RouteMap ties;
  for (int n = 1; n <= 5; ++n) {
    for (int i = 0; i < 3; ++i) ties.addRoute(readRoute("9/9m1 1/" + std::to_string(n), {}));
  }
  const GraphChoice two = chooseGraphLinks(ties.summarize(std::nullopt, 5), 2);
  ASSERT_EQ(two.drawn.size(), 2u);
  EXPECT_EQ(*two.drawn[0].to, address(1, 1));
  EXPECT_EQ(*two.drawn[1].to, address(1, 2));
}

TEST(MapGraph, WhatIsLeftOutIsSaid) {
  RouteMap map;
  const std::string dot = formatDot(starSummary(map, 30), 10);
  // The 30 destinations and the link from 250/1 make 31; the ten drawn are that link and the nine
  // to 1/22 up to 1/30.
  EXPECT_NE(dot.find("label=\"The busiest 10 of 31 links and gaps; 21 left out (the report "
                     "lists them all)\""),
            std::string::npos)
      << dot;
  // 250/7's nine drawn destinations stand in one table, which names the 21 others (1 + 2 +
  // ... + 21 = 231 messages).
  EXPECT_NE(dot.find("\"250/7\" -> \"leaves of 250/7\" [penwidth="), std::string::npos) << dot;
  EXPECT_NE(dot.find("9 links, 234 msg"), std::string::npos) << dot;  // 22 + ... + 30
  EXPECT_NE(dot.find("and 21 more, 231 msg, in the report"), std::string::npos) << dot;
  EXPECT_NE(dot.find(">1/30<"), std::string::npos) << dot;
  EXPECT_EQ(dot.find(">1/21<"), std::string::npos) << dot;
  // Nothing said when nothing is left out.
  RouteMap small;
  EXPECT_EQ(formatDot(starSummary(small, 3), 10).find("left out"), std::string::npos);
}

TEST(MapGraph, GapsAreDashedThroughAnUnknownNode) {
  const std::optional<std::string> dot = programOnPath("dot");
  if (!dot) GTEST_SKIP() << "Graphviz's dot is not installed";
  RouteMap map;
  map.addRoute(readRoute("100/1m1 */* 100/2m2 100/3", {}));
  map.addRoute(readRoute("*/* 100/2m2 100/3", {}));
  map.addRoute(readRoute("100/1m1 100/4 garbage", {}));
  TempDir dir;
  writeFile(dir.file("map.dot"), formatDot(map.summarize(std::nullopt, 5), kDefaultGraphLinks));
  const test::ProcessOutcome run = test::runProcess(
      processSpec(*dot, {"-Tcanon", dir.file("map.dot")}, test::currentEnvironment()));
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string& canon = run.out;
  // Three gaps, three unknown nodes: between 100/1 and 100/2, before 100/2, after 100/4.
  EXPECT_EQ(count(canon, "label=unknown"), 3u) << canon;
  // The number of a gap node is left open by \d, so the test does not fix the order in which gaps
  // are numbered. Dashes mark both halves of a gap, into the unknown node and out of it.
  for (const char* edge : {R"("100/1" -> "gap \d"\s*\[[^\]]*style=dashed)",
                           R"("gap \d" -> "100/2"\s*\[[^\]]*style=dashed)",
                           R"("100/4" -> "gap \d"\s*\[[^\]]*style=dashed)"}) {
    EXPECT_TRUE(std::regex_search(canon, std::regex(edge))) << edge << "\n" << canon;
  }
  // The break must not appear as a link as well; that would claim that mail went straight from
  // 100/1 to 100/2.
  EXPECT_FALSE(std::regex_search(canon, std::regex(R"("100/1" -> "100/2")"))) << canon;
}

// The figures of a node of 500 G bags, each for a node of its own: the picture stays a size a
// screen shows (it was 364 x 26990 pt).
TEST(MapGraph, ANodeOfFiveHundredDestinationsGivesAPictureOfScreenSize) {
  const std::optional<std::string> dot = programOnPath("dot");
  if (!dot) GTEST_SKIP() << "Graphviz's dot is not installed";
  RouteMap map;
  // 6000 messages come in and 500 * 16 = 8000 go out, over 501 links. The default limit draws 40
  // of them: the one into 250/7 and, as the destinations all tie at 16, the first 39 of those in
  // the summary's order. The other 461 are only counted in the label.
  for (int i = 0; i < 6000; ++i) map.addRoute(readRoute("250/1m1 250/7m2", {}));
  for (int n = 1; n <= 500; ++n) {
    for (int i = 0; i < 16; ++i) map.addRoute(readRoute("250/7m2 1/" + std::to_string(n), {}));
  }
  TempDir dir;
  writeFile(dir.file("map.dot"), formatDot(map.summarize(address(250, 7), 5), kDefaultGraphLinks));
  const test::ProcessOutcome run = test::runProcess(
      processSpec(*dot, {"-Tsvg", dir.file("map.dot")}, test::currentEnvironment()));
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The matches point into run.out, which has to outlive them; regex_search takes no temporary
  // string together with an smatch.
  std::smatch size;
  ASSERT_TRUE(
      std::regex_search(run.out, size, std::regex(R"(<svg width="(\d+)pt" height="(\d+)pt")")))
      << run.out.substr(0, 400);
  const int width = std::stoi(size[1]);
  const int height = std::stoi(size[2]);
  std::cout << "500 destinations: " << width << " x " << height << " pt\n";
  EXPECT_LE(width, 1600);
  EXPECT_LE(height, 1000);
  EXPECT_NE(run.out.find("The busiest 40 of 501 links and gaps; 461 left out"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The web page

// The rows of the links table.
size_t linkRows(const std::string& html) {
  // Counts only between the table's body tags, which leaves out the heading row. A find that
  // starts from npos finds nothing, so a tag missing anywhere in the chain leaves end at npos and
  // gives 0.
  const size_t table = html.find("<table id=\"links\"");
  const size_t body = html.find("<tbody>", table);
  const size_t end = html.find("</tbody>", body);
  if (table == std::string::npos || end == std::string::npos) return 0;
  return count(html.substr(body, end - body), "<tr");
}

TEST(MapPage, OneSelfContainedPage) {
  RouteMap map;
  // A bag name and route bytes that must not become markup.
  map.addRoute(readRoute("100/1m1 100/9<b>&\x80", {"/x/G0000003.100 > Q<i>.001", 11}));
  // The route above takes 100/1 -> 100/9 as sampleSummary's last one does, so the page still has
  // five links and only the count of that one rises to 2.
  const MapSummary summary = sampleSummary(map);
  HtmlPage page;
  page.inputs = {"/x/<MAILOUT>"};
  page.problems = {"cannot read \"/x/<y>\": not found"};
  // Has the shape of a standalone SVG file: an XML declaration and a document type before the svg
  // element. Neither belongs inside an HTML body, so the page must take the text from the svg
  // element on.
  page.graph.svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\">\n"
      "<svg width=\"80pt\" height=\"40pt\" viewBox=\"0 0 80 40\"><g id=\"graph0\"></g></svg>\n";
  const std::string html = formatHtmlReport(summary, page);

  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(linkRows(html), summary.links.size());
  EXPECT_EQ(summary.links.size(), 5u);
  EXPECT_NE(html.find("<div class=\"graph\">\n<svg width=\"80pt\""), std::string::npos);
  EXPECT_EQ(html.find("<?xml"), std::string::npos);
  EXPECT_EQ(html.find("DTD SVG"), std::string::npos);
  // Nothing is fetched from elsewhere.
  for (const char* outside : {"src=", "href=", "<link", "@import", "url(", "http"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(count(html, "<script>"), 1u);
  EXPECT_EQ(count(html, "<style>"), 1u);
  // What was read stands as text.
  EXPECT_NE(html.find("100/1m1 100/9&lt;b&gt;&amp;\\x80"), std::string::npos);
  EXPECT_NE(html.find("/x/G0000003.100 &gt; Q&lt;i&gt;.001, message 11"), std::string::npos);
  EXPECT_NE(html.find("/x/&lt;MAILOUT&gt;"), std::string::npos);
  EXPECT_NE(html.find("cannot read &quot;/x/&lt;y&gt;&quot;: not found"), std::string::npos);
  EXPECT_EQ(html.find("<b>&"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // The title names this node; the link 100/1 -> 100/2 (2 messages, 10.5 h) is marked as its.
  EXPECT_NE(html.find("<title>Route map of 100/2</title>"), std::string::npos);
  // Cells carry the raw value in data-value beside the text shown: 6553601 is 100 * 65536 + 1 for
  // 100/1. Ordering by that number would put 100/9 before 100/10, which text order would not. The
  // row has the class own because one of its ends is this node, and the badge sits in the cell of
  // that end.
  EXPECT_TRUE(std::regex_search(
      html, std::regex(R"(<tr class="own"><td class="addr" data-value="6553601">100/1</td>)"
                       R"(<td class="addr" data-value="6553602">100/2<span class="own-badge">)"
                       R"([^<]*</span></td><td class="num" data-value="2">2<span)")))
      << html;
  EXPECT_NE(html.find("<td class=\"num\" data-value=\"10.5\">10.5 h</td>"), std::string::npos);
}

TEST(MapPage, NoteInPlaceOfTheGraphAndTheFilterSaid) {
  RouteMap map;
  for (int i = 0; i < 3; ++i) map.addRoute(readRoute("100/1m1 100/2m2 100/3", {}));
  map.addRoute(readRoute("200/1m1 100/2m2 100/4", {}));
  // Three routes pass 100/3 and one passes net 200, so the two conditions together keep all 4. The
  // minimum of 2 then drops 200/1 -> 100/2 and 100/2 -> 100/4 with one message each, which leaves
  // the two rows counted below.
  MapFilter filter;
  filter.nets = {200};
  filter.nodes = {address(100, 3)};
  filter.minMessages = 2;
  HtmlPage page;
  page.graph.note = "No graph: Graphviz's dot is not installed (Debian package graphviz).";
  const std::string html = formatHtmlReport(map.summarize(std::nullopt, 5, filter), page);
  EXPECT_EQ(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"note\">No graph: Graphviz&#39;s dot is not installed (Debian "
                      "package graphviz).</p>"),
            std::string::npos);
  EXPECT_NE(html.find("Only the 4 routes through net 200 or node 100/3 are shown."),
            std::string::npos);
  EXPECT_NE(html.find("Only links of at least 2 messages are shown (2 left out)."),
            std::string::npos);
  EXPECT_EQ(linkRows(html), 2u);
  EXPECT_NE(html.find("This node is not known"), std::string::npos);
}

// The part of the page from the element of `id` to the end of its section.
std::string sectionOf(const std::string& html, const std::string& id) {
  const size_t start = html.find("<section id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  return html.substr(start, html.find("</section>", start) - start);
}

// The rows of the route lists' tables in `text`, in order: the route and the number of
// messages that carry it.
std::vector<std::pair<std::string, std::string>> routeRowsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> rows;
  const std::regex row(
      R"(<td class="route">(.*?)</td>(?:<td>.*?</td>)?<td class="num">([0-9,]+)</td>)");
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
    rows.emplace_back((*it)[1], (*it)[2]);
  }
  return rows;
}

// On a node of hundreds of bags the same few routes come back in every bag: each is one row
// with its count, the busiest first, ten at once and the rest behind "N more".
TEST(MapPage, IdenticalRoutesAreOneRowAndLongListsAreCut) {
  RouteMap map;
  uint16_t number = 0;
  const auto add = [&](const std::string& route, int times) {
    for (int i = 0; i < times; ++i) {
      map.addRoute(readRoute(route, {"MAILOUT/G" + std::to_string(number) + " > Q1.001", number}));
      ++number;
    }
  };
  add("100/1m1 */* 100/2tu9 100/3", 3);
  add("100/5m1 */* 100/2tu9 100/3", 200);  // read later, but the busiest
  for (int n = 0; n < 20; ++n) add("100/" + std::to_string(10 + n) + "m1 */* 100/3", 1);
  const std::string html = formatHtmlReport(sampleSummary(map), HtmlPage{});
  const std::string gaps = sectionOf(html, "gap-routes");
  // With the one of the sample's routes that has a gap.
  EXPECT_NE(gaps.find("<h2>Routes with gaps: 224</h2>"), std::string::npos) << gaps;
  EXPECT_NE(gaps.find("23 different routes."), std::string::npos) << gaps;
  const std::vector<std::pair<std::string, std::string>> rows = routeRowsOf(gaps);
  ASSERT_EQ(rows.size(), 23u) << gaps;
  EXPECT_EQ(rows[0], std::make_pair(std::string("100/5m1 <mark>*/*</mark> 100/2tu9 100/3"),
                                    std::string("200")));
  EXPECT_EQ(rows[1].second, "3");
  EXPECT_EQ(rows[2],
            std::make_pair(std::string("100/10m1 <mark>*/*</mark> 100/3"), std::string("1")));
  // Where the first of them was read, and how many more there are.
  EXPECT_NE(gaps.find("MAILOUT/G3 &gt; Q1.001, message 3 and 199 others</td>"), std::string::npos);
  EXPECT_NE(gaps.find("message 0 and 2 others</td>"), std::string::npos);
  const size_t more = gaps.find("<details class=\"more\">\n<summary>13 more</summary>");
  ASSERT_NE(more, std::string::npos) << gaps;
  EXPECT_EQ(routeRowsOf(gaps.substr(0, more)).size(), 10u);

  // Past the limit of the page, the rest is counted.
  RouteMap many;
  for (int n = 0; n < 250; ++n) {
    many.addRoute(readRoute("*/* 100/" + std::to_string(n + 1) + "m1 100/3", {"B", 1}));
  }
  const std::string longList =
      sectionOf(formatHtmlReport(sampleSummary(many), HtmlPage{}), "gap-routes");
  EXPECT_EQ(routeRowsOf(longList).size(), kHtmlListLimit);
  EXPECT_NE(longList.find("... and 51 more routes (zemtrack-map --json lists them all)."),
            std::string::npos);
  EXPECT_EQ(longList.find(" others</td>"), std::string::npos);
}

// The page's head says when it was made, of which node (and how that was found) and what it
// read; the table of this node's outgoing mail has no column of delays that cannot be known.
TEST(MapPage, SaysWhenWhatAndOfWhichNodeItWasMade) {
  RouteMap map;
  HtmlPage page;
  page.inputs = {"MAILOUT"};
  page.inputPaths = {"/srv/gtpower/MAILOUT"};
  page.madeAt = "2026-01-02 14:05";
  page.ownSource = "read from \"C:\\GT\\SCHEDULE.BBS\" on the drive \"/srv/gtpower\"";
  page.historyFile = "/var/lib/zemtrack/history.db";
  const std::string html = formatHtmlReport(sampleSummary(map), page);
  EXPECT_NE(html.find("<dt>Made</dt><dd>2026-01-02 14:05 by zemtrack-map</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>This node</dt><dd><span class=\"addr\">100/2</span>, read from "
                      "&quot;C:\\GT\\SCHEDULE.BBS&quot; on the drive "
                      "&quot;/srv/gtpower&quot;</dd>"),
            std::string::npos)
      << html.substr(0, 4000);
  EXPECT_NE(html.find("<dt>Read</dt><dd class=\"path\">/srv/gtpower/MAILOUT</dd>"),
            std::string::npos);
  EXPECT_NE(html.find("<dt>History</dt><dd class=\"path\">/var/lib/zemtrack/history.db</dd>"),
            std::string::npos);

  // 100/2 sends to 100/3 only what it has not passed on yet: no delay.
  const std::string own = sectionOf(html, "this-node");
  const size_t out = own.find("<h3>Mail goes out to</h3>");
  ASSERT_NE(out, std::string::npos);
  EXPECT_EQ(own.find("Median delay", out), std::string::npos) << own;
  EXPECT_NE(own.find("No delay yet: the next node stamps the mail", out), std::string::npos);
  EXPECT_NE(own.substr(0, out).find("Median delay"), std::string::npos);
  // Mail that passed this node and went on has a delay out of it, and the column is there.
  RouteMap onward;
  onward.addRoute(readRoute("100/2m1 100/4m3 100/9", {"B", 1}));
  const std::string passed =
      sectionOf(formatHtmlReport(onward.summarize(address(100, 2), 5), HtmlPage{}), "this-node");
  const size_t passedOut = passed.find("<h3>Mail goes out to</h3>");
  ASSERT_NE(passedOut, std::string::npos);
  EXPECT_NE(passed.find("<th class=\"num\">Median delay</th>", passedOut), std::string::npos);
  EXPECT_NE(passed.find("<td class=\"num\">2 h</td>", passedOut), std::string::npos) << passed;
  EXPECT_EQ(passed.find("No delay yet", passedOut), std::string::npos);
}

TEST(MapPage, DelaysForPeople) {
  struct Case {
    std::optional<double> hours;
    const char* text;
  };
  // Hours alone up to 47; from 48 on, days and the rest: 83 = 3 * 24 + 11, 167.5 = 6 * 24 + 23.5.
  // A half hour can come from the mean of two middle delays. No delay at all is a dash, which is
  // not the same as 0 h, the delay between two stamps of the same hour.
  const Case cases[] = {{std::nullopt, "-"},  {0.0, "0 h"},      {19.5, "19.5 h"},
                        {47.0, "47 h"},       {48.0, "2 d 0 h"}, {83.0, "3 d 11 h"},
                        {167.5, "6 d 23.5 h"}};
  for (const Case& c : cases) EXPECT_EQ(formatDelayForPeople(c.hours), c.text);
}

// ---------------------------------------------------------------------------------------
// Reading bags

std::string message(const std::string& routeLine, const std::string& from = "From: Sysop") {
  // An empty routeLine leaves the head lines empty, which makes a message without a route. That is
  // not the same as " QRoute: ", a route line with nothing on it, which counts as a route read.
  bagkit::BagMessage m;
  m.firstLine = from;
  if (!routeLine.empty()) m.headLines.push_back(routeLine);
  m.bodyStartText = "Subject: test";
  m.textLines = {"Hello", ""};
  m.endText = "";
  return bagkit::buildMessage(m);
}

std::string plainBag(const std::vector<std::string>& messages, uint16_t firstNumber = 1) {
  // The messages are numbered from firstNumber, and a route's source later names that number: with
  // 500 the third message is 502.
  return bagkit::buildBag({0x5A, 0xA5}, "100/3: VUVE 100/2", firstNumber, messages);
}

TEST(BagReading, KindsByContent) {
  struct Case {
    std::string bytes;
    BagKind kind;
  };
  // The first bytes decide, and a signature must be there whole and in order: a lone 76 or P, a
  // pair reversed, small letters and an empty file all count as a plain Q bag.
  const Case cases[] = {
      {"\x76\xFF\x12", BagKind::SqueezedQBag},
      {"PK\x03\x04", BagKind::ZipGBag},
      {"\x1A\x08", BagKind::ArcGBag},
      {"\x76", BagKind::PlainQBag},
      {"P", BagKind::PlainQBag},
      {"", BagKind::PlainQBag},
      {"\xFF\x76", BagKind::PlainQBag},
      {"pk", BagKind::PlainQBag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bagKindOf(c.bytes), c.kind);
  }
}

// Route lines found as the tracer finds them: both prefixes, letters in any case, the last
// of several in one message; other lines are no route.
TEST(BagReading, RouteLinesOfAPlainBag) {
  TempDir dir;
  const std::string oldPrefix = "\x20\x51\xC7\xAA\x3A\x20";
  bagkit::BagMessage two;
  two.firstLine = "From: B";
  two.headLines = {" QRoute: 100/1m1 100/8", " QRoute: 100/1m1 100/4"};
  two.bodyStartText = "x";
  two.endText = "";
  const std::vector<std::string> messages = {
      message(" QRoute: 100/1m1 100/3"),
      bagkit::buildMessage(two),
      message(" qROUTE: 100/1m1 100/5"),
      message(oldPrefix + "100/1m1 100/6"),
      message("QRoute: 100/1m1 100/90"),      // no leading space
      message(" QRoute:100/1m1 100/91"),      // no space after the colon
      message(" q\xC7\xAA: 100/1m1 100/92"),  // the older prefix, its letter in lower case
      message(""),
      message(" QRoute: "),
  };
  writeFile(dir.file("Q1.001"), plainBag(messages, 500));
  // Rooted at /, so the absolute host paths of the TempDir are also this platform's paths.
  PosixPlatform host("/");
  PosixProgramRunner programs(host);
  RouteMap map;
  BagReader reader(host, programs, map, dir.path());
  EXPECT_EQ(reader.readInput(dir.file("Q1.001")), ReadStatus::Read);
  EXPECT_TRUE(reader.problems().empty());
  const MapSummary summary = map.summarize(std::nullopt, 10);
  EXPECT_EQ(summary.messagesRead, messages.size());
  std::vector<NetAddress> ends;
  for (const Link& l : summary.links) ends.push_back(l.to);
  // These links all start at 100/1, so they come in the order of their far ends. 100/90 and 100/91
  // are missing because a blank is needed before the prefix and after its colon; 100/92 is there,
  // so the older prefix is also matched without regard to case.
  EXPECT_EQ(ends, (std::vector<NetAddress>{address(100, 3), address(100, 4), address(100, 5),
                                           address(100, 6), address(100, 92)}));
  EXPECT_EQ(summary.routesRead, 6u);  // the empty route line counts as read
  // Messages are numbered on from the bag's number line.
  ASSERT_GE(summary.longestRoutes.size(), 5u);
  // Messages without a route still take a number: the two refused lines are 504 and 505, so the
  // fifth route of two nodes is 506.
  EXPECT_EQ(summary.longestRoutes[0]->source.messageNumber, 500);
  EXPECT_EQ(summary.longestRoutes[1]->source.messageNumber, 501);
  EXPECT_EQ(summary.longestRoutes[4]->source.messageNumber, 506);
}

TEST(BagReading, BagsThatCannotBeReadAreNamed) {
  TempDir dir;
  writeFile(dir.file("Q1.001"), "no line end at all");
  writeFile(dir.file("Q2.002"), "");
  // A message cut short by the end of the bag still gives its route.
  std::string cut = plainBag({message(" QRoute: 100/1m1 100/3")});
  cut.resize(cut.size() - 8);
  writeFile(dir.file("Q3.003"), cut);
  PosixPlatform host("/");
  PosixProgramRunner programs(host);
  RouteMap map;
  BagReader reader(host, programs, map, dir.path());
  EXPECT_EQ(reader.readInput(dir.file("Q1.001")), ReadStatus::Failed);
  EXPECT_EQ(reader.readInput(dir.file("Q2.002")), ReadStatus::Failed);
  EXPECT_EQ(reader.readInput(dir.file("missing")), ReadStatus::Failed);
  EXPECT_EQ(reader.readInput(dir.file("Q3.003")), ReadStatus::Read);
  // Three problems for four inputs: the cut bag is read without complaint. Problems are kept in
  // reading order, and a failure does not stop the reader from taking the next input.
  ASSERT_EQ(reader.problems().size(), 3u);
  EXPECT_EQ(reader.problems()[0],
            "cannot read \"" + dir.file("Q1.001") + "\": not a Q bag (no bag header line)");
  EXPECT_EQ(reader.problems()[1],
            "cannot read \"" + dir.file("Q2.002") + "\": not a Q bag (no bag header line)");
  EXPECT_EQ(reader.problems()[2], "cannot read \"" + dir.file("missing") + "\": not found");
  EXPECT_EQ(map.summarize(std::nullopt, 5).routesRead, 1u);
}

// ---------------------------------------------------------------------------------------
// The program as a process

const std::string kMap = std::string(ZEM_BIN_DIR) + "/zemtrack-map";

using Snapshot = std::map<std::string, std::pair<std::string, fs::file_time_type>>;

// Every file and directory below root: content and last-write time.
Snapshot snapshot(const fs::path& root) {
  // Comparing two of these with == shows an entry added, removed, rewritten or merely touched.
  // Directories are recorded too, under a name ending in a slash, because their write time changes
  // when a file is made in them and taken away again, which the list of files alone would miss.
  Snapshot shot;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      shot[rel + "/"] = {"", e.last_write_time()};
    } else {
      shot[rel] = {test::readWholeFile(e.path()), e.last_write_time()};
    }
  }
  return shot;
}

bool isEmptyDirectory(const fs::path& dir) {
  // Also false when the directory itself is gone, so a program that removed its TMPDIR along with
  // its own directory inside would fail the check.
  return fs::is_directory(dir) && fs::is_empty(dir);
}

std::string listing(const fs::path& dir) {
  std::string out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    out += e.path().string() + "\n";
  }
  return out;
}

// A node's outbound directory with G bags made by the stand-in packers, of Q bags squeezed
// by the stand-in NMSQ.EXE.
class MapProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(mailout());
    fs::create_directories(tmp());
    fs::create_directories(work());
    fs::create_directories(fakeBin());
    environment = test::currentEnvironment();
    environment["PATH"] = fakeBin() + ":" + ZEM_BIN_DIR + ":" + environment["PATH"];
    environment["TMPDIR"] = tmp();
    // A GTPATH of the machine running the tests could give the program a node of its own, which
    // the reports would then name and mark.
    environment.erase("GTPATH");
    // The programs are handed names relative to their work directory, so a drive root
    // elsewhere changes nothing.
    environment["ZEMTRACK_DRIVE"] = dir.file("no-such-drive");
  }

  std::string mailout() const { return dir.file("MAILOUT"); }
  std::string tmp() const { return dir.file("tmp"); }
  std::string work() const { return dir.file("work"); }
  std::string fakeBin() const { return dir.file("fakebin"); }

  void tool(const std::string& program, const std::vector<std::string>& args) {
    const test::ProcessSpec spec =
        processSpec(std::string(ZEM_BIN_DIR) + "/" + program, args, environment, work());
    const test::ProcessOutcome run = test::runProcess(spec);
    // A fatal failure in a helper returns only from that helper, so the tests wrap makeOutbound in
    // ASSERT_NO_FATAL_FAILURE; without it they would go on with bags missing.
    ASSERT_TRUE(run.exited && run.exitStatus == 0) << program << ": " << run.err;
  }

  // A squeezed Q bag in the work directory.
  void squeezedBag(const std::string& name, const std::vector<std::string>& messages) {
    writeFile(work() + "/PLAIN", plainBag(messages));
    tool("NMSQ.EXE", {"S", "PLAIN", name});
    fs::remove(work() + "/PLAIN");
  }

  // Moves the named files of the work directory into a new G bag there (with "-a", as "-m"
  // moves files only into a bag that is there).
  void gbag(const std::string& packer, const std::string& name,
            const std::vector<std::string>& members) {
    std::vector<std::string> args = {"-a", name};
    args.insert(args.end(), members.begin(), members.end());
    tool(packer, args);
    for (const std::string& member : members) fs::remove(work() + "/" + member);
  }

  void intoMailout(const std::string& name) {
    fs::rename(work() + "/" + name, mailout() + "/" + name);
  }

  // G0000003.100 (ZIP): Q1.001 with three routes; G0000004.100 (ARC): Q2.002 with one;
  // G0000005.100 (ZIP) holding the ZIP G bag G0000006.100 with Q3.003; and a file that is
  // no bag.
  void makeOutbound() {
    // Three messages, two with routes; together with the bags below that makes 6 messages and 5
    // routes, the totals the report test expects.
    squeezedBag("Q1.001", {message(" QRoute: 100/1sa23 100/2su1 100/3"), message(""),
                           message(" QRoute: 100/1m10 100/2m11 100/3")});
    writeFile(work() + "/Q9.009",
              plainBag({message(" QRoute: 100/1m14 100/5 */* 100/2tu9 100/3")}));
    gbag("PKZIP.EXE", "G0000003.100", {"Q1.001", "Q9.009"});
    intoMailout("G0000003.100");
    squeezedBag("Q2.002", {message(" QRoute: 100/1m14 100/2tu9 100/1")});
    gbag("PKARC.EXE", "G0000004.100", {"Q2.002"});
    intoMailout("G0000004.100");
    squeezedBag("Q3.003", {message(" QRoute: 100/7th1 100/1th5 100/2th6 100/3")});
    // The inner bag has to be finished first, as the outer one is packed from it and takes it out
    // of work().
    gbag("PKZIP.EXE", "G0000006.100", {"Q3.003"});
    gbag("PKZIP.EXE", "G0000005.100", {"G0000006.100"});
    intoMailout("G0000005.100");
    writeFile(mailout() + "/README.TXT", "not a bag\r\n");
  }

  void fakeProgram(const std::string& name, const std::string& script) {
    const std::string path = fakeBin() + "/" + name;
    writeFile(path, "#!/bin/sh\n" + script);
    // Replaces the permissions outright: a file from writeFile is not executable, and without the
    // owner's execute bit the script could not be started.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  test::ProcessOutcome runMapProgram(const std::vector<std::string>& args) {
    // Takes the environment as it is at the call, so a test can change PATH between two runs. The
    // child runs in the test's own directory, which is why the callers pass full paths.
    const test::ProcessSpec spec = processSpec(kMap, args, environment);
    return test::runProcess(spec);
  }

  TempDir dir;
  std::map<std::string, std::string> environment;
};

TEST_F(MapProgramTest, ReadsAnOutboundDirectoryAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const Snapshot before = snapshot(mailout());
  const test::ProcessOutcome run = runMapProgram({"--own", "100/2", mailout()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // README.TXT lies among the bags and is passed over without a word, or this would not be empty.
  EXPECT_EQ(run.err, "");
  // 100/1 -> 100/2 is on routes from three files of the directory, the nested bag included, which
  // gives its count of 4. The source line names the way in, outermost first: a G bag inside a G
  // bag shows as a chain of three names.
  const char* patterns[] = {
      R"(Messages read: +6\n)",
      R"(Routes read: +5\n)",
      R"(Distinct nodes: +5\n)",
      R"(\n  100/1 +100/2 \* +4 +1.5 h\n)",  // delays 1, 1, 2 and 19 hours
      R"(\n  100/7 +100/1 +1 +4 h\n)",
      R"(Routes with gaps: 1\n.*\n +in .*/MAILOUT/G0000003.100 > Q9.009, message 1\n)",
      R"(Routes with loops: 1\n.*\n.*\n +in .*/MAILOUT/G0000004.100 > Q2.002, message 1\n)",
      R"(Longest routes: 5\n  4 nodes: 100/1m14 .*\n.*\n  4 nodes: 100/7th1 .*\n +in .*/G0000005.100 > G0000006.100 > Q3.003, message 1\n)",
  };
  for (const char* pattern : patterns) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(pattern))) << pattern << "\n" << run.out;
  }
  EXPECT_EQ(snapshot(mailout()), before);
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
}

TEST_F(MapProgramTest, EachKindOfInputByItself) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  squeezedBag("Q7.007", {message(" QRoute: 100/1m1 100/3"), message(" QRoute: 100/1m1 100/4")});
  writeFile(work() + "/plain.bag", plainBag({message(" QRoute: 100/1m1 100/3")}));
  fs::create_directories(work() + "/lower");
  fs::copy_file(mailout() + "/G0000003.100", work() + "/lower/g0000003.100");
  struct Case {
    std::vector<std::string> inputs;
    int routes;
  };
  // The sums follow from makeOutbound: G0000003.100 has 2 + 1 routes, and the last row adds 2 from
  // Q7.007, 5 from the outbound directory and 1 from plain.bag. The second row names the file in
  // lower case though it has capitals on disk.
  const Case cases[] = {
      {{mailout() + "/G0000003.100"}, 3},  // ZIP G bag
      {{mailout() + "/g0000004.100"}, 1},  // ARC G bag, any case
      {{mailout() + "/G0000005.100"}, 1},  // a G bag inside a G bag
      {{work() + "/Q7.007"}, 2},           // squeezed Q bag
      {{work() + "/plain.bag"}, 1},        // unsqueezed Q bag
      {{work() + "/lower"}, 3},            // a directory of lower-case names
      {{work() + "/Q7.007", mailout(), work() + "/plain.bag"}, 8},
  };
  const Snapshot mailoutBefore = snapshot(mailout());
  const Snapshot workBefore = snapshot(work());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.front());
    const test::ProcessOutcome run = runMapProgram(c.inputs);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(
        std::regex_search(run.out, std::regex("Routes read: +" + std::to_string(c.routes) + "\n")))
        << run.out;
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  EXPECT_EQ(snapshot(mailout()), mailoutBefore);
  EXPECT_EQ(snapshot(work()), workBefore);
}

TEST_F(MapProgramTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const test::ProcessSpec spec =
      processSpec(kMap, {"MAILOUT/G0000003.100"}, environment, dir.path());
  const test::ProcessOutcome run = test::runProcess(spec);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("Routes read:     3\n"), std::string::npos) << run.out;
  // Routes are named by the path as given.
  EXPECT_NE(run.out.find("      in MAILOUT/G0000003.100 > Q9.009, message 1\n"), std::string::npos)
      << run.out;
}

TEST_F(MapProgramTest, FailingUnpackerOrSqueezerLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  squeezedBag("Q7.007", {message(" QRoute: 100/1m1 100/3")});
  struct Case {
    const char* program;
    const char* script;
    std::string input;
    std::string message;
  };
  // The single quotes keep the shell from expanding $: the script writes into a directory
  // literally named $ below its current one. An exit status is reported by its number, while an
  // unpacker killed by a signal has none and is said to have ended abnormally.
  const Case cases[] = {
      {"PKUNZIP.EXE", "exit 3\n", mailout() + "/G0000003.100",
       "cannot unpack \"" + mailout() + "/G0000003.100\": PKUNZIP.EXE exited with status 3"},
      // Whatever it wrote before it failed goes with the temporary directory.
      {"PKXARC.EXE", "echo partial > '$/Q2.002'; exit 1\n", mailout() + "/G0000004.100",
       "cannot unpack \"" + mailout() + "/G0000004.100\": PKXARC.EXE exited with status 1"},
      {"PKUNZIP.EXE", "kill -KILL $$\n", mailout() + "/G0000003.100",
       "cannot unpack \"" + mailout() + "/G0000003.100\": PKUNZIP.EXE ended abnormally"},
      {"NMSQ.EXE", "echo x > ZEMIN.TMP; exit 2\n", work() + "/Q7.007",
       "cannot unsqueeze \"" + work() + "/Q7.007\": NMSQ.EXE exited with status 2"},
  };
  const Snapshot before = snapshot(dir.path() + "/MAILOUT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fakeProgram(c.program, c.script);
    const test::ProcessOutcome run = runMapProgram({c.input, mailout() + "/README.TXT"});
    fs::remove(fakeBin() + "/" + c.program);
    ASSERT_TRUE(run.exited);
    // Status 1 comes with a report of what could be read; status 2, in CommandLine, comes without
    // one.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("zemtrack-map: " + c.message + "\n"), std::string::npos) << run.err;
    // The report is still given for what could be read.
    EXPECT_NE(run.out.find("Route map\n"), std::string::npos);
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  EXPECT_EQ(snapshot(dir.path() + "/MAILOUT"), before);
}

// The routes of the filter tests: 100/1 -> 100/2 carries 4 messages, 100/2 -> 100/3 3,
// 100/7 -> 100/1 1; a gap 100/5 -> 100/2.
std::string filterTestBag() {
  // The five routes give six links: besides the three named above, 100/1 -> 100/5, 100/2 -> 100/1
  // and 100/2 -> 200/3 with one message each. With the gap that makes the 7 links and gaps of the
  // web page test. Only the last route touches 100/7 and net 200.
  return plainBag({message(" QRoute: 100/1sa23 100/2su1 100/3"),
                   message(" QRoute: 100/1m10 100/2m11 100/3"),
                   message(" QRoute: 100/1m14 100/5 */* 100/2tu9 100/3"),
                   message(" QRoute: 100/1m14 100/2tu9 100/1"),
                   message(" QRoute: 100/7th1 100/1th5 100/2th6 200/3")});
}

// A copy of zemtrack-map with nothing beside it and the node's programs not on PATH.
TEST_F(MapProgramTest, MissingUnpackerIsNamed) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const fs::path lonely = fs::path(dir.file("lonely")) / "bin";
  fs::create_directories(lonely);
  fs::copy_file(kMap, lonely / "zemtrack-map");
  environment["PATH"] = fakeBin();
  const test::ProcessOutcome run = test::runProcess(
      processSpec((lonely / "zemtrack-map").string(), {mailout() + "/G0000003.100"}, environment));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("PKUNZIP.EXE could not be started (not found along PATH, nor beside "
                         "zemtrack-map?)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
}

// The stand-ins are found without PATH: beside zemtrack-map, as in the build tree, and in
// lib/zemtrack/bin beside its bin, as installed; a relative PATH entry, which is never
// searched, does not keep them from being found. A program of that name along PATH comes
// first, as zemtrack takes it.
TEST_F(MapProgramTest, TheStandInsAreFoundBesideItOrWhereTheyAreInstalled) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const fs::path prefix = dir.file("prefix");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "zemtrack" / "bin");
  fs::copy_file(kMap, prefix / "bin" / "zemtrack-map");
  for (const char* program : {"pktool", "NMSQ.EXE"}) {
    fs::copy_file(fs::path(ZEM_BIN_DIR) / program, prefix / "lib" / "zemtrack" / "bin" / program);
  }
  for (const char* name : {"PKUNZIP.EXE", "PKXARC.EXE"}) {
    fs::create_symlink("pktool", prefix / "lib" / "zemtrack" / "bin" / name);
  }
  environment["PATH"] = "../bin:" + fakeBin() + ":/usr/bin:/bin";
  for (const std::string& program : {kMap, (prefix / "bin" / "zemtrack-map").string()}) {
    SCOPED_TRACE(program);
    const test::ProcessOutcome run =
        test::runProcess(processSpec(program, {"--own", "100/2", mailout()}, environment, work()));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("Routes read:     5\n"), std::string::npos) << run.out;
  }
  fakeProgram("PKUNZIP.EXE", "echo from the node >&2\nexit 3\n");
  const test::ProcessOutcome own = test::runProcess(processSpec(
      (prefix / "bin" / "zemtrack-map").string(), {mailout() + "/G0000003.100"}, environment));
  EXPECT_EQ(own.exitStatus, 1);
  EXPECT_NE(own.err.find("from the node"), std::string::npos) << own.err;
}

// --quiet writes the page and says on standard error only what went wrong.
TEST_F(MapProgramTest, QuietPrintsNoReport) {
  writeFile(work() + "/Q1.001", filterTestBag());
  const std::string html = dir.file("report.html");
  for (const char* quiet : {"--quiet", "-q"}) {
    SCOPED_TRACE(quiet);
    fs::remove(html);
    const test::ProcessOutcome run = runMapProgram(
        {quiet, "--own", "100/2", "--html", html, work() + "/Q1.001", work() + "/none"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot read \"" + work() + "/none\": not found"), std::string::npos)
        << run.err;
    EXPECT_EQ(linkRows(readFile(html)), 6u);
  }
  const test::ProcessOutcome json = runMapProgram({"--quiet", "--json", work() + "/Q1.001"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(json.out, "");
}

// A run that reads nothing, because the unpacker cannot be had or the bags have gone out,
// leaves the page, the graph and the picture it would replace as they were; where there is
// none yet, the empty report is written.
TEST_F(MapProgramTest, AReportOfNothingNeverReplacesOne) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const std::string html = dir.file("map.html");
  const std::string dotFile = dir.file("map.dot");
  const std::vector<std::string> outputs = {"--own", "100/2", "--html", html, "--dot", dotFile};
  std::vector<std::string> args = outputs;
  args.push_back(mailout());
  ASSERT_EQ(runMapProgram(args).exitStatus, 0);
  const std::string page = readFile(html);
  const std::string graph = readFile(dotFile);
  ASSERT_EQ(linkRows(page), 5u);

  const fs::path lonely = fs::path(dir.file("lonely"));
  fs::create_directories(lonely);
  fs::copy_file(kMap, lonely / "zemtrack-map");
  std::map<std::string, std::string> bare = environment;
  bare["PATH"] = fakeBin();
  const test::ProcessOutcome failed =
      test::runProcess(processSpec((lonely / "zemtrack-map").string(), args, bare));
  ASSERT_TRUE(failed.exited);
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE(failed.err.find("zemtrack-map: \"" + html +
                            "\" is kept as it was: nothing was read to replace it with\n"),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("\"" + dotFile + "\" is kept as it was"), std::string::npos);
  EXPECT_NE(failed.err.find("PKUNZIP.EXE could not be started"), std::string::npos);
  EXPECT_EQ(readFile(html), page);
  EXPECT_EQ(readFile(dotFile), graph);

  // The mailer sent everything: MAILOUT is empty.
  for (const fs::directory_entry& bag : fs::directory_iterator(mailout())) fs::remove(bag);
  const test::ProcessOutcome empty = runMapProgram(args);
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  EXPECT_NE(empty.err.find("is kept as it was"), std::string::npos) << empty.err;
  EXPECT_EQ(readFile(html), page);
  fs::remove(html);
  fs::remove(dotFile);
  const test::ProcessOutcome first = runMapProgram(args);
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(first.err.find(html), std::string::npos) << first.err;
  EXPECT_EQ(linkRows(readFile(html)), 0u);
  EXPECT_NE(readFile(html).find("<h2>Links: 0</h2>"), std::string::npos);
}

// Interrupted while the unpacker runs: by Ctrl-C on a terminal (the whole job gets SIGINT),
// by a plain kill of the program alone (SIGTERM; the unpacker runs to its end), and by a
// dropped SSH session (SIGHUP, to the job or to the program alone).
TEST_F(MapProgramTest, InterruptRemovesTheTemporaryDirectory) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  struct Case {
    int signal;
    bool wholeGroup;
    const char* unpacker;
  };
  const Case cases[] = {
      {SIGINT, true, "touch \"$MARK\"; echo x > '$/Q1.001'; sleep 30\n"},
      {SIGTERM, false, "touch \"$MARK\"; echo x > '$/Q1.001'; sleep 1\n"},
      {SIGINT, false, "touch \"$MARK\"; sleep 1; exec \"$REAL\" \"$@\"\n"},
      {SIGHUP, true, "touch \"$MARK\"; echo x > '$/Q1.001'; sleep 30\n"},
      {SIGHUP, false, "touch \"$MARK\"; sleep 1; exec \"$REAL\" \"$@\"\n"},
  };
  const Snapshot before = snapshot(mailout());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.wholeGroup ? " to the group" : " to the program"));
    const std::string mark = dir.file("started");
    fs::remove(mark);
    // The first bags' unpackers take longest, so that the jobs end one after the other.
    fakeProgram("PKUNZIP.EXE",
                std::string("case \"$2\" in G0000001*) TIME=2;; G0000002*) TIME=1.5;; "
                            "G0000003*) TIME=1;; *) TIME=0.5;; esac\n") +
                    c.unpacker);
    environment["MARK"] = mark;
    environment["REAL"] = std::string(ZEM_BIN_DIR) + "/PKUNZIP.EXE";
    test::BackgroundProcess child;
    ASSERT_TRUE(child.start(processSpec(kMap, {mailout()}, environment), "", dir.file("err")));
    for (int i = 0; i < 1000 && !fs::exists(mark); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(mark)) << readFile(dir.file("err"));
    EXPECT_FALSE(isEmptyDirectory(tmp()));  // the bag's copy is in there now
    ASSERT_TRUE(c.wholeGroup ? child.signalGroup(c.signal) : child.signalProcess(c.signal));
    const test::BackgroundOutcome end = child.wait(60);
    ASSERT_FALSE(end.timedOut);
    EXPECT_FALSE(end.exited) << end.exitStatus;
    EXPECT_EQ(end.termSignal, c.signal);
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  EXPECT_EQ(snapshot(mailout()), before);
}

// Started with SIGHUP ignored (nohup), the map keeps it ignored: hang-ups to its whole group
// neither end it nor the unpacker it runs, and the report comes out whole.
TEST_F(MapProgramTest, AHangUpIgnoredAtTheStartStaysIgnored) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const test::ProcessOutcome undisturbed = runMapProgram({mailout()});
  ASSERT_TRUE(undisturbed.exited && undisturbed.exitStatus == 0) << undisturbed.err;
  const std::string mark = dir.file("started");
  fakeProgram("PKUNZIP.EXE", "touch \"$MARK\"; sleep 1; exec \"$REAL\" \"$@\"\n");
  environment["MARK"] = mark;
  environment["REAL"] = std::string(ZEM_BIN_DIR) + "/PKUNZIP.EXE";
  // trap '' HUP makes the shell ignore the signal, and an ignored signal stays ignored across
  // exec, which is also how nohup works. After -c and its script the first word is $0 and the next
  // $1, here the program and its input. exec keeps the shell's process, so child is the map
  // program itself.
  test::ProcessSpec spec = processSpec(
      "/bin/sh", {"-c", "trap '' HUP; exec \"$0\" \"$1\"", kMap, mailout()}, environment);
  test::BackgroundProcess child;
  ASSERT_TRUE(child.start(spec, dir.file("out"), dir.file("err")));
  for (int i = 0; i < 1000 && !fs::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(mark)) << readFile(dir.file("err"));
  EXPECT_TRUE(child.signalGroup(SIGHUP));
  const test::BackgroundOutcome end = child.wait(60);
  ASSERT_FALSE(end.timedOut);
  EXPECT_TRUE(end.exited && end.exitStatus == 0)
      << "status " << end.exitStatus << ", signal " << end.termSignal << "\n"
      << readFile(dir.file("err"));
  EXPECT_EQ(readFile(dir.file("out")), undisturbed.out);
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
}

TEST_F(MapProgramTest, CommandLine) {
  writeFile(work() + "/Q1.001", plainBag({message(" QRoute: 100/1m1 100/3")}));
  const std::string bag = work() + "/Q1.001";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // expected in standard error
    std::string out;  // expected in standard output
  };
  const Case cases[] = {
      {{}, 2, "zemtrack-map: no input given", ""},
      {{"--bogus", bag},
       2,
       "zemtrack-map: unknown option \"--bogus\"\nTry 'zemtrack-map --help'",
       ""},
      {{bag, "--dot"}, 2, "option \"--dot\" needs a value", ""},
      {{"--svg=", bag}, 2, "option \"--svg\" needs a value", ""},
      {{"--own", "250", bag}, 2, "bad address \"250\" for --own", ""},
      {{"--own", "0/7", bag}, 2, "bad address \"0/7\"", ""},
      {{"--own", "250/7x", bag}, 2, "bad address", ""},
      {{"--own", "70000/1", bag}, 2, "bad address", ""},
      {{"--net", "0", bag}, 2, "bad net \"0\" for --net", ""},
      {{"--net=x1", bag}, 2, "bad net \"x1\" for --net", ""},
      {{"--node", "250", bag}, 2, "bad address \"250\" for --node", ""},
      {{"--min-messages", "-1", bag}, 2, "bad count \"-1\" for --min-messages", ""},
      {{"--graph-links", "many", bag}, 2, "bad count \"many\" for --graph-links", ""},
      {{"--jobs", "0", bag}, 2, "bad count \"0\" for --jobs: give 1 or more", ""},
      {{"--jobs=two", bag}, 2, "bad count \"two\" for --jobs", ""},
      {{"--jobs", "3", bag}, 0, "", "Routes read:     1\n"},
      {{bag, "--html"}, 2, "option \"--html\" needs a value", ""},
      {{"--version"}, 0, "", "zemtrack-map (ZEMTRACK V1.61)\nCopyright (C) 2026 the ZEMTRACK"},
      {{"-V"}, 0, "", "zemtrack-map (ZEMTRACK V1.61)\n"},
      {{"--net=100", "--node", "100/1", "--min-messages=1", bag}, 0, "", "Routes kept:     1"},
      {{"--help"}, 0, "", "--svg FILE"},
      {{"-h"}, 0, "", "Exit status: 0"},
      {{"--own=250/7", bag}, 0, "", "This node:       250/7\n"},
      {{"--own", "-1/65535", bag}, 0, "", "This node:       -1/-1\n"},
      {{"--json", bag}, 0, "", "\"routesRead\": 1,"},
      {{"--", bag}, 0, "", "Routes read:     1\n"},
      {{bag, work() + "/nothing"},
       1,
       "zemtrack-map: cannot read \"" + work() + "/nothing\": not found\n",
       "Routes read:     1\n"},
      // A route history may stand alone; one that cannot be read is named, the rest reported.
      {{"--history"}, 2, "option \"--history\" needs a value", ""},
      {{"--history", work() + "/none/history.db"},
       1,
       "zemtrack-map: cannot read the route history \"" + work() +
           "/none/history.db\": not found\n",
       "Route history: " + work() + "/none/history.db\n  No route lines recorded.\n"},
      {{"--history=" + work() + "/Q1.001", bag},
       1,
       "zemtrack-map: cannot read the route history \"" + work() +
           "/Q1.001\": damaged (file is not a database)\n",
       "Routes read:     1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const test::ProcessOutcome run = runMapProgram(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
    }
    if (!c.out.empty()) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
  }
}

TEST_F(MapProgramTest, ThisNodeComesFromScheduleBbsUnlessGiven) {
  writeFile(work() + "/Q1.001", plainBag({message(" QRoute: 100/1m1 250/7m2 100/3")}));
  test::NodeTree tree(dir.file("drive"));
  std::map<std::string, std::string> nodeEnvironment = tree.environment(ZEM_BIN_DIR);
  // This environment comes from the tree and not from SetUp, so TMPDIR has to be pointed at tmp()
  // again.
  nodeEnvironment["TMPDIR"] = tmp();
  struct Case {
    std::vector<std::string> extra;
    bool withGtPath;
    const char* own;
  };
  // GTPATH leads the program to 250/7; --own wins over it, and with neither this node is not
  // known. The route passes both 100/1 and 250/7, so both are on the map in each row and only the
  // marking differs.
  const Case cases[] = {
      {{}, true, "250/7"},
      {{"--own", "100/1"}, true, "100/1"},
      {{}, false, "not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    std::map<std::string, std::string> env = nodeEnvironment;
    if (!c.withGtPath) env.erase("GTPATH");
    std::vector<std::string> args = c.extra;
    args.push_back("--dot");
    args.push_back(dir.file("map.dot"));
    args.push_back(work() + "/Q1.001");
    const test::ProcessOutcome run = test::runProcess(processSpec(kMap, args, env));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("This node:       ") + c.own), std::string::npos) << run.out;
    const std::string dot = readFile(dir.file("map.dot"));
    if (c.withGtPath || !c.extra.empty()) {
      EXPECT_NE(dot.find("\"" + std::string(c.own) + "\" [style=\"rounded,filled"),
                std::string::npos)
          << dot;
    } else {
      EXPECT_EQ(dot.find("filled"), std::string::npos) << dot;
    }
    EXPECT_FALSE(fs::exists(dir.file("map.dot.tmp")));
  }
}

TEST_F(MapProgramTest, SvgIsRenderedWhenGraphvizIsThere) {
  writeFile(work() + "/Q1.001", plainBag({message(" QRoute: 100/1m1 100/2m2 100/3")}));
  const std::string svg = dir.file("map.svg");
  {
    // Without dot along PATH: the reason is named, and nothing is written.
    environment["PATH"] = fakeBin();
    const test::ProcessOutcome run = runMapProgram({"--svg", svg, work() + "/Q1.001"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("zemtrack-map: cannot render \"" + svg +
                           "\": Graphviz's dot is not installed (Debian package graphviz)\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(svg));
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  // Looked up only now, so the part above has run even where the rest is skipped. The test's own
  // PATH is searched, not the one in environment, which was just narrowed.
  const std::optional<std::string> dot = programOnPath("dot");
  if (!dot) GTEST_SKIP() << "Graphviz's dot is not installed";
  // PATH is now dot's directory alone. That is enough, because the input is a plain Q bag and
  // needs neither an unpacker nor NMSQ.EXE.
  environment["PATH"] = fs::path(*dot).parent_path().string();
  const test::ProcessOutcome run = runMapProgram({"--svg", svg, work() + "/Q1.001"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const std::string picture = readFile(svg);
  EXPECT_NE(picture.find("<svg"), std::string::npos);
  EXPECT_NE(picture.find("100/2"), std::string::npos);
  EXPECT_FALSE(fs::exists(svg + ".tmp"));
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
}

// The routes of the filter tests: 100/1 -> 100/2 carries 4 messages, 100/2 -> 100/3 3,
// 100/7 -> 100/1 1; a gap 100/5 -> 100/2.

// Every output form shows what the filters keep, and only that.
TEST_F(MapProgramTest, FiltersApplyToEveryOutput) {
  if (!programOnPath("dot")) GTEST_SKIP() << "Graphviz's dot is not installed";
  writeFile(work() + "/Q1.001", filterTestBag());
  struct Case {
    std::vector<std::string> filter;
    size_t links;
    const char* kept;  // in the text report
  };
  // Node 100/7 keeps the last route with its 3 links. Net 200 or node 100/5 keeps that one and the
  // route with the gap, which adds 100/1 -> 100/5 and 100/2 -> 100/3: 5 links. A minimum of 3
  // leaves the links of 4 and 3 messages and drops four. A net that no route touches is no error:
  // nothing is listed and the status is 0.
  const Case cases[] = {
      {{}, 6, "Routes read:     5\n"},
      {{"--node", "100/7"}, 3, "Routes kept:     1 (through node 100/7)\n"},
      {{"--net", "200", "--node=100/5"}, 5, "Routes kept:     2 (through net 200 or node 100/5)\n"},
      {{"--min-messages", "3"}, 2, "Links kept:      those of at least 3 messages (4 left out)\n"},
      {{"--net", "300"}, 0, "Routes kept:     0 (through net 300)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "no filter" : c.filter[0] + " " + c.filter[1]);
    std::vector<std::string> args = c.filter;
    for (const char* option : {"--dot", "--html"}) {
      args.push_back(option);
      args.push_back(dir.file(std::string("map") + (option[2] == 'd' ? ".dot" : ".html")));
    }
    args.push_back(work() + "/Q1.001");
    const test::ProcessOutcome text = runMapProgram(args);
    ASSERT_TRUE(text.exited);
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find(c.kept), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nLinks: " + std::to_string(c.links) + "\n"), std::string::npos)
        << text.out;
    // Each link's edge starts its attributes with the weight, and the gap's edges do not, or the
    // unfiltered graph would count more than 6.
    EXPECT_EQ(count(readFile(dir.file("map.dot")), "[weight="), c.links);
    EXPECT_EQ(linkRows(readFile(dir.file("map.html"))), c.links);

    args.insert(args.begin(), "--json");
    const test::ProcessOutcome json = runMapProgram(args);
    ASSERT_TRUE(json.exited);
    EXPECT_EQ(count(json.out, "\"timedMessages\""), c.links) << json.out;
  }
}

TEST_F(MapProgramTest, WebPageWithTheGraphOrANoteInItsPlace) {
  writeFile(work() + "/Q1.001", filterTestBag());
  const std::string html = dir.file("report.html");
  {
    // Without dot along PATH the page is made all the same, with a note, and that is said.
    environment["PATH"] = fakeBin();
    const test::ProcessOutcome run = runMapProgram({"--html", html, work() + "/Q1.001"});
    ASSERT_TRUE(run.exited);
    // Status 0, unlike --svg without dot, which ends with 1: the page is made without its graph,
    // so the missing program is only remarked on.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "zemtrack-map: \"" + html +
                           "\" has no graph: Graphviz's dot is not installed (Debian package "
                           "graphviz)\n");
    const std::string page = readFile(html);
    EXPECT_EQ(page.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("No graph: Graphviz&#39;s dot is not installed"), std::string::npos);
    EXPECT_EQ(linkRows(page), 6u);
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  const std::optional<std::string> dot = programOnPath("dot");
  if (!dot) GTEST_SKIP() << "Graphviz's dot is not installed";
  environment["PATH"] = fs::path(*dot).parent_path().string();
  const test::ProcessOutcome run =
      runMapProgram({"--own", "100/2", "--html", html, work() + "/Q1.001"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string page = readFile(html);
  EXPECT_EQ(count(page, "<svg"), 1u);
  EXPECT_NE(page.find("<title>Route map of 100/2</title>"), std::string::npos);
  EXPECT_EQ(linkRows(page), 6u);
  // http is not on this list, as it is in OneSelfContainedPage: the SVG that Graphviz writes
  // declares its XML namespaces by web addresses, which are names and fetch nothing.
  for (const char* outside : {"src=", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_FALSE(fs::exists(html + ".tmp"));
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());

  // A graph of fewer links than there are says so above it; the table still has them all.
  const test::ProcessOutcome fewer =
      runMapProgram({"--graph-links", "2", "--html", html, work() + "/Q1.001"});
  ASSERT_TRUE(fewer.exited);
  EXPECT_EQ(fewer.exitStatus, 0) << fewer.err;
  const std::string smaller = readFile(html);
  // Seven are the six links and the gap 100/5 -> 100/2, since both compete for the places in the
  // graph.
  EXPECT_NE(smaller.find("The busiest 2 of 7 links and gaps are drawn; 5 are left out"),
            std::string::npos);
  EXPECT_EQ(linkRows(smaller), 6u);
}

// On a tree whose names are in lower case the routes' sources name the files as they are.
TEST_F(MapProgramTest, NamesAsTheyAreOnDisk) {
  // One name in lower case and one with a capital within a lower-case G bag, so changing the case
  // of names in either direction would show.
  squeezedBag("q4089602.001", {message(" QRoute: 100/1m1 100/3")});
  squeezedBag("Q5.002", {message(" QRoute: 100/1m1 100/4")});
  gbag("PKZIP.EXE", "g0000003.100", {"q4089602.001", "Q5.002"});
  fs::create_directories(dir.file("node/mailout"));
  fs::rename(work() + "/g0000003.100", dir.file("node/mailout/g0000003.100"));
  const test::ProcessOutcome run =
      test::runProcess(processSpec(kMap, {"mailout"}, environment, dir.file("node")));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("      in mailout/g0000003.100 > q4089602.001, message 1\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("      in mailout/g0000003.100 > Q5.002, message 1\n"), std::string::npos)
      << run.out;
}

TEST_F(MapProgramTest, OutputFileThatCannotBeWritten) {
  writeFile(work() + "/Q1.001", plainBag({message(" QRoute: 100/1m1 100/3")}));
  const test::ProcessOutcome run =
      runMapProgram({"--dot", dir.file("no/such/dir/map.dot"), work() + "/Q1.001"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 1);
  // The program creates the temporary file first, so the name in the message ends in .tmp.
  EXPECT_NE(run.err.find("cannot create \"" + dir.file("no/such/dir/map.dot.tmp") + "\""),
            std::string::npos)
      << run.err;
}

// What stands at an output file's temporary name (a link to a file elsewhere, the stale
// temporary of a killed run) is put aside, never written through: the output gets the map,
// the file the link points at stays as it was.
TEST_F(MapProgramTest, OutputFileTemporaryIsNeverWrittenThroughWhatHasItsName) {
  writeFile(work() + "/Q1.001", plainBag({message(" QRoute: 100/1m1 100/3")}));
  writeFile(dir.file("elsewhere"), "not the map");
  struct Case {
    const char* label;
    bool link;
  };
  for (const Case c : {Case{"link", true}, Case{"stale temporary", false}}) {
    SCOPED_TRACE(c.label);
    const std::string dot = dir.file("map.dot");
    fs::remove(dot);
    if (c.link) {
      // Opening this name for writing would follow the link and overwrite elsewhere; renaming the
      // link into place would leave map.dot a link. The checks below on elsewhere and on
      // is_symlink catch one each.
      fs::create_symlink(dir.file("elsewhere"), dot + ".tmp");
    } else {
      writeFile(dot + ".tmp", "left by a killed run, and longer than the map is going to be");
    }
    const test::ProcessOutcome run = runMapProgram({"--dot", dot, work() + "/Q1.001"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_FALSE(fs::is_symlink(dot));
    const std::string written = readFile(dot);
    EXPECT_EQ(written.rfind("digraph", 0), 0u) << written;
    EXPECT_NE(written.find("\"100/3\""), std::string::npos) << written;
    EXPECT_EQ(readFile(dir.file("elsewhere")), "not the map");
    // symlink_status looks at the name itself and not through a link, so a leftover link would
    // show even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dot + ".tmp")));
  }
}

// ---------------------------------------------------------------------------------------
// The walk's limits, and every core

std::string routedBag(const std::string& route) {
  return plainBag({message(" QRoute: " + route)});
}

// "G0000007.001", "Q0000007.001": the n-th G or Q bag of a level.
std::string memberName(bool gbag, int n) {
  char name[16];
  std::snprintf(name, sizeof name, gbag ? "G%07d.001" : "Q%07d.001", n);
  return name;
}

// A ZIP G bag of `depth` levels of G bags, each holding `width` copies of the level below
// it, the last holding Q bags: width^depth Q bags, each bag of them within every limit.
std::string nestedGBags(int width, int depth) {
  std::string inner = routedBag("100/1m1 100/3");
  for (int level = 0; level < depth; ++level) {
    std::vector<test::ArchivedMember> members;
    for (int n = 1; n <= width; ++n) members.push_back({memberName(level > 0, n), inner});
    inner = test::zipArchive(members);
  }
  return inner;
}

// A ZIP G bag of `depth` levels in which the `names` entries of each directory point at one
// stored member: names^depth Q bags in a few kilobytes.
std::string overlappingGBags(int names, int depth) {
  std::string inner = routedBag("100/1m1 100/3");
  for (int level = 0; level < depth; ++level) {
    std::vector<std::string> entries;
    for (int n = 1; n <= names; ++n) entries.push_back(memberName(level > 0, n));
    inner = test::zipSharingOneMember(entries, inner);
  }
  return inner;
}

// `depth` G bags one inside the other, each holding a Q bag of one route beside the next.
std::string chainOfGBags(int depth) {
  std::string bag;
  for (int level = depth; level >= 1; --level) {
    std::vector<test::ArchivedMember> members = {
        {memberName(false, level), routedBag("100/" + std::to_string(level) + "m1 100/3")}};
    if (!bag.empty()) members.push_back({memberName(true, level + 1), bag});
    bag = test::zipArchive(members);
  }
  return bag;
}

// A ZIP G bag whose directory claims these members (name, unpacked size), without their data.
std::string claimedMembers(int count, uint64_t size) {
  std::vector<std::pair<std::string, uint64_t>> members;
  for (int n = 1; n <= count; ++n) members.emplace_back(memberName(false, n), size);
  return test::zipDirectoryOnly(members);
}

class MapLimitsTest : public MapProgramTest {
 protected:
  void SetUp() override {
    MapProgramTest::SetUp();
    // The unpacker counts its runs, and is the node's own after that.
    fakeProgram("PKUNZIP.EXE", "echo x >> \"$COUNT\"; exec \"$REAL\" \"$@\"\n");
    environment["COUNT"] = countFile();
    environment["REAL"] = std::string(ZEM_BIN_DIR) + "/PKUNZIP.EXE";
    writeFile(mailout() + "/G0000099.001",
              test::zipArchive({{"Q7.001", routedBag("100/1m1 100/7")}}));
  }

  std::string countFile() const { return dir.file("unpacks"); }
  std::string bomb() const { return mailout() + "/G0000012.034"; }

  // How often the unpacker ran since the last call.
  size_t unpacks() {
    const size_t runs = fs::exists(countFile()) ? count(readFile(countFile()), "x") : 0;
    fs::remove(countFile());
    return runs;
  }

  std::string refused(const std::string& limit) const {
    return "zemtrack-map: cannot unpack \"" + bomb() + "\": " + limit + "\n";
  }

  // Runs the map over the outbound directory: the bag under test and the ordinary one.
  test::ProcessOutcome runOverMailout(double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessOutcome run = runMapProgram({mailout()});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
  }
};

// Bag bombs that took the map hours and could fill TMPDIR: the count passes the limit on
// bags after as few unpackings as a breadth-first survey needs, the bomb is named once, no
// Q bag of it is read, and the bag beside it is.
TEST_F(MapLimitsTest, BagBombsAreRefusedInSecondsAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string bag;
    size_t unpacks;
    bool overlapping;
  };
  const Case cases[] = {
      // 16 + 256 members counted before any inner bag is unpacked; the 16 bags of the
      // second level unpacked bring 4,096 more (4,368); each bag of the third level
      // unpacked brings 16 directories of 16 Q bags: the 62nd passes 20,000.
      {"16 G bags 4 levels deep, 65,536 Q bags", nestedGBags(16, 4), 1 + 16 + 62, false},
      // 40, then 1,600 once the bag is unpacked (1,640); each bag of the second level
      // unpacked brings 1,600 more: the 12th passes 20,000.
      {"40 entries on one member, 3 levels deep, 64,000 Q bags", overlappingGBags(40, 3), 1 + 12,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(bomb(), c.bag);
    std::cout << c.what << ": " << c.bag.size() << " bytes\n";
    double seconds = 0;
    const test::ProcessOutcome run = runOverMailout(seconds);
    std::cout << c.what << ": " << seconds << " s\n";
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_LT(seconds, 60.0);
    EXPECT_NE(run.out.find("Routes read:     1\n"), std::string::npos) << run.out;
    EXPECT_EQ(count(run.err, "\n"), 1u) << run.err;
    // A directory reader that refuses entries whose data overlap ends the second at once.
    const bool damaged =
        c.overlapping && run.err.rfind("zemtrack-map: cannot read \"" + bomb() + "\": ", 0) == 0;
    if (damaged) {
      EXPECT_EQ(unpacks(), 1u);
    } else {
      EXPECT_EQ(run.err, refused("more than 20000 bags inside"));
      EXPECT_EQ(unpacks(), c.unpacks + 1);
    }
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
}

// Each limit is counted over the input's G bag and every G bag inside it, from their
// directories, before any Q bag is read: the bag is refused as soon as the count passes
// it, and nothing of it is read.
TEST_F(MapLimitsTest, LimitsAreCountedOverTheWholeTreeBeforeAnythingIsRead) {
  const std::string q = routedBag("100/2m1 100/3");
  const auto withInner = [&](const std::string& inner) {
    return test::zipArchive({{"Q0000001.001", q}, {"G0000002.001", inner}});
  };
  // The inner bag claims what makes the tree's unpacked bytes exactly 2 GiB, or one more.
  constexpr uint64_t kLimit = uint64_t{2} << 30;
  const uint64_t outerBytes = q.size() + test::zipDirectoryOnly({{"Q0000001.001", 1}}).size();
  const auto claiming = [&](uint64_t bytes) {
    return withInner(test::zipDirectoryOnly({{"Q0000001.001", bytes - outerBytes}}));
  };
  struct Case {
    const char* what;
    std::string bag;
    std::string err;  // the whole of standard error, or how it begins
    size_t unpacks;
    int routes;
  };
  const Case cases[] = {
      {"G bags 9 deep: the 9th found once the 8th is unpacked", chainOfGBags(9),
       refused("G bags nested more than 8 deep"), 8, 1},
      {"20,001 bags in one directory", claimedMembers(20001, 100),
       refused("more than 20000 bags inside"), 0, 1},
      {"20,001 bags, 2 in the bag and 19,999 in the one inside it",
       withInner(claimedMembers(19999, 100)), refused("more than 20000 bags inside"), 1, 1},
      {"2 GiB and a byte in one directory", claimedMembers(1, kLimit + 1),
       refused("more than 2048 MB unpacked"), 0, 1},
      {"2 GiB and a byte over the bag and the one inside it", claiming(kLimit + 1),
       refused("more than 2048 MB unpacked"), 1, 1},
      // Within the limit: the inner bag is tried, and its unpacker cannot give what its
      // directory claims; the Q bag beside it is read.
      {"2 GiB over the bag and the one inside it", claiming(kLimit),
       "zemtrack-map: cannot unpack \"" + bomb() + " > G0000002.001\": ", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(bomb(), c.bag);
    double seconds = 0;
    const test::ProcessOutcome run = runOverMailout(seconds);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    // The map's own line; an unpacker that failed said why on its own line before it.
    const size_t ours = run.err.find("zemtrack-map: ");
    ASSERT_NE(ours, std::string::npos) << run.err;
    EXPECT_EQ(run.err.compare(ours, c.err.size(), c.err), 0) << run.err;
    EXPECT_EQ(count(run.err.substr(ours), "\n"), 1u) << run.err;
    EXPECT_EQ(unpacks(), c.unpacks + 1);
    EXPECT_NE(run.out.find("Routes read:     " + std::to_string(c.routes) + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
}

TEST_F(MapLimitsTest, ABagJustWithinTheLimitsIsReadWhole) {
  // 2 members in the bag and 19,998 in the one inside it.
  std::vector<test::ArchivedMember> many;
  for (int n = 1; n <= 19998; ++n)
    many.push_back({memberName(false, n), routedBag("100/1m1 100/3")});
  struct Case {
    const char* what;
    std::string bag;
    int routes;
  };
  const Case cases[] = {
      {"G bags 8 deep", chainOfGBags(8), 8},
      {"20,000 bags",
       test::zipArchive({{"Q0000001.001", routedBag("100/2m1 100/3")},
                         {"G0000002.001", test::zipArchive(many)}}),
       19999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(bomb(), c.bag);
    double seconds = 0;
    const test::ProcessOutcome run = runOverMailout(seconds);
    std::cout << c.what << ": " << seconds << " s\n";
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Routes read:     " + std::to_string(c.routes + 1) + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
}

// What an unpacker wrote is held against the bag's directory: a member left out, one cut
// short or grown, a file the bag does not hold, and the bag cannot be read.
TEST_F(MapLimitsTest, WhatTheUnpackerWroteIsHeldAgainstTheDirectory) {
  ASSERT_NO_FATAL_FAILURE(makeOutbound());
  const std::string q9 = plainBag({message(" QRoute: 100/1m14 100/5 */* 100/2tu9 100/3")});
  const std::string bag = "zemtrack-map: cannot unpack \"" + mailout() + "/G0000003.100\": ";
  struct Case {
    const char* script;
    std::string err;
  };
  const Case cases[] = {
      {"rm '$/Q9.009'", bag + "PKUNZIP.EXE left out \"Q9.009\"\n"},
      {"echo x >> '$/Q9.009'", bag + "\"Q9.009\" came out as " + std::to_string(q9.size() + 2) +
                                   " bytes, the bag's directory gives " +
                                   std::to_string(q9.size()) + "\n"},
      {"cp '$/Q9.009' '$/Q5.005'",
       bag + "PKUNZIP.EXE wrote \"Q5.005\", which the bag's directory does not hold\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fakeProgram("PKUNZIP.EXE", std::string("\"$REAL\" \"$@\" || exit; case \"$2\" in "
                                           "G0000003.100) ") +
                                   c.script + ";; esac\n");
    const test::ProcessOutcome run = runMapProgram({mailout()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, c.err);
    // The other bags are read, none of the 3 routes of G0000003.100.
    EXPECT_NE(run.out.find("Routes read:     3\n"), std::string::npos) << run.out;
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
}

// A node of many bags of every kind, read one bag at a time and eight at a time: the report
// in every form, and the problems, come out the same, byte for byte.
TEST_F(MapProgramTest, OutputsAreTheSameWhateverTheNumberOfJobs) {
  std::vector<std::string> squeezed;
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "Q" + std::to_string(n) + ".SQZ";
    squeezedBag(name, {message(" QRoute: 100/" + std::to_string(n) + "m1 100/2tu9 100/3"),
                       message(" QRoute: 100/" + std::to_string(n) + "sa3 */* 100/3")});
    squeezed.push_back(readFile(work() + "/" + name));
  }
  // Routes of a node and a day of their own, a gap in every third and a loop in every fifth,
  // so that the lists of the report show the order in which the bags were read.
  const auto routesOf = [](int n) {
    std::vector<std::string> messages;
    for (int m = 0; m < 3; ++m) {
      const int k = n * 3 + m;
      std::string route = "100/" + std::to_string(k) + "m" + std::to_string(k % 24);
      if (k % 3 == 0) route += " */*";
      route += " 100/2tu9";
      if (k % 5 == 0) route += " 100/" + std::to_string(k) + "w2";
      messages.push_back(message(" QRoute: " + route + " 100/3"));
    }
    return plainBag(messages);
  };
  int routes = 0;
  for (int n = 1; n <= 40; ++n) {
    std::vector<test::ArchivedMember> members = {
        {"Q" + std::to_string(n) + ".001", routesOf(n)},
        {"Q" + std::to_string(n) + ".002", squeezed[n % squeezed.size()]}};
    routes += 3 + 2;
    if (n % 7 == 0) {
      members.push_back(
          {"G0000001.001", test::zipArchive({{"Q1.001", routesOf(100 + n)},
                                             {"Q2.001", squeezed[(n + 1) % squeezed.size()]}})});
      routes += 3 + 2;
    }
    char name[16];
    std::snprintf(name, sizeof name, "G%07d.100", n);
    writeFile(mailout() + "/" + name,
              n % 3 == 0 ? test::arcArchive(members) : test::zipArchive(members));
  }
  for (int n = 1; n <= 8; ++n) {
    writeFile(mailout() + "/Q" + std::to_string(200 + n) + ".001", routesOf(200 + n));
    routes += 3;
  }
  writeFile(mailout() + "/G0000099.100", "PK\x03\x04 no directory");
  writeFile(mailout() + "/Q0000099.001", "no bag header line");
  writeFile(work() + "/extra.qb", routesOf(300));
  routes += 3;

  struct Outputs {
    test::ProcessOutcome text, json;
    std::string dot, html;
  };
  const auto read = [&](const std::string& jobs) {
    Outputs out;
    const std::vector<std::string> inputs = {mailout(), work() + "/extra.qb", work() + "/none"};
    std::vector<std::string> args = {"--jobs", jobs,
                                     "--own",  "100/2",
                                     "--dot",  dir.file("map.dot"),
                                     "--html", dir.file("map.html")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    out.text = runMapProgram(args);
    out.dot = readFile(dir.file("map.dot"));
    out.html = readFile(dir.file("map.html"));
    args = {"--jobs", jobs, "--json"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    out.json = runMapProgram(args);
    return out;
  };
  // The page says when it was made: at the time given, so that two pages can be alike.
  environment["SOURCE_DATE_EPOCH"] = "1767362700";
  environment["TZ"] = "UTC";
  const Outputs one = read("1");
  ASSERT_TRUE(one.text.exited && one.json.exited);
  EXPECT_NE(one.html.find("<dt>Made</dt><dd>2026-01-02 14:05 by zemtrack-map</dd>"),
            std::string::npos);
  EXPECT_EQ(one.text.exitStatus, 1);
  EXPECT_NE(one.text.out.find("Routes read:     " + std::to_string(routes) + "\n"),
            std::string::npos)
      << one.text.out;
  EXPECT_EQ(count(one.text.err, "\n"), 3u) << one.text.err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const Outputs eight = read("8");
    ASSERT_TRUE(eight.text.exited && eight.json.exited);
    EXPECT_EQ(eight.text.exitStatus, one.text.exitStatus);
    EXPECT_EQ(eight.text.out, one.text.out);
    EXPECT_EQ(eight.text.err, one.text.err);
    EXPECT_EQ(eight.json.out, one.json.out);
    EXPECT_EQ(eight.json.err, one.json.err);
    EXPECT_EQ(eight.dot, one.dot);
    EXPECT_EQ(eight.html, one.html);
  }
  EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
}

// Several jobs at their unpackers when the interrupt comes: every one of them is waited for
// or ends with it, and no work directory of any is left.
TEST_F(MapProgramTest, AnInterruptWithSeveralJobsRunningRemovesAllScratch) {
  for (int n = 1; n <= 8; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "G%07d.100", n);
    writeFile(mailout() + "/" + name, test::zipArchive({{"Q1.001", routedBag("100/1m1 100/3")}}));
  }
  struct Case {
    int signal;
    bool wholeGroup;
    const char* unpacker;
  };
  const Case cases[] = {
      {SIGINT, true, "touch \"$MARKS/start.$$\"; echo x > '$/Q1.001'; sleep 30\n"},
      {SIGTERM, false,
       "touch \"$MARKS/start.$$\"; echo x > '$/Q1.001'; sleep \"$TIME\"; touch "
       "\"$MARKS/end.$$\"\n"},
      {SIGHUP, false,
       "touch \"$MARKS/start.$$\"; sleep \"$TIME\"; \"$REAL\" \"$@\"; touch "
       "\"$MARKS/end.$$\"\n"},
  };
  const Snapshot before = snapshot(mailout());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.wholeGroup ? " to the group" : " to the program"));
    const std::string marks = dir.file("marks");
    fs::remove_all(marks);
    fs::create_directories(marks);
    // The first bags' unpackers take longest, so that the jobs end one after the other.
    fakeProgram("PKUNZIP.EXE",
                std::string("case \"$2\" in G0000001*) TIME=2;; G0000002*) TIME=1.5;; "
                            "G0000003*) TIME=1;; *) TIME=0.5;; esac\n") +
                    c.unpacker);
    environment["MARKS"] = marks;
    environment["REAL"] = std::string(ZEM_BIN_DIR) + "/PKUNZIP.EXE";
    test::BackgroundProcess child;
    ASSERT_TRUE(child.start(processSpec(kMap, {"--jobs", "4", mailout()}, environment), "",
                            dir.file("err")));
    // How many unpackers began, and how many came to their end.
    const auto marked = [&](const std::string& what) {
      size_t n = 0;
      for (const fs::directory_entry& e : fs::directory_iterator(marks)) {
        n += e.path().filename().string().rfind(what, 0) == 0;
      }
      return n;
    };
    for (int i = 0; i < 1000 && marked("start.") < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(marked("start."), 4u) << readFile(dir.file("err"));
    ASSERT_TRUE(c.wholeGroup ? child.signalGroup(c.signal) : child.signalProcess(c.signal));
    const test::BackgroundOutcome end = child.wait(60);
    ASSERT_FALSE(end.timedOut);
    EXPECT_FALSE(end.exited) << end.exitStatus;
    EXPECT_EQ(end.termSignal, c.signal);
    // No job began after the interrupt, and the unpackers that it did not reach were
    // waited for.
    EXPECT_EQ(marked("start."), 4u);
    EXPECT_EQ(marked("end."), c.wholeGroup ? 0u : 4u);
    EXPECT_TRUE(isEmptyDirectory(tmp())) << listing(tmp());
  }
  EXPECT_EQ(snapshot(mailout()), before);
}

}  // namespace
}  // namespace zem::map
