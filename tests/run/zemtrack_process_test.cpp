// The program as a process: its exit status and what reaches the real standard output and
// standard error, in which order.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/posix_platform.h"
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

const std::string kBanner =
    "\nZEMTRACK V1.61 Copyright (C) 2026 the ZEMTRACK for Linux developers\n\n";
const std::string kUsage =
    "GT Power Echomail Q bag Route Tracing Utility.\n\n"
    "ZEMTRACK [/NOLOG] [/MAXLOG:xxx]\n"
    "  /NOLOG   Don't generate an activity log file.\n"
    "  /MAXLOG  Limit log file size to xxx K bytes.\n";

class ZemtrackProcess : public ::testing::Test {
 protected:
  ZemtrackProcess() { fs::create_directories(start()); }

  fs::path start() const { return fs::path(dir_.path()) / "START"; }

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

TEST_F(ZemtrackProcess, BannerComesFirstThenTheUsageText) {
  NodeTree tree(dir_.path());
  const ProcessOutcome outcome = run(tree, {"/NOLOG", "/?"}, true);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, kBanner + kUsage);
}

TEST_F(ZemtrackProcess, EarlyEndsOnTheirStreamsWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    NodeTreeOptions tree;
    bool unsetGtPath;
    std::string out;
  };
  NodeTreeOptions noMailout;
  noMailout.makeMailout = false;
  NodeTreeOptions noSchedule;
  noSchedule.schedule = std::nullopt;
  NodeTreeOptions noNet;
  noNet.schedule = "NET=0\nNODE=7\n";
  const std::vector<Case> cases = {
      {"usage", {"/?"}, {}, false, kUsage},
      {"invalid", {"/X", "/?"}, {}, false, "Invalid command line argument - /X\n"},
      {"no mailout", {}, noMailout, false, "\\MAILOUT directory not found\n"},
      {"no gtpath", {}, {}, true, "GTPATH not set\n"},
      {"no schedule", {}, noSchedule, false, "\\GT\\SCHEDULE.BBS not found\n"},
      {"no net", {}, noNet, false, "NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.path() + "/MAILOUT");
    fs::remove_all(dir_.path() + "/GT");
    NodeTree tree(dir_.path(), c.tree);
    ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = c.args;
    spec.environment = tree.environment();
    if (c.unsetGtPath) spec.environment.erase("GTPATH");
    spec.workingDirectory = start().string();
    const ProcessOutcome outcome = test::runProcess(spec);
    ASSERT_TRUE(outcome.exited) << c.name;
    EXPECT_EQ(outcome.exitStatus, 1) << c.name;
    EXPECT_EQ(outcome.err, kBanner) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;

    spec.mergeStreams = true;
    const ProcessOutcome merged = test::runProcess(spec);
    EXPECT_EQ(merged.out, kBanner + c.out) << c.name;
  }
}

TEST_F(ZemtrackProcess, CompleteRunEndsWithStatusZero) {
  struct Case {
    const char* name;
    NodeTreeOptions tree;
  };
  NodeTreeOptions lowerCase;
  lowerCase.lowerCase = true;
  const Case cases[] = {{"upper case", {}}, {"lower case", lowerCase}};
  for (const Case& c : cases) {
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
  EXPECT_EQ(outcome.out.substr(at + summaryEnd.size() + 5), "\n\n");
  EXPECT_NE(outcome.out.find("G0000039.001\n"), std::string::npos);
  // The log holds the same texts as the console.
  std::string log = readFile(tree.logFile().string());
  std::string console;
  for (char c : outcome.out) {
    if (c == '\n') console += '\r';
    console += c;
  }
  ASSERT_GE(log.size(), console.size());
  EXPECT_EQ(log.substr(log.size() - console.size()), console);
}

TEST_F(ZemtrackProcess, SecondCopyRunsWithoutTheLog) {
  NodeTree tree(dir_.path());
  writeFile((tree.mailout() / "G0000FA0.007").string(), "not an archive");
  writeFile(tree.logFile().string(), "first copy\r\n");
  PosixPlatform firstCopy(dir_.path());
  std::unique_ptr<File> held =
      firstCopy.open("\\GT\\LOGS\\ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_TRUE(held);
  const ProcessOutcome outcome = run(tree, {});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, kBanner);
  EXPECT_EQ(outcome.out.rfind("G0000FA0.007\n", 0), 0u) << outcome.out;
  EXPECT_EQ(readFile(tree.logFile().string()), "first copy\r\n");
}

}  // namespace
}  // namespace zem
