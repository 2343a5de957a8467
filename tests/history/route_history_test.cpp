/*
 * Checks the route history by writing real SQLite files in a temporary directory and reading them
 * back, mostly with plain SQL and in one test through readRouteHistory. A run calls start first
 * and then recordGBag for each G bag, while recorded and on tell what became of the lines. Tests
 * of failures compare the whole console text, so a second message or a missing one fails just as a
 * wrong one does. They also compare the file's bytes or rows with those from before, since a
 * history that is off must leave the file alone.
 */
#include "history/route_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "posix/posix_platform.h"
#include "support/small_filesystem.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::history {
namespace {

namespace fs = std::filesystem;
using test::SqliteRows;
using test::sqliteRows;

// The net is in the upper 16 bits and the node in the lower; the file holds the address as the
// text 250/7, without padding.
constexpr NetAddress kOwn = (250u << 16) | 7u;  // 250/7
constexpr NetAddress kTo = (251u << 16) | 12u;  // 251/12
constexpr int64_t kTuesday = 1798534800;        // Tuesday 2026-12-29 09:00 UTC
constexpr int64_t kDay = 24 * 60 * 60;

// The run of kTuesday (or `days` later), its local time as UTC.
HistoryRun runAt(int64_t days = 0) {
  const int64_t at = kTuesday + days * kDay;
  LocalTime local{2026, 12, 29, 9, 0, 0, 2};
  // The day is not carried into the next month, so only offsets 0 to 2 give a real date: 2 gives
  // the 31st and weekday 4, a Thursday. Tests with larger offsets compare the time in seconds
  // instead.
  if (days != 0) {
    // Only the day and weekday matter to these tests; they stay in one month or say so.
    local.day = 29 + static_cast<int>(days);
    local.weekday = static_cast<int>((2 + days) % 7);
  }
  return {at, local, kOwn};
}

QBagRoutes qbag(const std::string& name, const std::string& header,
                const std::vector<RouteRecord>& routes) {
  return {name, header, routes};
}

class RouteHistoryTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "history.db") const { return dir_.file(name); }
  // The console so far, and none from then on.
  std::string said() {
    // Copied before the output is cleared, so each call gives only what was said since the last
    // one, and a second call straight after gives an empty text.
    const std::string text = platform_.stdoutText();
    platform_.clearOutput();
    return text;
  }
  SqliteRows rowsOf(const std::string& file) {
    // Ordered by id rather than by time, so that rows are compared in the order they were added.
    return sqliteRows(file,
                      "SELECT written, day, hour, node, destination, gbag, qbag, header,"
                      " message, outcome, route FROM route ORDER BY id");
  }

  // The order of these members matters: each is built from those above it, and they are destroyed
  // in reverse, so the directory outlives the platforms that work in it.
  TempDir dir_;
  PosixPlatform posix_{dir_.path()};
  TestPlatform platform_{posix_};
  Output output_{platform_};
  Alerts alerts_{platform_, output_};
};

TEST_F(RouteHistoryTest, LaysOutANewFileAndKeepsEachLineOfAGBagAsWritten) {
  // 65535 is the largest 16-bit message number and would come back as -1 if it were kept as a
  // signed 16-bit value. The bytes AA and 01 in the header must come back unconverted.
  const QBagRoutes first = qbag("Q0000012.001", "251/012: Echo \xAA\x01",
                                {{65535, RouteOutcome::Updated, "250/1m14 250/7tu9 251/12"},
                                 {4, RouteOutcome::UpdatedWithGaps, "250/5 */* 250/7tu9 251/12"}});
  const QBagRoutes second = qbag("Q0000012.002", "", {{77, RouteOutcome::Left, "250/7tu9 251/12"}});
  // A Q bag without routes adds no row, so the count below is 2 + 0 + 1 = 3.
  const QBagRoutes none = qbag("Q0000012.003", "x", {});
  {
    RouteHistory history(path());
    ASSERT_TRUE(history.start(alerts_, runAt()));
    history.recordGBag("G0000012.251", kTo, {&first, &none, &second});
    EXPECT_EQ(history.recorded(), 3u);
  }
  EXPECT_EQ(said(), "");
  // All three settings are stored in the file itself, so a new connection sees what the history
  // set, write-ahead logging included.
  EXPECT_EQ(sqliteRows(path(), "PRAGMA user_version"), SqliteRows{{"1"}});
  EXPECT_EQ(sqliteRows(path(), "PRAGMA application_id"), SqliteRows{{"1514491208"}});
  EXPECT_EQ(sqliteRows(path(), "PRAGMA journal_mode"), SqliteRows{{"wal"}});
  // The list must match exactly: an index that SQLite makes by itself for a UNIQUE constraint
  // would show up here too.
  EXPECT_EQ(sqliteRows(path(), "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            SqliteRows{{"route_written"}});
  const SqliteRows expected = {
      {"1798534800", "2026-12-29", "9", "250/7", "251/12", "G0000012.251", "Q0000012.001",
       "251/012: Echo \xAA\x01", "65535", "Updated", "250/1m14 250/7tu9 251/12"},
      {"1798534800", "2026-12-29", "9", "250/7", "251/12", "G0000012.251", "Q0000012.001",
       "251/012: Echo \xAA\x01", "4", "UpdatedWithGaps", "250/5 */* 250/7tu9 251/12"},
      {"1798534800", "2026-12-29", "9", "250/7", "251/12", "G0000012.251", "Q0000012.002", "", "77",
       "Left", "250/7tu9 251/12"},
  };
  EXPECT_EQ(rowsOf(path()), expected);
}

TEST_F(RouteHistoryTest, RunsAddToTheFileAndTheReaderGivesTheOldestFirst) {
  const QBagRoutes later = qbag("Q2.001", "h", {{2, RouteOutcome::Started, "250/7th9 251/12"}});
  const QBagRoutes earlier = qbag("Q1.001", "h", {{1, RouteOutcome::Changed, "250/7tu9 251/12"}});
  {
    RouteHistory history(path());
    // The run two days later is written first, so the order of the rows and the order of time
    // disagree, and a reader that went by id would fail.
    ASSERT_TRUE(history.start(alerts_, runAt(2)));
    history.recordGBag("G0000012.251", kTo, {&later});
  }
  {
    // A run whose clock was set back: the reader still goes by the time of each run.
    RouteHistory history(path());
    ASSERT_TRUE(history.start(alerts_, runAt(0)));
    history.recordGBag("G0000012.251", kTo, {&earlier});
  }
  std::vector<HistoryRow> read;
  std::string error;
  ASSERT_TRUE(readRouteHistory(
      path(), [&](const HistoryRow& row) { read.push_back(row); }, error))
      << error;
  // Stops the test here if a row is missing, as the lines below index both rows.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].written, kTuesday);
  EXPECT_EQ(read[0].day, "2026-12-29");
  EXPECT_EQ(read[0].qbag, "Q1.001");
  EXPECT_EQ(read[0].outcome, "Changed");
  EXPECT_EQ(read[0].messageNumber, 1);
  EXPECT_EQ(read[1].written, kTuesday + 2 * kDay);
  EXPECT_EQ(read[1].day, "2026-12-31");
  EXPECT_EQ(read[1].hour, 9);
  EXPECT_EQ(read[1].node, "250/7");
  EXPECT_EQ(read[1].destination, "251/12");
  EXPECT_EQ(read[1].gbag, "G0000012.251");
  EXPECT_EQ(read[1].route, "250/7th9 251/12");
  EXPECT_EQ(said(), "");
}

TEST_F(RouteHistoryTest, PruneDropsTheLinesOfRunsOlderThanTheDaysKept) {
  const QBagRoutes line = qbag("Q1.001", "h", {{1, RouteOutcome::Started, "250/7tu9 251/12"}});
  // The last run is at day 40 and keeps 30 days, which puts the limit at day 10 exactly: day 0
  // goes, day 10 lies on the limit and stays, and day 11 stays.
  for (int64_t days : {0, 10, 11}) {
    RouteHistory history(path());
    ASSERT_TRUE(history.start(alerts_, runAt(days)));
    history.recordGBag("G0000012.251", kTo, {&line});
  }
  RouteHistory history(path());
  ASSERT_TRUE(history.start(alerts_, runAt(40)));
  history.prune(30);  // keeps what is 30 days old to the second, drops what is older
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(
      sqliteRows(path(), "SELECT written FROM route ORDER BY written"),
      (SqliteRows{{std::to_string(kTuesday + 10 * kDay)}, {std::to_string(kTuesday + 11 * kDay)}}));
  EXPECT_EQ(said(), "");
}

// A file that is no route history of this version, or damaged, is said once and never
// written; neither are the files it could not be.
TEST_F(RouteHistoryTest, AFileThatCannotTakeTheLinesIsSaidOnceAndLeftAsItIs) {
  // Makes a valid history whose 400 routes of over 60 characters take more than 24000 bytes, so
  // the table spreads over several pages.
  const auto ours = [&](const std::string& file) {
    RouteHistory history(file);
    ASSERT_TRUE(history.start(alerts_, runAt()));
    std::vector<RouteRecord> lines;
    for (uint16_t n = 0; n < 400; ++n) {
      lines.push_back({n, RouteOutcome::Updated, std::string(60, 'r') + std::to_string(n)});
    }
    const QBagRoutes many = qbag("Q1.001", "h", lines);
    history.recordGBag("G0000012.251", kTo, {&many});
  };
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"no such directory", path("none/history.db"), [](const std::string&) {}, "not found"},
      {"not a database", path("text.db"),
       [](const std::string& file) { writeFile(file, std::string(8192, 'x')); },
       "damaged (file is not a database)"},
      {"a page damaged", path("damaged.db"),
       [&](const std::string& file) {
         ours(file);
         // The lines' table lies in the pages after the first few.
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         // Starts 8 bytes into the fourth page of 4096 bytes, and the 3000 bytes end within it.
         // The first page stays whole, so the file still opens as a database and differs from the
         // plain text case.
         bytes.seekp(4096 * 3 + 8);
         const std::string garbage(3000, '\x5A');
         bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       "damaged (database disk image is malformed)"},
      {"another program's", path("other.db"),
       [](const std::string& file) { test::sqliteExec(file, "CREATE TABLE mail (text)"); },
       "not a route history"},
      {"a later version", path("later.db"),
       [&](const std::string& file) {
         ours(file);
         test::sqliteExec(file, "PRAGMA user_version = 2");
       },
       "made by a later zemtrack (version 2)"},
  };
  const QBagRoutes line = qbag("Q9.001", "h", {{1, RouteOutcome::Started, "250/7tu9 251/12"}});
  for (const Case& c : cases) {
    c.make(c.file);
    // Drops whatever making the file put on the console, so that only the refused run is compared.
    said();
    const bool existed = fs::exists(c.file);
    const std::string before = existed ? readFile(c.file) : "";
    {
      RouteHistory history(c.file);
      EXPECT_FALSE(history.start(alerts_, runAt(1))) << c.name;
      EXPECT_FALSE(history.on()) << c.name;
      // Calls after a failed start must do nothing: they add no line, no second message and no
      // change to the file.
      history.recordGBag("G0000012.251", kTo, {&line});
      history.prune(1);
      EXPECT_EQ(history.recorded(), 0u) << c.name;
    }
    EXPECT_EQ(said(), "Error writing route history \"" + c.file + "\": " + c.reason + "\n")
        << c.name;
    EXPECT_EQ(fs::exists(c.file), existed) << c.name;
    if (existed) {
      // Compared as a truth value, so that a failure does not print the binary contents of both
      // files.
      EXPECT_TRUE(readFile(c.file) == before) << c.name << ": the file was written";
    }
  }
}

// Another program's write transaction holds the run up for the short wait only; the lines of
// the G bag are then not kept, and the history is off.
TEST_F(RouteHistoryTest, AFileLockedByAnotherProgramIsGivenUpAfterAShortWait) {
  const QBagRoutes line = qbag("Q1.001", "h", {{1, RouteOutcome::Started, "250/7tu9 251/12"}});
  {
    RouteHistory made(path());
    ASSERT_TRUE(made.start(alerts_, runAt()));
    made.recordGBag("G0000012.251", kTo, {&line});
  }
  // The lock is met once on a history that is already laid out and once on a file that has no
  // tables yet.
  for (bool newFile : {false, true}) {
    const std::string file = newFile ? path("new.db") : path();
    test::SqliteWriteHold hold(file);
    ASSERT_TRUE(hold.held());
    const auto began = std::chrono::steady_clock::now();
    RouteHistory history(file);
    // Either start or the first recordGBag may be the one to meet the lock; the test accepts both,
    // as long as the history is off afterwards.
    if (history.start(alerts_, runAt(1))) history.recordGBag("G0000012.251", kTo, {&line});
    history.recordGBag("G0000013.251", kTo, {&line});
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_FALSE(history.on());
    // The lower bound shows that the lock was waited for at all. The upper one covers both
    // recordGBag calls, so a history that is off must not wait anew for each G bag.
    EXPECT_GE(waited, 0.15) << newFile;
    EXPECT_LT(waited, 2.0) << newFile;
    EXPECT_EQ(said(), "Error writing route history \"" + file + "\": locked by another program\n");
  }
  EXPECT_EQ(sqliteRows(path(), "SELECT count(*) FROM route"), SqliteRows{{"1"}});
}

// A full disk, as SQLite's own page limit gives it: the G bag whose lines do not fit keeps
// none of them, those before stay, and nothing is tried again.
TEST_F(RouteHistoryTest, AFullDiskKeepsTheGBagsBeforeAndNoneOfTheOneThatDidNotFit) {
  HistorySettings settings;
  // With pages of 4096 bytes this is 32768 bytes, about 16 for each of the 2000 lines below, while
  // the G bag name and the route alone take 22 or more.
  settings.maxPageCount = 8;
  const QBagRoutes small = qbag("Q1.001", "h", {{1, RouteOutcome::Started, "250/7tu9 251/12"}});
  std::vector<RouteRecord> lines;
  for (uint16_t n = 0; n < 2000; ++n)
    lines.push_back({n, RouteOutcome::Updated, "250/1m14 " + std::to_string(n)});
  const QBagRoutes big = qbag("Q2.001", "h", lines);
  RouteHistory history(path(), settings);
  ASSERT_TRUE(history.start(alerts_, runAt()));
  history.recordGBag("G0000012.251", kTo, {&small});
  // The small Q bag comes first and would fit by itself, yet its line must go too: a G bag is kept
  // whole or not at all.
  history.recordGBag("G0000013.251", kTo, {&small, &big});
  EXPECT_FALSE(history.on());
  // This line might still fit, but the history is off after the first failure and does not try it.
  history.recordGBag("G0000014.251", kTo, {&small});
  EXPECT_EQ(history.recorded(), 1u);
  EXPECT_EQ(said(), "Error writing route history \"" + path() + "\": disk full\n");
  EXPECT_EQ(sqliteRows(path(), "SELECT gbag FROM route"), SqliteRows{{"G0000012.251"}});
}

// A file no one may write (a read-only mount; for a user who is not root, its mode does).
TEST_F(RouteHistoryTest, AReadOnlyFileIsSaidAndLeftAsItIs) {
  test::SmallFileSystem disk(dir_.file("disk"), 1 << 20);
  std::string file = disk.path() + "/history.db";
  // Without a mounted disk the test falls back to a file in the temporary directory, made
  // read-only by its mode.
  if (!disk.mounted()) file = path();
  const QBagRoutes line = qbag("Q1.001", "h", {{1, RouteOutcome::Started, "250/7tu9 251/12"}});
  {
    RouteHistory made(file);
    ASSERT_TRUE(made.start(alerts_, runAt()));
    made.recordGBag("G0000012.251", kTo, {&line});
  }
  if (disk.mounted()) {
    if (!disk.makeReadOnly()) GTEST_SKIP() << disk.whyNot();
  } else {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    // Opening for append changes no byte, and it succeeds only if the mode does not stop this
    // user, in which case the test would prove nothing and is skipped.
    std::ofstream probe(file, std::ios::app);
    if (probe) GTEST_SKIP() << "root writes a read-only file, and " << disk.whyNot();
  }
  said();
  const std::string before = readFile(file);
  {
    RouteHistory history(file);
    EXPECT_FALSE(history.start(alerts_, runAt(1)));
    history.recordGBag("G0000012.251", kTo, {&line});
  }
  EXPECT_EQ(said(), "Error writing route history \"" + file + "\": read-only\n");
  EXPECT_TRUE(readFile(file) == before);
}

}  // namespace
}  // namespace zem::history
