// The program as a process: its exit status and what reaches the real standard output and
// standard error, in which order.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/background_process.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::NodeTreeOptions;
using test::ProcessOutcome;
using test::ProcessSpec;

// The banner goes to standard error, so tests that keep the streams apart look for it in err and
// not in out.
const std::string kBanner =
    "\nZEMTRACK V1.61 Copyright (C) 2026 the ZEMTRACK for Linux developers\n\n";
const std::string kUsage =
    "GT Power Echomail Q bag Route Tracing Utility.\n\n"
    "ZEMTRACK [/NOLOG] [/MAXLOG:xxx]\n"
    "  /NOLOG   Don't generate an activity log file.\n"
    "  /MAXLOG  Limit log file size to xxx K bytes.\n";

// The temporary directory serves as the node's drive, and START below it is the program's working
// directory. START is neither MAILOUT nor GT, so a run has to find the node through its
// environment. The tests build their own NodeTree in the directory, because they need different
// options.
class ZemtrackProcess : public ::testing::Test {
 protected:
  // dir_ is a member and so already exists when this body runs, which start() relies on. The
  // directory has to be there before a process can be started in it.
  ZemtrackProcess() { fs::create_directories(start()); }

  fs::path start() const { return fs::path(dir_.path()) / "START"; }

  // With mergeStreams both streams arrive in out, in the order they were written. That is the way
  // to check the order between the two; separate captures cannot show it.
  ProcessOutcome run(const NodeTree& tree, std::vector<std::string> args,
                     bool mergeStreams = false) {
    ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = std::move(args);
    spec.environment = tree.environment();
    spec.workingDirectory = start().string();
    spec.mergeStreams = mergeStreams;
    return test::runProcess(spec);
  }

  TempDir dir_;
};

// The banner is written to standard error and the usage to standard output, so only the merged
// capture proves which comes first. Asking for the usage with /? ends with status 1, unlike
// --help, which ends with 0.
TEST_F(ZemtrackProcess, BannerComesFirstThenTheUsageText) {
  NodeTree tree(dir_.path());
  const ProcessOutcome outcome = run(tree, {"/NOLOG", "/?"}, true);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, kBanner + kUsage);
}

// The program's own text of an early end stays as it is on standard output; a missing
// \MAILOUT or SCHEDULE.BBS adds one line on standard error naming the host path looked at.
TEST_F(ZemtrackProcess, EarlyEndsOnTheirStreamsWithStatusOne) {
  // The environment entries are laid over the one the tree supplies: a string replaces the
  // variable, an empty string sets it to empty, and nullopt removes it. The fields out and hint
  // are the expected texts on standard output and, after the banner, on standard error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    NodeTreeOptions tree;
    std::map<std::string, std::optional<std::string>> environment;  // nullopt: unset
    std::string out;
    std::string hint;  // after the banner on standard error
  };
  const std::string root = dir_.path();
  NodeTreeOptions noMailout;
  noMailout.makeMailout = false;
  NodeTreeOptions noSchedule;
  noSchedule.schedule = std::nullopt;
  // Copied after the schedule was taken out, so this tree lacks SCHEDULE.BBS and has lower-case
  // directories as well.
  NodeTreeOptions noScheduleLowerCase = noSchedule;
  noScheduleLowerCase.lowerCase = true;
  NodeTreeOptions noNet;
  // The file exists and has both keys, but a net of 0 counts as not specified.
  noNet.schedule = "NET=0\nNODE=7\n";
  const std::string mailoutText = "\\MAILOUT directory not found\n";
  const std::string scheduleText = "\\GT\\SCHEDULE.BBS not found\n";
  // Relative values resolve from different places. ZEMTRACK_DRIVE "node" is taken from the working
  // directory, START, but GTPATH "GT" from MAILOUT, which the program has entered by then. An
  // invalid argument is reported before a later /? is acted on. The unset and the empty drive look
  // at the root of the host itself, so these two cases rely on the machine having no /MAILOUT.
  const std::vector<Case> cases = {
      {"usage", {"/?"}, {}, {}, kUsage, ""},
      {"invalid", {"/X", "/?"}, {}, {}, "Invalid command line argument - /X\n", ""},
      {"a limit written with =",
       {"/MAXLOG=256"},
       {},
       {},
       "Invalid command line argument - /MAXLOG=256\n",
       ""},
      {"no mailout",
       {},
       noMailout,
       {},
       mailoutText,
       "zemtrack: cannot enter \"" + root + "/MAILOUT\": not found (ZEMTRACK_DRIVE is \"" + root +
           "\")\n"},
      {"drive that does not exist",
       {},
       {},
       {{"ZEMTRACK_DRIVE", root + "/nodes/gtpower"}},
       mailoutText,
       "zemtrack: cannot enter \"" + root +
           "/nodes/gtpower/MAILOUT\": not found (ZEMTRACK_DRIVE is \"" + root +
           "/nodes/gtpower\")\n"},
      {"drive relative to the current directory",
       {},
       {},
       {{"ZEMTRACK_DRIVE", "node"}},
       mailoutText,
       "zemtrack: cannot enter \"" + root +
           "/START/node/MAILOUT\": not found (ZEMTRACK_DRIVE is \"node\")\n"},
      {"MAILOUT is a file",
       {},
       noMailout,
       {{"ZEMTRACK_DRIVE", root + "/FILEDRIVE"}},
       mailoutText,
       "zemtrack: cannot enter \"" + root +
           "/FILEDRIVE/MAILOUT\": not a directory (ZEMTRACK_DRIVE is \"" + root +
           "/FILEDRIVE\")\n"},
      {"no drive set",
       {},
       {},
       {{"ZEMTRACK_DRIVE", std::nullopt}},
       mailoutText,
       "zemtrack: cannot enter \"/MAILOUT\": not found (ZEMTRACK_DRIVE is not set, so the drive "
       "is /)\n"},
      {"empty drive",
       {},
       {},
       {{"ZEMTRACK_DRIVE", ""}},
       mailoutText,
       "zemtrack: cannot enter \"/MAILOUT\": not found (ZEMTRACK_DRIVE is empty, so the drive "
       "is /)\n"},
      {"no gtpath", {}, {}, {{"GTPATH", std::nullopt}}, "GTPATH not set\n", ""},
      {"no schedule",
       {},
       noSchedule,
       {},
       scheduleText,
       "zemtrack: cannot open \"" + root + "/GT/SCHEDULE.BBS\": not found (GTPATH is \"\\GT\", " +
           "ZEMTRACK_DRIVE is \"" + root + "\")\n"},
      // The directories that exist as they are on disk, the rest as the program looked.
      {"no schedule in a lower-case tree",
       {},
       noScheduleLowerCase,
       {{"GTPATH", "c:\\gt\\"}},
       "C:\\GT\\SCHEDULE.BBS not found\n",
       "zemtrack: cannot open \"" + root +
           "/gt/SCHEDULE.BBS\": not found (GTPATH is \"c:\\gt\\\", ZEMTRACK_DRIVE is \"" + root +
           "\")\n"},
      {"gtpath that does not exist",
       {},
       {},
       {{"GTPATH", "C:\\GTPOWER\\NODE"}},
       "C:\\GTPOWER\\NODE\\SCHEDULE.BBS not found\n",
       "zemtrack: cannot open \"" + root +
           "/GTPOWER/NODE/SCHEDULE.BBS\": not found (GTPATH is \"C:\\GTPOWER\\NODE\", "
           "ZEMTRACK_DRIVE is \"" +
           root + "\")\n"},
      {"relative gtpath",
       {},
       {},
       {{"GTPATH", "GT"}},
       "GT\\SCHEDULE.BBS not found\n",
       "zemtrack: cannot open \"" + root +
           "/MAILOUT/GT/SCHEDULE.BBS\": not found (GTPATH is \"GT\", ZEMTRACK_DRIVE is \"" + root +
           "\"); GTPATH holds no backslash: a shell drops one that is not quoted, so quote the "
           "value (GTPATH='C:\\GT')\n"},
      // GTPATH=C:\GT unquoted in a shell: the backslash is gone, and the hint says so.
      {"gtpath whose backslash the shell took",
       {},
       {},
       {{"GTPATH", "C:GT"}},
       "C:GT\\SCHEDULE.BBS not found\n",
       "zemtrack: cannot open \"" + root +
           "/MAILOUT/GT/SCHEDULE.BBS\": not found (GTPATH is \"C:GT\", ZEMTRACK_DRIVE is \"" +
           root +
           "\"); GTPATH holds no backslash: a shell drops one that is not quoted, so quote the "
           "value (GTPATH='C:\\GT')\n"},
      // The file is there but says no net: the program's message says all.
      {"no net", {}, noNet, {}, "NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS\n", ""},
  };
  // Made once, outside the loop: the clearing at the top of each round removes only MAILOUT and GT
  // directly below the root, in either case, so FILEDRIVE lasts for the case that needs it.
  fs::create_directories(dir_.path() + "/FILEDRIVE");
  writeFile(dir_.path() + "/FILEDRIVE/MAILOUT", "a file, not a directory");
  for (const Case& c : cases) {
    // Both spellings have to go. Otherwise a case without MAILOUT or SCHEDULE.BBS could find those
    // of the round before, and a lower-case tree would stand beside an upper-case one.
    for (const char* name : {"MAILOUT", "mailout", "GT", "gt"}) fs::remove_all(root + "/" + name);
    NodeTree tree(dir_.path(), c.tree);
    ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = c.args;
    spec.environment = tree.environment();
    for (const auto& [name, value] : c.environment) {
      if (value) {
        spec.environment[name] = *value;
      } else {
        // Erasing is not the same as setting an empty string: the hint says "is not set" for the
        // one and "is empty" for the other.
        spec.environment.erase(name);
      }
    }
    spec.workingDirectory = start().string();
    const ProcessOutcome outcome = test::runProcess(spec);
    ASSERT_TRUE(outcome.exited) << c.name;
    EXPECT_EQ(outcome.exitStatus, 1) << c.name;
    EXPECT_EQ(outcome.err, kBanner + c.hint) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;

    // The expected text goes from standard error to standard output and back. It matches only if
    // the program's message has left its buffer before the hint is written.
    spec.mergeStreams = true;
    const ProcessOutcome merged = test::runProcess(spec);
    EXPECT_EQ(merged.out, kBanner + c.out + c.hint) << c.name;

    // Quiet, the reason goes to standard error as one line of its own, before the hint, and
    // no banner; the usage asked for stays where it was asked.
    if (c.args == std::vector<std::string>{"/?"}) continue;
    spec.args.insert(spec.args.begin(), "--quiet");
    // The spec is reused from the merged run. Left merged, the error lines would land in
    // quiet.out, which has to be empty.
    spec.mergeStreams = false;
    const ProcessOutcome quiet = test::runProcess(spec);
    EXPECT_EQ(quiet.exitStatus, 1) << c.name;
    EXPECT_EQ(quiet.out, "") << c.name;
    // c.out brings its own line end, so the prefix makes one line of it and the hint starts on the
    // next: "zemtrack: GTPATH not set" stands alone, as that case has no hint.
    EXPECT_EQ(quiet.err, "zemtrack: " + c.out + c.hint) << c.name;
  }
}

// A node without its packers on PATH: every bag fails alike. The design's run ends with 0
// all the same; a quiet one says each bag's failure on standard error and ends with 3, so
// that a timer's OnFailure= or cron's mail acts.
TEST_F(ZemtrackProcess, AQuietRunThatLeftBagsForTheNextRunSaysSoAndEndsWithThree) {
  NodeTree tree(dir_.path());
  // The length is given because the second byte is zero: built from the bare literal, the string
  // would stop after one byte.
  writeFile((tree.mailout() / "G0000001.001").string(), std::string("\x1A\x00", 2));
  writeFile((tree.mailout() / "G0000002.001").string(), std::string("\x1A\x00", 2));
  // This one fails while it is being read, before an unpacker is looked for, so the quiet run
  // below has a second kind of error to report.
  writeFile((tree.mailout() / "G0000003.001").string(), "not an archive");
  ProcessSpec spec;
  spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
  spec.environment = tree.environment();
  spec.environment["PATH"] = dir_.path();  // no packers
  spec.workingDirectory = start().string();
  const ProcessOutcome plain = test::runProcess(spec);
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(plain.err, kBanner);
  // A plain run puts the bag's name on one line and the error, indented, on the next, both on
  // standard output. The quiet run joins them into one line on standard error.
  EXPECT_NE(plain.out.find("G0000001.001\n   Error executing PKXARC.EXE\n"), std::string::npos)
      << plain.out;

  spec.args = {"--quiet", "/MAXLOG:64"};
  // The failed bags are still in MAILOUT after the plain run, so this second run meets the same
  // three without the tree being rebuilt.
  const ProcessOutcome quiet = test::runProcess(spec);
  EXPECT_EQ(quiet.exitStatus, 3);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err,
            "zemtrack: G0000001.001: Error executing PKXARC.EXE\n"
            "zemtrack: G0000002.001: Error executing PKXARC.EXE\n"
            "zemtrack: G0000003.001: Error reading \"G0000003.001\": no end of central directory "
            "record\n");
}

// An interrupted run says on standard error, in any run, which signal ended it and how far
// it got: the bags of MAILOUT done and those left for the next run.
TEST_F(ZemtrackProcess, AnInterruptedRunSaysHowItEnded) {
  NodeTree tree(dir_.path());
  for (const char* name : {"G0000001.001", "G0000002.001", "G0000003.001"}) {
    writeFile((tree.mailout() / name).string(), std::string("\x1A\x00", 2));
  }
  // The first bag is done at once (it holds nothing); the second one's unpacker waits to be
  // interrupted.
  const fs::path bin = fs::path(dir_.path()) / "bin";
  const std::string started = dir_.file("started");
  // The script gets the bag as its second argument and returns at once for the first bag. For
  // another it creates the marker with a shell built-in and then becomes sleep through exec, so no
  // shell is left between the program and the sleeping process. The absolute paths are needed
  // because PATH holds only the bin directory.
  writeFile((bin / "PKXARC.EXE").string(),
            "#!/bin/sh\ncase \"$2\" in *G0000001.001) exit 0;; esac\n: > '" + started +
                "'\nexec /bin/sleep 60\n");
  writeFile((bin / "PKARC.EXE").string(), "#!/bin/sh\nexit 0\n");
  // A file without execute permission could not be started as a program, so the run would fail on
  // the first bag and never reach the marker.
  fs::permissions(bin / "PKXARC.EXE", fs::perms::owner_all);
  fs::permissions(bin / "PKARC.EXE", fs::perms::owner_all);
  // The interrupted unpacker also counts as an error of the second bag. A quiet run says so on
  // standard error ahead of the interrupt line; in the plain run only the banner stands there.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string said;  // before the line of the interrupt
  };
  const Case cases[] = {
      {"plain", {}, kBanner},
      {"quiet",
       {"--quiet"},
       "zemtrack: G0000002.001: Error unpacking \"G0000002.001\": PKXARC.EXE ended abnormally\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker left from the round before would end the wait below at once, and the signal could
    // come before the second bag is reached.
    fs::remove(started);
    // Without the database both rounds start from the same state, so the same "1 of 3" can be
    // expected of each.
    fs::remove(tree.databaseFile());
    ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = c.args;
    spec.environment = tree.environment();
    spec.environment["PATH"] = bin.string();
    spec.workingDirectory = start().string();
    // The run has to go on in the background, because the signal is sent while it works. Its
    // streams go to files, which are read after it has ended.
    test::BackgroundProcess run;
    ASSERT_TRUE(run.start(spec, dir_.file("out"), dir_.file("err")));
    // Waits up to 3000 * 10 ms = 30 seconds for the marker. Once it is there, the first bag is
    // done and the second is not, which fixes the counts in the message.
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(started));
    // The signal goes to the whole process group, so it reaches the sleeping unpacker as well as
    // the program.
    run.signalGroup(SIGTERM);
    const test::BackgroundOutcome ended = run.wait(60);
    ASSERT_TRUE(ended.exited);
    // The program catches the signal and exits by itself with the status a shell would show, 128 +
    // 15 = 143 on Linux. That is why exited is asserted first: a process killed by the signal
    // would not have exited.
    EXPECT_EQ(ended.exitStatus, 128 + SIGTERM);
    EXPECT_EQ(readFile(dir_.file("err")),
              c.said +
                  "zemtrack: interrupted by SIGTERM: 1 of 3 G bags in MAILOUT done, 2 left for "
                  "the next run\n");
  }
}

// --help and --version answer on standard output alone, with status 0, and touch nothing.
TEST_F(ZemtrackProcess, HelpAndVersionStandAloneOnStandardOutput) {
  // Compared to the byte and built on kUsage, so a change to an option's wording has to be made
  // here too, and a change to the usage text reaches both tests.
  const std::string help =
      kUsage +
      "\n"
      "  --help, -h           Show this text.\n"
      "  --version, -V        Show the version.\n"
      "  --history FILE       Keep each route line written in the SQLite database FILE\n"
      "                       (or in ZEMTRACK_HISTORY's), for zemtrack-map --history.\n"
      "  --history-keep DAYS  Drop the route lines of runs over DAYS days ago (400).\n"
      "  --quiet, -q          No banner and nothing on standard output (the log still gets\n"
      "                       everything); each error and warning as a line on standard\n"
      "                       error, and status 3 when an error left work for the next run.\n"
      "  --wait SECONDS       Give up, with status 75, when another run holds the node longer.\n"
      "  --no-wait            Give up at once when another run holds the node.\n"
      "  --check              Show what a run would find, and whether it would start; touch\n"
      "                       nothing (status 0 or 1).\n"
      "  --allow-other-owner  Run as root on a node that another user owns.\n"
      "\n"
      "ZEMTRACK_DRIVE is the host directory that stands for the node's DOS "
      "drive (default /),\n"
      "GTPATH the directory of SCHEDULE.BBS on it (e.g. C:\\GT); NMSQ.EXE "
      "and the packers are\n"
      "found along PATH only, never in the current directory. See zemtrack(1).\n";
  const std::string version =
      "ZEMTRACK V1.61\nCopyright (C) 2026 the ZEMTRACK for Linux developers\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The third entry puts --help between other arguments: it wins even though /X would be refused
  // on its own.
  const Case cases[] = {
      {{"--help"}, help},       {{"-h"}, help},    {{"/MAXLOG:4", "--help", "/X"}, help},
      {{"--version"}, version}, {{"-V"}, version},
  };
  NodeTree tree(dir_.path());
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(tree, c.args);
    ASSERT_TRUE(outcome.exited) << c.args[0];
    EXPECT_EQ(outcome.exitStatus, 0) << c.args[0];
    EXPECT_EQ(outcome.out, c.out) << c.args[0];
    EXPECT_EQ(outcome.err, "") << c.args[0];
  }
  // The five runs share one tree, so a single look after the loop shows that none of them created
  // a log or a database.
  EXPECT_FALSE(fs::exists(tree.logFile()));
  EXPECT_FALSE(fs::exists(tree.databaseFile()));
}

// No bag is put in MAILOUT, so there is no summary and standard output stays empty, yet the log is
// still created. The second tree shows that lower-case directories are found as well.
TEST_F(ZemtrackProcess, CompleteRunEndsWithStatusZero) {
  struct Case {
    const char* name;
    NodeTreeOptions tree;
  };
  NodeTreeOptions lowerCase;
  lowerCase.lowerCase = true;
  const Case cases[] = {{"upper case", {}}, {"lower case", lowerCase}};
  for (const Case& c : cases) {
    // Both spellings are removed so that the second round does not find the upper-case directories
    // of the first next to its own.
    fs::remove_all(dir_.path() + "/MAILOUT");
    fs::remove_all(dir_.path() + "/mailout");
    fs::remove_all(dir_.path() + "/GT");
    fs::remove_all(dir_.path() + "/gt");
    NodeTree tree(dir_.path(), c.tree);
    const ProcessOutcome outcome = run(tree, {});
    ASSERT_TRUE(outcome.exited) << c.name;
    EXPECT_EQ(outcome.exitStatus, 0) << c.name;
    EXPECT_EQ(outcome.err, kBanner) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_TRUE(fs::exists(tree.logFile())) << c.name;
  }
}

// Everything written to a pipe, buffered or not, is out when the process has ended.
TEST_F(ZemtrackProcess, ConsoleTextIsOutBeforeTheProcessEnds) {
  NodeTree tree(dir_.path());
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // Eight characters, a dot and three digits make 12, and with the terminating zero 13 of the 16
    // bytes. The last round, i = 39, gives G0000039.001, the name looked for further down.
    std::snprintf(name, sizeof name, "G0%06d.001", i);
    writeFile((tree.mailout() / name).string(), "not an archive");
  }
  ProcessSpec spec;
  spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
  spec.environment = tree.environment();
  spec.environment["PATH"] = dir_.path();  // no packers: every bag fails the same way
  spec.workingDirectory = start().string();
  const ProcessOutcome outcome = test::runProcess(spec);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  const std::string summaryEnd = "Run duration: ";
  const size_t at = outcome.out.rfind(summaryEnd);
  ASSERT_NE(at, std::string::npos) << outcome.out;
  // Skips the five characters of a duration such as 00:01 and expects the final line end and blank
  // line right after it, so nothing at the end was lost. A run of 100 minutes or more would need a
  // sixth character.
  EXPECT_EQ(outcome.out.substr(at + summaryEnd.size() + 5), "\n\n");
  EXPECT_NE(outcome.out.find("G0000039.001\n"), std::string::npos);
  // The log holds the same texts as the console.
  std::string log = readFile(tree.logFile().string());
  // The log ends its lines with CR LF and the console with LF alone, so a CR is put before each LF
  // ahead of the comparison.
  std::string console;
  for (char c : outcome.out) {
    if (c == '\n') console += '\r';
    console += c;
  }
  // The log may hold more in front of these texts, so only its end is compared. The size check
  // keeps the unsigned subtraction from wrapping.
  ASSERT_GE(log.size(), console.size());
  EXPECT_EQ(log.substr(log.size() - console.size()), console);
}

TEST_F(ZemtrackProcess, SecondCopyRunsWithoutTheLog) {
  NodeTree tree(dir_.path());
  writeFile((tree.mailout() / "G0000FA0.007").string(), "not an archive");
  writeFile(tree.logFile().string(), "first copy\r\n");
  // Uses the same directory as its drive, so the DOS path opened next is the log file of the tree.
  PosixPlatform firstCopy(dir_.path());
  // Stands for another copy that has the log open and denies writing to others. The handle has to
  // stay alive until the run is over, or the program could open the log after all.
  std::unique_ptr<File> held =
      firstCopy.open("\\GT\\LOGS\\ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_TRUE(held);
  const ProcessOutcome outcome = run(tree, {});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  // Losing the log is no error: the status is 0 and standard error holds only the banner.
  EXPECT_EQ(outcome.err, kBanner);
  EXPECT_EQ(outcome.out.rfind("G0000FA0.007\n", 0), 0u) << outcome.out;
  // Still the text written before the run, so nothing was appended or cut while the log was held.
  EXPECT_EQ(readFile(tree.logFile().string()), "first copy\r\n");
}

}  // namespace
}  // namespace zem
