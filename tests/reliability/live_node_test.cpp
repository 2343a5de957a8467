// The real program on a live node: runs started side by side, interrupts, a console that goes
// away, another program writing into \MAILOUT meanwhile, a log directory that cannot be
// written. Each test drives build/bin/zemtrack and the project's stand-ins on a node made in a
// temporary directory and checks afterwards that every message is there exactly once, in its
// own bag, and that what the run promises of its records holds.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A node written once per test program and copied for each test.
class LiveNodeTest : public ::testing::Test {
 protected:
  static constexpr int kOverlapGBags = 20;

  static void SetUpTestSuite() {
    templates_ = new TempDir();
    const test::NodeTree tree(fs::path(templates_->path()) / "wide");
    std::string error;
    templateReady_ = writeNode(wideNode(kOverlapGBags), tree.mailout(),
                               fs::path(templates_->path()) / "work", error);
    if (!templateReady_) templateError_ = error;
  }
  static void TearDownTestSuite() {
    delete templates_;
    templates_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(templateReady_) << templateError_;
    freshNode();
  }

  // The template node again, in place of whatever the tree holds.
  void freshNode() {
    fs::remove_all(root());
    copyTree(fs::path(templates_->path()) / "wide", root());
    tree_ = std::make_unique<test::NodeTree>(root());
  }

  fs::path root() const { return fs::path(dir_.path()) / "node"; }
  // Made once per node: making a NodeTree writes the node's host files.
  const test::NodeTree& tree() const { return *tree_; }

  test::ProcessSpec programSpec() const {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = {"/MAXLOG:64"};
    spec.environment = tree().environment(ZEM_BIN_DIR);
    spec.workingDirectory = root().string();
    return spec;
  }

  // What is wrong with the tree now, one line per problem.
  std::vector<std::string> problems(const NodePlan& plan, const std::string& step) {
    const TreeContents contents = readTree(tree().mailout(), fs::path(dir_.path()) / step);
    std::vector<std::string> found = checkMessages(plan, contents);
    for (const std::string& line : checkTraced(contents, "250/7")) found.push_back(line);
    for (const std::string& line : checkLeftovers(tree().mailout(), tree().logDirectory(), plan)) {
      found.push_back(line);
    }
    for (const std::string& line : checkDatabase(tree().databaseFile())) found.push_back(line);
    return found;
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  static TempDir* templates_;
  static bool templateReady_;
  static std::string templateError_;
  TempDir dir_;
  std::unique_ptr<test::NodeTree> tree_;
};

TempDir* LiveNodeTest::templates_ = nullptr;
bool LiveNodeTest::templateReady_ = false;
std::string LiveNodeTest::templateError_;

// Runs started together never work side by side: one does the job, each other waits for the
// run before it (saying so once) and then finds every bag done.
TEST_F(LiveNodeTest, RunsStartedTogetherTakeTheNodeInTurn) {
  const NodePlan plan = wideNode(kOverlapGBags);
  const std::string waiting =
      "Waiting for another run on \"" + tree().mailout().string() + "\" to end\n";
  const std::string unchanged = " - No change since last run\n";
  for (const int together : {2, 3}) {
    SCOPED_TRACE(std::to_string(together) + " runs");
    freshNode();

    std::vector<std::unique_ptr<test::BackgroundProcess>> runs;
    for (int i = 0; i < together; ++i) {
      runs.push_back(std::make_unique<test::BackgroundProcess>());
      const std::string name = std::to_string(together) + "-" + std::to_string(i);
      ASSERT_TRUE(runs.back()->start(programSpec(), file(name + ".out"), file(name + ".err")));
    }
    int didTheWork = 0;
    int waited = 0;
    for (int i = 0; i < together; ++i) {
      const test::BackgroundOutcome end = runs[static_cast<size_t>(i)]->wait(300);
      EXPECT_TRUE(end.exited && end.exitStatus == 0) << "run " << i;
      const std::string name = std::to_string(together) + "-" + std::to_string(i);
      const std::string out = readFile(file(name + ".out"));
      const std::string err = readFile(file(name + ".err"));
      EXPECT_LE(countOf(err, waiting), 1u) << err;
      waited += countOf(err, waiting) > 0 ? 1 : 0;
      const size_t skipped = countOf(out, unchanged);
      if (skipped == 0) {
        ++didTheWork;
      } else {
        EXPECT_EQ(skipped, static_cast<size_t>(kOverlapGBags)) << out;
      }
    }
    EXPECT_EQ(didTheWork, 1);
    EXPECT_EQ(waited, together - 1);
    EXPECT_EQ(joined(problems(plan, "read" + std::to_string(together))), "");
  }
}

}  // namespace
}  // namespace zem::reliability
