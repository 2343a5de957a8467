// A node that runs under "/MAXLOG:1" run after run: the activity log grows by one dated
// block per run and is cut back at the end of each, so it stays within its kilobyte and
// always begins with a run's header line, never at a line that mail put "ZEMTRACK" into.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// A Q bag's header text holding what a run header holds is shown in the log, in a bag's
// line. The cut that falls before it must pass over it to the next run's real header.
TEST(LogLimitEndToEnd, AHeaderTextLikeARunHeaderIsNoPlaceToCut) {
  TempDir dir;
  test::NodeTree tree(fs::path(dir.path()) / "node");
  std::map<std::string, std::string> environment = tree.environment();
  environment["PATH"] = binDirectory() + ":/usr/bin:/bin";
  BagTools tools(fs::path(dir.path()) / "scratch", environment);
  const std::string forged = kHeaderStart + "01-01-80 at 0:00";
  const bagkit::Key key = {0x21, 0x43};
  std::vector<Member> members;
  for (int n = 1; n <= 20; ++n) {
    members.push_back({"Q" + std::to_string(n + 10) + ".001", tools.squeeze(oneBag())});
  }
  // One forged header is followed by its route on the same line; the other, in a bag
  // without messages, is the last text of its line.
  bagkit::BagMessage message;
  message.firstLine = "ECHO: LOCAL";
  message.bodyStartText = "From: Sysop";
  message.endText = "end";
  members.push_back({"Q91.001", tools.squeeze(bagkit::buildBag(key, forged, 1,
                                                               {bagkit::buildMessage(message)}))});
  members.push_back({"Q92.001", tools.squeeze(bagkit::buildBag(key, forged, 1, {}))});
  tools.packGBag(PackerKind::Zip, tree.mailout() / "G0000012.034", members);

  auto run = [&](const std::vector<std::string>& args) {
    test::ProcessSpec spec;
    spec.program = binDirectory() + "/zemtrack";
    spec.args = args;
    spec.environment = environment;
    spec.workingDirectory = tree.root().string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  };
  run({});
  const std::string first = test::readWholeFile(tree.logFile());
  const size_t forgedAt = first.find("   Q91.001 - " + forged + " - ");
  ASSERT_NE(forgedAt, std::string::npos) << first;
  ASSERT_NE(first.find("   Q92.001 - " + forged + "\r\n"), std::string::npos) << first;

  // The second run finds the bag unchanged; its block alone fits the limit, and the excess
  // ends inside the first run's bag lines, before the forged headers.
  run({"/MAXLOG:1"});
  const std::string kept = test::readWholeFile(tree.logFile());
  SCOPED_TRACE("first run's log:\n" + first + "\nkept:\n" + kept);
  EXPECT_EQ(kept.compare(0, kHeaderStart.size(), kHeaderStart), 0);
  EXPECT_EQ(kept.find("01-01-80"), std::string::npos);
  EXPECT_EQ(countOf(kept, kHeaderStart), 1u);
  EXPECT_NE(kept.find("G0000012.034 - No change since last run\r\n"), std::string::npos);
  // The case the test is made for: the excess ended before the forged headers.
  const size_t secondBlock = kept.size() - kept.rfind(kHeaderStart);
  EXPECT_GT(first.size() + secondBlock, kLimit);
  EXPECT_LT(first.size() + secondBlock - kLimit, forgedAt);
}

}  // namespace
}  // namespace zem::e2e
