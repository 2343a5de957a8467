// The real program stopped at random moments of its run on a live node: the whole process
// group (the program and the packers it runs) gets SIGKILL, as a power cut would stop it,
// or now and then SIGINT, SIGTERM or SIGHUP; some runs have a second run started beside
// them, during some the node's DOS side adds Q bags to a G bag, during some the mailer sends
// a G bag (it empties it, removes it or renames it away, having read it), and now and then a
// series runs on a disk that is all but full (freed for the clean run) or with a squeezer
// that, once, says it did its work and leaves its output empty. After each stop, and after
// the clean run that follows it, every message (the added ones too) must be in the tree
// exactly once, in its own bag, in bags that the next node can read, unless the mailer sent
// its bag: then it must be in what the mailer sent, exactly once, and nowhere in the tree;
// an interrupted run must end with 128 + the signal and leave nothing behind; the clean run
// must finish the job (every Q bag traced, the added ones too), leave nothing behind and
// leave a database that loads.
//
// The stops are spread over four shards that ctest runs side by side. ZEM_CRASH_KILLS sets
// the number of stopped runs, each followed by a clean run, in all (200 by default; now and
// then a run after a stop is stopped too). Each shard prints its seed; ZEM_CRASH_SEED set to
// it runs that shard's series again. The node is a small one, for short runs;
// ZEM_CRASH_NODE=standard takes the fault sweep's bigger node instead.
// ZEM_CRASH_NODE_COPY=<directory> leaves a copy of the node there, to run the program on by
// hand.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "support/background_process.h"
#include "support/node_tree.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

constexpr int kShards = 4;

uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

NodePlan crashNode() {
  const char* const choice = std::getenv("ZEM_CRASH_NODE");
  return choice != nullptr && std::string(choice) == "standard" ? standardNode() : smallNode();
}

// What happens to one run of a series, drawn from the shard's random numbers.
enum class Sending { None, Emptied, Removed, RenamedAway };

struct Stop {
  int signal = SIGKILL;  // to the run's process group
  std::chrono::microseconds delay{0};
  bool overlapped = false;          // a second run started beside it, left to run to its end
  int written = 0;                  // Q bags that the node's DOS side adds to a G bag meanwhile
  Sending sending = Sending::None;  // what the mailer does to a G bag it sends meanwhile
};

// What the mailer sent: its copy of the bag, and the bag's plan when it was sent.
struct SentBag {
  fs::path copy;
  GBagPlan plan;
};

std::string describe(const Stop& stop) {
  std::string text = (stop.signal == SIGKILL   ? "kill"
                      : stop.signal == SIGINT  ? "SIGINT"
                      : stop.signal == SIGTERM ? "SIGTERM"
                                               : "SIGHUP") +
                     std::string(" at ") + std::to_string(stop.delay.count()) + "us";
  if (stop.overlapped) text += " beside a second run";
  if (stop.written > 0) text += " while " + std::to_string(stop.written) + " Q bags were added";
  if (stop.sending != Sending::None) {
    text += stop.sending == Sending::Emptied   ? " while a G bag was sent and emptied"
            : stop.sending == Sending::Removed ? " while a G bag was sent and removed"
                                               : " while a G bag was renamed away";
  }
  return text;
}

// The mailer sends the bag `plan.gbags[which]`: reads it into `sentDirectory`, then empties
// it, removes it or renames it away. A bag emptied stays in the plan without its bags; a bag
// removed or renamed leaves it. False, `error` set, when a step fails.
bool sendGBag(const test::NodeTree& tree, NodePlan& plan, size_t which, Sending how,
              const fs::path& sentDirectory, std::vector<SentBag>& sent, std::string& error) {
  const GBagPlan bag = plan.gbags[which];
  const fs::path path = tree.mailout() / bag.name;
  const fs::path copy = sentDirectory / std::to_string(sent.size() + 1) / bag.name;
  std::error_code failed;
  fs::create_directories(copy.parent_path(), failed);
  if (how == Sending::RenamedAway) {
    // Away from \MAILOUT in one step, then out of the node (perhaps to another disk).
    const fs::path away = tree.mailout() / "SENT.BAG";
    fs::rename(path, away, failed);
    if (!failed) fs::copy_file(away, copy, failed);
    if (!failed) fs::remove(away, failed);
  } else {
    fs::copy_file(path, copy, failed);
    if (!failed && how == Sending::Emptied) fs::resize_file(path, 0, failed);
    if (!failed && how == Sending::Removed) fs::remove(path, failed);
  }
  if (failed) {
    error = "the mailer could not send " + bag.name + ": " + failed.message();
    return false;
  }
  sent.push_back({copy, bag});
  if (how == Sending::Emptied) {
    plan.gbags[which].qbags.clear();
    plan.gbags[which].inner.clear();
  } else {
    plan.gbags.erase(plan.gbags.begin() + static_cast<std::ptrdiff_t>(which));
  }
  return true;
}

// A squeezer that, at its `lieAt`-th call, writes an empty output and says it did its work;
// it runs the node's NMSQ.EXE otherwise. Its directory goes first on PATH.
void writeLyingSqueezer(const fs::path& directory, int lieAt) {
  fs::create_directories(directory);
  const fs::path program = directory / "NMSQ.EXE";
  const std::string calls = (directory / "calls").string();
  writeFile(program.string(), "#!/bin/sh\nn=$(( $(cat '" + calls +
                                  "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" + calls +
                                  "'\nif [ $n -eq " + std::to_string(lieAt) +
                                  " ]; then : > \"$3\"; exit 0; fi\nexec '" +
                                  std::string(ZEM_BIN_DIR) + "/NMSQ.EXE' \"$@\"\n");
  fs::permissions(program, fs::perms::owner_all);
}

class CrashShard : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    templateDir_ = new TempDir();
    const test::NodeTree tree(fs::path(templateDir_->path()) / "node");
    std::string error;
    templateReady_ =
        writeNode(crashNode(), tree.mailout(), fs::path(templateDir_->path()) / "work", error);
    if (!templateReady_) templateError_ = error;
    // A copy of the node to try things on by hand.
    if (const char* keep = std::getenv("ZEM_CRASH_NODE_COPY"); templateReady_ && keep != nullptr) {
      test::copyTree(templateRoot(), keep);
    }
  }
  static void TearDownTestSuite() {
    delete templateDir_;
    templateDir_ = nullptr;
  }

  static fs::path templateRoot() { return fs::path(templateDir_->path()) / "node"; }

  // `firstOnPath`, when given, is searched for the node's programs before the build's.
  static test::ProcessSpec programSpec(const test::NodeTree& tree,
                                       const std::string& firstOnPath = "") {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = {"/MAXLOG:1"};
    spec.environment = tree.environment(ZEM_BIN_DIR);
    if (!firstOnPath.empty()) {
      spec.environment["PATH"] = firstOnPath + ":" + spec.environment["PATH"];
    }
    spec.workingDirectory = tree.root().string();
    return spec;
  }

  // A run to its end; false when it did not exit with status 0.
  static bool cleanRun(const test::NodeTree& tree, const fs::path& dir) {
    test::BackgroundProcess child;
    if (!child.start(programSpec(tree), (dir / "clean.out").string())) return false;
    const test::BackgroundOutcome end = child.wait(120);
    return end.exited && end.exitStatus == 0;
  }

  struct StoppedRun {
    bool duringRun = false;  // the program was still running when the signal came
    bool killed = false;     // it ended as a kill ends it
    std::vector<std::string> problems;
  };

  // A run stopped by `stop.signal` after `stop.delay`, beside a second run and with Q bags
  // added to the node's first G bag meanwhile, as `stop` says; the Q bags added join
  // `plan`. An interrupt (not a kill) must end the run with 128 + the signal, and, unless a
  // kill came before it (whose leftovers stay until a run reaches the bags), leave nothing
  // behind and a database that loads.
  // `programs`, when given, goes first on PATH; what the mailer sends joins `sent`.
  static StoppedRun stoppedRun(const test::NodeTree& tree, const std::string& dir, const Stop& stop,
                               bool afterKill, NodePlan& plan, std::mt19937_64& random,
                               const std::string& programs, std::vector<SentBag>& sent) {
    StoppedRun result;
    std::vector<QBagPlan> added;
    // What the node's other programs do meanwhile, by the moment they do it: a Q bag added
    // (its index into `added`), or the mailer sending a bag (-1).
    std::vector<std::pair<std::chrono::microseconds, int>> events;
    std::uniform_int_distribution<int64_t> momentOf(0, stop.delay.count());
    for (int w = 0; w < stop.written; ++w) {
      const std::string name = "QW" + std::to_string(++addedSerial_) + ".001";
      added.push_back(plannedQBag(name, static_cast<uint8_t>(addedSerial_), 7000, 2));
      events.emplace_back(std::chrono::microseconds(momentOf(random)), w);
      writeFile(dir + "/" + name, squeezedBag(added.back().unsqueezed(), name));
    }
    // The bag the DOS side writes to (the first) is never the one sent.
    const size_t sentBag = plan.gbags.size() > 1 ? std::uniform_int_distribution<size_t>(
                                                       1, plan.gbags.size() - 1)(random)
                                                 : 0;
    if (stop.sending != Sending::None && sentBag > 0) {
      events.emplace_back(std::chrono::microseconds(momentOf(random)), -1);
    }
    std::sort(events.begin(), events.end());

    const bool hadDatabase = fs::exists(tree.databaseFile());
    const std::string out = dir + "/stopped.out";
    test::BackgroundProcess child;
    test::BackgroundProcess beside;
    if (!child.start(programSpec(tree, programs), out)) {
      result.problems.push_back("the run did not start");
      return result;
    }
    if (stop.overlapped && !beside.start(programSpec(tree, programs))) {
      result.problems.push_back("the second run did not start");
    }
    const auto started = std::chrono::steady_clock::now();
    const fs::path target = tree.mailout() / plan.gbags[0].name;
    const std::string writer = plan.gbags[0].name;
    for (const auto& [moment, what] : events) {
      std::this_thread::sleep_until(started + moment);
      std::string error;
      if (what < 0) {
        if (!sendGBag(tree, plan, sentBag, stop.sending, fs::path(dir) / "sent", sent, error)) {
          result.problems.push_back(error);
        }
      } else if (addToGBag(plan.gbags[0].kind, target,
                           dir + "/" + added[static_cast<size_t>(what)].name, dir + "/mailer",
                           error)) {
        plan.gbags[0].qbags.push_back(added[static_cast<size_t>(what)]);
      } else {
        result.problems.push_back(error);
      }
    }
    std::this_thread::sleep_until(started + stop.delay);
    child.signalGroup(stop.signal);
    const test::BackgroundOutcome end = child.wait(60);
    if (stop.overlapped) {
      const test::BackgroundOutcome other = beside.wait(120);
      if (!other.exited || other.exitStatus != 0) {
        result.problems.push_back("the second run did not end with status 0");
      }
    }
    if (end.timedOut) {
      result.problems.push_back(
          "the run did not end within a minute of the signal; still running:\n" + end.stillRunning);
    }
    result.killed = !end.exited;
    if (stop.signal == SIGKILL) {
      result.duringRun = !end.exited && end.termSignal == SIGKILL;
      return result;
    }
    // A signal that comes before the program has begun to catch it ends it as a kill would,
    // before it has touched anything.
    if (!end.exited && end.termSignal == stop.signal) return result;
    result.duringRun = end.exited && end.exitStatus == 128 + stop.signal;
    if (!result.duringRun && !(end.exited && end.exitStatus == 0)) {
      result.problems.push_back("the interrupted run ended with status " +
                                std::to_string(end.exitStatus) + ", signal " +
                                std::to_string(end.termSignal));
    }
    if (afterKill) return result;
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      result.problems.push_back("after the interrupt: " + line);
    }
    // A run stopped before it met a bag has no record to save; one that met any (its line
    // starts with the name) must leave a database that loads, as must one that found one.
    // (A database that could not be saved, on a full disk, is said instead.)
    const std::string said = test::readWholeFile(out);
    const bool metABag = said.rfind("G0", 0) == 0 || said.find("\nG0") != std::string::npos;
    const bool saveFailed = said.find("Error saving bag database") != std::string::npos;
    if ((hadDatabase || metABag || fs::exists(tree.databaseFile())) && !saveFailed) {
      for (const std::string& line : checkDatabase(tree.databaseFile())) {
        result.problems.push_back("after the interrupt: " + line);
      }
    }
    return result;
  }

  static TempDir* templateDir_;
  static bool templateReady_;
  static std::string templateError_;
  static int addedSerial_;
};

TempDir* CrashShard::templateDir_ = nullptr;
bool CrashShard::templateReady_ = false;
std::string CrashShard::templateError_;
int CrashShard::addedSerial_ = 0;

TEST_P(CrashShard, AKilledRunLosesNothingAndTheNextRunFinishesTheJob) {
  ASSERT_TRUE(templateReady_) << templateError_;
  const int shard = GetParam();
  const uint64_t kills = environmentNumber("ZEM_CRASH_KILLS", 200);
  const uint64_t mine = kills / kShards + (static_cast<uint64_t>(shard) < kills % kShards ? 1 : 0);
  const uint64_t baseSeed = environmentNumber(
      "ZEM_CRASH_SEED",
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  const uint64_t seed = baseSeed + static_cast<uint64_t>(shard);
  std::printf("[ crash    ] shard %d: ZEM_CRASH_SEED=%llu, %llu kills\n", shard,
              static_cast<unsigned long long>(baseSeed), static_cast<unsigned long long>(mine));
  std::fflush(stdout);

  // How long a whole run takes, so that the kills spread over it.
  std::chrono::microseconds runTime{0};
  {
    TempDir dir;
    test::copyTree(templateRoot(), fs::path(dir.path()) / "node");
    const test::NodeTree tree(fs::path(dir.path()) / "node");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(cleanRun(tree, dir.path()));
    runTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read");
    ASSERT_EQ(joined(checkMessages(crashNode(), after)), "");
    ASSERT_EQ(joined(checkTraced(after, "250/7")), "");
  }

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> delayOf(0, runTime.count() * 11 / 10);
  std::bernoulli_distribution killedTwice(0.25);
  std::discrete_distribution<int> signalOf({4, 1, 1, 1});  // SIGKILL mostly
  std::bernoulli_distribution overlapped(0.2);
  std::bernoulli_distribution writing(0.2);
  std::uniform_int_distribution<int> writtenOf(1, 3);
  std::bernoulli_distribution sending(0.15);
  std::uniform_int_distribution<int> sendingOf(1, 3);
  std::bernoulli_distribution onATinyDisk(0.1);
  std::uniform_int_distribution<uint64_t> roomOf(0, 96 << 10);
  std::bernoulli_distribution lying(0.1);
  std::uniform_int_distribution<int> lieOf(1, 8);
  // Whether this machine lets the test mount a file system of its own.
  const bool canMount = [] {
    TempDir probeDir;
    return test::SmallFileSystem(probeDir.file("probe"), 1 << 20).mounted();
  }();
  uint64_t killsSent = 0;
  uint64_t interrupts = 0;
  uint64_t overlaps = 0;
  uint64_t writes = 0;
  uint64_t sends = 0;
  uint64_t tinyDisks = 0;
  uint64_t lies = 0;
  uint64_t duringRun = 0;
  uint64_t lost = 0;
  uint64_t unfinished = 0;
  std::vector<std::string> report;
  for (uint64_t i = 1; i <= mine; ++i) {
    TempDir dir;
    std::string point = "series " + std::to_string(i) + ":";
    // Now and then the node lies on a disk with little room left, freed for the clean run.
    std::unique_ptr<test::SmallFileSystem> disk;
    fs::path filler;
    if (canMount && onATinyDisk(random)) {
      disk = std::make_unique<test::SmallFileSystem>(dir.file("disk"), size_t{8} << 20);
      ++tinyDisks;
    }
    const fs::path root = (disk ? fs::path(disk->path()) : fs::path(dir.path())) / "node";
    test::copyTree(templateRoot(), root);
    const test::NodeTree tree(root);
    if (disk) {
      const uint64_t room = roomOf(random);
      filler = fs::path(disk->path()) / "FILLER";
      disk->fillLeaving("FILLER", room);
      point += " " + std::to_string(room >> 10) + " KB left on the disk;";
    }
    std::string programs;
    if (lying(random)) {
      const int lieAt = lieOf(random);
      programs = dir.file("liar");
      writeLyingSqueezer(programs, lieAt);
      point += " NMSQ.EXE lies at its call " + std::to_string(lieAt) + ";";
      ++lies;
    }
    NodePlan plan = crashNode();
    std::vector<SentBag> sent;
    // Now and then the run that follows a kill is killed too, before a clean one.
    const int series = killedTwice(random) ? 2 : 1;
    std::vector<std::string> problems;
    bool lostHere = false;
    bool afterKill = false;
    for (int k = 0; k < series; ++k) {
      Stop stop;
      stop.signal = std::array<int, 4>{SIGKILL, SIGINT, SIGTERM,
                                       SIGHUP}[static_cast<size_t>(signalOf(random))];
      stop.delay = std::chrono::microseconds(delayOf(random));
      stop.overlapped = overlapped(random);
      // (The DOS side needs room to write, which a disk all but full does not have.)
      stop.written = writing(random) && !disk ? writtenOf(random) : 0;
      if (sending(random)) stop.sending = static_cast<Sending>(sendingOf(random));
      point += " " + describe(stop) + ";";
      ++killsSent;
      if (stop.signal != SIGKILL) ++interrupts;
      if (stop.overlapped) ++overlaps;
      writes += static_cast<uint64_t>(stop.written);
      const size_t sentBefore = sent.size();
      const StoppedRun end =
          stoppedRun(tree, dir.path(), stop, afterKill, plan, random, programs, sent);
      sends += sent.size() - sentBefore;
      if (end.killed) afterKill = true;
      if (end.duringRun) ++duringRun;
      for (const std::string& line : end.problems) problems.push_back(line);
      const std::string step = "read" + std::to_string(k + 1);
      for (const std::string& line :
           checkMessages(plan, readTree(tree.mailout(), fs::path(dir.path()) / step))) {
        problems.push_back("after it: " + line);
        lostHere = true;
      }
    }

    if (disk) fs::remove(filler);
    const bool ran = cleanRun(tree, dir.path());
    const TreeContents after = readTree(tree.mailout(), fs::path(dir.path()) / "read9");
    for (const std::string& line : checkMessages(plan, after)) {
      problems.push_back("after the clean run: " + line);
      lostHere = true;
    }
    // What the mailer sent holds its mail whole, once; the tree does not (checked above:
    // a sent bag is no longer in the plan).
    for (size_t s = 0; s < sent.size(); ++s) {
      NodePlan sentPlan;
      sentPlan.gbags.push_back(sent[s].plan);
      const TreeContents copy = readTree(sent[s].copy.parent_path(),
                                         fs::path(dir.path()) / ("read-sent" + std::to_string(s)));
      for (const std::string& line : checkMessages(sentPlan, copy)) {
        problems.push_back("in what the mailer sent: " + line);
        lostHere = true;
      }
    }
    std::vector<std::string> other = checkTraced(after, "250/7");
    for (const std::string& line : checkLeftovers(tree.mailout(), tree.logDirectory(), plan)) {
      other.push_back(line);
    }
    for (const std::string& line : checkDatabase(tree.databaseFile())) other.push_back(line);
    if (!ran) other.push_back("the clean run did not end with status 0");
    for (const std::string& line : other) problems.push_back("after the clean run: " + line);

    if (lostHere) ++lost;
    if (!other.empty()) ++unfinished;
    for (const std::string& line : problems) report.push_back(point + " " + line);
  }

  std::printf(
      "[ crash    ] shard %d: %llu stops in %llu series (%llu interrupts, %llu beside a second "
      "run, %llu Q bags added meanwhile, %llu G bags sent meanwhile, %llu on a disk all but "
      "full, %llu with a lying squeezer), %llu during the run, %llu lost mail, %llu left the "
      "job unfinished (run time %lld us)\n",
      shard, static_cast<unsigned long long>(killsSent), static_cast<unsigned long long>(mine),
      static_cast<unsigned long long>(interrupts), static_cast<unsigned long long>(overlaps),
      static_cast<unsigned long long>(writes), static_cast<unsigned long long>(sends),
      static_cast<unsigned long long>(tinyDisks), static_cast<unsigned long long>(lies),
      static_cast<unsigned long long>(duringRun), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(unfinished), static_cast<long long>(runTime.count()));
  std::fflush(stdout);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(unfinished, 0u);
  EXPECT_TRUE(report.empty()) << "seed " << baseSeed << joined(report);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashShard, ::testing::Range(0, kShards));

}  // namespace
}  // namespace zem::reliability
