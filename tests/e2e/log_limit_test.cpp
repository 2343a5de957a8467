// A node that runs under "/MAXLOG:1" run after run: the activity log grows by one dated
// block per run and is cut back at the end of each, so it stays within its kilobyte and
// always begins with a run's header line.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLimit = 1024;
// kProgramTitle right-aligned in 33 columns, as every header line starts.
const std::string kHeaderStart = std::string(19, ' ') + "ZEMTRACK V1.61 run on ";

std::string oneBag() {
  std::string bag = bagkit::encodeBagHeaderLine({0x21, 0x43}, "250/007: VUVE 034/012") + "\r" +
                    bagkit::encodeNumberLine({0x21, 0x43}, 1) + "\r";
  bagkit::BagMessage message;
  message.firstLine = "ECHO: LOCAL";
  message.bodyStartText = "From: Sysop";
  message.textLines = {"A message that keeps the log busy."};
  message.endText = "end";
  return bag + bagkit::buildMessage(message);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(LogLimitEndToEnd, StaysWithinTheLimitAndBeginsAtAHeader) {
  TempDir dir;
  test::NodeTree tree(fs::path(dir.path()) / "node");
  std::map<std::string, std::string> environment = tree.environment();
  environment["PATH"] = binDirectory() + ":/usr/bin:/bin";
  BagTools tools(fs::path(dir.path()) / "scratch", environment);
  tools.packGBag(PackerKind::Zip, tree.mailout() / "G0000012.034",
                 {{"Q1.001", tools.squeeze(oneBag())}});

  size_t largestSeen = 0;
  bool cutOnce = false;
  for (int run = 1; run <= 12; ++run) {
    test::ProcessSpec spec;
    spec.program = binDirectory() + "/zemtrack";
    spec.args = {"/MAXLOG:1"};
    spec.environment = environment;
    spec.workingDirectory = tree.root().string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;

    const std::string log = test::readWholeFile(tree.logFile());
    SCOPED_TRACE("after run " + std::to_string(run) + ":\n" + log);
    ASSERT_LE(log.size(), kLimit);
    ASSERT_FALSE(log.empty()) << "the last run's block is always kept: it is under the limit";
    EXPECT_EQ(log.compare(0, kHeaderStart.size(), kHeaderStart), 0);
    // The newest run is the one at the end, whole: its bag line and its summary.
    EXPECT_NE(log.rfind("G0000012.034"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    if (countOf(log, kHeaderStart) < static_cast<size_t>(run)) cutOnce = true;
    largestSeen = std::max(largestSeen, log.size());
  }
  EXPECT_TRUE(cutOnce) << "twelve runs outgrow one kilobyte, so the log must have been cut";
  EXPECT_GT(largestSeen, kLimit / 2);
  EXPECT_FALSE(fs::exists(tree.logDirectory() / "ZEMTRACK.NEW"));
}

}  // namespace
}  // namespace zem::e2e
