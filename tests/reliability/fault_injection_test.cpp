// A whole node run once per failure point: the n-th operation of one kind fails (every kind
// the fault platform counts: an open, a create, a read, a write, a close, a rename, a delete,
// making, removing or changing a directory, a directory search, starting a program, saving
// the current directory, taking the node's lock; and a write that finds the disk full and
// stays full), or the n-th program says it did its work and leaves its output empty, for n
// = 1, 2, ... until a run no longer meets the fault, which must then do the whole job. After
// the faulty run and after the clean run that follows it, every message must be in the tree
// exactly once, in bags that the next node can read; the clean run must finish the job and
// leave nothing behind.
//
// Two runs are swept: a node's first run (four G bags of both kinds, nested two deep, fifteen
// Q bags, every bag new) and a later run, after the first has been done and a Q bag has been
// added to one G bag. Each kind of each run is a test of its own, so that ctest runs them
// side by side.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "reliability/sweep_node.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::reliability {
namespace {

struct SweepKind {
  const char* name;
  FaultOp op;
  bool diskFull;      // the n-th write stops halfway, and every later write fails too
  bool lies = false;  // the n-th program says it did its work, leaving its output empty
};

struct SweepPoint {
  Scenario scenario;
  SweepKind kind;
};

std::ostream& operator<<(std::ostream& out, const SweepPoint& point) {
  return out << (point.scenario == Scenario::FirstRun ? "FirstRun" : "LaterRun") << "/"
             << point.kind.name;
}

class FaultSweep : public ::testing::TestWithParam<SweepPoint> {
 protected:
  // The later run finds a new Q bag in the third G bag, a ZIP one.
  static void SetUpTestSuite() { node_ = new SweepNode(2); }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  static SweepNode* node_;
};

SweepNode* FaultSweep::node_ = nullptr;

TEST_P(FaultSweep, EveryFailurePointKeepsEveryMessageAndTheNextRunFinishes) {
  ASSERT_TRUE(node_->ready()) << node_->error();
  const SweepKind kind = GetParam().kind;
  const Scenario scenario = GetParam().scenario;
  const NodePlan plan = node_->plan(scenario);

  uint64_t lost = 0;
  uint64_t unfinished = 0;
  std::vector<std::string> report;
  const auto runAt = [&](test::FailurePoint& point) {
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    test::copyTree(node_->templateRoot(scenario), root);
    const test::NodeTree tree(root);
    const std::string shown = std::string(kind.name) + " #" + std::to_string(point.n);

    runNodeInProcess(
        root,
        [&](TestPlatform& platform) {
          if (kind.diskFull) {
            platform.failWritesAsDiskFull(point.n, true);
          } else if (kind.lies) {
            platform.faults().programLiesAt(point.n);
          } else {
            platform.failAt(kind.op, point.n);
          }
        },
        [&](const TestPlatform& platform) { point.met = platform.faultsInjected() > 0; });
    if (!point.met) {
      // A run that met no fault is a clean one: the sweep means nothing unless it does the
      // whole job.
      const TreeContents done = readTree(tree.mailout(), fs::path(dir.path()) / "read");
      EXPECT_EQ(joined(checkMessages(plan, done)), "");
      EXPECT_EQ(joined(checkTraced(done, "250/7")), "");
      return;
    }
    std::vector<std::string> afterFault =
        checkMessages(plan, readTree(tree.mailout(), fs::path(dir.path()) / "read1"));

    const int status = runNodeInProcess(root, [](TestPlatform&) {});
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read2");
    std::vector<std::string> afterClean = checkMessages(plan, after);
    std::vector<std::string> other = checkTraced(after, "250/7");
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      other.push_back(line);
    }
    for (const std::string& line : checkDatabase(tree.databaseFile())) other.push_back(line);
    if (status != 0) other.push_back("the clean run ended with status " + std::to_string(status));

    if (!afterFault.empty() || !afterClean.empty()) ++lost;
    if (!other.empty()) ++unfinished;
    for (const std::string& line : afterFault) report.push_back(shown + ", faulty run: " + line);
    for (const std::string& line : afterClean) report.push_back(shown + ", clean run: " + line);
    for (const std::string& line : other) report.push_back(shown + ", clean run: " + line);
  };
  const uint64_t points = test::sweepFailurePoints(runAt);
  EXPECT_GT(points, 0u) << "a clean run makes no operation of this kind";

  std::printf(
      "[ sweep    ] %s, %s: %llu failure points tried, %llu lost mail, %llu left the job "
      "unfinished\n",
      scenario == Scenario::FirstRun ? "first run" : "later run", kind.name,
      static_cast<unsigned long long>(points), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(unfinished));
  std::fflush(stdout);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(unfinished, 0u);
  EXPECT_TRUE(report.empty()) << joined(report);
}

// Every kind of fault, with the write that finds the disk full and the program that says it
// did its work, beside the plain failure of a write and of a start.
std::vector<SweepKind> sweepKinds() {
  std::vector<SweepKind> kinds;
  for (const FaultOp op : kAllFaultOps) {
    kinds.push_back({faultOpName(op), op, false});
    if (op == FaultOp::Write) kinds.push_back({"DiskFull", FaultOp::Write, true});
  }
  kinds.push_back({"ProgramLies", FaultOp::ProgramStart, false, true});
  return kinds;
}

std::vector<SweepPoint> sweepPoints() {
  std::vector<SweepPoint> points;
  for (const Scenario scenario : {Scenario::FirstRun, Scenario::LaterRun}) {
    for (const SweepKind& kind : sweepKinds()) points.push_back({scenario, kind});
  }
  return points;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep, ::testing::ValuesIn(sweepPoints()),
                         [](const ::testing::TestParamInfo<SweepPoint>& info) {
                           return std::string(info.param.scenario == Scenario::FirstRun
                                                  ? "FirstRun"
                                                  : "LaterRun") +
                                  info.param.kind.name;
                         });

}  // namespace
}  // namespace zem::reliability
