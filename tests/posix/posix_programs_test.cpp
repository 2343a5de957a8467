/*
 * Runs a probe executable through PosixProgramRunner and checks how a program is found, what it is
 * handed, how its end is reported and what shows on the console around it. The fixture builds a
 * temporary tree, makes its work directory the current one and copies the probe in under whatever
 * name a case needs. The probe's first argument picks its behaviour, and what it prints lands in
 * one string shared by the fixture, which the test then compares. The tests without the fixture
 * start the probe through test::runProcess instead, since they judge the real output handles from
 * outside.
 */
#include "posix/posix_programs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "posix/posix_platform.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class ProgramsTest : public ::testing::Test {
 protected:
  // Returns a value only so that it can serve as a member initializer, which places it between the
  // creation of the root and the change into work.
  bool makeDirectories() {
    for (const char* dir : {"work", "bin", "bin2"}) fs::create_directories(root.file(dir));
    return true;
  }

  // The probe under a name of our choosing.
  void install(const std::string& relative) {
    // Copying carries the permission bits over, so the copy can be run like the probe itself.
    fs::copy_file(ZEM_PLATFORM_PROBE, root.file(relative), fs::copy_options::overwrite_existing);
  }

  // The options point at the fixture's string, so each run made with them replaces what the run
  // before captured; compare it before running again.
  ProgramOptions onPath(const std::string& path) {
    ProgramOptions options;
    options.searchPath = path;
    options.capturedStdout = &captured;
    return options;
  }

  TempDir root;
  // Members are built in the order of declaration, and this one must stay between root and inWork:
  // the directory work has to exist before it can become the current one.
  bool made = makeDirectories();
  ScopedCurrentDirectory inWork{root.file("work")};
  PosixPlatform platform{root.path()};
  PosixProgramRunner programs{platform};
  std::string captured;
};

TEST_F(ProgramsTest, ArgumentsReachTheProgramUnchanged) {
  install("bin/NMSQ.EXE");
  // A shell would split, expand or drop several of these. The probe prints each argument in
  // brackets, so the empty last one still shows as []. The first bracket holds the name as it was
  // asked for, not the path it was found under.
  const ProgramResult result = programs.runProgramWith(
      "NMSQ.EXE", {"args", "U", "Q$(X).001", "a b", "*.*", "$HOME", ""}, onPath(root.file("bin")));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(captured, "[NMSQ.EXE]\n[args]\n[U]\n[Q$(X).001]\n[a b]\n[*.*]\n[$HOME]\n[]\n");
}

// Each row installs copies, sets a search path and names the copy that must run. Directory order
// outweighs closeness of name: with bin/nmsq and bin2/NMSQ.EXE on "@/bin:@/bin2", the bare
// lower-case name in bin wins over the exact one in bin2. The full name matches in any case, but
// without its extension only in lower case, so bin/NMSQ is not found. Names with backslashes are
// found with an empty search path: a leading one starts at the platform's root, "..\\" at the
// current directory.
TEST_F(ProgramsTest, LookupOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;  // relative to the temp root
    std::string path;                    // with "@" for the temp root
    const char* expected;                // which copy ran; nullptr: none found
  };
  // The current directory is "work": a program there is never run, whatever PATH says.
  const std::vector<Case> cases = {
      {"NMSQ.EXE", {"work/nmsq.exe"}, "", nullptr},
      {"NMSQ.EXE", {"bin/Nmsq.Exe"}, "@/bin", "bin/Nmsq.Exe"},
      {"NMSQ.EXE", {"bin/nmsq"}, "@/bin", "bin/nmsq"},
      {"nmsq.exe", {"bin/NMSQ"}, "@/bin", nullptr},  // host style is lower case
      {"NMSQ.EXE", {"work/NMSQ.EXE", "bin/NMSQ.EXE"}, "@/bin", "bin/NMSQ.EXE"},
      {"NMSQ.EXE", {"bin/nmsq", "bin2/NMSQ.EXE"}, "@/bin:@/bin2", "bin/nmsq"},
      {"NMSQ.EXE", {"bin2/NMSQ.EXE"}, "@/nowhere:@/bin:@/bin2", "bin2/NMSQ.EXE"},
      {"NMSQ.EXE", {"work/NMSQ.EXE"}, "@/bin::@/bin2", nullptr},  // "" is no directory
      {"NMSQ.EXE", {"work/NMSQ.EXE"}, ".:@/bin", nullptr},        // nor is "."
      {"NMSQ.EXE", {"bin/NMSQ.EXE"}, "../bin", nullptr},          // nor a relative one
      {"NMSQ.EXE", {"work/NMSQ.EXE", "bin2/nmsq"}, ":.:@/bin2", "bin2/nmsq"},
      {"PKZIP.EXE", {"bin/NMSQ.EXE"}, "@/bin", nullptr},
      {"\\BIN\\NMSQ.EXE", {"bin/nmsq.exe"}, "", "bin/nmsq.exe"},
      {"..\\BIN2\\PKARC.EXE", {"bin2/pkarc"}, "", "bin2/pkarc"},
  };
  for (const Case& c : cases) {
    // A new tree for each row, with its own platform and runner, keeps copies installed by earlier
    // rows from being found.
    TempDir fresh;
    for (const char* dir : {"work", "bin", "bin2"}) fs::create_directories(fresh.file(dir));
    for (const std::string& file : c.installed) {
      fs::copy_file(ZEM_PLATFORM_PROBE, fresh.file(file));
    }
    ScopedCurrentDirectory here(fresh.file("work"));
    PosixPlatform local(fresh.path());
    PosixProgramRunner localPrograms(local);
    std::string path = c.path;
    // Puts the root in place of each "@": with a root of /tmp/r, "@/bin:@/bin2" becomes
    // "/tmp/r/bin:/tmp/r/bin2" after two rounds.
    for (size_t at; (at = path.find('@')) != std::string::npos;) path.replace(at, 1, fresh.path());
    ProgramOptions options;
    options.searchPath = path;
    options.capturedStdout = &captured;
    const ProgramResult result = localPrograms.runProgramWith(c.name, {"whoami"}, options);
    SCOPED_TRACE(std::string(c.name) + " on " + c.path);
    if (!c.expected) {
      EXPECT_FALSE(result.started);
      EXPECT_EQ(localPrograms.lastError(), IoError::NotFound);
      continue;
    }
    EXPECT_TRUE(result.succeeded());
    // The probe reports its own resolved path, so the expected one is made canonical too;
    // otherwise a symbolic link above the temp root would make them differ.
    EXPECT_EQ(captured, fs::canonical(fresh.file(c.expected)).string());
  }
}

// Variables given with the options reach the program over what it inherits; the rest of
// the environment reaches it unchanged, and this process's own stays as it was.
TEST_F(ProgramsTest, VariablesGivenReachTheProgramOverTheInheritedOnes) {
  install("bin/NMSQ.EXE");
  // Copied into strings before any run, so that the check after each run compares HOME with its
  // value from the start.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string expected;
  };
  // The value "a b=c" shows that only the first equals sign parts name from value. HOME set to
  // nothing must arrive as "HOME=", which the probe tells apart from an unset variable.
  const Case cases[] = {
      {"none given", {}, "ZEM_ADDED unset\nHOME=" + home + "\nPATH=" + path + "\n"},
      {"one added, one replaced",
       {{"ZEM_ADDED", "a b=c"}, {"HOME", "/elsewhere"}},
       "ZEM_ADDED=a b=c\nHOME=/elsewhere\nPATH=" + path + "\n"},
      {"one set empty", {{"HOME", ""}}, "ZEM_ADDED unset\nHOME=\nPATH=" + path + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOptions options = onPath(root.file("bin"));
    options.environment = c.environment;
    EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"env", "ZEM_ADDED", "HOME", "PATH"}, options)
                    .succeeded());
    EXPECT_EQ(captured, c.expected);
    EXPECT_EQ(std::getenv("ZEM_ADDED"), nullptr);
    EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", home);
  }
}

TEST_F(ProgramsTest, WhatIsNotAProgramIsPassedOver) {
  fs::create_directories(root.file("bin/NMSQ.EXE"));  // a directory
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {}, onPath(root.file("bin"))).started);
  EXPECT_EQ(programs.lastError(), IoError::NotFound);
  // A file of the name that may not be run is said as such when no other is found.
  writeFile(root.file("bin/nmsq"), "#!/bin/sh\nexit 0\n");
  // The directory bin/NMSQ.EXE is still there and is still skipped; the refused file is what
  // changes the error from NotFound to AccessDenied.
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {}, onPath(root.file("bin"))).started);
  EXPECT_EQ(programs.lastError(), IoError::AccessDenied);
  // The refused file in bin does not end the search: the copy in the later directory runs.
  install("bin2/nmsq");
  EXPECT_TRUE(programs
                  .runProgramWith("NMSQ.EXE", {"exit", "0"},
                                  onPath(root.file("bin") + ":" + root.file("bin2")))
                  .succeeded());
}

TEST_F(ProgramsTest, AnExecutableThatCannotStartIsNotStarted) {
  writeFile(root.file("bin/NMSQ.EXE"), "MZ this is no program for this host");
  // With execute permission granted, the lookup accepts the file and the failure comes from the
  // host refusing to load it. That is why the error is NotAProgram rather than AccessDenied.
  fs::permissions(root.file("bin/NMSQ.EXE"), fs::perms::owner_all);
  const ProgramResult result = programs.runProgramWith("NMSQ.EXE", {}, onPath(root.file("bin")));
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(programs.lastError(), IoError::NotAProgram);
}

TEST_F(ProgramsTest, HowTheProgramEnded) {
  install("bin/NMSQ.EXE");
  struct Case {
    std::vector<std::string> args;
    bool exitedNormally;
    int exitStatus;
    bool succeeded;
  };
  // Success takes both a normal exit and status 0. For the aborted program the -1 is only a
  // filler, as the status is compared just for normal exits.
  const Case cases[] = {
      {{"exit", "0"}, true, 0, true},
      {{"exit", "1"}, true, 1, false},
      {{"exit", "255"}, true, 255, false},
      {{"abort"}, false, -1, false},
  };
  for (const Case& c : cases) {
    const ProgramResult result =
        programs.runProgramWith("NMSQ.EXE", c.args, onPath(root.file("bin")));
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitedNormally, c.exitedNormally);
    if (c.exitedNormally) {
      EXPECT_EQ(result.exitStatus, c.exitStatus);
    }
    EXPECT_EQ(result.succeeded(), c.succeeded);
  }
}

TEST_F(ProgramsTest, TimeoutKillsTheProgram) {
  install("bin/NMSQ.EXE");
  // Captured output needs its own round: a runner that read until the program closed its output
  // would sit out the whole 30 seconds, so the limit has to cut the reading short as well.
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "captured" : "not captured");
    ProgramOptions options = onPath(root.file("bin"));
    if (!capture) options.capturedStdout = nullptr;
    options.timeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args = {"sleep", "30"};
    // Makes the probe print this before it sleeps, to show that output written before the kill is
    // kept.
    if (capture) args.push_back("partial");
    const ProgramResult result = programs.runProgramWith("NMSQ.EXE", args, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.exitedNormally);
    EXPECT_FALSE(result.succeeded());
    // The lower bound leaves a little slack under the one-second limit; the upper one lies far
    // below the 30 seconds of sleep, so waiting for the program to finish would fail here.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
    if (capture) {
      EXPECT_EQ(captured, "partial");
    }
  }
  // A quick program under a limit ends normally, and soon.
  ProgramOptions options = onPath(root.file("bin"));
  // The limit is only an upper bound: the runner must return when the program ends, well before
  // the 20 seconds are over.
  options.timeoutSeconds = 20;
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = programs.runProgramWith("NMSQ.EXE", {"exit", "4"}, options);
  EXPECT_TRUE(result.exitedNormally);
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST_F(ProgramsTest, CapturesLargeOutputWithoutBlocking) {
  install("bin/NMSQ.EXE");
  // Three million bytes are far more than a pipe holds, so the program blocks until the runner
  // reads. Waiting for its end before reading would hang both. A timeout of 0 must not count as
  // one that has already expired.
  for (int timeout : {0, 30}) {
    ProgramOptions options = onPath(root.file("bin"));
    options.timeoutSeconds = timeout;
    // Old text must be replaced, not added to: appending would give 3000005 bytes.
    captured = "stale";
    const ProgramResult result = programs.runProgramWith("NMSQ.EXE", {"bulk", "3000000"}, options);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(captured.size(), 3000000u);
    EXPECT_EQ(captured.find_first_not_of('x'), std::string::npos);
  }
}

TEST_F(ProgramsTest, StandardInputFromTheNullDevice) {
  install("bin/NMSQ.EXE");
  ProgramOptions options = onPath(root.file("bin"));
  options.stdinFromNull = true;
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"stdin"}, options).succeeded());
  // The probe prints how many bytes it read, and the null device ends at once.
  EXPECT_EQ(captured, "0");
}

TEST_F(ProgramsTest, StandardInputFromAFile) {
  install("bin/NMSQ.EXE");
  writeFile(root.file("work/NAMES.LST"), "Q1.001\nQ2.001\n");
  ProgramOptions options = onPath(root.file("bin"));
  options.stdinFromNull = true;  // the file wins
  // Found in the current directory although the file on disk is in upper case. Its two lines of 7
  // bytes each make 14; the null device would have given 0.
  options.stdinFile = "names.lst";
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"stdin"}, options).succeeded());
  EXPECT_EQ(captured, "14");
  // With stdinFromNull still set, a missing file keeps the program from starting instead of
  // falling back to the null device.
  options.stdinFile = "MISSING.LST";
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {"stdin"}, options).started);
}

// A program given a directory runs there, with its standard input still taken from here,
// and this process's current directory stays: threads that run programs at once rely on it.
TEST_F(ProgramsTest, RunsInTheDirectoryItsOptionsName) {
  install("bin/NMSQ.EXE");
  fs::create_directories(root.file("work/Sub Dir"));
  writeFile(root.file("work/NAMES.LST"), "Q1.001\n");
  // Here the host's own pwd is run, so its directories are searched instead of the fixture's bin.
  // The directory is named in another case than on disk and must still be found.
  ProgramOptions options = onPath("/bin:/usr/bin");
  options.workingDirectory = "SUB DIR";
  EXPECT_TRUE(programs.runProgramWith("pwd", {}, options).succeeded());
  EXPECT_EQ(captured, fs::canonical(root.file("work/Sub Dir")).string() + "\n");
  EXPECT_EQ(fs::current_path(), fs::path(root.file("work")));

  options = onPath(root.file("bin"));
  options.workingDirectory = "Sub Dir";
  // The file lies in work and not in Sub Dir, so the 7 bytes read prove that the name is resolved
  // against this process's directory rather than the program's.
  options.stdinFile = "names.lst";
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"stdin"}, options).succeeded());
  EXPECT_EQ(captured, "7");

  // A missing directory gives the same error as a missing program, although NMSQ.EXE itself can be
  // found.
  options.workingDirectory = "no such dir";
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options).started);
  EXPECT_EQ(programs.lastError(), IoError::NotFound);
}

// More than the host can pass is said as such, not as an input/output error.
TEST_F(ProgramsTest, AnArgumentListTooLongIsSaidAsSuch) {
  install("bin/NMSQ.EXE");
  // With their terminators these come to 40000 * 101 = 4040000 bytes, above the roughly 2 MiB that
  // Linux allows under the usual 8 MiB stack limit. Each argument alone is short, so it is the
  // total that is refused.
  const std::vector<std::string> args(40000, std::string(100, 'x'));
  const ProgramResult result = programs.runProgramWith("NMSQ.EXE", args, onPath(root.file("bin")));
  EXPECT_FALSE(result.started);
  EXPECT_EQ(programs.lastError(), IoError::ArgumentListTooLong);
  EXPECT_STREQ(describeIoError(programs.lastError()), "argument list too long");
}

TEST_F(ProgramsTest, ChildrenInheritNoDescriptorsAndNoLocks) {
  install("bin/NMSQ.EXE");
  // Both handles must stay open across the run, or there would be nothing to inherit. The second
  // open succeeds because DenyWrite on the first still admits readers.
  std::unique_ptr<File> log = platform.open("ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_NE(log, nullptr);
  std::unique_ptr<File> input = platform.open("ZEMTRACK.LOG", OpenMode::Read, ShareMode::DenyNone);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(programs.runProgramWith("NMSQ.EXE", {"fds"}, onPath(root.file("bin"))).succeeded());
  EXPECT_EQ(captured.find("ZEMTRACK.LOG"), std::string::npos) << captured;
  // Shows that the probe really listed its descriptors; an empty listing would pass the check
  // above without proving anything.
  EXPECT_NE(captured.find("pipe:"), std::string::npos) << captured;  // its own stdout
}

// Started with SIGCHLD ignored (as some service managers and scripts leave it), the runner
// still learns how its programs ended.
TEST_F(ProgramsTest, HowTheProgramEndedIsKnownWhenTheChildSignalWasIgnored) {
  install("bin/NMSQ.EXE");
  // The body runs in a process of its own, so ignoring the signal does not spill over into other
  // tests. While SIGCHLD is ignored the kernel discards the status of ended children, and a plain
  // wait fails. The status found is passed on as the exit code, with 99 standing for a program not
  // known to have exited normally.
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        const ProgramResult result =
            programs.runProgramWith("NMSQ.EXE", {"exit", "3"}, onPath(root.file("bin")));
        std::_Exit(result.exitedNormally ? result.exitStatus : 99);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(ProgramsTest, PathIsReadAtEachCall) {
  install("bin/nmsq");
  install("bin2/nmsq");
  writeFile(root.file("bin/marker"), "");
  // No search path is set, which makes the runner turn to PATH; an empty one, as in LookupOrder,
  // would count as given. The same options serve all three runs, so only the variable changes
  // between them.
  ProgramOptions options;
  ScopedEnvironment path("PATH", root.file("nowhere"));
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options).started);
  path.set(root.file("bin2"));
  EXPECT_TRUE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options).succeeded());
  // The copy that ran a moment ago must not be remembered once PATH is gone.
  path.set(std::nullopt);
  EXPECT_FALSE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options).started);
}

// The console around a silenced child, seen from outside on the real handles.
TEST(ConsoleRedirection, ChildOutputIsDiscardedAndOrderKept) {
  test::ProcessSpec spec;
  spec.program = ZEM_PLATFORM_PROBE;
  // The probe is handed its own path so that it can start itself as the child.
  spec.args = {"console", ZEM_PLATFORM_PROBE};
  spec.environment = test::currentEnvironment();
  // One stream for both outputs makes their order visible: text flushed too late would appear out
  // of place.
  spec.mergeStreams = true;
  const test::ProcessOutcome outcome = test::runProcess(spec);
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.out, "one two three\nfour\nfive");
}

TEST(ChildStandardError, CanBePutOnTheNullDevice) {
  test::ProcessSpec spec;
  spec.program = ZEM_PLATFORM_PROBE;
  spec.args = {"errnull", ZEM_PLATFORM_PROBE};
  // The streams stay separate here, so anything the child wrote to the silenced standard error
  // would turn up beside "shown".
  spec.environment = test::currentEnvironment();
  const test::ProcessOutcome outcome = test::runProcess(spec);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.out, "ran\n");
  EXPECT_EQ(outcome.err, "shown\n");
}

// Standard output is held in a buffer, except that on a terminal every line shows at once.
TEST(ConsoleBuffering, LinesShowAtOnceOnlyOnATerminal) {
  test::ProcessSpec spec;
  spec.program = ZEM_PLATFORM_PROBE;
  spec.args = {"lines"};
  spec.environment = test::currentEnvironment();
  const test::ProcessOutcome piped = test::runProcess(spec);
  EXPECT_EQ(piped.exitStatus, 0);
  // The line "b" overtakes "a", which is still waiting in the buffer; on a terminal, below, "a"
  // has already gone out.
  EXPECT_EQ(piped.out, "b\na\nc");

  // The piped half has been checked by now, so only the terminal half is skipped.
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a terminal";
  spec.program = "/usr/bin/script";
  // script runs the command on a pseudo-terminal: -q leaves out its own messages, -e hands back
  // the command's exit status, -c names the command, and the transcript goes to the null device.
  spec.args = {"-qec", std::string(ZEM_PLATFORM_PROBE) + " lines", "/dev/null"};
  const test::ProcessOutcome terminal = test::runProcess(spec);
  EXPECT_EQ(terminal.exitStatus, 0);
  std::string out = terminal.out;
  // The terminal turns each line feed into carriage return and line feed, so the returns are
  // removed before comparing.
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, "a\nb\nc");
}

// What is tied to the console goes out right behind standard output at each of its
// flushes: before standard error, around a program, and on a terminal at every line.
TEST(ConsoleBuffering, WhatIsTiedFollowsEveryFlush) {
  test::ProcessSpec spec;
  spec.program = ZEM_PLATFORM_PROBE;
  spec.args = {"tied"};
  spec.environment = test::currentEnvironment();
  spec.mergeStreams = true;
  const test::ProcessOutcome piped = test::runProcess(spec);
  EXPECT_EQ(piped.exitStatus, 0);
  // Each "+" is the tied output following one flush. Through a pipe "a" and "b" leave together,
  // giving one "+" before the "!" and three in all. On a terminal the line ends after "a" and "c"
  // each add one, which makes five.
  EXPECT_EQ(piped.out, "a\nb+!c\n++d\n");

  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a terminal";
  spec.program = "/usr/bin/script";
  spec.args = {"-qec", std::string(ZEM_PLATFORM_PROBE) + " tied", "/dev/null"};
  const test::ProcessOutcome terminal = test::runProcess(spec);
  EXPECT_EQ(terminal.exitStatus, 0);
  std::string out = terminal.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, "a\n+b+!c\n+++d\n");
}

}  // namespace
}  // namespace zem
