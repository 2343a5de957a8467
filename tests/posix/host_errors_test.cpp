// A host that refuses is said with its own reason: every errno the platform meets reaches the
// program as an IoError of its own with a text of its own, and a host that has run short
// (no descriptor, no process, no memory left), provoked for real in a child process, is said
// as such by every operation that meets it, never as a missing file or an input/output error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "posix/posix_host.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/host_limits.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

TEST(HostErrorMapping, EachErrnoIsSaidWithItsOwnReason) {
  struct Case {
    int host;
    IoError error;
    const char* text;
  };
  const Case cases[] = {
      {0, IoError::None, "no error"},
      {ENOENT, IoError::NotFound, "not found"},
      {EEXIST, IoError::Exists, "already exists"},
      {EACCES, IoError::AccessDenied, "access denied"},
      {EPERM, IoError::AccessDenied, "access denied"},
      {EWOULDBLOCK, IoError::SharingViolation, "in use by another program"},
      {ETXTBSY, IoError::SharingViolation, "in use by another program"},
      {ENOSPC, IoError::DiskFull, "disk full"},
      {EDQUOT, IoError::QuotaExceeded, "quota exceeded"},
      {EFBIG, IoError::FileTooLarge, "file too large"},
      {EOVERFLOW, IoError::FileTooLarge, "file too large"},
      {EROFS, IoError::ReadOnlyFileSystem, "read-only file system"},
      {ENOTDIR, IoError::NotADirectory, "not a directory"},
      {EISDIR, IoError::IsADirectory, "is a directory"},
      {ENOTEMPTY, IoError::DirectoryNotEmpty, "directory not empty"},
      {E2BIG, IoError::ArgumentListTooLong, "argument list too long"},
      {ENXIO, IoError::NotARegularFile, "not a regular file"},
      {ELOOP, IoError::TooManyLinks, "too many levels of symbolic links"},
      {ENAMETOOLONG, IoError::NameTooLong, "name too long"},
      {EMFILE, IoError::TooManyOpenFiles, "too many open files"},
      {ENFILE, IoError::TooManyOpenFilesInSystem, "too many open files in the system"},
      {ENOMEM, IoError::OutOfMemory, "out of memory"},
      {ENOEXEC, IoError::NotAProgram, "not a program the host can run"},
      {ENOLCK, IoError::NoLocks, "no locks available"},
      {EBUSY, IoError::Busy, "in use by the system"},
      {EXDEV, IoError::CrossDevice, "on another file system"},
      {EIO, IoError::InputOutput, "input/output error"},
      {EINVAL, IoError::Other, "system error"},
      {ESTALE, IoError::Other, "system error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.host));
    EXPECT_EQ(posix::mapErrno(c.host), c.error);
    EXPECT_STREQ(describeIoError(c.error), c.text);
  }
  // No two reasons share a text, so that none is ever said as another.
  std::set<std::string> texts;
  const int count = static_cast<int>(IoError::Other) + 1;
  for (int i = 0; i < count; ++i) texts.insert(describeIoError(static_cast<IoError>(i)));
  EXPECT_EQ(texts.size(), static_cast<size_t>(count));
}

// What an operation ended with: "ok", or the text of the platform's last error.
std::string outcome(bool ok, const Platform& platform) {
  return ok ? "ok" : describeIoError(platform.lastError());
}

class ShortHostTest : public ::testing::Test {
 protected:
  ShortHostTest() {
    writeFile(dir_.file("MAILOUT/G0000012.034"), "a G bag");
    writeFile(dir_.file("MAILOUT/Mixed.Txt"), "found only by reading the directory");
    writeFile(dir_.file("MAILOUT/$/A/B/Q1.001"), "a Q bag two deep");
    fs::create_directories(bin());
    fs::copy_file(ZEM_PLATFORM_PROBE, dir_.file("BIN/NMSQ.EXE"));
    // Under UndefinedBehaviorSanitizer the first look at an object's dynamic type takes a
    // descriptor of its own, which a child without any lacks: each type is looked at here.
    PosixPlatform platform(dir_.path());
    PosixProgramRunner programs(platform);
    outcome(platform.remove("\\NONE"), platform);
    programs.runProgram("NONE.EXE", {});
  }

  std::string bin() const { return dir_.file("BIN"); }

  TempDir dir_;
};

// With no descriptor left every operation that needs one says so; a search finds "no match"
// only where it did not need one to know.
TEST_F(ShortHostTest, NoDescriptorLeftIsSaidByEveryOperationThatNeedsOne) {
  struct Case {
    const char* what;
    std::function<std::string(PosixPlatform&)> job;
    const char* expected;
  };
  const auto search = [](const char* pattern) {
    return [pattern](PosixPlatform& platform) {
      std::vector<DirEntry> found{{{0, 0, 0}, "STALE"}};
      const bool ok = platform.findFiles(pattern, found);
      return outcome(ok, platform) + " " + std::to_string(found.size());
    };
  };
  const Case cases[] = {
      {"a search with wildcards", search("\\MAILOUT\\*.*"), "too many open files 0"},
      {"a name found only by reading the directory", search("\\MAILOUT\\MIXED.TXT"),
       "too many open files 0"},
      {"a name without letters, which has no other spelling", search("\\MAILOUT\\12345.678"),
       "not found 0"},
      {"a name in the spelling the host has", search("\\MAILOUT\\G0000012.034"), "ok 1"},
      {"opening a file",
       [](PosixPlatform& platform) {
         return outcome(platform.open("\\MAILOUT\\G0000012.034", OpenMode::Read,
                                      ShareMode::DenyNone) != nullptr,
                        platform);
       },
       "too many open files"},
      {"opening a file whose spelling needs the directory read",
       [](PosixPlatform& platform) {
         return outcome(
             platform.open("\\MAILOUT\\MIXED.TXT", OpenMode::Read, ShareMode::DenyNone) != nullptr,
             platform);
       },
       "too many open files"},
      {"what a name is, when its spelling needs the directory read",
       [](PosixPlatform& platform) {
         return outcome(platform.entryKind("\\MAILOUT\\MIXED.TXT").has_value(), platform);
       },
       "too many open files"},
      {"emptying a directory",
       [](PosixPlatform& platform) {
         return outcome(platform.clearDirectory("\\MAILOUT\\$"), platform);
       },
       "too many open files"},
      {"removing a tree",
       [](PosixPlatform& platform) {
         return outcome(platform.removeTree("\\MAILOUT\\$"), platform);
       },
       "too many open files"},
      {"entering the program's own directory",
       [](PosixPlatform& platform) {
         return outcome(platform.enterOwnDirectory("\\MAILOUT\\$"), platform);
       },
       "too many open files"},
      {"locking the node",
       [](PosixPlatform& platform) {
         return outcome(platform.lockDirectory("\\MAILOUT", LockWait::No) != nullptr, platform);
       },
       "too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> seen = test::textWithDescriptorsLeft(0, [&] {
      PosixPlatform platform(dir_.path());
      return c.job(platform);
    });
    EXPECT_EQ(seen, c.expected);
  }
  EXPECT_TRUE(fs::exists(dir_.file("MAILOUT/$/A/B/Q1.001")));
}

// Emptying a directory takes a descriptor for each level: a tree deeper than the host allows
// stays, and the failure says why.
TEST_F(ShortHostTest, ATreeDeeperThanTheDescriptorsLeftIsSaidAsSuch) {
  const auto clear = [&] {
    PosixPlatform platform(dir_.path());
    return outcome(platform.clearDirectory("\\MAILOUT\\$"), platform);
  };
  EXPECT_EQ(test::textWithDescriptorsLeft(2, clear), "too many open files");
  EXPECT_TRUE(fs::exists(dir_.file("MAILOUT/$/A/B/Q1.001")));
  EXPECT_EQ(test::textWithDescriptorsLeft(6, clear), "ok");
  EXPECT_TRUE(fs::is_empty(dir_.file("MAILOUT/$")));
}

// A program that cannot be started for want of a descriptor or a process is said as such,
// not as one that is not there.
TEST_F(ShortHostTest, AProgramThatCannotStartForWantOfTheHostSaysWhy) {
  const auto start = [&](bool capture) {
    return [this, capture] {
      PosixPlatform platform(dir_.path());
      PosixProgramRunner programs(platform);
      std::string printed;
      ProgramOptions options;
      options.searchPath = bin();
      if (capture) options.capturedStdout = &printed;
      const ProgramResult result = programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options);
      return result.started ? std::string("started")
                            : std::string(describeIoError(programs.lastError()));
    };
  };
  EXPECT_EQ(test::textWithDescriptorsLeft(0, start(true)), "too many open files");
  EXPECT_EQ(test::textWithDescriptorsLeft(8, start(true)), "started");

  // The child runs as "nobody" when the test runs as root: the program must be reachable.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  EXPECT_EQ(test::textWithNoProcessesLeft(start(false)), "too many processes");
}

TEST_F(ShortHostTest, AProgramThatCannotStartForWantOfMemorySaysWhy) {
  if (!test::memoryLimitsApply()) GTEST_SKIP() << "no memory limit under AddressSanitizer";
  PosixPlatform platform(dir_.path());
  PosixProgramRunner programs(platform);
  ProgramOptions options;
  options.searchPath = bin();
  // The runner and its lookup are made ready first, so that only the start needs memory.
  ASSERT_TRUE(programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options).succeeded());
  const int status = test::exitStatusUnderMemoryLimit(0, [&] {
    const ProgramResult result = programs.runProgramWith("NMSQ.EXE", {"exit", "0"}, options);
    if (result.started) return 1;
    return programs.lastError() == IoError::OutOfMemory ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zem
