/*
 * Pins down the closing summary of a run to the character. formatRunSummary turns a RunStatistics,
 * a number of seconds and a separator into two strings, counters and routes, which the layout
 * tests compare directly. The printing tests go through printRunSummary instead, which takes the
 * end time from the platform's clock and writes through Output, so they read the captured console
 * text. There the country has to be set before loadCountrySettings, and both come before the
 * print.
 */
#include "run/summary.h"

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

RunStatistics busyRun() {
  RunStatistics s;
  s.zipGBags = 3;
  s.arcGBags = 1;
  s.processedQBags = 12;
  s.encryptedQBags = 0;
  s.messagesProcessed = 345;
  s.qrouteLinesProcessed = 70;
  // The entries print in this order as started, updated, updated with gaps, left and changed. Gaps
  // and changed are both 2 here, so only the five-digit test (23456 and 0) tells those two apart.
  s.outcomeCount = {5, 60, 2, 1, 2};
  return s;
}

TEST(RunSummaryLayout, BothBlocksExactly) {
  const RunSummary summary = formatRunSummary(busyRun(), 125, ':');
  EXPECT_EQ(summary.counters,
            "\n"
            "    ZIP G Bags: 3        Processed Q bags: 12   Messages processed: 345\n"
            "    ARC G Bags: 1        Encrypted Q Bags: 0    QRoute lines processed: 70\n");
  EXPECT_EQ(summary.routes,
            "    Started QRoute: 5    Updated QRoute: 60     Updated QRoute (gaps): 2\n"
            "    Left QRoute: 1       Changed QRoute: 2      Run duration: 02:05\n"
            "\n");
}

// A count is padded to four places but not cut. 10000 therefore pushes the rest of its line one
// column to the right, while the 7 in the next line keeps its column.
TEST(RunSummaryLayout, FiveDigitCountersWidenTheirFields) {
  RunStatistics s;
  s.zipGBags = 10000;
  s.arcGBags = 65535;
  s.processedQBags = 12345;
  s.encryptedQBags = 7;
  s.messagesProcessed = 65535;
  s.qrouteLinesProcessed = 40000;
  s.outcomeCount = {10000, 1, 23456, 65535, 0};
  const RunSummary summary = formatRunSummary(s, 0, ':');
  EXPECT_EQ(summary.counters,
            "\n"
            "    ZIP G Bags: 10000     Processed Q bags: 12345 Messages processed: 65535\n"
            "    ARC G Bags: 65535     Encrypted Q Bags: 7    QRoute lines processed: 40000\n");
  EXPECT_EQ(summary.routes,
            "    Started QRoute: 10000 Updated QRoute: 1      Updated QRoute (gaps): 23456\n"
            "    Left QRoute: 65535    Changed QRoute: 0      Run duration: 00:00\n"
            "\n");
}

// Only the two G bag counts decide: the Q bag, message and route counts of busyRun stay set, and
// both blocks are still empty.
TEST(RunSummaryLayout, NothingWithoutAGBag) {
  RunStatistics s = busyRun();
  s.zipGBags = 0;
  s.arcGBags = 0;
  const RunSummary summary = formatRunSummary(s, 125, ':');
  EXPECT_EQ(summary.counters, "");
  EXPECT_EQ(summary.routes, "");
}

TEST(RunSummaryLayout, OneUnchangedArcBagIsEnough) {
  RunStatistics s;
  s.arcGBags = 1;
  const RunSummary summary = formatRunSummary(s, 1, ':');
  EXPECT_EQ(summary.counters,
            "\n"
            "    ZIP G Bags: 0        Processed Q bags: 0    Messages processed: 0\n"
            "    ARC G Bags: 1        Encrypted Q Bags: 0    QRoute lines processed: 0\n");
  EXPECT_EQ(summary.routes,
            "    Started QRoute: 0    Updated QRoute: 0      Updated QRoute (gaps): 0\n"
            "    Left QRoute: 0       Changed QRoute: 0      Run duration: 00:01\n"
            "\n");
}

TEST(RunSummaryLayout, CountersWrapSilentlyAt65536) {
  RunStatistics s;
  for (int i = 0; i < 65536; ++i) increment(s.zipGBags);
  // The counters hold 16 bits, so 65538 increments leave 65538 - 65536 = 2.
  for (int i = 0; i < 65538; ++i) increment(s.messagesProcessed);
  for (int i = 0; i < 65535; ++i) increment(s.countOf(RouteOutcome::Left));
  // 65536 G bags read as none: no summary.
  EXPECT_EQ(formatRunSummary(s, 0, ':').counters, "");
  // One more ZIP bag takes the wrapped count from 0 to 1, and that alone brings the summary back.
  increment(s.zipGBags);
  const RunSummary summary = formatRunSummary(s, 0, ':');
  EXPECT_EQ(summary.counters,
            "\n"
            "    ZIP G Bags: 1        Processed Q bags: 0    Messages processed: 2\n"
            "    ARC G Bags: 0        Encrypted Q Bags: 0    QRoute lines processed: 0\n");
  EXPECT_EQ(summary.routes,
            "    Started QRoute: 0    Updated QRoute: 0      Updated QRoute (gaps): 0\n"
            "    Left QRoute: 65535    Changed QRoute: 0      Run duration: 00:00\n"
            "\n");
}

// Minutes are not carried into hours and take a third or fourth digit when needed: 65535 = 1092 *
// 60 + 15 gives 1092:15.
TEST(RunSummaryLayout, DurationInMinutesAndSeconds) {
  struct Case {
    uint16_t seconds;
    char separator;
    const char* shown;
  };
  const Case cases[] = {
      {0, ':', "00:00"},     {59, ':', "00:59"},      {60, ':', "01:00"},   {125, ':', "02:05"},
      {125, '.', "02.05"},   {3599, ':', "59:59"},    {3600, ':', "60:00"}, {5999, ':', "99:59"},
      {6000, ':', "100:00"}, {65535, ':', "1092:15"},
  };
  RunStatistics s;
  s.zipGBags = 1;
  for (const Case& c : cases) {
    const std::string routes = formatRunSummary(s, c.seconds, c.separator).routes;
    const std::string tail = std::string("Run duration: ") + c.shown + "\n\n";
    ASSERT_GE(routes.size(), tail.size());
    EXPECT_EQ(routes.substr(routes.size() - tail.size()), tail) << c.seconds << " s";
  }
}

// A clock set back by one second gives -1, which is 65535 modulo 65536 and prints as 1092:15. The
// last case is 4294967300 - 4294967000 = 300 seconds.
TEST(PrintRunSummary, DurationIsTheClockDifferenceModulo65536) {
  struct Case {
    int64_t start;
    int64_t end;
    std::optional<CountryInfo> country;
    const char* shown;
  };
  const CountryInfo dots{1, '.', '.', 1};
  const Case cases[] = {
      {882695100, 882695100 + 125, std::nullopt, "02:05"},
      {882695100, 882695100 + 125, dots, "02.05"},
      {882695100, 882695100 + 3600, std::nullopt, "60:00"},
      {882695100, 882695100 + 65536 + 125, std::nullopt, "02:05"},
      {882695100, 882695100 + 65535, std::nullopt, "1092:15"},
      {882695100, 882695100 - 1, std::nullopt, "1092:15"},  // the clock went back
      {4294967000, 4294967296 + 4, std::nullopt, "05:00"},  // past 32 bits
  };
  TempDir dir;
  PosixPlatform posix(dir.path());
  RunStatistics statistics;
  statistics.zipGBags = 1;
  for (const Case& c : cases) {
    // A fresh platform per case keeps the captured console text down to one summary.
    TestPlatform platform(posix);
    if (c.country) {
      platform.setCountryInfo(*c.country);
    } else {
      platform.setNoCountryInfo();
    }
    Output output(platform);
    output.loadCountrySettings();
    platform.setCurrentTime(c.end);
    printRunSummary(platform, output, statistics, c.start);
    const std::string tail = std::string("Run duration: ") + c.shown + "\n\n";
    const std::string& console = platform.stdoutText();
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << c.end - c.start << " s";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(console.rfind("\n    ZIP G Bags: 1 ", 0), 0u) << console;
  }
}

TEST(PrintRunSummary, NothingAtAllWithoutAGBag) {
  TempDir dir;
  PosixPlatform posix(dir.path());
  TestPlatform platform(posix);
  // The clock stands 1000 seconds after the start passed below, so an elapsed time alone prints
  // nothing, not even the leading blank line.
  platform.setCurrentTime(1000);
  Output output(platform);
  output.loadCountrySettings();
  RunStatistics statistics = busyRun();
  statistics.zipGBags = 0;
  statistics.arcGBags = 0;
  printRunSummary(platform, output, statistics, 0);
  EXPECT_EQ(platform.stdoutText(), "");
}

}  // namespace
}  // namespace zem
