/*
 * Builds two template trees under one temporary directory and runs zemtrack on a tree within the
 * calling process. The constructor writes the first tree, copies it, completes a run on the copy
 * with no faults armed, then packs one more Q bag into that copy. plan() serves both the packing
 * and the later checks, so the two agree on what a tree holds.
 */
#include "reliability/sweep_node.h"

#include <string>
#include <vector>

#include "posix/posix_platform.h"
#include "run/run.h"
#include "support/node_tree.h"

namespace zem::reliability {

SweepNode::SweepNode(size_t laterGBag) : laterGBag_(laterGBag) {
  const test::NodeTree first(templateRoot(Scenario::FirstRun));
  const fs::path work = fs::path(dir_.path()) / "work";
  ready_ = writeNode(plan(Scenario::FirstRun), first.mailout(), work, error_);
  if (!ready_) return;
  // Copied before the run below, so the first template keeps its bags as writeNode left them.
  test::copyTree(templateRoot(Scenario::FirstRun), templateRoot(Scenario::LaterRun));
  const test::NodeTree later(templateRoot(Scenario::LaterRun));
  // The later run's node is the first run's done, every bag recorded, and one bag added to.
  if (runNodeInProcess(later.root(), [](TestPlatform&) {}) != 0 ||
      !fs::exists(later.databaseFile())) {
    error_ = "the first run of the later run's node did not finish";
    ready_ = false;
    return;
  }
  const NodePlan laterPlan = plan(Scenario::LaterRun);
  const GBagPlan& gbag = laterPlan.gbags[laterGBag_];
  const QBagPlan& added = gbag.qbags.back();
  ready_ = packRawGBag(gbag.kind, {{added.name, squeezedBag(added.unsqueezed(), added.name)}},
                       later.mailout() / gbag.name, work, error_);
}

NodePlan SweepNode::plan(Scenario scenario) const {
  NodePlan plan = standardNode();
  if (scenario == Scenario::LaterRun) {
    // laterGBag_ indexes the plan without a range check: with the standard node's four G bags it
    // must be 0 to 3.
    plan.gbags[laterGBag_].qbags.push_back(plannedQBag("QF.001", 0xF5, 1500, 6));
  }
  return plan;
}

fs::path SweepNode::templateRoot(Scenario scenario) const {
  return fs::path(dir_.path()) / (scenario == Scenario::FirstRun ? "first" : "later");
}

int runNodeInProcess(const fs::path& root, const std::function<void(TestPlatform&)>& arm,
                     const std::function<void(const TestPlatform&)>& after) {
  PosixPlatform posix(root.string());
  TestPlatform platform(posix);
  platform.setEnvironment("GTPATH", "\\GT");
  platform.setEnvironment("PATH", ZEM_BIN_DIR);
  arm(platform);
  int status = -1;
  {
    ScopedCurrentDirectory inRoot(root.string());
    status = runZemtrack(platform, platform.programs(), {"/MAXLOG:1"});
  }
  // An empty `after` tests false and is skipped; otherwise it is called while `platform` still
  // exists.
  if (after) after(platform);
  return status;
}

}  // namespace zem::reliability
