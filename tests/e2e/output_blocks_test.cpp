// The console and the log written in blocks, seen from outside on the built program with its
// standard output in a file, as under cron or systemd: a run over many unchanged G bags makes
// a handful of write calls for all its lines (counted by strace), and every program the run
// starts finds in the log and on standard output everything written before it.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagdb/bagdb.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "nodekit/node_files.h"
#include "posix/posix_platform.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::readWholeFile;

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSummaryStart[] = "\n    ZIP G Bags:";

// A wrapper of each of the node's programs: it copies the log and zemtrack's standard output
// as they are when it starts into $SNAPSHOTS/N.log and N.out, notes its command line in
// N.args, and then runs the build's program of its name.
constexpr char kSnapshotScript[] =
    "#!/bin/sh\n"
    "n=$(( $(cat \"$SNAPSHOTS/count\" 2>/dev/null || echo 0) + 1 ))\n"
    "echo $n > \"$SNAPSHOTS/count\"\n"
    "cp \"$ZEM_LOG\" \"$SNAPSHOTS/$n.log\"\n"
    "cp \"$ZEM_OUT\" \"$SNAPSHOTS/$n.out\"\n"
    "echo \"${0##*/} $*\" > \"$SNAPSHOTS/$n.args\"\n"
    "exec \"$ZEM_BIN/${0##*/}\" \"$@\"\n";

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class OutputBlocks : public NodeEndToEnd {
 protected:
  fs::path work(const std::string& name) const { return fs::path(dir_.path()) / name; }

  // zemtrack in the tree's root, standard output into `out`, optionally under `tracer`.
  test::ProcessOutcome runToFile(const fs::path& out, const std::map<std::string, std::string>& env,
                                 const std::string& tracer = "") {
    test::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec " + tracer + shellQuoted(binDirectory() + "/zemtrack") + " > " +
                           shellQuoted(out.string())};
    spec.environment = env;
    spec.workingDirectory = tree_.root().string();
    return test::runProcess(spec);
  }

  // `count` G bags of an empty ZIP archive each, and a database that holds every one as it is.
  void writeUnchangedBags(int count) {
    const std::string emptyZip = nodekit::emptyZipArchive();
    for (int n = 1; n <= count; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "G%07X.001", n);
      std::ofstream(tree_.mailout() / name, std::ios::binary) << emptyZip;
    }
    PosixPlatform drive(tree_.root().string());
    std::vector<DirEntry> found;
    ASSERT_TRUE(drive.findFiles("\\MAILOUT\\G0*.*", found));
    ASSERT_EQ(found.size(), static_cast<size_t>(count));
    const std::string database = nodekit::databaseOf(found);
    ASSERT_EQ(database.size(), found.size() * kBagRecordSize);
    std::ofstream(tree_.databaseFile(), std::ios::binary) << database;
  }
};

// On the skip path every bag is two texts for the console and two for the log; written one
// by one that is four write calls a bag. In blocks each of them takes one write per 64 KB.
TEST_F(OutputBlocks, UnchangedBagsAreListedInAWriteCallPerBlock) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "no strace (scripts/setup.sh installs it)";
  constexpr int kBags = 3000;
  writeUnchangedBags(kBags);
  const fs::path out = work("console.txt");
  const fs::path trace = work("trace.txt");
  // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
  std::map<std::string, std::string> env = environment();
  const auto sanitizer = env.find("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] =
      (sanitizer == env.end() ? std::string() : sanitizer->second + ":") + "detect_leaks=0";
  const test::ProcessOutcome run =
      runToFile(out, env,
                std::string(kStrace) + " -e trace=openat,write,close -o " +
                    shellQuoted(trace.string()) + " ");
  const std::string calls = readWholeFile(trace);
  if (run.exitStatus != 0 && calls.empty()) {
    GTEST_SKIP() << "strace cannot trace here: " << run.err;
  }
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const std::string console = readWholeFile(out);
  const std::string log = readWholeFile(tree_.logFile());
  size_t listed = 0;
  for (size_t at = console.find(" - No change since last run\n"); at != std::string::npos;
       at = console.find(" - No change since last run\n", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, static_cast<size_t>(kBags));
  EXPECT_NE(log.find("G0000BB8.001 - No change since last run\r\n"), std::string::npos);

  // The write calls on standard output and on the log's descriptor while the log is open, as
  // strace shows them: 'openat(..., ".../ZEMTRACK.LOG", ...) = 4', 'write(4, "...", 65536)
  // = 65536', 'close(4)'. (A sanitizer's runtime writes to descriptors of its own.)
  const size_t opened = calls.find("ZEMTRACK.LOG\"");
  ASSERT_NE(opened, std::string::npos) << calls;
  const size_t result = calls.find(") = ", opened);
  ASSERT_NE(result, std::string::npos);
  const std::string logFd = calls.substr(result + 4, calls.find('\n', result) - result - 4);
  const std::string whileOpen =
      calls.substr(result, calls.find("close(" + logFd + ")", result) - result);
  const auto writesTo = [](const std::string& trace, const std::string& fd) {
    size_t count = 0;
    for (size_t at = trace.find("write(" + fd + ","); at != std::string::npos;
         at = trace.find("write(" + fd + ",", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto blocksOf = [](size_t bytes) { return (bytes + 65535) / 65536; };
  EXPECT_GE(console.size(), size_t{100000});
  EXPECT_EQ(writesTo(calls, "1"), blocksOf(console.size())) << calls;
  EXPECT_EQ(writesTo(whileOpen, logFd), blocksOf(log.size())) << calls;
}

// A program that the run starts sees in the log and on standard output exactly what the run
// had written before it: the bag listed unchanged before it, the name of the bag it unpacks,
// the Q bag it unsqueezes, and all of that Q bag's lines before it is squeezed and packed.
TEST_F(OutputBlocks, AProgramStartedSeesEverythingWrittenBeforeIt) {
  const fs::path early = tree_.mailout() / "G0000001.034";
  const fs::path late = tree_.mailout() / "G0000002.034";
  tools_.packGBag(PackerKind::Zip, early, {{"Q0000001.001", oneMessageQBag("first")}});
  runZemtrack();
  tools_.packGBag(PackerKind::Zip, late, {{"Q0000002.001", oneMessageQBag("second")}});
  fs::remove(tree_.logFile());

  const fs::path fakes = work("fakes");
  const fs::path snapshots = work("snapshots");
  fs::create_directories(fakes);
  fs::create_directories(snapshots);
  for (const char* program : {"PKUNZIP.EXE", "PKZIP.EXE", "NMSQ.EXE"}) {
    writeFile((fakes / program).string(), kSnapshotScript);
    fs::permissions(fakes / program, fs::perms::owner_all);
  }
  const fs::path out = work("console.txt");
  std::map<std::string, std::string> env = environment(fakes.string() + ":" + binDirectory());
  env["SNAPSHOTS"] = snapshots.string();
  env["ZEM_LOG"] = tree_.logFile().string();
  env["ZEM_OUT"] = out.string();
  env["ZEM_BIN"] = binDirectory();
  const test::ProcessOutcome run = runToFile(out, env);
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const std::string console = readWholeFile(out);
  const std::string log = readWholeFile(tree_.logFile());
  ASSERT_NE(console.find("G0000001.034 - No change since last run\n"), std::string::npos);
  // Where each program starts, in the console's text and in the log's.
  const auto after = [](const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? at : at + what.size();
  };
  struct Start {
    std::string args;
    size_t inConsole;
    size_t inLog;
  };
  const Start starts[] = {
      {"PKUNZIP.EXE -o G0000002.034 $ G0*.* Q*.*", after(console, "G0000002.034\n"),
       after(log, "G0000002.034\r\n")},
      {"NMSQ.EXE U Q0000002.001 ZEMIN.TMP", after(console, "   Q0000002.001"),
       after(log, "   Q0000002.001")},
      {"NMSQ.EXE S ZEMOUT.TMP ZEMIN.TMP", console.find(kSummaryStart),
       log.find("\r\n    ZIP G Bags:")},
      {"PKZIP.EXE -m G0000002.034 $\\*.*", console.find(kSummaryStart),
       log.find("\r\n    ZIP G Bags:")},
  };
  ASSERT_EQ(readWholeFile(snapshots / "count"), "4\n");
  for (size_t i = 0; i < std::size(starts); ++i) {
    const Start& start = starts[i];
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(readWholeFile(snapshots / (n + ".args")), start.args + "\n");
    ASSERT_NE(start.inConsole, std::string::npos) << start.args;
    ASSERT_NE(start.inLog, std::string::npos) << start.args;
    EXPECT_EQ(readWholeFile(snapshots / (n + ".out")), console.substr(0, start.inConsole))
        << start.args;
    EXPECT_EQ(readWholeFile(snapshots / (n + ".log")), log.substr(0, start.inLog)) << start.args;
  }
}

}  // namespace
}  // namespace zem::e2e
