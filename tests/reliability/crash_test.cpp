// The real program killed at random moments of its run, as a power cut would stop it: the
// whole process group (the program and the packers it runs) gets SIGKILL. After each kill,
// and after the clean run that follows it, every message must be in the tree exactly once,
// in bags that the next node can read; the clean run must finish the job, leave nothing
// behind and leave a database that loads.
//
// The kills are spread over four shards that ctest runs side by side. ZEM_CRASH_KILLS sets
// the number of killed runs, each followed by a clean run, in all (200 by default; now and
// then a run after a kill is killed too). Each shard prints its seed; ZEM_CRASH_SEED set to
// it runs that shard's series again. The node is a small one, for short runs;
// ZEM_CRASH_NODE=standard takes the fault sweep's bigger node instead.
// ZEM_CRASH_NODE_COPY=<directory> leaves a copy of the node there, to run the program on by
// hand.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "support/background_process.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

constexpr int kShards = 4;

uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}

NodePlan crashNode() {
  const char* const choice = std::getenv("ZEM_CRASH_NODE");
  return choice != nullptr && std::string(choice) == "standard" ? standardNode() : smallNode();
}

class CrashShard : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    templateDir_ = new TempDir();
    const test::NodeTree tree(fs::path(templateDir_->path()) / "node");
    std::string error;
    templateReady_ =
        writeNode(crashNode(), tree.mailout(), fs::path(templateDir_->path()) / "work", error);
    if (!templateReady_) templateError_ = error;
    // A copy of the node to try things on by hand.
    if (const char* keep = std::getenv("ZEM_CRASH_NODE_COPY"); templateReady_ && keep != nullptr) {
      copyTree(templateRoot(), keep);
    }
  }
  static void TearDownTestSuite() {
    delete templateDir_;
    templateDir_ = nullptr;
  }

  static fs::path templateRoot() { return fs::path(templateDir_->path()) / "node"; }

  static test::ProcessSpec programSpec(const test::NodeTree& tree) {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = {"/MAXLOG:1"};
    spec.environment = tree.environment(ZEM_BIN_DIR);
    spec.workingDirectory = tree.root().string();
    return spec;
  }

  // A run to its end; false when it did not exit with status 0.
  static bool cleanRun(const test::NodeTree& tree, const fs::path& dir) {
    test::BackgroundProcess child;
    if (!child.start(programSpec(tree), (dir / "clean.out").string())) return false;
    const test::BackgroundOutcome end = child.wait(120);
    return end.exited && end.exitStatus == 0;
  }

  // A run killed after `delay`; true when the program was still running then.
  static bool killedRun(const test::NodeTree& tree, std::chrono::microseconds delay) {
    test::BackgroundProcess child;
    if (!child.start(programSpec(tree))) return false;
    std::this_thread::sleep_for(delay);
    child.signalGroup(SIGKILL);
    const test::BackgroundOutcome end = child.wait(60);
    return !end.exited && end.termSignal == SIGKILL;
  }

  static TempDir* templateDir_;
  static bool templateReady_;
  static std::string templateError_;
};

TempDir* CrashShard::templateDir_ = nullptr;
bool CrashShard::templateReady_ = false;
std::string CrashShard::templateError_;

TEST_P(CrashShard, AKilledRunLosesNothingAndTheNextRunFinishesTheJob) {
  ASSERT_TRUE(templateReady_) << templateError_;
  const int shard = GetParam();
  const NodePlan plan = crashNode();
  const uint64_t kills = environmentNumber("ZEM_CRASH_KILLS", 200);
  const uint64_t mine = kills / kShards + (static_cast<uint64_t>(shard) < kills % kShards ? 1 : 0);
  const uint64_t baseSeed = environmentNumber(
      "ZEM_CRASH_SEED",
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  const uint64_t seed = baseSeed + static_cast<uint64_t>(shard);
  std::printf("[ crash    ] shard %d: ZEM_CRASH_SEED=%llu, %llu kills\n", shard,
              static_cast<unsigned long long>(baseSeed), static_cast<unsigned long long>(mine));
  std::fflush(stdout);

  // How long a whole run takes, so that the kills spread over it.
  std::chrono::microseconds runTime{0};
  {
    TempDir dir;
    copyTree(templateRoot(), fs::path(dir.path()) / "node");
    const test::NodeTree tree(fs::path(dir.path()) / "node");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(cleanRun(tree, dir.path()));
    runTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read");
    ASSERT_EQ(joined(checkMessages(plan, after)), "");
    ASSERT_EQ(joined(checkTraced(after, "250/7")), "");
  }

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> delayOf(0, runTime.count() * 11 / 10);
  std::bernoulli_distribution killedTwice(0.25);
  uint64_t killsSent = 0;
  uint64_t duringRun = 0;
  uint64_t lost = 0;
  uint64_t unfinished = 0;
  std::vector<std::string> report;
  for (uint64_t i = 1; i <= mine; ++i) {
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    copyTree(templateRoot(), root);
    const test::NodeTree tree(root);
    // Now and then the run that follows a kill is killed too, before a clean one.
    const int series = killedTwice(random) ? 2 : 1;
    std::string point = "kill " + std::to_string(i) + " at";
    std::vector<std::string> problems;
    bool lostHere = false;
    for (int k = 0; k < series; ++k) {
      const std::chrono::microseconds delay(delayOf(random));
      point += " " + std::to_string(delay.count()) + "us";
      ++killsSent;
      if (killedRun(tree, delay)) ++duringRun;
      const std::string step = k == 0 ? "read1" : "read2";
      for (const std::string& line :
           checkMessages(plan, readTree(tree.mailout(), fs::path(dir.path()) / step))) {
        problems.push_back("after the kill: " + line);
        lostHere = true;
      }
    }

    const bool ran = cleanRun(tree, dir.path());
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read3");
    for (const std::string& line : checkMessages(plan, after)) {
      problems.push_back("after the clean run: " + line);
      lostHere = true;
    }
    std::vector<std::string> other = checkTraced(after, "250/7");
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      other.push_back(line);
    }
    for (const std::string& line : checkDatabase(tree.databaseFile())) other.push_back(line);
    if (!ran) other.push_back("the clean run did not end with status 0");
    for (const std::string& line : other) problems.push_back("after the clean run: " + line);

    if (lostHere) ++lost;
    if (!other.empty()) ++unfinished;
    for (const std::string& line : problems) report.push_back(point + ": " + line);
  }

  std::printf(
      "[ crash    ] shard %d: %llu kills in %llu series, %llu during the run, %llu lost "
      "mail, %llu left the job unfinished (run time %lld us)\n",
      shard, static_cast<unsigned long long>(killsSent), static_cast<unsigned long long>(mine),
      static_cast<unsigned long long>(duringRun), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(unfinished), static_cast<long long>(runTime.count()));
  std::fflush(stdout);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(unfinished, 0u);
  EXPECT_TRUE(report.empty()) << "seed " << baseSeed << joined(report);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashShard, ::testing::Range(0, kShards));

}  // namespace
}  // namespace zem::reliability
