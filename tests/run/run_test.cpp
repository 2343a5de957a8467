#include "run/run.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::NodeTreeOptions;

// Expected on standard error, at the head of that stream; the program's other texts mostly go to
// standard output, so the two are compared apart.
const std::string kBanner =
    "\nZEMTRACK V1.61 Copyright (C) 2026 the ZEMTRACK for Linux developers\n\n";
// Expected on standard output, and with status 1, although it was asked for.
const std::string kUsage =
    "GT Power Echomail Q bag Route Tracing Utility.\n\n"
    "ZEMTRACK [/NOLOG] [/MAXLOG:xxx]\n"
    "  /NOLOG   Don't generate an activity log file.\n"
    "  /MAXLOG  Limit log file size to xxx K bytes.\n";

// One earlier run's block of the log, `size` bytes of whole DOS lines.
std::string earlierRun(char filler, size_t size) {
  std::string block = "                   ZEMTRACK V1.61 run on 20-12-97 at 9:05\r\n\r\n";
  while (block.size() + 50 <= size) block += std::string(48, filler) + "\r\n";
  // The size has to leave at least two bytes here, or the unsigned subtraction would wrap around.
  // 1000 and 500 both leave 39.
  block += std::string(size - block.size() - 2, filler) + "\r\n";
  return block;
}

// A log of two earlier runs, 1500 bytes in all: the second run's header starts at 1000.
std::string twoEarlierRuns() {
  return earlierRun('a', 1000) + earlierRun('b', 500);
}

class RunTest : public ::testing::Test {
 protected:
  // START lies beside \MAILOUT, so a run that does not come back from the mailout directory is
  // seen in directoryAfter_.
  RunTest() : posix_(dir_.path()), platform_(posix_) {
    fs::create_directories(start());
    platform_.setEnvironment("GTPATH", "\\GT");
    // The same moment as the local time below when read as UTC: 21 December 1997, 9:05. Log
    // headers show this time, and as the clock is pinned a run's duration is 00:00.
    platform_.setCurrentTime(882695100);
    platform_.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
    platform_.setNoCountryInfo();
  }

  fs::path start() const { return fs::path(dir_.path()) / "START"; }

  // A G bag that cannot be unpacked (no packer is on the pinned PATH): the walk shows it
  // and counts it, which is all these tests need of it.
  void putGBag(const NodeTree& tree) {
    writeFile((tree.mailout() / "G0000FA0.007").string(), "PK\x03\x04 not a real archive");
    fs::create_directories(fs::path(dir_.path()) / "NOTOOLS");
    platform_.setEnvironment("PATH", dir_.file("NOTOOLS"));
  }

  // Runs from START and notes where the run left the current directory.
  int run(const std::vector<std::string>& args) {
    ScopedCurrentDirectory here(start().string());
    const int status = runZemtrack(platform_, platform_.programs(), args);
    // Has to be noted before `here` goes out of scope, as that puts the test program's own
    // directory back.
    directoryAfter_ = fs::current_path();
    return status;
  }

  // The order counts: posix_ is built on the path of dir_, and platform_ on posix_.
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
  fs::path directoryAfter_;
};

TEST_F(RunTest, CompleteRunOnAnEmptyMailout) {
  NodeTree tree(dir_.path());
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(platform_.stderrText(), kBanner);
  EXPECT_EQ(platform_.stdoutText(), "");
  EXPECT_EQ(directoryAfter_, start());
  EXPECT_EQ(platform_.prepareCount(), 1);
  // The log was opened, which creates it; a run that emits nothing writes no header.
  ASSERT_TRUE(fs::exists(tree.logFile()));
  EXPECT_EQ(fs::file_size(tree.logFile()), 0u);
}

// Each row stops the run at one stage, and its last directory shows how far it came. Arguments are
// judged before \MAILOUT is entered, so those rows end in START. GTPATH and the schedule are
// looked at afterwards, so their failures leave the run in MAILOUT.
TEST_F(RunTest, EarlyEndsWriteTheirMessageAndEndWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    NodeTreeOptions tree;
    std::optional<std::string> gtPath;
    std::string out;
    const char* directoryAfter;  // relative to the drive root
    std::string hint = "";       // on standard error after the banner
  };
  // Only shown: the platform's drive root is the test's directory.
  platform_.setEnvironment("ZEMTRACK_DRIVE", dir_.path());
  NodeTreeOptions noMailout;
  noMailout.makeMailout = false;
  NodeTreeOptions noSchedule;
  noSchedule.schedule = std::nullopt;
  NodeTreeOptions noNet;
  // The nodes add up to 65007, just below 65536, so nothing carries into the net and it stays
  // zero.
  noNet.schedule = "NODE=7\nNODE=65000\n";
  const std::vector<Case> cases = {
      {"usage", {"/?"}, {}, "\\GT", kUsage, "START"},
      {"usage after a switch", {"/NOLOG", "/?"}, {}, "\\GT", kUsage, "START"},
      {"usage ends reading", {"/?", "/NOLOGX"}, {}, "\\GT", kUsage, "START"},
      {"invalid before usage",
       {"/X", "/?"},
       {},
       "\\GT",
       "Invalid command line argument - /X\n",
       "START"},
      {"invalid", {"/NOLOGX"}, {}, "\\GT", "Invalid command line argument - /NOLOGX\n", "START"},
      {"invalid after a switch",
       {"/MAXLOG:8", "-?"},
       {},
       "\\GT",
       "Invalid command line argument - -?\n",
       "START"},
      {"no mailout",
       {},
       noMailout,
       "\\GT",
       "\\MAILOUT directory not found\n",
       "START",
       "zemtrack: cannot enter \"" + dir_.path() + "/MAILOUT\": not found (ZEMTRACK_DRIVE is \"" +
           dir_.path() + "\")\n"},
      {"no gtpath", {}, {}, std::nullopt, "GTPATH not set\n", "MAILOUT"},
      {"no schedule",
       {},
       noSchedule,
       "\\GT",
       "\\GT\\SCHEDULE.BBS not found\n",
       "MAILOUT",
       "zemtrack: cannot open \"" + dir_.path() + "/GT/SCHEDULE.BBS\": not found (GTPATH is " +
           "\"\\GT\", ZEMTRACK_DRIVE is \"" + dir_.path() + "\")\n"},
      {"no schedule, drive path",
       {},
       noSchedule,
       "c:\\gt\\",
       "C:\\GT\\SCHEDULE.BBS not found\n",
       "MAILOUT",
       "zemtrack: cannot open \"" + dir_.path() + "/GT/SCHEDULE.BBS\": not found (GTPATH is " +
           "\"c:\\gt\\\", ZEMTRACK_DRIVE is \"" + dir_.path() + "\")\n"},
      {"no net",
       {},
       noNet,
       "\\GT",
       "NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS\n",
       "MAILOUT"},
  };
  for (const Case& c : cases) {
    // Rows differ in which directories and files exist, so the tree is built anew for each one.
    fs::remove_all(dir_.path() + "/MAILOUT");
    fs::remove_all(dir_.path() + "/GT");
    NodeTree tree(dir_.path(), c.tree);
    if (c.gtPath) {
      platform_.setEnvironment("GTPATH", *c.gtPath);
    } else {
      platform_.unsetEnvironment("GTPATH");
    }
    // Output would otherwise pile up from row to row, and the streams are compared whole.
    platform_.clearOutput();
    EXPECT_EQ(run(c.args), 1) << c.name;
    EXPECT_EQ(platform_.stderrText(), kBanner + c.hint) << c.name;
    EXPECT_EQ(platform_.stdoutText(), c.out) << c.name;
    EXPECT_EQ(directoryAfter_, fs::path(dir_.path()) / c.directoryAfter) << c.name;
    // These ends all come before the log is opened, which would have created it.
    EXPECT_FALSE(fs::exists(tree.logFile())) << c.name;
  }
}

TEST_F(RunTest, TheLimitOfTheCommandLineReachesTheTrimOfTheLog) {
  struct Case {
    std::vector<std::string> args;
    bool logCreated;   // when there was none
    std::string kept;  // of twoEarlierRuns()
  };
  // 1500 bytes against a limit of 1024: the last 1024 bytes would begin at 476, in the middle of
  // the first run. The trim keeps whole runs only, so it goes on to the header at 1000 and leaves
  // 500 bytes. A limit of 2048 leaves the log as it is.
  const std::string runs = twoEarlierRuns();
  // The last switch wins. 65536 wraps to 0 and acts like /NOLOG, which also leaves nothing of an
  // earlier log, while -1 becomes a limit of nearly 4 GB that cuts nothing.
  const std::vector<Case> cases = {
      {{}, true, runs},
      {{"/MAXLOG:2"}, true, runs},
      {{"/MAXLOG:1"}, true, runs.substr(1000)},
      {{"/NOLOG", "/MAXLOG:1"}, true, runs.substr(1000)},
      {{"/MAXLOG:1", "/NOLOG"}, false, ""},
      {{"/nolog"}, false, ""},
      {{"/MAXLOG:0"}, false, ""},
      {{"/MAXLOG:65536"}, false, ""},
      {{"/MAXLOG:-1"}, true, runs},
  };
  NodeTree tree(dir_.path());
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    fs::remove(tree.logFile());
    EXPECT_EQ(run(c.args), 0) << shown;
    EXPECT_EQ(fs::exists(tree.logFile()), c.logCreated) << shown;

    // The mailout is empty, so this second run adds no text and what is left shows the trim alone.
    writeFile(tree.logFile().string(), runs);
    EXPECT_EQ(run(c.args), 0) << shown;
    EXPECT_EQ(readFile(tree.logFile().string()), c.kept) << shown;
  }
}

// A log over its limit that cannot be cut is said on standard error, as the log is closed
// by then, in one line that names the file that failed; the log stays as it was.
TEST_F(RunTest, ALogThatCannotBeCutIsSaid) {
  NodeTree tree(dir_.path());
  const std::string runs = twoEarlierRuns();
  writeFile(tree.logFile().string(), runs);
  const fs::path inTheWay = tree.logDirectory() / "ZEMTRACK.NEW";
  fs::create_directories(inTheWay);
  EXPECT_EQ(run({"/MAXLOG:1"}), 0);
  EXPECT_EQ(platform_.stderrText(), kBanner + "zemtrack: cannot cut the activity log \"" +
                                        tree.logFile().string() + "\": cannot create \"" +
                                        inTheWay.string() + "\": is a directory\n");
  EXPECT_EQ(readFile(tree.logFile().string()).substr(0, runs.size()), runs);
  EXPECT_TRUE(fs::is_directory(inTheWay));
}

// A relative path means whatever directory is current at the time. The log is opened while
// \MAILOUT is current and trimmed after the return to START, so the run appends to one file and
// cuts the other.
TEST_F(RunTest, RelativeLogDirectoryIsOpenedInMailoutButTrimmedInTheStartingDirectory) {
  NodeTreeOptions options;
  options.gtCnf = "LO=LOGS\n";
  options.makeLogDirectory = false;
  NodeTree tree(dir_.path(), options);
  fs::create_directories(tree.mailout() / "LOGS");
  fs::create_directories(start() / "LOGS");
  // Both logs start out alike with 1500 bytes, so any difference afterwards comes from the run.
  const std::string runs = twoEarlierRuns();
  writeFile((tree.mailout() / "LOGS/ZEMTRACK.LOG").string(), runs);
  writeFile((start() / "LOGS/ZEMTRACK.LOG").string(), runs);

  putGBag(tree);
  // The same database in both places: the run may only read the one under \MAILOUT.
  const std::string database(40, 'D');
  writeFile((tree.mailout() / "LOGS/ZEMTRACK.DAT").string(), database);
  writeFile((start() / "LOGS/ZEMTRACK.DAT").string(), database);

  EXPECT_EQ(run({"/MAXLOG:1"}), 0);
  // The run's texts went to the log under \MAILOUT, behind the earlier runs, uncut.
  const std::string mailoutLog = readFile((tree.mailout() / "LOGS/ZEMTRACK.LOG").string());
  EXPECT_EQ(mailoutLog.substr(0, runs.size()), runs);
  EXPECT_NE(mailoutLog.find("G0000FA0.007\r\n", runs.size()), std::string::npos);
  // Cut to the second run's 500 bytes, with none of this run's texts in it.
  EXPECT_EQ(readFile((start() / "LOGS/ZEMTRACK.LOG").string()), runs.substr(1000));
  // The database is saved in the starting directory's LOGS, after the walk.
  EXPECT_EQ(readFile((tree.mailout() / "LOGS/ZEMTRACK.DAT").string()), database);
  EXPECT_NE(test::readWholeFile(start() / "LOGS/ZEMTRACK.DAT"), database);  // or removed
  EXPECT_EQ(directoryAfter_, start());
}

TEST_F(RunTest, LogHoldsTheConsoleTextsBehindOneHeader) {
  NodeTree tree(dir_.path());
  putGBag(tree);
  writeFile(tree.logFile().string(), "earlier\r\n");
  EXPECT_EQ(run({}), 0);
  const std::string console = platform_.stdoutText();
  // rfind with position 0 only looks at the start of the text, so this asks whether the console
  // begins with the bag's name.
  ASSERT_EQ(console.rfind("G0000FA0.007\n", 0), 0u) << console;
  const std::string summaryEnd = "Changed QRoute: 0      Run duration: 00:00\n\n";
  ASSERT_GE(console.size(), summaryEnd.size());
  EXPECT_EQ(console.substr(console.size() - summaryEnd.size()), summaryEnd);
  std::string dosConsole;
  // The log holds the console's texts with CR LF line ends, so the console is converted before the
  // two are compared.
  for (char c : console) {
    if (c == '\n') dosConsole += '\r';
    dosConsole += c;
  }
  // The date and time are those of the pinned local time, with no leading zero on the hour. What
  // stood in the log before stays in front of the header.
  EXPECT_EQ(readFile(tree.logFile().string()),
            "earlier\r\n" + std::string(19, ' ') +
                "ZEMTRACK V1.61 run on 21-12-97 at 9:05\r\n\r\n" + dosConsole);
}

TEST_F(RunTest, WithoutALogTheSummaryStillEndsWhole) {
  NodeTree tree(dir_.path());
  putGBag(tree);
  // Sets a period as the time separator, which turns the duration from 00:00 into 00.00.
  platform_.setCountryInfo({1, '.', '.', 1});
  EXPECT_EQ(run({"/NOLOG"}), 0);
  const std::string console = platform_.stdoutText();
  const std::string summaryEnd = "Changed QRoute: 0      Run duration: 00.00\n\n";
  ASSERT_GE(console.size(), summaryEnd.size());
  EXPECT_EQ(console.substr(console.size() - summaryEnd.size()), summaryEnd);
  EXPECT_FALSE(fs::exists(tree.logFile()));
}

TEST_F(RunTest, SecondCopyRunsWithoutTheLogThatTheFirstHolds) {
  NodeTree tree(dir_.path());
  putGBag(tree);
  const std::string runs = twoEarlierRuns();
  writeFile(tree.logFile().string(), runs);
  // A second platform on the same directory plays the other copy; its handle stays open through
  // the run below.
  PosixPlatform firstCopy(dir_.path());
  std::unique_ptr<File> held =
      firstCopy.open("\\GT\\LOGS\\ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_TRUE(held);

  // The limit would cut this 1500 byte log to 500 bytes if the run touched it, so an unchanged
  // file shows that both the appending and the trim were left out.
  EXPECT_EQ(run({"/MAXLOG:1"}), 0);
  // A log held by another copy is passed over without a word, unlike a log that cannot be opened
  // because its directory is missing.
  EXPECT_EQ(platform_.stderrText(), kBanner);
  EXPECT_EQ(platform_.stdoutText().rfind("G0000FA0.007\n", 0), 0u) << platform_.stdoutText();
  // Neither appended to nor cut: the first copy still owns it.
  EXPECT_EQ(readFile(tree.logFile().string()), runs);
}

// Another run holds the node: this one says once on standard error that it waits, and for
// which directory, and runs once the other is done.
TEST_F(RunTest, ARunWaitsForAnotherRunOnTheNode) {
  NodeTree tree(dir_.path());
  putGBag(tree);
  PosixPlatform otherRun(dir_.path());
  // LockWait::No makes the test take the lock at once or fail, so it cannot hang here.
  std::unique_ptr<DirectoryLock> held = otherRun.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  std::thread other([&held] {
    // The pause has to outlast the start of the run. If the lock were free by the time the run
    // asks for it, no waiting line would be written.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    held.reset();
  });
  const int status = run({});
  // The thread uses `held`, and a std::thread that is destroyed before it is joined ends the
  // program.
  other.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform_.stderrText(),
            kBanner + "Waiting for another run on \"" + dir_.path() + "/MAILOUT\" to end\n");
  EXPECT_EQ(platform_.stdoutText().rfind("G0000FA0.007\n", 0), 0u) << platform_.stdoutText();
}

// A quiet run writes nothing on the console, no banner either, and its log and database
// byte for byte as any run does; each error goes to standard error instead, one line each,
// and an error ends the completed run with status 3. Without --quiet the status stays 0.
TEST_F(RunTest, AQuietRunLogsAsAnyRunAndSaysItsErrorsOnStandardError) {
  struct Case {
    const char* what;
    bool failingBag;
    int status;  // of the quiet run
    std::string said;
  };
  const std::vector<Case> cases = {
      {"nothing wrong", false, 0, ""},
      {"a bag left for the next run", true, 3,
       "zemtrack: G0000FA0.007: Error reading \"G0000FA0.007\": no end of central directory "
       "record\n"},
  };
  NodeTree tree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree.mailout());
    fs::create_directories(tree.mailout());
    if (c.failingBag) putGBag(tree);
    std::string logs[2];
    std::string databases[2];
    for (const bool quiet : {false, true}) {
      fs::remove(tree.logFile());
      fs::remove(tree.databaseFile());
      platform_.clearOutput();
      EXPECT_EQ(run(quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{}),
                quiet ? c.status : 0);
      logs[quiet] = readFile(tree.logFile().string());
      databases[quiet] = test::readWholeFile(tree.databaseFile());
      if (quiet) {
        EXPECT_EQ(platform_.stdoutText(), "");
        EXPECT_EQ(platform_.stderrText(), c.said);
      } else {
        EXPECT_EQ(platform_.stderrText(), kBanner);
      }
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(databases[1], databases[0]);
    if (c.failingBag) {
      EXPECT_NE(logs[0].find("Run duration: 00:00\r\n"), std::string::npos);
    }
  }
}

// --no-wait gives up at once when another run holds the node, --wait after that long; either
// ends with status 75 and one line, having read nothing of the node, and a run whose wait
// the other outlasts not runs as usual.
TEST_F(RunTest, AWaitForAnotherRunIsBoundedWhenAsked) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int holdMilliseconds;  // below 0: held throughout
    int status;
    std::string err;
    std::string out;  // the start of standard output
  };
  NodeTree tree(dir_.path());
  putGBag(tree);
  const std::string mailout = "\"" + dir_.path() + "/MAILOUT\"";
  const std::string waiting = "Waiting for another run on " + mailout + " to end\n";
  const std::string notWaiting = "Not waiting for another run on " + mailout + " to end\n";
  const std::string gaveUp = "Gave up waiting for another run on " + mailout + " after 1 second\n";
  const std::vector<Case> cases = {
      {"no wait", {"--no-wait"}, -1, 75, kBanner, notWaiting},
      {"a second", {"--wait=1"}, -1, 75, kBanner + waiting, gaveUp},
      {"two seconds",
       {"--wait", "2"},
       -1,
       75,
       kBanner + waiting,
       "Gave up waiting for another run on " + mailout + " after 2 seconds\n"},
      {"let go within the wait", {"--wait=30"}, 300, 0, kBanner + waiting, "G0000FA0.007\n"},
      {"quiet, no wait", {"--quiet", "--no-wait"}, -1, 75, "zemtrack: " + notWaiting, ""},
      {"quiet, a second",
       {"-q", "--wait=1"},
       -1,
       75,
       "zemtrack: " + waiting + "zemtrack: " + gaveUp,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tree.logFile());
    PosixPlatform otherRun(dir_.path());
    std::unique_ptr<DirectoryLock> held = otherRun.lockDirectory("\\MAILOUT", LockWait::No);
    ASSERT_TRUE(held);
    std::thread other;
    if (c.holdMilliseconds >= 0) {
      other = std::thread([&held, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMilliseconds));
        held.reset();
      });
    }
    platform_.clearOutput();
    platform_.resetCounts();
    const int status = run(c.args);
    if (other.joinable()) other.join();
    held.reset();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(platform_.stderrText(), c.err);
    EXPECT_EQ(platform_.stdoutText().substr(0, c.out.size()), c.out) << platform_.stdoutText();
    if (c.status != 0) {
      EXPECT_EQ(platform_.stdoutText(), c.out);
      EXPECT_EQ(platform_.count(FaultOp::Open), 0u);
      EXPECT_FALSE(fs::exists(tree.logFile()));
    }
  }
}

// Run as root on a node whose MAILOUT another user owns, a run would leave files that user
// cannot change: it refuses before it opens or makes anything, the route history included,
// names the owner and how to run as that user; --allow-other-owner lets it run.
TEST_F(RunTest, RootRefusesANodeThatAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the node to another user";
  uid_t unnamed = 4242;
  while (::getpwuid(unnamed) != nullptr) ++unnamed;
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* what;
    uid_t owner;
    std::string shown;  // the owner as the refusal names it
    std::string how;    // how to run as that user
  };
  const Case cases[] = {
      {"a user with a name", nobody->pw_uid, "nobody",
       "runuser -u nobody -- zemtrack ..., or User=nobody in its unit"},
      {"a user without one", unnamed, "uid " + std::to_string(unnamed),
       "User=" + std::to_string(unnamed) + " in its unit"},
  };
  NodeTree tree(dir_.path());
  putGBag(tree);
  const std::string history = dir_.file("history.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(tree.mailout().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    platform_.clearOutput();
    platform_.resetCounts();
    EXPECT_EQ(run({"--history", history}), 1);
    EXPECT_EQ(platform_.stderrText(), kBanner);
    EXPECT_EQ(platform_.stdoutText(), "Not running as root on \"" + tree.mailout().string() +
                                          "\", which belongs to " + c.shown +
                                          ": the bags, log and database it wrote would be root's. "
                                          "Run it as " +
                                          c.shown + " (" + c.how +
                                          "), or give --allow-other-owner\n");
    EXPECT_EQ(platform_.count(FaultOp::Open) + platform_.count(FaultOp::Create) +
                  platform_.count(FaultOp::LockDirectory) +
                  platform_.count(FaultOp::ChangeDirectory),
              0u);
    EXPECT_FALSE(fs::exists(tree.logFile()));
    EXPECT_FALSE(fs::exists(history));
    EXPECT_FALSE(fs::exists(tree.mailout() / "$"));
  }
  platform_.clearOutput();
  EXPECT_EQ(run({"--allow-other-owner"}), 0);
  EXPECT_EQ(platform_.stdoutText().rfind("G0000FA0.007\n", 0), 0u) << platform_.stdoutText();
  EXPECT_TRUE(fs::exists(tree.logFile()));
  // A node of root's own is root's to run.
  ASSERT_EQ(::chown(tree.mailout().c_str(), 0, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(run({}), 0);
}

// Without the lock nothing of the node is read or written.
TEST_F(RunTest, ANodeLockThatCannotBeTakenEndsTheRunBeforeTheNodeIsRead) {
  NodeTree tree(dir_.path());
  putGBag(tree);
  writeFile(tree.databaseFile().string(), std::string(40, 'D'));
  // Makes the first attempt to lock fail.
  platform_.failAt(FaultOp::LockDirectory, 1, true, IoError::AccessDenied);
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(platform_.stdoutText(),
            "Error locking \"" + dir_.path() + "/MAILOUT\": access denied\n");
  // No file was opened at all, neither the schedule nor the log or the database.
  EXPECT_EQ(platform_.count(FaultOp::Open), 0u);
  EXPECT_FALSE(fs::exists(tree.logFile()));
  EXPECT_EQ(readFile(tree.databaseFile().string()), std::string(40, 'D'));
  // The lock is asked for after \MAILOUT is entered, and this end does not go back to START.
  EXPECT_EQ(directoryAfter_, tree.mailout());
}

// A log or database that cannot be written is said: without them every later run would take
// every bag for changed and stamp it again.
TEST_F(RunTest, ALogOrDatabaseThatCannotBeWrittenIsSaid) {
  struct Case {
    const char* what;
    const char* gtCnf;
    const char* inTheWay;  // a directory where the database's temporary is to go
    std::string stderrLine;
    std::string saveLine;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"missing log directory", "LO=\\NOWHERE\n", nullptr,
       "zemtrack: cannot open the activity log \"" + dir_.path() +
           "/NOWHERE/ZEMTRACK.LOG\": not found; the run keeps no log\n",
       "Error saving bag database \"\\NOWHERE\\ZEMTRACK.DAT\": cannot create "
       "\"\\NOWHERE\\ZEMTRACK.$$$\": not found\n",
       false},
      {"database temporary in the way", "LO=\\GT\\LOGS\\\n", "GT/LOGS/ZEMTRACK.$$$", "",
       "Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": cannot create "
       "\"\\GT\\LOGS\\ZEMTRACK.$$$\": is a directory\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() + "/GT");
    NodeTreeOptions options;
    options.gtCnf = c.gtCnf;
    NodeTree tree(dir_.path(), options);
    putGBag(tree);
    if (c.inTheWay != nullptr) fs::create_directories(dir_.file(c.inTheWay));
    platform_.clearOutput();
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(platform_.stderrText(), kBanner + c.stderrLine);
    const std::string console = platform_.stdoutText();
    ASSERT_GE(console.size(), c.saveLine.size());
    EXPECT_EQ(console.substr(console.size() - c.saveLine.size()), c.saveLine) << console;
    if (c.logged) {
      std::string dosLine = c.saveLine;
      dosLine.insert(dosLine.size() - 1, "\r");
      const std::string log = readFile(tree.logFile().string());
      ASSERT_GE(log.size(), dosLine.size());
      EXPECT_EQ(log.substr(log.size() - dosLine.size()), dosLine);
    }
  }
}

TEST_F(RunTest, LowerCaseTreeIsFound) {
  NodeTreeOptions options;
  options.lowerCase = true;
  NodeTree tree(dir_.path(), options);
  // Makes sure the tree really is in lower case; with upper-case names the run would pass without
  // having to match anything.
  ASSERT_TRUE(fs::exists(fs::path(dir_.path()) / "gt" / "schedule.bbs"));
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(platform_.stdoutText(), "");
  EXPECT_EQ(directoryAfter_, start());
  // A new file gets its name in upper case, inside the lower-case directories that were found.
  EXPECT_TRUE(fs::exists(fs::path(dir_.path()) / "gt" / "logs" / "ZEMTRACK.LOG"));
}

TEST_F(RunTest, StartingDirectoryWithALongPathIsReturnedTo) {
  NodeTree tree(dir_.path());
  // Two names of 100 characters each, so the path to return to is well over 200 characters long.
  const fs::path deep = start() / std::string(100, 'a') / std::string(100, 'b');
  fs::create_directories(deep);
  ScopedCurrentDirectory here(deep.string());
  // Called directly, since run() would change to START first.
  EXPECT_EQ(runZemtrack(platform_, platform_.programs(), {}), 0);
  EXPECT_EQ(fs::current_path(), deep);
}

}  // namespace
}  // namespace zem
