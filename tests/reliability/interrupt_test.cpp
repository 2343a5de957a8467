// A whole node run in-process, interrupted at every program it starts: the interrupt comes
// while the n-th program runs, which either ends well (the signal reached only the run) or
// is reported killed by it (Ctrl-C reaches the whole foreground group). Each interrupted run
// must end with status 128 + the signal, lose nothing, leave no "$" or packer work behind and
// leave a database that loads; the clean run after it must finish the job, doing nothing
// that an uninterrupted run would not have done and redoing nothing that the interrupted run
// finished, except, where the interrupt killed a program, at most the G bag in hand.
//
// Two runs are swept, as in the fault sweep: a node's first run, and a later one in which
// only one G bag has changed (so that every other bag's record must survive the
// interruption, or the clean run would handle it again).
#include <signal.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "reliability/sweep_node.h"
#include "support/fault_sweep.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::reliability {
namespace {

// The squeeze that finishes the Q bag in hand, and a packer for each of the three G bags
// that can enclose it in the standard node.
constexpr uint64_t kMostAfterInterrupt = 4;

// The bytes of every G bag in \MAILOUT, by name.
std::map<std::string, std::string> gbagBytes(const NodePlan& plan, const fs::path& mailout) {
  std::map<std::string, std::string> bytes;
  for (const GBagPlan& gbag : plan.gbags) {
    bytes[gbag.name] = test::readWholeFile(mailout / gbag.name);
  }
  return bytes;
}

std::set<std::string> changedBetween(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::set<std::string> changed;
  for (const auto& [name, bytes] : before) {
    if (after.at(name) != bytes) changed.insert(name);
  }
  return changed;
}

std::string listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// The run swept, and whether the interrupt kills the program it comes during.
struct SweepCase {
  Scenario scenario;
  bool killsProgram;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) {
  *out << (sweep.scenario == Scenario::FirstRun ? "first run" : "later run")
       << (sweep.killsProgram ? ", killing the program" : ", sparing the program");
}

class InterruptSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  // The later run finds a new Q bag in the second G bag, an ARC one: only that G bag has
  // changed.
  static void SetUpTestSuite() { node_ = new SweepNode(1); }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  static SweepNode* node_;
};

SweepNode* InterruptSweep::node_ = nullptr;

TEST_P(InterruptSweep, AtEveryProgramTheRunStopsCleanlyAndTheNextRedoesNothingItFinished) {
  ASSERT_TRUE(node_->ready()) << node_->error();
  const Scenario scenario = GetParam().scenario;
  const bool killed = GetParam().killsProgram;
  const NodePlan plan = node_->plan(scenario);
  const fs::path mailout = node_->templateRoot(scenario) / "MAILOUT";
  const std::map<std::string, std::string> original = gbagBytes(plan, mailout);

  // What an uninterrupted run changes, and how many programs it starts.
  uint64_t programs = 0;
  std::set<std::string> whole;
  {
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    test::copyTree(node_->templateRoot(scenario), root);
    ASSERT_EQ(runNodeInProcess(
                  root, [](TestPlatform&) {},
                  [&](const TestPlatform& platform) {
                    programs = platform.count(FaultOp::ProgramStart);
                  }),
              0);
    whole = changedBetween(original, gbagBytes(plan, root / "MAILOUT"));
  }
  ASSERT_GT(programs, 0u);
  ASSERT_FALSE(whole.empty());

  uint64_t lost = 0;
  uint64_t redoneBags = 0;
  std::vector<std::string> report;
  const auto runAt = [&](test::FailurePoint& point) {
    const uint64_t n = point.n;
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    test::copyTree(node_->templateRoot(scenario), root);
    const test::NodeTree tree(root);
    const std::string shown =
        std::string(killed ? "killing" : "sparing") + " program #" + std::to_string(n) + ": ";

    uint64_t started = 0;
    const int status = runNodeInProcess(
        root,
        [&](TestPlatform& platform) {
          platform.interruptAt(FaultOp::ProgramStart, n, SIGINT, killed);
        },
        [&](const TestPlatform& platform) { started = platform.count(FaultOp::ProgramStart); });
    // A run that starts fewer programs is never interrupted: every one has been tried.
    point.met = started >= n;
    if (!point.met) return;
    std::vector<std::string> problems;
    if (status != 128 + SIGINT) {
      problems.push_back("the interrupted run ended with status " + std::to_string(status));
    }
    // Past the interrupt only the squeeze of the Q bag in hand and the packers of the G
    // bags around it (three deep at most) may run.
    if (started > n + kMostAfterInterrupt) {
      problems.push_back("the interrupted run went on to start " + std::to_string(started) +
                         " programs");
    }
    const std::vector<std::string> afterInterrupt =
        checkMessages(plan, readTree(tree.mailout(), fs::path(dir.path()) / "read1"));
    for (const std::string& line : afterInterrupt) problems.push_back("interrupted: " + line);
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      problems.push_back("interrupted: " + line);
    }
    for (const std::string& line : checkDatabase(tree.databaseFile())) {
      problems.push_back("interrupted: " + line);
    }
    const std::map<std::string, std::string> afterFirst = gbagBytes(plan, tree.mailout());

    const int cleanStatus = runNodeInProcess(root, [](TestPlatform&) {});
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read2");
    std::vector<std::string> afterClean = checkMessages(plan, after);
    for (const std::string& line : afterClean) problems.push_back("clean: " + line);
    for (const std::string& line : checkTraced(after, "250/7")) {
      problems.push_back("clean: " + line);
    }
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      problems.push_back("clean: " + line);
    }
    if (cleanStatus != 0) {
      problems.push_back("the clean run ended with status " + std::to_string(cleanStatus));
    }

    const std::set<std::string> byInterrupted = changedBetween(original, afterFirst);
    const std::set<std::string> byClean =
        changedBetween(afterFirst, gbagBytes(plan, tree.mailout()));
    std::set<std::string> redone;
    std::set<std::string> beyond;
    for (const std::string& name : byClean) {
      if (byInterrupted.count(name) != 0) redone.insert(name);
    }
    for (const std::set<std::string>* changed : {&byInterrupted, &byClean}) {
      for (const std::string& name : *changed) {
        if (whole.count(name) == 0) beyond.insert(name);
      }
    }
    redoneBags += redone.size();
    if (redone.size() > (killed ? 1u : 0u)) problems.push_back("redone:" + listed(redone));
    if (!beyond.empty()) problems.push_back("handled without a change:" + listed(beyond));

    if (!afterInterrupt.empty() || !afterClean.empty()) ++lost;
    for (const std::string& line : problems) report.push_back(shown + line);
  };
  const uint64_t tried = test::sweepFailurePoints(runAt);
  EXPECT_EQ(tried, programs) << "the interrupts did not come at every program of a whole run";
  std::printf(
      "[ interrupt] %s, %s: %llu interrupts, %llu lost mail, %llu G bags redone after them\n",
      scenario == Scenario::FirstRun ? "first run" : "later run",
      killed ? "killing the program" : "sparing the program",
      static_cast<unsigned long long>(tried), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(redoneBags));
  std::fflush(stdout);
  EXPECT_EQ(lost, 0u);
  EXPECT_TRUE(report.empty()) << joined(report);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, InterruptSweep,
    ::testing::Values(SweepCase{Scenario::FirstRun, false}, SweepCase{Scenario::FirstRun, true},
                      SweepCase{Scenario::LaterRun, false}, SweepCase{Scenario::LaterRun, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
      return std::string(info.param.scenario == Scenario::FirstRun ? "FirstRun" : "LaterRun") +
             (info.param.killsProgram ? "Killing" : "Sparing");
    });

}  // namespace
}  // namespace zem::reliability
