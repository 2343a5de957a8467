// The node that the whole-node sweeps (fault_injection_test, interrupt_test) walk a failure
// point through, in its two runs: a node's first run (the standard node, every bag new) and
// a later run (the first run done, then a Q bag added to one G bag, so that every other
// bag's record must come through whatever the sweep does to the run). Both trees are made
// once, as templates in a directory of their own; each run of a sweep works on a copy.
//
//   static SweepNode* node = new SweepNode(2);       // in SetUpTestSuite: G bag 2 gets a Q bag
//   ASSERT_TRUE(node->ready()) << node->error();
//   test::copyTree(node->templateRoot(Scenario::LaterRun), root);
//   uint64_t met = 0;
//   const int status = runNodeInProcess(
//       root, [&](TestPlatform& p) { p.failAt(FaultOp::Write, n); },
//       [&](const TestPlatform& p) { met = p.faultsInjected(); });
//
// Errors: a template that cannot be made leaves ready() false and says why in error().
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "reliability/node_kit.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::reliability {

enum class Scenario { FirstRun, LaterRun };

class SweepNode {
 public:
  // `laterGBag`: the G bag of the standard node that the later run finds a new Q bag in.
  explicit SweepNode(size_t laterGBag);

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  NodePlan plan(Scenario scenario) const;
  fs::path templateRoot(Scenario scenario) const;

 private:
  TempDir dir_;
  size_t laterGBag_;
  bool ready_ = false;
  std::string error_;
};

// One run of zemtrack in this process on the tree at `root`, with the build's programs and the
// log kept within a kilobyte (so that every run also cuts it through ZEMTRACK.NEW): `arm`
// sets the run's faults before it starts, `after` sees the platform once it has ended (its
// counts). The run's exit status.
int runNodeInProcess(const fs::path& root, const std::function<void(TestPlatform&)>& arm,
                     const std::function<void(const TestPlatform&)>& after = nullptr);

}  // namespace zem::reliability
