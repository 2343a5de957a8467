// zem-bench on the smallest workloads: every figure works on a drive of its own and leaves
// nothing behind, neither in the current directory nor at the host's root nor in $TMPDIR,
// also when the figure fails; a drive given that zem-bench did not make is refused untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/node_tree.h"
#include "support/sqlite_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, with the bytes of each file ("/" marks a directory).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    entries[name] = entry.is_directory() ? "/" : readFile(entry.path().string());
  }
  return entries;
}

// What the benchmark could write at the host's root if it took "/" for its drive.
const std::vector<std::string> kRootNames = {"/MAILOUT", "/GT", "/BENCH", "/PRISTINE",
                                             "/BENCH.TXT"};

class BenchSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cwd());
    fs::create_directories(tmp());
    environment_ = test::currentEnvironment();
    environment_.erase("ZEMTRACK_DRIVE");
    environment_.erase("GTPATH");
    environment_["PATH"] = std::string(ZEM_BIN_DIR) + ":" + environment_["PATH"];
    environment_["TMPDIR"] = tmp();
    for (const std::string& name : kRootNames) {
      if (fs::exists(fs::symlink_status(name))) atRootBefore_.push_back(name);
    }
  }

  test::ProcessOutcome bench(const std::vector<std::string>& args) {
    test::ProcessSpec spec;
    spec.program = ZEM_BENCH_PROGRAM;
    spec.args = args;
    spec.environment = environment_;
    spec.workingDirectory = cwd();
    return test::runProcess(spec);
  }

  void expectNothingLeft() {
    EXPECT_TRUE(fs::is_empty(cwd())) << "the current directory holds something";
    EXPECT_TRUE(fs::is_empty(tmp())) << "a temporary drive was left in $TMPDIR";
    std::vector<std::string> atRoot;
    for (const std::string& name : kRootNames) {
      if (fs::exists(fs::symlink_status(name))) atRoot.push_back(name);
    }
    EXPECT_EQ(atRoot, atRootBefore_);
  }

  std::string cwd() const { return dir_.file("cwd"); }
  std::string tmp() const { return dir_.file("tmp"); }

  TempDir dir_;
  std::map<std::string, std::string> environment_;
  std::vector<std::string> atRootBefore_;
};

// Without ZEMTRACK_DRIVE a figure makes its drive under $TMPDIR and removes it at its end,
// whether it was measured or a job failed.
TEST_F(BenchSmoke, WithoutADriveAFigureWorksInATemporaryOneAndRemovesIt) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> args;
    int status;
    std::string output;  // the start of standard output
  };
  const std::vector<std::string> overhead = {"overhead", "2", "1", "2", "1"};
  const std::vector<Case> cases = {
      {"measured", environment_["PATH"], overhead, 0, "3  full run / plain loop of its programs"},
      {"the map measured",
       environment_["PATH"],
       {"map", "3", "1", "2", "1"},
       0,
       "9  map on every core / map by one job"},
      {"zemtrack not found", "/usr/bin:/bin", overhead, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment_["PATH"] = c.path;
    const test::ProcessOutcome run = bench(c.args);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(c.output, 0), 0u) << run.out;
    if (c.status != 0) {
      EXPECT_EQ(run.err.rfind("zem-bench: ", 0), 0u) << run.err;
    }
    expectNothingLeft();
  }
}

// The skip path's figures on a few bags: both ratios, and the write calls (or why not).
TEST_F(BenchSmoke, TheSkipPathIsMeasuredWithAndWithoutTheLog) {
  const test::ProcessOutcome run = bench({"skip", "50", "1"});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("10a skip path / find, log on", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n10b skip path / find, /NOLOG"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n10c write calls"), std::string::npos) << run.out;
  expectNothingLeft();
}

// A drive that holds anything but zem-bench's own mark (a node, the host's root) is
// refused before anything is written into it.
TEST_F(BenchSmoke, ADriveItDidNotMakeIsRefusedUntouched) {
  const test::NodeTree node(dir_.file("node"));
  writeFile((node.mailout() / "G0000012.034").string(), "a G bag");
  const std::map<std::string, std::string> before = snapshot(node.root());
  for (const std::string& drive : {node.root().string(), std::string("/")}) {
    SCOPED_TRACE(drive);
    environment_["ZEMTRACK_DRIVE"] = drive;
    const test::ProcessOutcome run = bench({"make-bag", "1"});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "zem-bench: refusing the drive \"" + drive +
                           "\": it is not empty and holds no BENCH.TXT (unset ZEMTRACK_DRIVE for "
                           "a temporary drive)\n");
    EXPECT_EQ(snapshot(node.root()), before);
    expectNothingLeft();
  }
}

// run.sh's way: one empty temporary drive for all figures, taken again by each command.
TEST_F(BenchSmoke, AnEmptyDriveIsMarkedAndTakenAgainByTheNextFigure) {
  const std::string drive = dir_.file("drive");
  fs::create_directories(drive);
  environment_["ZEMTRACK_DRIVE"] = drive;
  for (int command = 0; command < 2; ++command) {
    SCOPED_TRACE(command);
    const test::ProcessOutcome run = bench({"make-bag", "1"});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("bag: 1.0 MB, ", 0), 0u) << run.out;
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : snapshot(drive)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"BENCH", "BENCH.TXT", "BENCH/PLAIN.QB"}));
  expectNothingLeft();
}

// The made-up year of route history takes no drive: the file given, laid out as the route
// history lays it out, 364 days of the lines per day asked for, and never over a file that
// is there.
TEST_F(BenchSmoke, AYearOfHistoryGoesIntoTheFileGivenAndNeverOverOne) {
  const std::string year = dir_.file("year.db");
  const test::ProcessOutcome run = bench({"history-year", year, "48"});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "history: 17472 route lines over 364 days from 2026-01-05 in " + year + "\n");
  EXPECT_EQ(test::sqliteRows(year,
                             "SELECT count(*), count(DISTINCT day), min(day), max(day),"
                             " count(DISTINCT node) FROM route"),
            (test::SqliteRows{{"17472", "364", "2026-01-05", "2027-01-03", "1"}}));
  EXPECT_EQ(test::sqliteRows(year, "PRAGMA user_version"), test::SqliteRows{{"1"}});
  // The uplink that stops in the autumn carries nothing after its last day.
  EXPECT_EQ(test::sqliteRows(year, "SELECT max(day) FROM route WHERE route LIKE '% 250/12%250/7%'"),
            test::SqliteRows{{"2026-10-01"}});
  const std::string before = readFile(year);
  const test::ProcessOutcome again = bench({"history-year", year});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "zem-bench: refusing to write \"" + year + "\": it exists\n");
  EXPECT_TRUE(readFile(year) == before);
  expectNothingLeft();
}

}  // namespace
}  // namespace zem
