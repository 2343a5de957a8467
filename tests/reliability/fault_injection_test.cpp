// A whole node run once per failure point: the n-th operation of one kind fails (an open, a
// create, a read, a write, a close, a rename, a delete, making, removing or changing a
// directory, a directory search, starting a program, or a write that finds the disk full
// and stays full), for every n that a clean run reaches. After the faulty run and after the
// clean run that follows it, every message must be in the tree exactly once, in bags that
// the next node can read; the clean run must finish the job and leave nothing behind.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faulty_platform.h"
#include "platform/posix_platform.h"
#include "reliability/node_kit.h"
#include "run/run.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem::reliability {
namespace {

struct SweepKind {
  const char* name;
  FaultOp op;
  bool diskFull;  // the n-th write stops halfway, and every later write fails too
};

std::ostream& operator<<(std::ostream& out, const SweepKind& kind) {
  return out << kind.name;
}

// The log is kept within a kilobyte, so that every run also cuts it through ZEMTRACK.NEW.
const std::vector<std::string> kArguments = {"/MAXLOG:1"};

class FaultSweep : public ::testing::TestWithParam<SweepKind> {
 protected:
  static void SetUpTestSuite() {
    templateDir_ = new TempDir();
    const test::NodeTree tree(fs::path(templateDir_->path()) / "node");
    std::string error;
    templateReady_ =
        writeNode(standardNode(), tree.mailout(), fs::path(templateDir_->path()) / "work", error);
    if (!templateReady_) templateError_ = error;
  }
  static void TearDownTestSuite() {
    delete templateDir_;
    templateDir_ = nullptr;
  }

  static fs::path templateRoot() { return fs::path(templateDir_->path()) / "node"; }

  // One in-process run on the tree at `root`; `arm` sets the faults of the run.
  template <typename Arm>
  static int runNode(const fs::path& root, Arm arm, uint64_t* counted = nullptr) {
    PosixPlatform posix(root.string());
    TestPlatform platform(posix);
    platform.setEnvironment("GTPATH", "\\GT");
    platform.setEnvironment("PATH", ZEM_BIN_DIR);
    arm(platform);
    int status = -1;
    {
      ScopedCurrentDirectory inRoot(root.string());
      status = runZemtrack(platform, kArguments);
    }
    if (counted != nullptr) *counted = platform.count(GetParam().op);
    return status;
  }

  static TempDir* templateDir_;
  static bool templateReady_;
  static std::string templateError_;
};

TempDir* FaultSweep::templateDir_ = nullptr;
bool FaultSweep::templateReady_ = false;
std::string FaultSweep::templateError_;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}

TEST_P(FaultSweep, EveryFailurePointKeepsEveryMessageAndTheNextRunFinishes) {
  ASSERT_TRUE(templateReady_) << templateError_;
  const SweepKind kind = GetParam();
  const NodePlan plan = standardNode();

  uint64_t points = 0;
  {
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    copyTree(templateRoot(), root);
    runNode(
        root, [](TestPlatform&) {}, &points);
    const TreeContents tree = readTree(root / "MAILOUT", fs::path(dir.path()) / "read");
    // The sweep means nothing unless a clean run does the whole job.
    ASSERT_EQ(joined(checkMessages(plan, tree)), "");
    ASSERT_EQ(joined(checkTraced(tree, "250/7")), "");
  }
  ASSERT_GT(points, 0u) << "a clean run makes no operation of this kind";

  uint64_t lost = 0;
  uint64_t unfinished = 0;
  std::vector<std::string> report;
  for (uint64_t n = 1; n <= points; ++n) {
    TempDir dir;
    const fs::path root = fs::path(dir.path()) / "node";
    copyTree(templateRoot(), root);
    const test::NodeTree tree(root);
    const std::string point = std::string(kind.name) + " #" + std::to_string(n);

    runNode(root, [&](TestPlatform& platform) {
      if (kind.diskFull) {
        platform.failWritesAsDiskFull(n, true);
      } else {
        platform.failAt(kind.op, n);
      }
    });
    std::vector<std::string> afterFault =
        checkMessages(plan, readTree(tree.mailout(), fs::path(dir.path()) / "read1"));

    const int status = runNode(root, [](TestPlatform&) {});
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
    for (const std::string& line : afterFault) report.push_back(point + ", faulty run: " + line);
    for (const std::string& line : afterClean) report.push_back(point + ", clean run: " + line);
    for (const std::string& line : other) report.push_back(point + ", clean run: " + line);
  }

  std::printf(
      "[ sweep    ] %s: %llu failure points tried, %llu lost mail, %llu left the job "
      "unfinished\n",
      kind.name, static_cast<unsigned long long>(points), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(unfinished));
  std::fflush(stdout);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(unfinished, 0u);
  EXPECT_TRUE(report.empty()) << joined(report);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultSweep,
    ::testing::Values(
        SweepKind{"Open", FaultOp::Open, false}, SweepKind{"Create", FaultOp::Create, false},
        SweepKind{"Read", FaultOp::Read, false}, SweepKind{"Write", FaultOp::Write, false},
        SweepKind{"DiskFull", FaultOp::Write, true}, SweepKind{"Close", FaultOp::Close, false},
        SweepKind{"Rename", FaultOp::Rename, false}, SweepKind{"Remove", FaultOp::Remove, false},
        SweepKind{"MakeDirectory", FaultOp::MakeDirectory, false},
        SweepKind{"RemoveDirectory", FaultOp::RemoveDirectory, false},
        SweepKind{"ChangeDirectory", FaultOp::ChangeDirectory, false},
        SweepKind{"FindFiles", FaultOp::FindFiles, false},
        SweepKind{"SaveDirectory", FaultOp::SaveDirectory, false},
        SweepKind{"ProgramStart", FaultOp::ProgramStart, false}),
    [](const ::testing::TestParamInfo<SweepKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zem::reliability
