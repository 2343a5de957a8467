// zemtrack --check as a process: what it reports of a node as a run would find it, its
// status, and that it leaves the node's tree exactly as it was, whatever it finds.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::NodeTreeOptions;
using test::ProcessOutcome;
using test::ProcessSpec;

// Every entry below `root` with its kind, bytes (or link target) and time of last change,
// so that anything written, made, removed or touched shows.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // The recursive walk does not yield `root` itself, so its time is recorded apart, under ".". It
  // changes when a name directly in the root is made or removed.
  entries["."] = std::to_string(fs::last_write_time(root).time_since_epoch().count());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    std::string state;
    // Links are tested first because is_directory, the file read and last_write_time all follow
    // them. A link is recorded by its target's path alone: for the log linked to /dev/null, the
    // device's own time has no place in the comparison.
    if (entry.is_symlink()) {
      state = "link " + fs::read_symlink(entry.path()).string();
    } else {
      state = entry.is_directory() ? "directory" : "file " + readFile(entry.path().string());
      state += " " + std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    entries[name] = state;
  }
  return entries;
}

// getline drops the line ends, so text with and without a final newline gives the same lines. A
// test that cares about the last newline has to look at the text itself.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The name from the password database, or "uid 1234" for a user 1234 who has no entry there.
std::string userName(uid_t user) {
  const struct passwd* entry = ::getpwuid(user);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(user);
}

// Lays out one temporary directory for a test: the node's tree, a START directory to run from, and
// an empty directory that stands for a PATH without programs. The constructor makes the last two;
// the node is left to each test, which builds its NodeTree at node() and calls runOnce before
// checking. START and NOPROGRAMS lie beside the node, so they never appear in its snapshot.
class CheckTest : public ::testing::Test {
 protected:
  CheckTest() {
    fs::create_directories(start());
    fs::create_directories(noPrograms());
  }

  fs::path node() const { return fs::path(dir_.path()) / "node"; }
  fs::path start() const { return fs::path(dir_.path()) / "START"; }
  std::string noPrograms() const { return dir_.file("NOPROGRAMS"); }

  // Runs the built program as a child process and hands back its status and both outputs. It
  // starts in START, outside the node, so a report cannot come out right merely because the
  // program stood in the node's directory.
  ProcessOutcome zemtrack(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment) {
    ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = args;
    spec.environment = environment;
    spec.workingDirectory = start().string();
    return test::runProcess(spec);
  }

  // A node after one run: a G bag that no program could unpack (so its record waits for
  // the next run), a log and a database of one record.
  std::map<std::string, std::string> runOnce(const NodeTree& tree) {
    // The bytes open with a ZIP signature but hold no archive. The check needs no more than the
    // bag's record in the database, which its report counts as "1 bag recorded".
    writeFile((tree.mailout() / "G0000FA0.007").string(), "PK\x03\x04 not a real archive");
    std::map<std::string, std::string> environment = tree.environment();
    // This first run gets the empty directory as its PATH, so it finds no program to unpack the
    // bag with, yet must still end with status 0.
    environment["PATH"] = noPrograms();
    const ProcessOutcome first = zemtrack({}, environment);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function that returns one.
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    // The caller gets the build's programs on PATH, so a later check finds them unless a test
    // changes the environment again.
    environment["PATH"] = ZEM_BIN_DIR;
    return environment;
  }

  TempDir dir_;
};

TEST_F(CheckTest, ReportsWhatARunWouldFindAndTouchesNothing) {
  NodeTree tree(node());
  std::map<std::string, std::string> environment = runOnce(tree);
  // Taken after runOnce, which itself writes the log and the database, so a difference found at
  // the end comes from the check alone.
  const std::map<std::string, std::string> before = snapshot(node());
  const std::string root = node().string();
  const std::string bin = ZEM_BIN_DIR;
  const std::string user = userName(::geteuid());
  const ProcessOutcome check = zemtrack({"--check", "/MAXLOG:64"}, environment);
  ASSERT_TRUE(check.exited);
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.err, "");
  // The whole report is compared, so an added, missing or reordered line fails here; the other
  // tests look for chosen lines. The log's size is read after the check has ended, and the
  // snapshot comparison below shows that it is also the size from before.
  const std::vector<std::string> expected = {
      "Drive:          \"" + root + "\"",
      "Running as:     " + user,
      "MAILOUT:        \"" + root + "/MAILOUT\", of " + user,
      "Another run:    none holds the node",
      "GTPATH:         \"\\GT\"",
      "SCHEDULE.BBS:   \"" + root + "/GT/SCHEDULE.BBS\"",
      "This node:      250/7",
      "Log:            \"" + root + "/GT/LOGS/ZEMTRACK.LOG\", " +
          std::to_string(fs::file_size(tree.logFile())) + " bytes",
      "Database:       \"" + root + "/GT/LOGS/ZEMTRACK.DAT\", 1 bag recorded",
      "Route history:  none",
      "PATH:           \"" + bin + "\"",
      "PKUNZIP.EXE:    \"" + bin + "/PKUNZIP.EXE\"",
      "PKZIP.EXE:      \"" + bin + "/PKZIP.EXE\"",
      "PKXARC.EXE:     \"" + bin + "/PKXARC.EXE\"",
      "PKARC.EXE:      \"" + bin + "/PKARC.EXE\"",
      "NMSQ.EXE:       \"" + bin + "/NMSQ.EXE\"",
      "A run would start",
  };
  EXPECT_EQ(linesOf(check.out), expected);
  ASSERT_FALSE(check.out.empty());
  // linesOf would hide a missing final newline, so it is tested on the raw output.
  EXPECT_EQ(check.out.back(), '\n');
  EXPECT_EQ(snapshot(node()), before);
}

// Whatever it finds wrong, the report names it on its line, the last line says whether a
// run would start, the status is 1 for anything wrong, and the tree stays as it was.
TEST_F(CheckTest, WhatIsWrongIsNamedAndTheStatusSaysSo) {
  // Each case starts from a fresh node after one good run and spoils one thing, or gives one
  // option. `environment` and `change` apply after that run, so the check is the first to meet
  // them.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> environment;  // nullopt: unset
    std::function<void(const NodeTree&)> change;                    // of the node run once
    std::vector<std::string> lines;                                 // among the report's
    std::string verdict;                                            // its last line
    int status;
  };
  const std::string root = node().string();
  const std::string mailout = "\"" + root + "/MAILOUT\"";
  // The verdict for faults that a run would survive. The status is 1 here too, so a caller has to
  // read the last line to tell these cases from those where a run would not start.
  const std::string faults = "A run would start, and meet the faults above";
  // Two cases turn on how a path is resolved. "../bin" is reported as not searched because it is
  // relative, so PKZIP.EXE is not found. "C:GT" has no backslash after the drive, so it is taken
  // from \MAILOUT and not from the root, which gives MAILOUT/GT/SCHEDULE.BBS.
  const std::vector<Case> cases = {
      {"no programs on PATH",
       {},
       {{"PATH", noPrograms()}},
       nullptr,
       {"PKUNZIP.EXE:    not found along PATH", "PKARC.EXE:      not found along PATH",
        "NMSQ.EXE:       not found along PATH"},
       faults,
       1},
      {"a relative PATH entry",
       {},
       {{"PATH", "../bin:" + noPrograms()}},
       nullptr,
       {"PATH:           \"../bin:" + noPrograms() +
            "\"; not searched, as it is not an absolute directory: \"../bin\"",
        "PKZIP.EXE:      not found along PATH"},
       faults,
       1},
      {"no GTPATH",
       {},
       {{"GTPATH", std::nullopt}},
       nullptr,
       {"GTPATH:         not set"},
       "A run would not start: GTPATH not set",
       1},
      {"a GTPATH whose backslash the shell took",
       {},
       {{"GTPATH", "C:GT"}},
       nullptr,
       {"SCHEDULE.BBS:   \"" + root +
        "/MAILOUT/GT/SCHEDULE.BBS\": not found; GTPATH holds no backslash: a shell drops one "
        "that is not quoted, so quote the value (GTPATH='C:\\GT')"},
       "A run would not start: C:GT\\SCHEDULE.BBS not found",
       1},
      {"no net",
       {},
       {},
       [](const NodeTree& tree) { tree.writeSchedule("NET=0\nNODE=7\n"); },
       {"This node:      none: no NET= line with a net other than 0"},
       "A run would not start: NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS",
       1},
      {"no MAILOUT",
       {},
       {},
       [](const NodeTree& tree) { fs::rename(tree.mailout(), tree.root() / "OUTBOUND"); },
       {"MAILOUT:        " + mailout + ": not found"},
       "A run would not start: \\MAILOUT directory not found",
       1},
      {"a log directory that is not there",
       {},
       {},
       [](const NodeTree& tree) { tree.writeGtCnf("LO=C:\\GT\\NOLOGS\n"); },
       {"Log:            \"" + root +
            "/GT/NOLOGS/ZEMTRACK.LOG\": its directory is not there, so a run would keep no log",
        "Database:       \"" + root +
            "/GT/NOLOGS/ZEMTRACK.DAT\": its directory is not there, so a run could not save it "
            "and would handle every bag again each time"},
       faults,
       1},
      {"a log that is a link",
       {},
       {},
       [](const NodeTree& tree) {
         // create_symlink fails when the name exists, so the log from the first run has to go
         // first.
         fs::remove(tree.logFile());
         fs::create_symlink("/dev/null", tree.logFile());
       },
       {"Log:            \"" + root +
        "/GT/LOGS/ZEMTRACK.LOG\": is a symbolic link, so a run would keep no log"},
       faults,
       1},
      {"no log asked for",
       {"/NOLOG"},
       {},
       nullptr,
       {"Log:            none (/NOLOG)"},
       "A run would start",
       0},
      {"a route history",
       {"--history", "/var/lib/zemtrack/history.db"},
       {},
       nullptr,
       {"Route history:  \"/var/lib/zemtrack/history.db\""},
       "A run would start",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the case before changed, such as a renamed MAILOUT or a linked log, before the
    // tree is built again at the same path.
    fs::remove_all(node());
    NodeTree tree(node());
    std::map<std::string, std::string> environment = runOnce(tree);
    for (const auto& [name, value] : c.environment) {
      if (value) {
        environment[name] = *value;
      } else {
        // Unset is not the same as empty: the variable is taken out of the map so that the report
        // says "not set".
        environment.erase(name);
      }
    }
    // A nullptr in the table makes an empty std::function, which tests false and must not be
    // called.
    if (c.change) c.change(tree);
    // Taken after `change`, or the case's own edit would count as something the check had touched.
    const std::map<std::string, std::string> before = snapshot(node());
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessOutcome check = zemtrack(args, environment);
    ASSERT_TRUE(check.exited);
    EXPECT_EQ(check.exitStatus, c.status) << check.out;
    EXPECT_EQ(check.err, "");
    const std::vector<std::string> lines = linesOf(check.out);
    // A line has to match whole, spacing included, but may stand anywhere in the report; the
    // verdict has to be the last one.
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nnot in\n"
                                                                          << check.out;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.verdict) << check.out;
    EXPECT_EQ(snapshot(node()), before);
  }
}

// The node's lock is only tried: a run that holds it is seen and not waited for, and what a
// run would do about it (wait, or not with --no-wait) is said.
TEST_F(CheckTest, AnotherRunOnTheNodeIsSeenAndNotWaitedFor) {
  NodeTree tree(node());
  const std::map<std::string, std::string> environment = runOnce(tree);
  // This test process plays the other run: it takes the lock through its own platform object, and
  // the checks meet it from child processes. `held` stays in scope to the end of the test, so the
  // lock is there for each case.
  PosixPlatform otherRun(node().string());
  std::unique_ptr<DirectoryLock> held = otherRun.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string verdict;
    int status;
  };
  const std::string mailout = "\"" + node().string() + "/MAILOUT\"";
  const Case cases[] = {
      {{"--check"},
       "Another run:    holds the node: a run would wait for it to end",
       "A run would start",
       0},
      {{"--check", "--wait=60"},
       "Another run:    holds the node: a run would wait for it to end, up to 60 seconds",
       "A run would start",
       0},
      {{"--check", "--no-wait"},
       "Another run:    holds the node, and a run would not wait for it (--no-wait)",
       "A run would not start: Not waiting for another run on " + mailout + " to end",
       1},
  };
  for (const Case& c : cases) {
    // The last argument names the case: "--check", "--wait=60" or "--no-wait".
    SCOPED_TRACE(c.args.back());
    const auto began = std::chrono::steady_clock::now();
    const ProcessOutcome check = zemtrack(c.args, environment);
    // The lock is not let go during the loop, so a check that waited for it would not get it. Ten
    // seconds is far below the 60 of --wait=60, so sitting out that wait would fail here too.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(check.exited);
    EXPECT_EQ(check.exitStatus, c.status) << check.out;
    const std::vector<std::string> lines = linesOf(check.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << check.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.verdict);
  }
  // Still the other run's.
  EXPECT_FALSE(PosixPlatform(node().string()).lockDirectory("\\MAILOUT", LockWait::No));
}

TEST_F(CheckTest, RootOnANodeOfAnotherUserIsToldARunWouldRefuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the node to another user";
  NodeTree tree(node());
  // The first run must come before the chown: it is given no --allow-other-owner, so as root on
  // another user's \MAILOUT it would be refused and runOnce would fail.
  const std::map<std::string, std::string> environment = runOnce(tree);
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // A group of -1 leaves the group as it is. The owner changes on the \MAILOUT directory alone,
  // not on the bags in it, and that is enough for the refusal expected below.
  ASSERT_EQ(::chown(tree.mailout().c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
  const std::map<std::string, std::string> before = snapshot(node());
  const ProcessOutcome refused = zemtrack({"--check"}, environment);
  EXPECT_EQ(refused.exitStatus, 1);
  const std::vector<std::string> lines = linesOf(refused.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "MAILOUT:        \"" + tree.mailout().string() + "\", of nobody"),
            lines.end())
      << refused.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "A run would not start: Not running as root on \"" +
                              tree.mailout().string() +
                              "\", which belongs to nobody: the bags, log and database it wrote "
                              "would be root's. Run it as nobody (runuser -u nobody -- zemtrack "
                              "..., or User=nobody in its unit), or give --allow-other-owner");
  // The same node and environment with one option more: the owner no longer stops a run, so the
  // verdict and the status both turn.
  const ProcessOutcome allowed = zemtrack({"--check", "--allow-other-owner"}, environment);
  EXPECT_EQ(allowed.exitStatus, 0) << allowed.out;
  EXPECT_EQ(linesOf(allowed.out).back(), "A run would start");
  // One comparison covers both checks, the refused and the allowed.
  EXPECT_EQ(snapshot(node()), before);
}

}  // namespace
}  // namespace zem
