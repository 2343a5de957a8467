// A host that runs short of descriptors, for real: the program runs with only so many (its
// standard three and from one to a dozen more), so that opens, searches, the emptying of "$"
// and the starts of programs fail with EMFILE wherever the job stands then. What it could not
// do is said with that reason, never as an input/output error or any other, nothing is
// lost, and the next run with descriptors enough finishes the job.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

test::ProcessOutcome runProgram(const test::NodeTree& tree, int descriptorLimit) {
  test::ProcessSpec spec;
  spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
  spec.args = {"/MAXLOG:1"};  // the log is cut at the end of every run
  spec.environment = tree.environment(ZEM_BIN_DIR);
  spec.workingDirectory = tree.root().string();
  spec.descriptorLimit = descriptorLimit;
  return test::runProcess(spec);
}

// The program's own lines: all of standard output, and its lines on standard error (the
// packers it runs say theirs there too).
std::vector<std::string> ownLines(const test::ProcessOutcome& outcome) {
  std::vector<std::string> lines;
  const auto split = [&lines](const std::string& text, bool onlyOwn) {
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (!onlyOwn || line.rfind("zemtrack: ", 0) == 0) lines.push_back(line);
      start = end + 1;
    }
  };
  split(outcome.out, false);
  split(outcome.err, true);
  return lines;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(FewDescriptors, WhatCannotBeDoneIsSaidAsTooManyOpenFilesAndTheNextRunFinishes) {
  TempDir outside;
  const NodePlan plan = standardNode();
  const fs::path templateRoot = fs::path(outside.path()) / "template";
  {
    const test::NodeTree tree(templateRoot);
    std::string error;
    ASSERT_TRUE(writeNode(plan, tree.mailout(), fs::path(outside.path()) / "work", error)) << error;
    // Over the limit from the start, so that every run also cuts the log.
    writeFile(tree.logFile().string(), std::string(3000, 'x') + "\r\n");
  }

  int runsThatSaidIt = 0;
  constexpr int kFewest = 4;  // the standard three and one
  constexpr int kMost = 16;
  for (int limit = kFewest; limit <= kMost; ++limit) {
    SCOPED_TRACE(std::to_string(limit) + " descriptors");
    const fs::path root = fs::path(outside.path()) / ("node" + std::to_string(limit));
    test::copyTree(templateRoot, root);
    const test::NodeTree tree(root);

    const test::ProcessOutcome few = runProgram(tree, limit);
    ASSERT_TRUE(few.started);
    EXPECT_TRUE(few.exited) << few.err;
    std::vector<std::string> said;
    for (const std::string& line : ownLines(few)) {
      EXPECT_EQ(line.find("input/output error"), std::string::npos) << line;
      EXPECT_EQ(line.find("system error"), std::string::npos) << line;
      if (endsWith(line, ": too many open files") ||
          line.find(": too many open files (") != std::string::npos) {
        said.push_back(line.substr(line.find_first_not_of(' ')));
      }
    }
    if (!said.empty()) ++runsThatSaidIt;
    const TreeContents afterFew =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read-few" + std::to_string(limit)));
    EXPECT_EQ(joined(checkMessages(plan, afterFew)), "");
    std::printf("[few descriptors] %d: status %d; said: %s\n", limit, few.exitStatus,
                said.empty() ? "nothing" : joined(said).c_str());

    const test::ProcessOutcome enough = runProgram(tree, 0);
    EXPECT_TRUE(enough.exited && enough.exitStatus == 0) << enough.out << enough.err;
    const TreeContents afterEnough =
        readTree(tree.mailout(), fs::path(outside.path()) / ("read" + std::to_string(limit)));
    EXPECT_EQ(joined(checkMessages(plan, afterEnough)), "");
    EXPECT_EQ(joined(checkTraced(afterEnough, "250/7")), "");
    EXPECT_EQ(joined(checkLeftovers(tree.mailout(), tree.logDirectory(), plan)), "");
    EXPECT_EQ(joined(checkDatabase(tree.databaseFile())), "");
  }
  std::fflush(stdout);
  // The sweep means something only if the descriptors ran out at several places of the job.
  EXPECT_GE(runsThatSaidIt, 3);
}

// A node whose bags were all done: a run short of descriptors may do nothing, but it must
// forget nothing either. Its records stay (a database that cannot be read is kept as it
// is, a MAILOUT that cannot be listed keeps every record), so the next run finds every bag
// unchanged instead of rewriting and stamping it again.
TEST(FewDescriptors, ARunThatCannotDoItsJobForgetsNothing) {
  TempDir outside;
  const NodePlan plan = standardNode();
  const fs::path templateRoot = fs::path(outside.path()) / "template";
  {
    const test::NodeTree tree(templateRoot);
    std::string error;
    ASSERT_TRUE(writeNode(plan, tree.mailout(), fs::path(outside.path()) / "work", error)) << error;
    const test::ProcessOutcome first = runProgram(tree, 0);
    ASSERT_TRUE(first.exited && first.exitStatus == 0) << first.out << first.err;
  }
  std::string unchanged;
  for (const GBagPlan& gbag : plan.gbags) unchanged += gbag.name + " - No change since last run\n";
  for (int limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE(std::to_string(limit) + " descriptors");
    const fs::path root = fs::path(outside.path()) / ("node" + std::to_string(limit));
    test::copyTree(templateRoot, root);
    const test::NodeTree tree(root);
    const test::ProcessOutcome few = runProgram(tree, limit);
    EXPECT_TRUE(few.exited) << few.err;
    // Said, whatever it could not do, unless the program was stopped before it could say
    // anything: by the loader, with none left even to start it (a descriptor that the test
    // runner passes on may take the last one), or by UndefinedBehaviorSanitizer, which needs
    // descriptors of its own to look at an object's type.
    const bool loaderFailed =
        few.err.find("error while loading shared libraries") == 0 ||
        few.err.find(": error while loading shared libraries") != std::string::npos;
    const bool sanitizerShort =
        few.err.find("which does not point to an object of type") != std::string::npos;
    EXPECT_TRUE(few.exitStatus == 0 || loaderFailed || sanitizerShort ||
                few.out.find("too many open files") != std::string::npos ||
                few.err.find("too many open files") != std::string::npos)
        << few.out << few.err;

    const test::ProcessOutcome enough = runProgram(tree, 0);
    EXPECT_TRUE(enough.exited && enough.exitStatus == 0) << enough.out << enough.err;
    EXPECT_EQ(enough.out.substr(0, unchanged.size()), unchanged) << few.out << few.err;
    EXPECT_EQ(joined(checkDatabase(tree.databaseFile())), "");
  }
}

}  // namespace
}  // namespace zem::reliability
