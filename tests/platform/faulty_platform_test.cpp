/*
 * Exercises a platform wrapper that counts operations by kind and makes a chosen one fail,
 * together with a program runner tied to the same counts and faults. The fixture stacks the
 * wrapper on a real POSIX platform over a temporary directory, so a test can arm a fault, call
 * through the wrapper and then ask the host what really happened. Counts and armed faults live in
 * one wrapper object, so the order of arming, calling, resetting and clearing decides the outcome.
 * The last test joins these parts: a clean run of a small copy job gives the failure points, and
 * the job is then run again for each of them.
 */
#include "support/faulty_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "io/text_stream.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/fault_sweep.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class FaultyPlatformTest : public ::testing::Test {
 protected:
  // Returns a value only so that it can run as a member initializer, after the root is made and
  // before the change into work. The std::filesystem calls used here throw on failure, so a broken
  // set-up shows as an exception and not as false.
  bool makeTree() {
    fs::create_directories(root.file("work"));
    // Stored in lower case and without an extension, while the tests start it as NMSQ.EXE: they
    // rely on the runner to find the one by the other.
    fs::copy_file(ZEM_PLATFORM_PROBE, root.file("work/nmsq"));
    return true;
  }

  // A small job in the manner of the program: copy IN.TXT through a text stream into a
  // temporary beside it and put that over OUT.TXT. False at the first failure.
  bool job() {
    // The input is opened first, so a failure here leaves no temporary behind to clean up.
    std::unique_ptr<File> in = faulty.open("IN.TXT", OpenMode::Read, ShareMode::DenyNone);
    if (!in) return false;
    std::unique_ptr<File> out =
        faulty.open("OUT.TMP", OpenMode::CreateTruncate, ShareMode::DenyWrite);
    if (!out) return false;
    bool ok = true;
    {
      // The small size makes even a short text take several reads and writes, which gives the
      // sweep more failure points. The block ends before the closes below, so reader and writer
      // are gone while the files they refer to are still open.
      TextReader reader(*in, 8);
      TextWriter writer(*out, 8);
      std::string line;
      while (reader.readUntil('\n', line) == TextReader::LineEnd::Found) writer.write(line + "\n");
      // The loop ends at the end of the input and on a read error alike, and only failed() tells
      // them apart. The results of the single writes are not looked at, so the job depends on
      // flush() to report an earlier failed write as well. Splitting at the newline alone leaves a
      // carriage return in the line, and CRLF text comes through unchanged.
      ok = !reader.failed() && writer.flush();
    }
    // The call stands left of && so that it is made even when ok is already false; the other way
    // round, a failed read or write would skip the close.
    ok = in->close() && ok;
    ok = out->close() && ok;
    if (!ok) {
      faulty.remove("OUT.TMP");
      return false;
    }
    // The one step that touches OUT.TXT. Until it succeeds the old content stands, and when it
    // fails only the temporary has to go.
    if (faulty.rename("OUT.TMP", "OUT.TXT")) return true;
    faulty.remove("OUT.TMP");
    return false;
  }

  // Kinds with a count of zero are left out, so an expected map lists only what happened and a
  // wrapper just reset gives an empty map.
  std::map<FaultOp, uint64_t> counts() const {
    std::map<FaultOp, uint64_t> result;
    for (size_t i = 0; i < kFaultOpCount; ++i) {
      // Relies on the enumerators running from 0 to kFaultOpCount - 1 without a gap.
      const auto op = static_cast<FaultOp>(i);
      if (faulty.count(op) > 0) result[op] = faulty.count(op);
    }
    return result;
  }

  // Programs are found along PATH only: here the directory that holds the probe as nmsq.
  ProgramOptions inWorkPath() const {
    ProgramOptions options;
    options.searchPath = root.file("work");
    return options;
  }

  // The order of these members is the set-up. The root must exist before makeTree() fills it, and
  // work must exist before inWork changes into it. Destruction runs backwards, so inWork ends
  // before the root does.
  TempDir root;
  bool made = makeTree();
  ScopedCurrentDirectory inWork{root.file("work")};
  PosixPlatform posix{root.path()};
  FaultyPlatform faulty{posix};
  PosixProgramRunner hostPrograms{posix};
  // Holds the wrapper too, so program starts are counted and failed by the same object as the file
  // operations.
  FaultyProgramRunner programs{hostPrograms, faulty};
};

TEST_F(FaultyPlatformTest, CountsEveryOperationByKindFailedOrNot) {
  faulty.open("MISSING", OpenMode::Read, ShareMode::DenyNone);
  std::unique_ptr<File> a = faulty.open("A", OpenMode::CreateTruncate, ShareMode::DenyWrite);
  std::unique_ptr<File> b = faulty.open("A", OpenMode::Append, ShareMode::DenyNone);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->write("xy", 2);
  a->write("z", 1);
  a->close();
  b->close();
  std::unique_ptr<File> r = faulty.open("A", OpenMode::Read, ShareMode::DenyNone);
  char buffer[8];
  r->read(buffer, sizeof buffer);
  // The first read already took the three bytes of A; this one is at the end of the file and still
  // counts.
  r->read(buffer, sizeof buffer);
  r.reset();  // destroying is no close() call
  faulty.rename("A", "B");
  faulty.rename("NOPE", "C");
  faulty.remove("B");
  faulty.makeDirectory("D");
  faulty.changeDirectory("D");
  // The walk goes into D, out, back in by the saved place and out again. It has to end outside D,
  // or the relative name given to removeDirectory() would not find it.
  const std::optional<std::string> saved = faulty.saveCurrentDirectory();
  faulty.changeDirectory("..");
  faulty.returnToDirectory(*saved);
  faulty.changeDirectory("..");
  faulty.removeDirectory("D");
  std::vector<DirEntry> found;
  faulty.findFiles("*.*", found);
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, inWorkPath()).succeeded());
  programs.runProgram("NOSUCH.EXE", {});
  faulty.hostPath("X");  // not counted
  faulty.entryKind("E");
  faulty.enterOwnDirectory("E");

  // Some kinds cover more than one call. Append counts as a Create like CreateTruncate,
  // entryKind() as a FindFiles, and returnToDirectory() and enterOwnDirectory() as a
  // ChangeDirectory: three plain changes, one return and one entry make 5. Failed calls count as
  // well, such as the open of MISSING, the rename of NOPE and the start of NOSUCH.EXE.
  const std::map<FaultOp, uint64_t> expected = {
      {FaultOp::Open, 2},
      {FaultOp::Create, 2},
      {FaultOp::Read, 2},
      {FaultOp::Write, 2},
      {FaultOp::Close, 2},
      {FaultOp::Rename, 2},
      {FaultOp::Remove, 1},
      {FaultOp::MakeDirectory, 1},
      {FaultOp::RemoveDirectory, 1},
      {FaultOp::ChangeDirectory, 5},
      {FaultOp::ProgramStart, 2},
      {FaultOp::FindFiles, 2},
      {FaultOp::SaveDirectory, 1},
  };
  EXPECT_EQ(counts(), expected);
  // Failures that come from the host itself are not injected faults.
  EXPECT_EQ(faulty.faultsInjected(), 0u);
  faulty.resetCounts();
  EXPECT_TRUE(counts().empty());
}

TEST_F(FaultyPlatformTest, TheNthOperationFailsOnceOrForGood) {
  writeFile(root.file("work/F"), "");
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "once");
    faulty.clearFaults();
    faulty.remove("NONE");  // counted before arming: n counts from the arming
    // Renaming F to itself works on the host and changes nothing, so it can be repeated, and a
    // false can only come from the fault. Armed at 2, call 1 passes and call 2 fails; calls 3 and
    // 4 then pass with a single fault and fail with a persistent one.
    faulty.failAt(FaultOp::Rename, 2, persistent, IoError::AccessDenied);
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i) {
      const bool ok = faulty.rename("F", "F");
      results.push_back(ok);
      if (!ok) {
        EXPECT_EQ(faulty.lastError(), IoError::AccessDenied);
      }
    }
    const std::vector<bool> expected = persistent ? std::vector<bool>{true, false, false, false}
                                                  : std::vector<bool>{true, false, true, true};
    EXPECT_EQ(results, expected);
  }
}

// Each fault is armed for the next operation of its kind and used up by the call that follows, so
// the faults do not overlap. The host is looked at only after the last of them.
TEST_F(FaultyPlatformTest, FailedOperationsDoNotReachTheHost) {
  writeFile(root.file("work/KEEP"), "kept");
  fs::create_directories(root.file("work/DIR"));
  faulty.failAt(FaultOp::Create, 1);
  EXPECT_EQ(faulty.open("NEW", OpenMode::CreateTruncate, ShareMode::DenyWrite), nullptr);
  // The error given when failAt() names none.
  EXPECT_EQ(faulty.lastError(), IoError::Other);
  faulty.failAt(FaultOp::Create, 1, false, IoError::DiskFull);
  // Had this open reached the host, KEEP would have been truncated; its content is checked below.
  EXPECT_EQ(faulty.open("KEEP", OpenMode::CreateTruncate, ShareMode::DenyWrite), nullptr);
  EXPECT_EQ(faulty.lastError(), IoError::DiskFull);
  faulty.failAt(FaultOp::Remove, 1);
  EXPECT_FALSE(faulty.remove("KEEP"));
  faulty.failAt(FaultOp::Rename, 1);
  EXPECT_FALSE(faulty.rename("KEEP", "MOVED"));
  faulty.failAt(FaultOp::RemoveDirectory, 1);
  EXPECT_FALSE(faulty.removeDirectory("DIR"));
  faulty.failAt(FaultOp::MakeDirectory, 1);
  EXPECT_FALSE(faulty.makeDirectory("NEWDIR"));
  faulty.failAt(FaultOp::ChangeDirectory, 1);
  EXPECT_FALSE(faulty.changeDirectory("DIR"));
  faulty.failAt(FaultOp::SaveDirectory, 1);
  EXPECT_FALSE(faulty.saveCurrentDirectory().has_value());
  faulty.failAt(FaultOp::FindFiles, 1);
  // Starts with an entry in it to show that a failed search empties the list and does not leave
  // old results to be taken for new ones.
  std::vector<DirEntry> found{{{0, 0, 0}, "STALE"}};
  EXPECT_FALSE(faulty.findFiles("*", found));
  EXPECT_TRUE(found.empty());
  faulty.failAt(FaultOp::ProgramStart, 1);
  std::string printed;
  ProgramOptions capture = inWorkPath();
  capture.capturedStdout = &printed;
  const ProgramResult run = programs.runProgramWith("NMSQ.EXE", {"print", "ran"}, capture);
  EXPECT_FALSE(run.started);
  EXPECT_EQ(printed, "");
  faulty.failAt(FaultOp::FindFiles, 1);
  EXPECT_FALSE(faulty.entryKind("KEEP").has_value());
  faulty.failAt(FaultOp::ChangeDirectory, 1);
  EXPECT_FALSE(faulty.enterOwnDirectory("DIR"));

  EXPECT_EQ(readFile(root.file("work/KEEP")), "kept");
  EXPECT_FALSE(fs::exists(root.file("work/NEW")));
  EXPECT_FALSE(fs::exists(root.file("work/MOVED")));
  EXPECT_FALSE(fs::exists(root.file("work/NEWDIR")));
  EXPECT_TRUE(fs::is_directory(root.file("work/DIR")));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("work")));
  // One for each failAt() above: ten up to the program start, then two for entryKind() and
  // enterOwnDirectory(), which fail under the kinds they share with findFiles() and
  // changeDirectory().
  EXPECT_EQ(faulty.faultsInjected(), 12u);
  // Unarmed again, every one works.
  EXPECT_TRUE(faulty.findFiles("*", found));
  EXPECT_EQ(faulty.entryKind("KEEP"), EntryKind::File);
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"print", "ran"}, capture).succeeded());
  EXPECT_EQ(printed, "ran");
  // Has to come last, since it changes the current directory and the relative names above are
  // meant from work.
  EXPECT_TRUE(faulty.enterOwnDirectory("DIR"));
}

// A chosen error reaches whatever the caller asks about the failure: the platform, the file
// and the program runner, for every kind of operation.
TEST_F(FaultyPlatformTest, AnOperationFailsWithTheErrorChosen) {
  writeFile(root.file("work/IN"), "abc");
  fs::create_directories(root.file("work/DIR"));
  struct Case {
    FaultOp op;
    // Runs the operation; the error it failed with as its caller learns it, None if it did not.
    std::function<IoError()> run;
  };
  // The argument is evaluated before the body runs, so lastError() is read after the operation has
  // been made.
  const auto byPlatform = [this](bool ok) { return ok ? IoError::None : faulty.lastError(); };
  // An operation on a new handle fails with the error that the handle and the platform both
  // tell, or counts as not failed.
  std::unique_ptr<File> open;
  const auto onHandle = [&](OpenMode mode, const std::function<bool(File&)>& operation) {
    open = faulty.open("IN", mode, ShareMode::DenyNone);
    if (!open || operation(*open)) return IoError::None;
    // When the two disagree the answer is None, which differs from the chosen error and so fails
    // the check in the loop below.
    return open->lastError() == faulty.lastError() ? open->lastError() : IoError::None;
  };
  std::vector<DirEntry> found;
  const Case cases[] = {
      {FaultOp::Open,
       [&] {
         return byPlatform(faulty.open("IN", OpenMode::Read, ShareMode::DenyNone) != nullptr);
       }},
      {FaultOp::Create,
       [&] {
         return byPlatform(faulty.open("NEW", OpenMode::CreateNew, ShareMode::DenyWrite) !=
                           nullptr);
       }},
      {FaultOp::Read,
       [&] {
         return onHandle(OpenMode::Read, [](File& file) {
           char byte;
           return file.read(&byte, 1) == 1;
         });
       }},
      {FaultOp::Write,
       [&] { return onHandle(OpenMode::Append, [](File& file) { return file.write("x", 1); }); }},
      {FaultOp::Close,
       [&] { return onHandle(OpenMode::Append, [](File& file) { return file.close(); }); }},
      {FaultOp::Rename, [&] { return byPlatform(faulty.rename("IN", "IN")); }},
      {FaultOp::Remove, [&] { return byPlatform(faulty.clearDirectory("DIR")); }},
      {FaultOp::MakeDirectory,
       [&] {
         // The unfaulted run of the first round leaves MADE behind; without this, the unfaulted
         // run of the second round would find it there and fail.
         fs::remove(root.file("work/MADE"));
         return byPlatform(faulty.makeDirectory("MADE"));
       }},
      {FaultOp::RemoveDirectory,
       [&] {
         // A run that succeeds removes GONE, so it is made anew; after a faulted run it is still
         // there and this does nothing.
         fs::create_directories(root.file("work/GONE"));
         return byPlatform(faulty.removeDirectory("GONE"));
       }},
      {FaultOp::ChangeDirectory, [&] { return byPlatform(faulty.changeDirectory(".")); }},
      {FaultOp::ProgramStart,
       [&] {
         // The runner reports a failed start through its own lastError(), so that is asked here
         // and not the platform's.
         const ProgramResult run = programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, inWorkPath());
         return run.started ? IoError::None : programs.lastError();
       }},
      {FaultOp::FindFiles, [&] { return byPlatform(faulty.findFiles("*.*", found)); }},
      {FaultOp::SaveDirectory,
       [&] { return byPlatform(faulty.saveCurrentDirectory().has_value()); }},
      {FaultOp::LockDirectory,
       [&] { return byPlatform(faulty.lockDirectory(".", LockWait::No) != nullptr); }},
  };
  for (const Case& c : cases) {
    // Two different errors, so that a fixed one cannot pass for the one chosen.
    for (IoError chosen : {IoError::TooManyOpenFiles, IoError::OutOfMemory}) {
      SCOPED_TRACE(std::string(faultOpName(c.op)) + ": " + describeIoError(chosen));
      faulty.failAt(c.op, 1, false, chosen);
      EXPECT_EQ(c.run(), chosen);
      open.reset();
      EXPECT_EQ(c.run(), IoError::None);  // once only
      open.reset();
    }
  }
  // One fault per case and error: the second run of each pair must inject nothing. With 14 cases
  // that makes 28.
  EXPECT_EQ(faulty.faultsInjected(), 2 * std::size(cases));
}

// A host that runs short: from the operation chosen on, everything but the reads, writes
// and closes of handles already open fails with the shortage, until the faults are cleared.
TEST_F(FaultyPlatformTest, AHostThatRunsShortFailsEveryNewRequest) {
  writeFile(root.file("work/IN"), "abc");
  std::unique_ptr<File> before = faulty.open("IN", OpenMode::Read, ShareMode::DenyNone);
  // Counting starts here, so the handle opened before does not count. The next open is the first
  // and succeeds, and the one after it is the second, where the shortage begins.
  faulty.runShortAt(FaultOp::Open, 2, IoError::TooManyOpenFiles);
  std::unique_ptr<File> first = faulty.open("IN", OpenMode::Read, ShareMode::DenyNone);
  ASSERT_NE(first, nullptr);
  faulty.resetCounts();  // the shortage keeps its distance: one more open
  std::vector<DirEntry> found;
  // The shortage has not been reached yet, so other requests still work; the same call fails
  // further down.
  EXPECT_TRUE(faulty.findFiles("*.*", found));
  EXPECT_EQ(faulty.open("IN", OpenMode::Read, ShareMode::DenyNone), nullptr);
  EXPECT_EQ(faulty.lastError(), IoError::TooManyOpenFiles);

  const auto failsShort = [this](bool ok) {
    return !ok && faulty.lastError() == IoError::TooManyOpenFiles;
  };
  EXPECT_TRUE(failsShort(faulty.findFiles("*.*", found)));
  EXPECT_TRUE(failsShort(faulty.open("NEW", OpenMode::CreateNew, ShareMode::DenyNone) != nullptr));
  EXPECT_TRUE(failsShort(faulty.entryKind("IN").has_value()));
  EXPECT_TRUE(failsShort(faulty.changeDirectory(".")));
  EXPECT_TRUE(failsShort(faulty.makeDirectory("D")));
  EXPECT_TRUE(failsShort(faulty.lockDirectory(".", LockWait::No) != nullptr));
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, inWorkPath()).started);
  EXPECT_EQ(programs.lastError(), IoError::TooManyOpenFiles);
  char bytes[3];
  EXPECT_EQ(before->read(bytes, sizeof bytes), 3);
  EXPECT_TRUE(first->close());

  faulty.resetCounts();  // a shortage reached stays
  EXPECT_TRUE(failsShort(faulty.open("IN", OpenMode::Read, ShareMode::DenyNone) != nullptr));
  faulty.clearFaults();
  EXPECT_NE(faulty.open("IN", OpenMode::Read, ShareMode::DenyNone), nullptr);
  // The refused requests for NEW and D never reached the host.
  EXPECT_FALSE(fs::exists(root.file("work/NEW")));
  EXPECT_FALSE(fs::exists(root.file("work/D")));
}

TEST_F(FaultyPlatformTest, FileOperationsFailAndTheHandleStillCloses) {
  writeFile(root.file("work/IN"), "abcdef");
  std::unique_ptr<File> in = faulty.open("IN", OpenMode::Read, ShareMode::DenyWrite);
  ASSERT_NE(in, nullptr);
  faulty.failAt(FaultOp::Read, 1, false, IoError::AccessDenied);
  char buffer[4];
  EXPECT_EQ(in->read(buffer, sizeof buffer), -1);
  EXPECT_EQ(in->lastError(), IoError::AccessDenied);
  EXPECT_EQ(in->read(buffer, sizeof buffer), 4);  // once only: nothing was consumed
  EXPECT_EQ(std::string(buffer, 4), "abcd");

  // The close reports failure but still releases the host's handle. The append below goes to posix
  // directly, past the wrapper, and shows that the DenyWrite of this handle no longer stands in
  // its way.
  faulty.failAt(FaultOp::Close, 1);
  EXPECT_FALSE(in->close());
  // The lock went with the handle.
  EXPECT_NE(posix.open("IN", OpenMode::Append, ShareMode::DenyWrite), nullptr);

  std::unique_ptr<File> out = faulty.open("OUT", OpenMode::CreateTruncate, ShareMode::DenyNone);
  // A plain write fault writes nothing at all, unlike a full disk: "two" is missing from the
  // result and "six" follows "one" directly.
  faulty.failAt(FaultOp::Write, 2);
  EXPECT_TRUE(out->write("one", 3));
  EXPECT_FALSE(out->write("two", 3));
  EXPECT_TRUE(out->write("six", 3));
  EXPECT_TRUE(out->close());
  EXPECT_EQ(readFile(root.file("work/OUT")), "onesix");
}

TEST_F(FaultyPlatformTest, DiskFullWritesHalfAndFails) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "once");
    std::unique_ptr<File> out = faulty.open("OUT", OpenMode::CreateTruncate, ShareMode::DenyNone);
    // Armed after the open, so "0123" is write 1 and goes through whole. Write 2 puts down half of
    // its 6 bytes, "abc", and fails. "XY" then goes through whole after a single fault, while a
    // persistent one halves it to "X" and fails again.
    faulty.failWritesAsDiskFull(2, persistent);
    EXPECT_TRUE(out->write("0123", 4));
    EXPECT_FALSE(out->write("abcdef", 6));
    EXPECT_EQ(out->lastError(), IoError::DiskFull);
    EXPECT_EQ(faulty.lastError(), IoError::DiskFull);
    EXPECT_EQ(out->write("XY", 2), !persistent);
    EXPECT_TRUE(out->close());
    EXPECT_EQ(readFile(root.file("work/OUT")), persistent ? "0123abcX" : "0123abcXY");
    faulty.clearFaults();
  }
}

// The way a failure sweep uses the wrapper: a clean run counts the operations, then one
// run per failure point. Every point must make the job fail, the run after the last point
// must be clean, and the target must never hold a half copy.
TEST_F(FaultyPlatformTest, SweepOverEveryFailurePoint) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\r\n";
  writeFile(root.file("work/IN.TXT"), text);
  writeFile(root.file("work/OUT.TXT"), "old");

  ASSERT_TRUE(job());
  const std::map<FaultOp, uint64_t> clean = counts();
  ASSERT_GT(clean.at(FaultOp::Read), 2u);
  ASSERT_GT(clean.at(FaultOp::Write), 2u);
  const std::string good = readFile(root.file("work/OUT.TXT"));
  EXPECT_EQ(good, text);

  faulty.resetCounts();
  ASSERT_TRUE(job());
  // Without this the sweep would mean nothing: point n of a kind must be the same operation in
  // each run, and the total must be the last point there is.
  EXPECT_EQ(counts(), clean) << "the same job makes the same operations";

  int sweeps = 0;
  for (const auto& [op, total] : clean) {
    if (op == FaultOp::Remove) continue;
    const auto runAt = [&](test::FailurePoint& point) {
      SCOPED_TRACE(std::string(faultOpName(op)) + " #" + std::to_string(point.n));
      // An earlier run may have left the good copy here, which would hide a job that failed to put
      // it there.
      writeFile(root.file("work/OUT.TXT"), "old");
      faulty.resetCounts();
      faulty.clearFaults();
      // Only the difference is used, so faults from earlier runs do not matter.
      const uint64_t injectedBefore = faulty.faultsInjected();
      faulty.failAt(op, point.n);
      const bool ok = job();
      // Tells the sweep whether the n-th operation came at all. With a total of 5, points 1 to 5
      // are met and fail the job; point 6 is not met and the job succeeds.
      point.met = faulty.faultsInjected() > injectedBefore;
      EXPECT_EQ(ok, point.n > total);
      const std::string out = readFile(root.file("work/OUT.TXT"));
      EXPECT_TRUE(out == "old" || out == good) << out;
      EXPECT_EQ(out == good, ok);
      // The job removes the temporary itself, which works because the fault is armed for another
      // kind than Remove.
      EXPECT_FALSE(fs::exists(root.file("work/OUT.TMP")));
      ++sweeps;
    };
    // Every point that the clean run counted fails the job, and the one behind them is clean.
    EXPECT_EQ(test::sweepFailurePoints(runAt), total) << faultOpName(op);
  }
  // Guards against a sweep that passes because it ran next to nothing.
  EXPECT_GT(sweeps, 10);
}

}  // namespace
}  // namespace zem
