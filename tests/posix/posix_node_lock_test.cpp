// The directory lock of the POSIX platform: one holder at a time, whatever the spelling of
// the path; a waiter gets it once the holder lets go; no program started meanwhile keeps it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class DirectoryLockTest : public ::testing::Test {
 protected:
  DirectoryLockTest() { fs::create_directories(dir_.file("MAILOUT")); }

  TempDir dir_;
  PosixPlatform first_{dir_.path()};
  PosixPlatform second_{dir_.path()};
};

TEST_F(DirectoryLockTest, OneHolderAtATimeWhateverThePathSays) {
  std::unique_ptr<DirectoryLock> held = first_.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  const char* const spellings[] = {"\\MAILOUT", "c:\\mailout\\", "\\MailOut"};
  for (const char* path : spellings) {
    EXPECT_FALSE(second_.lockDirectory(path, LockWait::No)) << path;
    EXPECT_EQ(second_.lastError(), IoError::SharingViolation) << path;
  }
  {
    ScopedCurrentDirectory inMailout(dir_.file("MAILOUT"));
    EXPECT_FALSE(second_.lockDirectory(".", LockWait::No));
  }
  held.reset();
  EXPECT_TRUE(second_.lockDirectory("\\MAILOUT", LockWait::No));
}

TEST_F(DirectoryLockTest, AWaiterGetsTheLockOnceTheHolderLetsGo) {
  std::unique_ptr<DirectoryLock> held = first_.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  const Clock::time_point start = Clock::now();
  std::thread holder([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  std::unique_ptr<DirectoryLock> waited = second_.lockDirectory("\\MAILOUT", LockWait::UntilFree);
  const auto waitedFor = Clock::now() - start;
  holder.join();
  EXPECT_TRUE(waited);
  EXPECT_GE(waitedFor, std::chrono::milliseconds(300));
}

// A bounded wait gives up at its time, as a lock held by another, or gets the lock as soon as
// the holder lets go within it.
TEST_F(DirectoryLockTest, ABoundedWaitGivesUpAtItsTime) {
  struct Case {
    const char* what;
    int holdMilliseconds;  // below 0: held throughout
    int64_t waitMilliseconds;
    bool got;
  };
  const Case cases[] = {
      {"held throughout", -1, 400, false},
      {"let go within it", 200, 5000, true},
      {"no wait at all", -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DirectoryLock> held = first_.lockDirectory("\\MAILOUT", LockWait::No);
    ASSERT_TRUE(held);
    std::thread holder;
    if (c.holdMilliseconds >= 0) {
      holder = std::thread([&held, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMilliseconds));
        held.reset();
      });
    }
    const Clock::time_point start = Clock::now();
    std::unique_ptr<DirectoryLock> waited =
        second_.lockDirectory("\\MAILOUT", LockWait::atMost(c.waitMilliseconds));
    const auto waitedFor = Clock::now() - start;
    if (holder.joinable()) holder.join();
    held.reset();
    EXPECT_EQ(waited != nullptr, c.got);
    if (c.got) {
      EXPECT_GE(waitedFor, std::chrono::milliseconds(c.holdMilliseconds));
      EXPECT_LT(waitedFor, std::chrono::milliseconds(c.waitMilliseconds));
    } else {
      EXPECT_EQ(second_.lastError(), IoError::SharingViolation);
      EXPECT_GE(waitedFor, std::chrono::milliseconds(c.waitMilliseconds));
      EXPECT_LT(waitedFor, std::chrono::milliseconds(c.waitMilliseconds + 1000));
    }
  }
}

// A program that leaves something running behind it (a packer that forks, say) must not
// keep the node locked once the run has ended.
TEST_F(DirectoryLockTest, NoProgramStartedWhileItIsHeldKeepsIt) {
  std::unique_ptr<DirectoryLock> held = first_.lockDirectory("\\MAILOUT", LockWait::No);
  ASSERT_TRUE(held);
  ProgramOptions options;
  options.searchPath = "/bin:/usr/bin";
  PosixProgramRunner programs(first_);
  const ProgramResult started =
      programs.runProgramWith("sh", {"-c", "sleep 5 >/dev/null 2>&1 &"}, options);
  ASSERT_TRUE(started.succeeded());
  held.reset();
  EXPECT_TRUE(second_.lockDirectory("\\MAILOUT", LockWait::No));
}

TEST_F(DirectoryLockTest, AMissingDirectoryIsNotFound) {
  EXPECT_FALSE(first_.lockDirectory("\\NOWHERE", LockWait::UntilFree));
  EXPECT_EQ(first_.lastError(), IoError::NotFound);
}

}  // namespace
}  // namespace zem
