// A disk that is really full: the node lies on a small file system of its own, filled so
// that only so much room is left, from none to enough for part of the rewrite. The program
// must lose nothing, say what it could not do, and, once there is room again, finish the
// job in its next run. Skipped where the test may not mount a file system.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "support/node_tree.h"
#include "support/small_filesystem.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

constexpr size_t kDiskBytes = 8u << 20;

// Bags big enough that their rewrite needs a few megabytes beside them.
NodePlan bigNode() {
  NodePlan plan;
  plan.gbags.push_back(
      {"G0000012.034",
       PackerKind::Zip,
       {plannedQBag("Q1.001", 0x11, 1, 4000), plannedQBag("Q2.001", 0x22, 9000, 3)},
       {}});
  plan.gbags.push_back(
      {"G0000015.034", PackerKind::Arc, {plannedQBag("Q3.001", 0x33, 20000, 1500)}, {}});
  // Many small Q bags: here the packing needs more room than any one rewrite.
  GBagPlan many{"G0000020.077", PackerKind::Zip, {}, {}};
  for (int i = 0; i < 10; ++i) {
    const std::string name = "Q" + std::to_string(i) + "0.020";
    many.qbags.push_back(plannedQBag(name, static_cast<uint8_t>(0x40 + i),
                                     static_cast<uint16_t>(30000 + 1000 * i), 700));
  }
  plan.gbags.push_back(many);
  return plan;
}

test::ProcessOutcome runProgram(const test::NodeTree& tree) {
  test::ProcessSpec spec;
  spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
  spec.args = {"/MAXLOG:4"};
  spec.environment = tree.environment(ZEM_BIN_DIR);
  spec.workingDirectory = tree.root().string();
  return test::runProcess(spec);
}

// The lines of the program's standard output that tell of a failure.
std::vector<std::string> failuresShown(const std::string& out) {
  std::vector<std::string> shown;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    if (line.find("Error") != std::string::npos || line.find("Can't") != std::string::npos ||
        line.find("Bad bag") != std::string::npos) {
      shown.push_back(line.substr(line.find_first_not_of(' ')));
    }
    start = end + 1;
  }
  return shown;
}

// Each test works in `outside`; skipped where no file system may be mounted.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::SmallFileSystem probe(outside.file("probe"), kDiskBytes);
    if (!probe.mounted()) GTEST_SKIP() << probe.whyNot();
  }
  // A node of the plan written by writeNode, to be copied onto each disk.
  fs::path writeTemplate(const NodePlan& plan) {
    const fs::path root = fs::path(outside.path()) / "template";
    const test::NodeTree tree(root);
    std::string error;
    EXPECT_TRUE(writeNode(plan, tree.mailout(), fs::path(outside.path()) / "work", error)) << error;
    return root;
  }

  TempDir outside;
};

TEST_F(FullDisk, NothingIsLostWhereverTheRoomRunsOutAndTheNextRunFinishes) {
  const NodePlan plan = bigNode();
  const fs::path templateRoot = writeTemplate(plan);

  // From none at all, through the room that each step of the job needs, to plenty.
  std::vector<uint64_t> roomLeft = {0, 16 << 10, 256 << 10, 450 << 10};
  for (uint64_t kb = 600; kb <= 1500; kb += 50) roomLeft.push_back(kb << 10);
  roomLeft.push_back(3 << 20);
  int fullRuns = 0;
  for (const uint64_t leave : roomLeft) {
    SCOPED_TRACE(std::to_string(leave >> 10) + " KB left");
    const std::string label = std::to_string(leave >> 10) + " KB";
    const test::SmallFileSystem disk(outside.file("disk" + label), kDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.whyNot();
    const fs::path root = fs::path(disk.path()) / "node";
    test::copyTree(templateRoot, root);
    const test::NodeTree tree(root);
    const fs::path filler = fs::path(disk.path()) / "FILLER";
    disk.fillLeaving("FILLER", leave);

    const test::ProcessOutcome full = runProgram(tree);
    EXPECT_TRUE(full.exited && full.exitStatus == 0) << full.out << full.err;
    const TreeContents afterFull =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read-full" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterFull)), "");
    const std::vector<std::string> untraced = checkTraced(afterFull, "250/7");
    const std::vector<std::string> shown = failuresShown(full.out);
    // Whatever was left undone was said, on the console and as far as there was room in
    // the log.
    if (!untraced.empty()) {
      ++fullRuns;
      EXPECT_FALSE(shown.empty()) << full.out;
    }
    // Every bag was met: a run without a database to show for it must say so.
    if (!fs::exists(tree.databaseFile())) {
      EXPECT_NE(full.out.find("Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": "),
                std::string::npos)
          << full.out;
    }
    std::printf("[ full disk] %s left: %zu new route lines missing; shown: %s\n", label.c_str(),
                untraced.size(), shown.empty() ? "nothing" : joined(shown).c_str());

    fs::remove(filler);
    const test::ProcessOutcome clean = runProgram(tree);
    EXPECT_TRUE(clean.exited && clean.exitStatus == 0) << clean.out << clean.err;
    const TreeContents afterClean =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read-clean" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterClean)), "");
    EXPECT_EQ(joined(checkTraced(afterClean, "250/7")), "");
    EXPECT_EQ(joined(checkLeftovers(tree.mailout(), tree.logDirectory(), plan)), "");
    EXPECT_EQ(joined(checkDatabase(tree.databaseFile())), "");
  }
  std::fflush(stdout);
  // The sweep means something only if the room ran out in the middle of the job.
  EXPECT_GE(fullRuns, 3);
  EXPECT_LT(fullRuns, static_cast<int>(roomLeft.size()));
}

// The sample node on a disk just big enough for it: the room runs out as its ARC bag is
// unpacked, where arc leaves members empty and still ends well. None of them goes back into
// the bag, and no message is lost; on a disk with room, the next run finishes the job.
TEST_F(FullDisk, TheSampleNodeOnATinyDiskLosesNoMessage) {
  const NodePlan plan = sampleNodePlan();
  int written = 0;
  int unfinished = 0;
  for (size_t kb = 40; kb <= 100; kb += 4) {
    const std::string label = std::to_string(kb) + " KB";
    SCOPED_TRACE("a disk of " + label);
    const test::SmallFileSystem disk(outside.file("disk" + label), kb << 10);
    ASSERT_TRUE(disk.mounted()) << disk.whyNot();
    const fs::path root = fs::path(disk.path()) / "node";
    test::ProcessSpec generator;
    generator.program = std::string(ZEM_BIN_DIR) + "/zemtrack-sample-node";
    generator.args = {root.string()};
    generator.environment = {{"PATH", std::string(ZEM_BIN_DIR) + ":/usr/bin:/bin"}};
    if (test::runProcess(generator).exitStatus != 0) continue;  // the node itself does not fit
    ++written;
    const test::NodeTree tree(root);

    const test::ProcessOutcome full = runProgram(tree);
    EXPECT_TRUE(full.exited && full.exitStatus == 0) << full.out << full.err;
    const TreeContents afterFull =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read-full" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterFull)), "") << full.out;
    if (full.out.find("Error") != std::string::npos) ++unfinished;

    const fs::path roomy = fs::path(outside.path()) / ("roomy" + std::to_string(kb));
    test::copyTree(root, roomy);
    const test::ProcessOutcome clean = runProgram(test::NodeTree(roomy));
    EXPECT_TRUE(clean.exited && clean.exitStatus == 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out.find("Error"), std::string::npos) << clean.out;
    const TreeContents afterClean =
        readTree(roomy / "MAILOUT", fs::path(outside.path()) / ("read-clean" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterClean)), "");
  }
  EXPECT_GE(written, 3);
  EXPECT_GE(unfinished, 2);
}

// The smallest disks: the room runs out while a G bag is unpacked, where an archiver may
// leave members cut short or empty and still end well (arc does). What came out is held
// against the bag, so no G bag is packed back with such a member: every message is there
// after the run, and all are traced once there is room again.
TEST_F(FullDisk, AnUnpackingThatRunsOutOfRoomLosesNoMessage) {
  const NodePlan plan = standardNode();
  const fs::path templateRoot = writeTemplate(plan);
  int unfinished = 0;
  for (uint64_t kb = 0; kb <= 96; kb += 4) {
    const std::string label = std::to_string(kb) + " KB";
    SCOPED_TRACE(label + " left");
    const test::SmallFileSystem disk(outside.file("disk" + label), kDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.whyNot();
    const fs::path root = fs::path(disk.path()) / "node";
    test::copyTree(templateRoot, root);
    const test::NodeTree tree(root);
    disk.fillLeaving("FILLER", kb << 10);

    const test::ProcessOutcome full = runProgram(tree);
    EXPECT_TRUE(full.exited && full.exitStatus == 0) << full.out << full.err;
    const TreeContents afterFull =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read-full" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterFull)), "") << full.out;
    if (!checkTraced(afterFull, "250/7").empty()) ++unfinished;

    // The node moved to a disk with room: the next run finishes the job.
    const fs::path roomy = fs::path(outside.path()) / ("roomy" + std::to_string(kb));
    test::copyTree(root, roomy);
    const test::NodeTree moved(roomy);
    const test::ProcessOutcome clean = runProgram(moved);
    EXPECT_TRUE(clean.exited && clean.exitStatus == 0) << clean.out << clean.err;
    const TreeContents afterClean =
        readTree(moved.mailout(), fs::path(outside.path()) / ("read-clean" + label));
    EXPECT_EQ(joined(checkMessages(plan, afterClean)), "");
    EXPECT_EQ(joined(checkTraced(afterClean, "250/7")), "") << clean.out;
    EXPECT_EQ(joined(checkLeftovers(moved.mailout(), moved.logDirectory(), plan)), "");
  }
  // Meaningful only if the room ran out for some of them.
  EXPECT_GE(unfinished, 3);
}

}  // namespace
}  // namespace zem::reliability
