// The weekday and hour that a run stamps into the route lines come from the platform's clock:
// a node with one G bag holding one Q bag, run in-process with the local time pinned, on each
// day of one week at the first and the last hour of the day.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "reliability/node_kit.h"
#include "run/run.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using reliability::GBagPlan;
using reliability::NodePlan;
using reliability::QBagPlan;

// One message without an old route, in a bag whose header names this node (250/7), so that
// its new route is this node's stamp and the G bag's address (034/012 gives 34/12) alone.
NodePlan oneMessageNode() {
  QBagPlan qbag;
  qbag.name = "Q1.001";
  qbag.key = {0x21, 0x43};
  qbag.header = "250/007: VUVE 034/012";
  qbag.firstNumber = 1;
  bagkit::BagMessage message;
  message.firstLine = "ECHO: LOCAL";
  message.bodyStartText = "From: Sysop";
  message.textLines = {"A message to stamp."};
  message.endText = "end";
  qbag.messages.push_back(bagkit::buildMessage(message));
  NodePlan plan;
  plan.gbags.push_back(GBagPlan{"G0000012.034", PackerKind::Zip, {qbag}, {}});
  return plan;
}

TEST(RouteStamp, WeekdayAndHourComeFromTheLocalTimeOfTheRun) {
  struct Case {
    int day;      // of December 1997; the 21st was a Sunday
    int weekday;  // 0 = Sunday
    int hour;
    const char* hops;  // the new route of the message
  };
  const Case cases[] = {
      {21, 0, 0, "250/7su0 34/12"}, {21, 0, 23, "250/7su23 34/12"},
      {22, 1, 0, "250/7m0 34/12"},  {22, 1, 23, "250/7m23 34/12"},
      {23, 2, 0, "250/7tu0 34/12"}, {23, 2, 23, "250/7tu23 34/12"},
      {24, 3, 0, "250/7w0 34/12"},  {24, 3, 23, "250/7w23 34/12"},
      {25, 4, 0, "250/7th0 34/12"}, {25, 4, 23, "250/7th23 34/12"},
      {26, 5, 0, "250/7f0 34/12"},  {26, 5, 23, "250/7f23 34/12"},
      {27, 6, 0, "250/7sa0 34/12"}, {27, 6, 23, "250/7sa23 34/12"},
  };

  TempDir dir;
  const fs::path templateRoot = fs::path(dir.path()) / "template";
  const test::NodeTree templateTree(templateRoot);
  std::string error;
  ASSERT_TRUE(reliability::writeNode(oneMessageNode(), templateTree.mailout(),
                                     fs::path(dir.path()) / "work", error))
      << error;

  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hops);
    const fs::path root = fs::path(dir.path()) / ("run" + std::to_string(++serial));
    test::copyTree(templateRoot, root);

    PosixPlatform posix(root.string());
    TestPlatform platform(posix);
    platform.setEnvironment("GTPATH", "\\GT");
    platform.setEnvironment("PATH", ZEM_BIN_DIR);
    platform.setLocalTime({1997, 12, c.day, c.hour, 30, 0, c.weekday});
    platform.setNoCountryInfo();
    {
      ScopedCurrentDirectory inRoot(root.string());
      ASSERT_EQ(runZemtrack(platform, platform.programs(), {"/NOLOG"}), 0) << platform.stdoutText();
    }

    // Shown on the console as the message's new route ...
    EXPECT_NE(platform.stdoutText().find(" - Started QRoute\n      QRoute: " + std::string(c.hops) +
                                         "\n"),
              std::string::npos)
        << platform.stdoutText();
    // ... and written into the bag, as the message's only route line.
    const reliability::TreeContents tree = reliability::readTree(
        root / "MAILOUT", fs::path(dir.path()) / ("read" + std::to_string(serial)));
    const reliability::FoundQBag* bag = reliability::findQBag(tree, "G0000012.034/Q1.001");
    ASSERT_NE(bag, nullptr);
    ASSERT_TRUE(bag->readable);
    EXPECT_NE(bag->unsqueezed.find("\r QRoute: " + std::string(c.hops) + "\r"), std::string::npos);
    EXPECT_EQ(bag->unsqueezed.find(" QRoute:"), bag->unsqueezed.rfind(" QRoute:"));
  }
}

}  // namespace
}  // namespace zem
