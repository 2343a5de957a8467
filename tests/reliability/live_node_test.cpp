// The real program on a live node: runs started side by side, interrupts, a console that goes
// away, another program writing into \MAILOUT meanwhile, a log directory that cannot be
// written. Each test drives build/bin/zemtrack and the project's stand-ins on a node made in a
// temporary directory and checks afterwards that every message is there exactly once, in its
// own bag, and that what the run promises of its records holds.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "reliability/node_kit.h"
#include "support/background_process.h"
#include "support/node_tree.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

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
  static constexpr int kInterruptedGBags = 24;

  static void SetUpTestSuite() {
    templates_ = new TempDir();
    std::string error;
    templateReady_ = writeTemplate("wide", wideNode(kOverlapGBags), error) &&
                     writeTemplate("wider", wideNode(kInterruptedGBags), error);
    if (!templateReady_) templateError_ = error;
  }
  static bool writeTemplate(const std::string& name, const NodePlan& plan, std::string& error) {
    const test::NodeTree tree(fs::path(templates_->path()) / name);
    return writeNode(plan, tree.mailout(), fs::path(templates_->path()) / "work", error);
  }
  static void TearDownTestSuite() {
    delete templates_;
    templates_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(templateReady_) << templateError_;
    freshNode();
  }

  // A template node ("wide": kOverlapGBags G bags, "wider": kInterruptedGBags) in place of
  // whatever the tree holds.
  void freshNode(const std::string& name = "wide") {
    fs::remove_all(root());
    test::copyTree(fs::path(templates_->path()) / name, root());
    tree_ = std::make_unique<test::NodeTree>(root());
  }

  // The bytes of every G bag of the plan in \MAILOUT, by name.
  std::map<std::string, std::string> gbagBytes(const NodePlan& plan) const {
    std::map<std::string, std::string> bytes;
    for (const GBagPlan& gbag : plan.gbags) {
      bytes[gbag.name] = test::readWholeFile(tree().mailout() / gbag.name);
    }
    return bytes;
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

// Waits until the file holds `text`; false after `seconds`.
bool waitForText(const std::string& path, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::readWholeFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Earlier runs' blocks of the activity log, about `size` bytes of DOS lines, each opening with
// a run's header line and its empty line; the oldest holds `oldest`.
std::string earlierRunsLog(size_t size, const std::string& oldest) {
  std::string log;
  while (log.size() < size) {
    log += "                   ZEMTRACK V1.61 run on 20-12-97 at 9:05\r\n\r\n";
    log += (log.size() < 100 ? oldest : std::string("G0000012.250")) + "\r\n";
    for (int line = 0; line < 100; ++line) log += std::string(60, 'x') + "\r\n";
  }
  return log;
}

// Ctrl-C, a service stop, a dropped session, each to the whole process group in the middle of
// a run: the run finishes or abandons the bag in hand and the programs it runs are reached
// too, yet the run ends with 128 + the signal after its summary, leaving no "$" or packer
// work, a log cut back to /MAXLOG that ends with this run's summary, and the next run finishes
// the job without redoing more than the bag in hand. A second signal ends the run at once, as
// a kill would.
TEST_F(LiveNodeTest, AnInterruptStopsTheRunCleanly) {
  const NodePlan plan = wideNode(kInterruptedGBags);
  // The 12th G bag's line on the console: the run is half way through.
  const std::string halfWay = plan.gbags[11].name;
  struct Case {
    const char* what;
    int signal;
    int second;  // sent to the run alone right behind the first, which then goes to it alone
  };
  // (Two of the same kind sent together may reach the run as one.)
  const std::vector<Case> cases = {
      {"SIGINT", SIGINT, 0},
      {"SIGTERM", SIGTERM, 0},
      {"SIGHUP", SIGHUP, 0},
      {"SIGINT, then SIGTERM", SIGINT, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshNode("wider");
    const std::map<std::string, std::string> original = gbagBytes(plan);
    writeFile(tree().logFile().string(), earlierRunsLog(100 * 1024, "OLDEST RUN"));
    const std::string out = file(std::string(c.what) + ".out");
    test::BackgroundProcess run;
    ASSERT_TRUE(run.start(programSpec(), out));
    ASSERT_TRUE(waitForText(out, halfWay, 60));
    if (c.second != 0) {
      run.signalProcess(c.signal);
      run.signalProcess(c.second);
    } else {
      run.signalGroup(c.signal);
    }
    const test::BackgroundOutcome end = run.wait(120);
    std::vector<std::string> afterInterrupt;
    if (c.second != 0) {
      EXPECT_FALSE(end.exited);
      EXPECT_EQ(end.termSignal, c.second);
    } else {
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.exitStatus, 128 + c.signal);
      EXPECT_NE(readFile(out).find("Run duration: "), std::string::npos) << "no summary";
      const std::string log = test::readWholeFile(tree().logFile());
      EXPECT_LE(log.size(), 64u * 1024u);
      EXPECT_EQ(log.find("OLDEST RUN"), std::string::npos) << "the log was not cut";
      const size_t lastHeader = log.rfind("ZEMTRACK V1.61 run on ");
      ASSERT_NE(lastHeader, std::string::npos);
      const std::string ownBlock = log.substr(lastHeader);
      EXPECT_EQ(ownBlock.rfind("ZEMTRACK V1.61 run on 20-12-97", 0), std::string::npos)
          << "the interrupted run's block is not in the log";
      EXPECT_NE(ownBlock.find("Run duration: "), std::string::npos) << "no summary in the log";
      afterInterrupt = checkLeftovers(tree().mailout(), tree().logDirectory(), plan);
      for (const std::string& line : checkDatabase(tree().databaseFile())) {
        afterInterrupt.push_back(line);
      }
    }
    const TreeContents interrupted = readTree(tree().mailout(), file(std::string(c.what) + "1"));
    for (const std::string& line : checkMessages(plan, interrupted)) afterInterrupt.push_back(line);
    EXPECT_EQ(joined(afterInterrupt), "");

    const std::map<std::string, std::string> afterFirst = gbagBytes(plan);
    test::BackgroundProcess next;
    ASSERT_TRUE(next.start(programSpec()));
    const test::BackgroundOutcome nextEnd = next.wait(120);
    EXPECT_TRUE(nextEnd.exited && nextEnd.exitStatus == 0);
    EXPECT_EQ(joined(problems(plan, std::string(c.what) + "2")), "");
    int done = 0;
    int redone = 0;
    const std::map<std::string, std::string> afterNext = gbagBytes(plan);
    for (const auto& [name, bytes] : original) {
      if (afterFirst.at(name) != bytes) ++done;
      if (afterFirst.at(name) != bytes && afterNext.at(name) != afterFirst.at(name)) ++redone;
    }
    EXPECT_GE(done, 11) << "the interrupted run did not get half way";
    EXPECT_LT(done, kInterruptedGBags) << "the interrupted run did not stop";
    // A run ended at once saved no database: the next run does everything again, as after
    // a kill.
    if (c.second == 0) {
      EXPECT_LE(redone, 1);
    }
  }
}

// A run started with SIGHUP ignored (under nohup, say) is not stopped by one, and neither are
// the packers and NMSQ.EXE it runs, which inherit the ignored signal: hang-ups to the whole
// group all through the second half of the run leave every bag done, as if none had come.
TEST_F(LiveNodeTest, AHangUpIgnoredAtTheStartStaysIgnoredByTheRunAndItsPrograms) {
  const NodePlan plan = wideNode(kInterruptedGBags);
  freshNode("wider");
  test::ProcessSpec spec = programSpec();
  spec.program = "/bin/sh";
  spec.args = {"-c", "trap '' HUP; exec \"$0\" /MAXLOG:64", std::string(ZEM_BIN_DIR) + "/zemtrack"};
  test::BackgroundProcess run;
  ASSERT_TRUE(run.start(spec, file("nohup.out")));
  ASSERT_TRUE(waitForText(file("nohup.out"), plan.gbags[11].name, 60));
  // Until the summary is out. A run that a hang-up does end prints none, and its group can
  // be signalled until it is waited for, so the hang-ups stop after a while in any case.
  int sent = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp &&
         readFile(file("nohup.out")).find("Run duration: ") == std::string::npos &&
         run.signalGroup(SIGHUP)) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const test::BackgroundOutcome end = run.wait(120);
  EXPECT_TRUE(end.exited && end.exitStatus == 0)
      << "status " << end.exitStatus << ", signal " << end.termSignal;
  EXPECT_GT(sent, 0);
  EXPECT_EQ(joined(problems(plan, "read")), "") << readFile(file("nohup.out"));
}

// A run waiting for the node that gets an interrupt ends there, having touched nothing.
TEST_F(LiveNodeTest, AnInterruptWhileWaitingForTheNodeEndsTheRunThere) {
  PosixPlatform otherRun(root().string());
  const std::unique_ptr<DirectoryLock> held = otherRun.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  const std::map<std::string, std::string> before = gbagBytes(wideNode(kOverlapGBags));
  test::BackgroundProcess run;
  ASSERT_TRUE(run.start(programSpec(), file("waiting.out"), file("waiting.err")));
  ASSERT_TRUE(waitForText(file("waiting.err"), "Waiting for another run on", 60));
  run.signalGroup(SIGTERM);
  const test::BackgroundOutcome end = run.wait(30);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exitStatus, 128 + SIGTERM);
  EXPECT_EQ(readFile(file("waiting.out")), "");
  EXPECT_EQ(gbagBytes(wideNode(kOverlapGBags)), before);
  EXPECT_FALSE(fs::exists(tree().logFile()));
  EXPECT_FALSE(fs::exists(tree().databaseFile()));
}

// A console that goes away (a pipe whose reader has ended) does not end the run: what it
// writes there is lost, the job is done and the database saved.
TEST_F(LiveNodeTest, AConsoleThatGoesAwayDoesNotEndTheRun) {
  const NodePlan plan = wideNode(kOverlapGBags);
  test::ProcessSpec pipeline;
  pipeline.program = "/bin/sh";
  pipeline.args = {"-c", "(\"$1\" /MAXLOG:64; echo $? > \"$2\") | head -1", "sh",
                   std::string(ZEM_BIN_DIR) + "/zemtrack", file("status")};
  pipeline.environment = tree().environment(ZEM_BIN_DIR);
  pipeline.workingDirectory = root().string();
  const test::ProcessOutcome end = test::runProcess(pipeline);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.out, plan.gbags[0].name + "\n");
  EXPECT_EQ(readFile(file("status")), "0\n");
  EXPECT_EQ(joined(problems(plan, "read")), "");
}

// LO= naming a directory that is not there leaves the run without its log and its database;
// every run says so instead of silently handling every bag again.
TEST_F(LiveNodeTest, AMissingLogDirectoryIsSaidByEveryRun) {
  tree().writeGtCnf("LO=C:\\GT\\NOLOGS\n");
  const std::string logLine = "zemtrack: cannot open the activity log \"" +
                              (root() / "GT" / "NOLOGS" / "ZEMTRACK.LOG").string() +
                              "\": not found; the run keeps no log\n";
  const std::string saveLine =
      "Error saving bag database \"C:\\GT\\NOLOGS\\ZEMTRACK.DAT\": cannot create "
      "\"C:\\GT\\NOLOGS\\ZEMTRACK.$$$\": not found\n";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::ProcessSpec spec = programSpec();
    spec.timeoutSeconds = 120;
    const test::ProcessOutcome end = test::runProcess(spec);
    EXPECT_TRUE(end.exited && end.exitStatus == 0);
    EXPECT_EQ(countOf(end.err, logLine), 1u) << end.err;
    ASSERT_GE(end.out.size(), saveLine.size());
    EXPECT_EQ(end.out.substr(end.out.size() - saveLine.size()), saveLine);
  }
  EXPECT_FALSE(fs::exists(root() / "GT" / "NOLOGS"));
}

// The node's DOS side packing new mail into a G bag while runs
// come and go: every Q bag it adds is there at the end, in its own G bag, and once the
// writer is done the next run has traced them all, since no record took the writer's
// version of the bag for the run's own.
TEST_F(LiveNodeTest, QBagsAddedToAGBagDuringTheRunsAreAllThereAndTraced) {
  constexpr int kAdded = 30;
  NodePlan plan = wideNode(kOverlapGBags);
  GBagPlan& target = plan.gbags[0];
  std::vector<std::string> addedFiles;
  fs::create_directories(file("new"));
  for (int i = 0; i < kAdded; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "QW%02d.001", i);
    target.qbags.push_back(
        plannedQBag(name, static_cast<uint8_t>(0x80 + i), static_cast<uint16_t>(5000 + i), 2));
    const std::string path = file("new/" + std::string(name));
    writeFile(path, squeezedBag(target.qbags.back().unsqueezed(), name));
    addedFiles.push_back(path);
  }

  // A few Q bags to each run, whatever the speed of the runs: the mailer waits for the next
  // run to have started before it goes on.
  constexpr int kAddedPerRun = 3;
  bool writerFailed = false;
  std::string writerError;
  std::atomic<bool> writerDone{false};
  std::atomic<int> runsStarted{0};
  std::thread writer([&] {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(5, 60);
    for (size_t i = 0; i < addedFiles.size(); ++i) {
      while (runsStarted < static_cast<int>(i) / kAddedPerRun + 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      std::string error;
      if (!addToGBag(target.kind, tree().mailout() / target.name, addedFiles[i], file("mailer"),
                     error)) {
        writerFailed = true;
        writerError += error;
      }
    }
    writerDone = true;
  });
  while (!writerDone) {
    test::BackgroundProcess run;
    const bool started = run.start(programSpec());
    ++runsStarted;
    EXPECT_TRUE(started);
    const test::BackgroundOutcome end = run.wait(300);
    EXPECT_TRUE(end.exited && end.exitStatus == 0);
  }
  writer.join();
  ASSERT_FALSE(writerFailed) << writerError;
  test::BackgroundProcess last;
  ASSERT_TRUE(last.start(programSpec()));
  EXPECT_TRUE(last.wait(300).exited);
  std::printf("[ writer   ] %d runs while %d Q bags were added\n", runsStarted.load(), kAdded);
  std::fflush(stdout);
  EXPECT_EQ(joined(problems(plan, "read")), "");
}

// A G bag that the mailer is still writing (the first part of the archive is there) is left
// as it is; once the mailer has written the rest, the next run handles it.
TEST_F(LiveNodeTest, ABagStillBeingWrittenIsLeftForTheNextRun) {
  const NodePlan plan = wideNode(kOverlapGBags);
  for (const size_t which : {size_t{0}, size_t{1}}) {  // a ZIP bag, an ARC bag
    const std::string name = plan.gbags[which].name;
    SCOPED_TRACE(name);
    freshNode();
    const fs::path bag = tree().mailout() / name;
    const std::string whole = test::readWholeFile(bag);
    const std::string firstPart = whole.substr(0, whole.size() / 2);
    writeFile(bag.string(), firstPart);

    test::ProcessSpec spec = programSpec();
    const test::ProcessOutcome first = test::runProcess(spec);
    EXPECT_TRUE(first.exited && first.exitStatus == 0);
    EXPECT_EQ(test::readWholeFile(bag), firstPart);
    EXPECT_EQ(joined(checkLeftovers(tree().mailout(), tree().logDirectory(), plan)), "");

    // The mailer writes the rest.
    std::ofstream(bag, std::ios::binary | std::ios::app) << whole.substr(firstPart.size());
    const test::ProcessOutcome second = test::runProcess(spec);
    EXPECT_TRUE(second.exited && second.exitStatus == 0);
    EXPECT_NE(second.out.find(name + "\n   Q"), std::string::npos) << second.out;
    EXPECT_EQ(joined(problems(plan, "read" + name)), "");
  }
}

// The mailer sends a G bag while the run works inside it: it empties the bag (a flow file's
// "#"), removes it or renames it away. The run leaves it as the mailer left it and says so:
// packed again from "$", the mail already sent would go out a second time.
TEST_F(LiveNodeTest, AGBagTheMailerSendsDuringTheRunIsNotMadeAgain) {
  struct Case {
    const char* what;
    const char* mailer;  // on the bag, from its "$"
    bool bagThere;
  };
  const Case cases[] = {
      {"emptied", ": > ../G0000010.250", true},
      {"removed", "rm ../G0000010.250", false},
      {"renamed away", "mv ../G0000010.250 ../G0000010.SNT", false},
  };
  NodePlan plan = wideNode(kOverlapGBags);
  const GBagPlan sent = plan.gbags.front();
  ASSERT_EQ(sent.name, "G0000010.250");
  plan.gbags.erase(plan.gbags.begin());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshNode();
    const std::string original = test::readWholeFile(tree().mailout() / sent.name);
    // NMSQ.EXE as the node has it, with the mailer acting once, as the bag's second Q bag is
    // unsqueezed (its first has been rewritten in "$" by then).
    const fs::path programs = fs::path(dir_.path()) / "programs";
    fs::remove_all(programs);
    fs::create_directories(programs);
    const std::string mark = file("sent");
    fs::remove(mark);
    const std::string squeezer = (programs / "NMSQ.EXE").string();
    writeFile(squeezer, "#!/bin/sh\nif [ \"$1\" = U ] && [ \"$2\" = " + sent.qbags[1].name +
                            " ] && [ ! -e '" + mark + "' ]; then\n  : > '" + mark + "'\n  " +
                            c.mailer + "\nfi\nexec '" + ZEM_BIN_DIR + "/NMSQ.EXE' \"$@\"\n");
    fs::permissions(squeezer, fs::perms::owner_all);
    test::ProcessSpec spec = programSpec();
    spec.environment["PATH"] = programs.string() + ":" + spec.environment["PATH"];

    const test::ProcessOutcome first = test::runProcess(spec);
    EXPECT_TRUE(first.exited && first.exitStatus == 0) << first.out << first.err;
    EXPECT_NE(first.out.find("   Not packing \"G0000010.250\": another program changed or removed "
                             "it meanwhile\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(fs::exists(tree().mailout() / sent.name), c.bagThere);
    if (c.bagThere) {
      EXPECT_EQ(fs::file_size(tree().mailout() / sent.name), 0u);
    }
    if (fs::exists(tree().mailout() / "G0000010.SNT")) {
      EXPECT_EQ(test::readWholeFile(tree().mailout() / "G0000010.SNT"), original);
      fs::remove(tree().mailout() / "G0000010.SNT");
    }

    // The next run does not bring the mail back either; every other bag is done.
    const test::ProcessOutcome second = test::runProcess(programSpec());
    EXPECT_TRUE(second.exited && second.exitStatus == 0) << second.out << second.err;
    if (c.bagThere) {
      EXPECT_EQ(fs::file_size(tree().mailout() / sent.name), 0u);
      fs::remove(tree().mailout() / sent.name);
    }
    EXPECT_EQ(joined(problems(plan, std::string("read-") + c.what)), "");
  }
}

}  // namespace
}  // namespace zem::reliability
