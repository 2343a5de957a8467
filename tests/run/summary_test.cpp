#include "run/summary.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zem
