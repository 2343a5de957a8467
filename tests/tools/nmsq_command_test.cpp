// The NMSQ.EXE command with the platform failing, one operation after another: whatever
// fails, OUT is either the whole result or what it was before, and no temporary is left.
#include "nmsq/nmsq.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nmsq/squeeze.h"
#include "posix/posix_platform.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Text and noise, enough for several reads and writes of the command's 256 KiB pieces in
// either direction.
std::string bagText() {
  static const char* const words[] = {"echo",  "mail", "node", "net",    "the",   "bag", "\x90",
                                      "route", "of",   "to",   "QRoute", "250/7", "BBS"};
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 400000) {
    for (int w = 0; w < 12; ++w) {
      text += words[rng() % (sizeof words / sizeof *words)];
      text += ' ';
    }
    text += rng() % 20 == 0 ? std::string(300, '-') + "\r" : "\r";
  }
  while (text.size() < 700000) text += static_cast<char>(rng() & 0xFF);
  return text;
}

struct Job {
  const char* what;
  std::vector<std::string> args;
  std::string inName;  // on disk
  std::string input;
  std::string result;  // what OUT must hold after success
};

std::vector<Job> jobs() {
  const std::string text = bagText();
  std::string squeezed;
  EXPECT_EQ(squeezeBytes(text, "ZEMOUT.TMP", squeezed), SqueezeStatus::Ok);
  return {
      {"squeeze", {"S", "\\ZEMOUT.TMP", "\\ZEMIN.TMP"}, "ZEMOUT.TMP", text, squeezed},
      {"unsqueeze", {"U", "\\Q1.001", "\\ZEMIN.TMP"}, "Q1.001", squeezed, text},
  };
}

class NmsqCommand : public ::testing::Test {
 protected:
  void prepare(const Job& job) {
    for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
    writeFile(root_ / job.inName, job.input);
    writeFile(root_ / "ZEMIN.TMP", "old contents");
  }
  std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename());
    return names;
  }

  // One run with the faults armed by `arm`; false once a run met no fault. Every fault
  // is fatal, and the message begins with `expectedStart`.
  bool runWithFault(const Job& job, const std::function<void(FaultyPlatform&)>& arm,
                    const std::string& expectedStart) {
    prepare(job);
    PosixPlatform posix(root_.string());
    FaultyPlatform faulty(posix);
    arm(faulty);
    std::string error;
    const bool done = runNmsq(faulty, job.args, error);
    const bool faulted = faulty.faultsInjected() > 0;
    EXPECT_EQ(done, !faulted) << error;
    EXPECT_EQ(entries(), (std::set<std::string>{job.inName, "ZEMIN.TMP"}));
    EXPECT_EQ(readFile(root_ / job.inName), job.input);
    if (done) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(readFile(root_ / "ZEMIN.TMP") == job.result);
    } else {
      EXPECT_EQ(readFile(root_ / "ZEMIN.TMP"), "old contents");
      EXPECT_EQ(error.rfind(expectedStart, 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    return faulted;
  }

  const TempDir temp_;
  fs::path root_ = temp_.path();
};

// In a "$" of many Q bags a name missing in its usual spellings costs a read of the whole
// directory. NMSQ.EXE's temporary never does; only an OUT that is not there yet does.
TEST_F(NmsqCommand, OnlyAMissingOutCostsADirectoryRead) {
  for (const Job& job : jobs()) {
    for (const bool outThere : {true, false}) {
      SCOPED_TRACE(std::string(job.what) + (outThere ? ", OUT there" : ", no OUT yet"));
      prepare(job);
      if (!outThere) fs::remove(root_ / "ZEMIN.TMP");
      for (int i = 0; i < 50; ++i) writeFile(root_ / ("Q90" + std::to_string(i) + ".002"), "x");
      PosixPlatform posix(root_.string());
      std::string error;
      ASSERT_TRUE(runNmsq(posix, job.args, error)) << error;
      EXPECT_TRUE(readFile(root_ / "ZEMIN.TMP") == job.result);
      EXPECT_EQ(posix.directoryReads(), outThere ? 0u : 1u);
    }
  }
  // What a killed run leaves behind is found by no DOS search, so never packed into a bag.
  writeFile(root_ / "$$$$$$$$$.$$$", "half a bag");
  PosixPlatform posix(root_.string());
  std::vector<DirEntry> found;
  ASSERT_TRUE(posix.findFiles("\\*.*", found));
  for (const DirEntry& entry : found) EXPECT_EQ(entry.name.find('$'), std::string::npos);
  EXPECT_NE(found.size(), 0u);
}

TEST_F(NmsqCommand, EveryFailingOperation) {
  struct Fault {
    FaultOp op;
    const char* message;
  } faults[] = {
      {FaultOp::Open, "cannot open \""},
      {FaultOp::Create, "cannot create \"\\ZEMIN.TMP\""},
      {FaultOp::Read, "cannot read \""},
      {FaultOp::Write, "cannot write \"\\ZEMIN.TMP\""},
      {FaultOp::Close, "cannot write \"\\ZEMIN.TMP\""},
      {FaultOp::Rename, "cannot replace \"\\ZEMIN.TMP\""},
  };
  for (const Job& job : jobs()) {
    for (const Fault& fault : faults) {
      for (bool persistent : {false, true}) {
        const auto runAt = [&](test::FailurePoint& point) {
          SCOPED_TRACE(std::string(job.what) + ", " + faultOpName(fault.op) + " " +
                       std::to_string(point.n) + (persistent ? " and on" : ""));
          auto arm = [&](FaultyPlatform& f) { f.failAt(fault.op, point.n, persistent); };
          point.met = runWithFault(job, arm, fault.message);
        };
        // The job makes at least one such operation.
        EXPECT_GT(test::sweepFailurePoints(runAt, 199), 0u);
      }
    }
  }
}

TEST_F(NmsqCommand, DiskFullWhileWriting) {
  for (const Job& job : jobs()) {
    const auto runAt = [&](test::FailurePoint& point) {
      SCOPED_TRACE(std::string(job.what) + ", write " + std::to_string(point.n));
      auto arm = [&](FaultyPlatform& f) { f.failWritesAsDiskFull(point.n); };
      point.met = runWithFault(job, arm, "cannot write \"\\ZEMIN.TMP\": disk full");
    };
    // The result took more than one write.
    EXPECT_GT(test::sweepFailurePoints(runAt, 199), 1u);
  }
}

// An interrupt at any operation: the job stops at its next piece of input, or before OUT is
// replaced, and leaves OUT as it was; come while OUT is replaced (closed and renamed), the
// job is done.
TEST_F(NmsqCommand, AnInterruptLeavesOutAsItWasOrTheJobDone) {
  for (const Job& job : jobs()) {
    for (const FaultOp op : {FaultOp::Open, FaultOp::Create, FaultOp::Read, FaultOp::Write,
                             FaultOp::Close, FaultOp::Rename}) {
      const auto runAt = [&](test::FailurePoint& point) {
        const std::string shown =
            std::string(job.what) + ", " + faultOpName(op) + " " + std::to_string(point.n);
        prepare(job);
        PosixPlatform posix(root_.string());
        FaultyPlatform faulty(posix);
        faulty.interruptAt(op, point.n, SIGTERM);
        std::string error;
        const bool done = runNmsq(faulty, job.args, error);
        const bool interrupted = faulty.pendingInterrupt() != 0;
        EXPECT_EQ(entries(), (std::set<std::string>{job.inName, "ZEMIN.TMP"})) << shown;
        if (done) {
          EXPECT_TRUE(!interrupted || op == FaultOp::Close || op == FaultOp::Rename) << shown;
          EXPECT_TRUE(readFile(root_ / "ZEMIN.TMP") == job.result) << shown;
        } else {
          EXPECT_TRUE(interrupted) << shown << ": " << error;
          EXPECT_EQ(error, "interrupted; \"\\ZEMIN.TMP\" is left as it was") << shown;
          EXPECT_EQ(readFile(root_ / "ZEMIN.TMP"), "old contents") << shown;
        }
        point.met = interrupted;
      };
      EXPECT_GT(test::sweepFailurePoints(runAt, 199), 0u) << job.what << " " << faultOpName(op);
    }
  }
}

}  // namespace
}  // namespace zem
