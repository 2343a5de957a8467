/*
 * Checks where the texts of a run go: emitLine() feeds the console and the activity log,
 * printConsole() the console alone. The log gets CR LF line ends and one header, with date and
 * time in the country's style, which waits for the first logged text, so a run that emits nothing
 * adds nothing. Log bytes are held back until the console is flushed or the log is closed, and go
 * out at once after an interrupt. The fixture sets clock and country and reads the log from the
 * host directory, so it sees only what has reached the file.
 */
#include "output/emit.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

constexpr const char* kLogPath = "\\LOGS\\ZEMTRACK.LOG";
// 19 spaces put the 14-character title at the right of a 33-character field.
const std::string kPaddedTitle = std::string(19, ' ') + "ZEMTRACK V1.61";

class OutputTest : public ::testing::Test {
 protected:
  OutputTest() : posix_(dir_.path()), platform_(posix_) {
    // Puts a LOGS directory in place; openActivityLog() fails when the directory of its path is
    // missing.
    writeFile(dir_.file("LOGS/.keep"), "");
    // The "21-12-97 at 9:05" expected in the headers comes from this time and the default country
    // settings.
    platform_.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
    platform_.setNoCountryInfo();
  }

  std::string log() const { return readFile(dir_.file("LOGS/ZEMTRACK.LOG")); }

  // Order matters: posix_ takes its root from dir_, and platform_ is built on posix_.
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

TEST_F(OutputTest, HeaderDateAndTimeFollowTheCountrySettings) {
  struct Case {
    CountryInfo country;
    LocalTime time;
    const char* shown;
  };
  // The values are date order (0 month first, 1 day first, 2 year first), date separator, time
  // separator and clock format, whose bit 0 chooses the 24-hour clock.
  const CountryInfo dmy24{1, '-', ':', 1};
  const CountryInfo mdy24{0, '/', ':', 1};
  const CountryInfo ymd24{2, '-', ':', 1};
  const CountryInfo dmy12{1, '-', ':', 0};
  const CountryInfo mdy12dot{0, '/', '.', 2};  // bit 0 clear: 12-hour clock
  const CountryInfo oddOrder{7, '.', ':', 1};  // an unknown order reads as day-month-year
  const LocalTime dec21{1997, 12, 21, 9, 5, 0, 0};
  const auto at = [](int year, int month, int day, int hour, int minute) {
    return LocalTime{year, month, day, hour, minute, 0, 0};
  };
  // Day, month, minute and the two-digit year are padded with a zero, the hour is not: 2 January
  // 2000 at midnight is "02-01-00 at 0:00". On the 12-hour clock hour 0 shows as 12 with "a", hour
  // 12 as 12 with "p", and 13:30 as "1:30p".
  const Case cases[] = {
      {dmy24, dec21, "21-12-97 at 9:05"},
      {mdy24, dec21, "12/21/97 at 9:05"},
      {ymd24, dec21, "97-12-21 at 9:05"},
      {oddOrder, dec21, "21.12.97 at 9:05"},
      {dmy24, at(2000, 1, 2, 0, 0), "02-01-00 at 0:00"},
      {dmy24, at(2005, 3, 4, 23, 59), "04-03-05 at 23:59"},
      {dmy24, at(2026, 7, 9, 12, 30), "09-07-26 at 12:30"},
      {dmy12, at(1997, 12, 21, 0, 15), "21-12-97 at 12:15a"},
      {dmy12, at(1997, 12, 21, 12, 0), "21-12-97 at 12:00p"},
      {dmy12, at(1997, 12, 21, 13, 30), "21-12-97 at 1:30p"},
      {dmy12, at(1997, 12, 21, 11, 59), "21-12-97 at 11:59a"},
      {dmy12, at(1997, 12, 21, 23, 1), "21-12-97 at 11:01p"},
      {mdy12dot, at(1999, 2, 28, 9, 5), "02/28/99 at 9.05a"},
  };
  for (const Case& c : cases) {
    platform_.setCountryInfo(c.country);
    platform_.setLocalTime(c.time);
    Output output(platform_);
    output.loadCountrySettings();
    EXPECT_EQ(output.formatHeaderDateTime(), c.shown);
  }
}

TEST_F(OutputTest, WithoutCountryInformationTheDefaultsApply) {
  Output output(platform_);
  output.loadCountrySettings();
  const CountryInfo& settings = output.countrySettings();
  EXPECT_EQ(settings.dateOrder, 1);
  EXPECT_EQ(settings.dateSeparator, '-');
  EXPECT_EQ(settings.timeSeparator, ':');
  EXPECT_EQ(settings.clockFormat & 1, 1);
  // Set after the settings were loaded and still shown: the clock is read when the text is made.
  platform_.setLocalTime({1997, 12, 21, 14, 5, 0, 0});
  EXPECT_EQ(output.formatHeaderDateTime(), "21-12-97 at 14:05");
}

TEST_F(OutputTest, LogGetsOneHeaderThenTheConsoleTextsAsDosText) {
  Output output(platform_);
  ASSERT_TRUE(output.openActivityLog(kLogPath));
  output.loadCountrySettings();
  // No line end is added: the next text continues this line, in the log as on the console.
  output.emitLine("G0000FA0.007");
  // What has been emitted is on disk at a flush, before the log is closed.
  output.flush();
  EXPECT_EQ(log(), kPaddedTitle + " run on 21-12-97 at 9:05\r\n\r\nG0000FA0.007");
  // The header went out at 9:05; the later time must not show up in it or bring a second header.
  platform_.setLocalTime({1997, 12, 21, 9, 6, 0, 0});
  output.emitLine(" - No change since last run\n");
  output.emitLine("two\nlines\n");
  output.closeActivityLog();
  // Closed: another writer may open the log again.
  PosixPlatform other(dir_.path());
  EXPECT_TRUE(other.open(kLogPath, OpenMode::Append, ShareMode::DenyWrite));
  EXPECT_EQ(log(), kPaddedTitle +
                       " run on 21-12-97 at 9:05\r\n\r\n"
                       "G0000FA0.007 - No change since last run\r\ntwo\r\nlines\r\n");
  EXPECT_EQ(platform_.stdoutText(), "G0000FA0.007 - No change since last run\ntwo\nlines\n");
}

// The log goes out in blocks: nothing of it reaches the file until the console is flushed,
// and then everything emitted so far does, whichever flush it is.
TEST_F(OutputTest, LogReachesItsFileAtTheConsolesFlushesAndNotBefore) {
  struct Case {
    const char* name;
    std::function<void(Output&)> flushPoint;
  };
  // Two of these act on the platform alone, without a call on Output, so the log has to follow the
  // console's flushes wherever they come from.
  const Case cases[] = {
      {"the end of a G bag", [](Output& output) { output.flush(); }},
      {"a program about to start", [this](Output&) { platform_.silenceStdout(); }},
      {"standard error", [this](Output&) { platform_.writeStderr("Waiting\n"); }},
      {"the end of the run", [](Output& output) { output.closeActivityLog(); }},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh log; the Output of the case before is gone by now and no longer
    // holds it.
    std::filesystem::remove(dir_.file("LOGS/ZEMTRACK.LOG"));
    Output output(platform_);
    ASSERT_TRUE(output.openActivityLog(kLogPath));
    output.loadCountrySettings();
    output.emitLine("G0000FA0.007");
    output.emitLine(" - No change since last run\n");
    // Goes to the console only, so it must be missing from the log checked below.
    output.printConsole("Message no: 1\n");
    EXPECT_EQ(log(), "") << c.name;
    c.flushPoint(output);
    EXPECT_EQ(log(), kPaddedTitle +
                         " run on 21-12-97 at 9:05\r\n\r\n"
                         "G0000FA0.007 - No change since last run\r\n")
        << c.name;
    // Undoes silenceStdout() of one case, so that the next starts with its console back.
    platform_.restoreStdout();
  }
}

// Once the run is interrupted, a second signal ends it at once: from the first on, every
// text goes out as it comes, with everything held before it.
TEST_F(OutputTest, AfterAnInterruptEveryTextGoesOutAtOnce) {
  const std::string header = kPaddedTitle + " run on 21-12-97 at 9:05\r\n\r\n";
  Output output(platform_);
  ASSERT_TRUE(output.openActivityLog(kLogPath));
  output.loadCountrySettings();
  output.emitLine("G0000FA0.007\n");
  platform_.interruptAt(FaultOp::FindFiles, 1, SIGINT);
  std::vector<DirEntry> found;
  // Called only to set off the interrupt arranged above; what it finds is not used.
  platform_.findFiles("*.*", found);
  ASSERT_EQ(platform_.pendingInterrupt(), SIGINT);
  EXPECT_EQ(log(), "");
  // The interrupt itself wrote nothing out. The next text does, even one for the console only: the
  // log then gets the line held before, but not this text.
  output.printConsole("   Message no: 1\n");
  EXPECT_EQ(log(), header + "G0000FA0.007\r\n");
  output.emitLine("   Q0000FA0.001");
  EXPECT_EQ(log(), header + "G0000FA0.007\r\n   Q0000FA0.001");
}

TEST_F(OutputTest, LogIsAppendedToAndAnEmptyRunLeavesItAlone) {
  writeFile(dir_.file("LOGS/ZEMTRACK.LOG"), "earlier run\r\n");
  {
    Output output(platform_);
    output.openActivityLog(kLogPath);
    output.loadCountrySettings();
    output.closeActivityLog();
  }
  EXPECT_EQ(log(), "earlier run\r\n");
  {
    Output output(platform_);
    output.openActivityLog(kLogPath);
    output.loadCountrySettings();
    // There is no closeActivityLog() in this block: the destructor has to bring the log to disk.
    output.emitLine("x\n");
  }
  EXPECT_EQ(log(), "earlier run\r\n" + kPaddedTitle + " run on 21-12-97 at 9:05\r\n\r\nx\r\n");
}

TEST_F(OutputTest, MissingLogIsCreatedEmptyWhenNothingIsEmitted) {
  Output output(platform_);
  output.openActivityLog(kLogPath);
  output.closeActivityLog();
  // Opening makes the file, while the header waits for a first text, so the file stays empty.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("LOGS/ZEMTRACK.LOG")));
  EXPECT_EQ(log(), "");
}

TEST_F(OutputTest, WithoutALogOnlyTheConsoleGetsTheText) {
  struct Case {
    const char* name;
    bool open;
    const char* logPath;
  };
  // The first case never uses its path. The second shows that a failed opening does not stop the
  // console text and does not put a log in the usual place instead.
  const Case cases[] = {
      {"log never opened", false, kLogPath},
      {"log directory missing", true, "\\NOWHERE\\ZEMTRACK.LOG"},
  };
  for (const Case& c : cases) {
    platform_.clearOutput();
    Output output(platform_);
    if (c.open) {
      EXPECT_FALSE(output.openActivityLog(c.logPath)) << c.name;
    }
    output.loadCountrySettings();
    output.emitLine("G0000FA0.007\n");
    EXPECT_EQ(platform_.stdoutText(), "G0000FA0.007\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("LOGS/ZEMTRACK.LOG"))) << c.name;
  }
}

TEST_F(OutputTest, LogHeldByAnotherCopyIsSkippedSilently) {
  writeFile(dir_.file("LOGS/ZEMTRACK.LOG"), "first copy\r\n");
  PosixPlatform other(dir_.path());
  // A second platform on the same directory plays the other copy; its handle stays open to the end
  // of the test.
  std::unique_ptr<File> held = other.open(kLogPath, OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_TRUE(held);
  Output output(platform_);
  EXPECT_FALSE(output.openActivityLog(kLogPath));
  output.loadCountrySettings();
  output.emitLine("second copy\n");
  output.closeActivityLog();
  EXPECT_EQ(platform_.stdoutText(), "second copy\n");
  // The false from openActivityLog() is the only sign of the missing log; Output itself says
  // nothing on standard error.
  EXPECT_EQ(platform_.stderrText(), "");
  EXPECT_EQ(log(), "first copy\r\n");
}

TEST_F(OutputTest, TextsOfAnyLengthAreEmittedWhole) {
  Output output(platform_);
  output.openActivityLog(kLogPath);
  output.loadCountrySettings();
  // Longer than 65536 bytes, so a text cut at a 64 KB limit would show.
  std::string longText(70000, 'q');
  longText += "\n";
  output.emitLine(longText);
  output.printConsole("Message no 1\r");
  output.closeActivityLog();
  EXPECT_EQ(platform_.stdoutText(), longText + "Message no 1\r");
  const std::string expectedLog =
      kPaddedTitle + " run on 21-12-97 at 9:05\r\n\r\n" + std::string(70000, 'q') + "\r\n";
  EXPECT_EQ(log(), expectedLog);
}

}  // namespace
}  // namespace zem
