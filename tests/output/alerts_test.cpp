#include "output/alerts.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

constexpr const char* kLogPath = "\\LOGS\\ZEMTRACK.LOG";

class AlertsTest : public ::testing::Test {
 protected:
  AlertsTest() : posix_(dir_.path()), platform_(posix_) {
    writeFile(dir_.file("LOGS/.keep"), "");
    platform_.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
    platform_.setNoCountryInfo();
  }

  std::string log() const { return readFile(dir_.file("LOGS/ZEMTRACK.LOG")); }

  // The same alerts, said in bags nested as a walk holds them: the G bag of MAILOUT, a G bag
  // in it and a Q bag in that, then none.
  void sayEverywhere(Alerts& alerts) {
    alerts.error("", "Error searching \"\\MAILOUT\": too many open files");
    {
      const BagInHand outer(alerts, "G0000012.034");
      alerts.warning("   ", "Not unpacking \"G0000012.034\": more than 20000 bags inside");
      {
        const BagInHand inner(alerts, "G0000001.001");
        const BagInHand qbag(alerts, "Q1.001");
        alerts.error("\n", "Error executing NMSQ.EXE");
        alerts.warning(" - ", "Bad bag!");
      }
      alerts.error("   ", "Error packing \"G0000012.034\": PKZIP.EXE ended with status 2");
    }
    alerts.error("", "Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": disk full");
  }

  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

const char* const kProgress =
    "Error searching \"\\MAILOUT\": too many open files\n"
    "   Not unpacking \"G0000012.034\": more than 20000 bags inside\n"
    "\nError executing NMSQ.EXE\n"
    " - Bad bag!\n"
    "   Error packing \"G0000012.034\": PKZIP.EXE ended with status 2\n"
    "Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": disk full\n";

// Each alert is one progress text, the same for the console and the log in any run; only a
// quiet run drops the console, and says each alert also on standard error, one line each,
// of the bag in hand.
TEST_F(AlertsTest, AQuietRunSaysEachAlertOfItsBagOnStandardErrorAndLogsAsAnyRun) {
  std::string logs[2];
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::filesystem::remove(dir_.file("LOGS/ZEMTRACK.LOG"));
    platform_.clearOutput();
    Output output(platform_);
    output.loadCountrySettings();
    ASSERT_TRUE(output.openActivityLog(kLogPath));
    Alerts alerts(platform_, output);
    if (quiet) alerts.beQuiet();
    EXPECT_EQ(alerts.quiet(), quiet);
    sayEverywhere(alerts);
    output.closeActivityLog();
    logs[quiet] = log();
    EXPECT_EQ(alerts.errorsSaid(), 4u);
    if (!quiet) {
      EXPECT_EQ(platform_.stdoutText(), kProgress);
      EXPECT_EQ(platform_.stderrText(), "");
      continue;
    }
    EXPECT_EQ(platform_.stdoutText(), "");
    EXPECT_EQ(platform_.stderrText(),
              "zemtrack: Error searching \"\\MAILOUT\": too many open files\n"
              "zemtrack: G0000012.034: Not unpacking \"G0000012.034\": more than 20000 bags "
              "inside\n"
              "zemtrack: G0000012.034/G0000001.001/Q1.001: Error executing NMSQ.EXE\n"
              "zemtrack: G0000012.034/G0000001.001/Q1.001: Bad bag!\n"
              "zemtrack: G0000012.034: Error packing \"G0000012.034\": PKZIP.EXE ended with "
              "status 2\n"
              "zemtrack: Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": disk full\n");
  }
  std::string dosProgress;
  for (const char c : std::string(kProgress)) {
    if (c == '\n') dosProgress += '\r';
    dosProgress += c;
  }
  EXPECT_EQ(logs[0],
            std::string(19, ' ') + "ZEMTRACK V1.61 run on 21-12-97 at 9:05\r\n\r\n" + dosProgress);
  EXPECT_EQ(logs[1], logs[0]);
}

// An early end is the design's text on standard output, or one line on standard error in a
// quiet run; a line for standard error goes there in any run, named as the program's own in a
// quiet one, and counts as an error only when said to.
TEST_F(AlertsTest, EarlyEndsAndLinesForStandardError) {
  struct Case {
    const char* what;
    bool quiet;
    std::function<void(Alerts&)> say;
    std::string out;
    std::string err;
    unsigned errors;
  };
  const std::vector<Case> cases = {
      {"early end", false, [](Alerts& a) { a.endEarly("GTPATH not set\n"); }, "GTPATH not set\n",
       "", 0},
      {"quiet early end", true, [](Alerts& a) { a.endEarly("GTPATH not set\n"); }, "",
       "zemtrack: GTPATH not set\n", 0},
      {"wait", false,
       [](Alerts& a) { a.onStandardError("Waiting for another run on \"/n\" to end\n", false); },
       "", "Waiting for another run on \"/n\" to end\n", 0},
      {"quiet wait", true,
       [](Alerts& a) { a.onStandardError("Waiting for another run on \"/n\" to end\n", false); },
       "", "zemtrack: Waiting for another run on \"/n\" to end\n", 0},
      {"log not opened", false,
       [](Alerts& a) { a.onStandardError("zemtrack: cannot open the activity log\n", true); }, "",
       "zemtrack: cannot open the activity log\n", 1},
      {"quiet log not opened", true,
       [](Alerts& a) { a.onStandardError("zemtrack: cannot open the activity log\n", true); }, "",
       "zemtrack: cannot open the activity log\n", 1},
      // A name out of a bag may hold anything: the line stays one line.
      {"line ends in a text", true,
       [](Alerts& a) {
         const BagInHand bag(a, "G0000012.034");
         a.error("", "Error unpacking \"G0000012.034\": \"Q1\n.001\" did not come out");
       },
       "",
       "zemtrack: G0000012.034: Error unpacking \"G0000012.034\": \"Q1?.001\" did not come out\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_.clearOutput();
    Output output(platform_);
    Alerts alerts(platform_, output);
    if (c.quiet) alerts.beQuiet();
    c.say(alerts);
    EXPECT_EQ(platform_.stdoutText(), c.out);
    EXPECT_EQ(platform_.stderrText(), c.err);
    EXPECT_EQ(alerts.errorsSaid(), c.errors);
  }
}

}  // namespace
}  // namespace zem
