// Emptying a scratch directory of whatever an interrupted run left in it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/faulty_platform.h"
#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// The names cover what a removal by DOS pattern would miss: "ZEMIN.TMP.$$$" has two dots and
// ".pkunpack" no base name, so neither matches "*.*".
TEST(ClearDirectory, RemovesEverythingInsideAndKeepsTheDirectory) {
  TempDir dir;
  PosixPlatform platform(dir.path());
  writeFile(dir.file("$/Q1.001"), "a bag");
  writeFile(dir.file("$/ZEMIN.TMP.$$$"), "no 8.3 name");
  writeFile(dir.file("$/.pkunpack/pk+bag.arc"), "hidden, nested");
  writeFile(dir.file("$/$/$/Q2.001"), "two deep");
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "not in the directory");
  // Both links lead out of the directory. A removal that went through LINKDIR would delete
  // KEEP.TXT.
  fs::create_symlink(dir.file("OUTSIDE/KEEP.TXT"), dir.file("$/LINK.TXT"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("$/LINKDIR"));

  ASSERT_TRUE(platform.clearDirectory("\\$"));

  EXPECT_TRUE(fs::is_directory(dir.file("$")));
  EXPECT_TRUE(fs::is_empty(dir.file("$")));
  // Links are removed, not followed.
  EXPECT_EQ(readFile(dir.file("OUTSIDE/KEEP.TXT")), "not in the directory");
  EXPECT_TRUE(platform.clearDirectory("\\$"));  // an empty directory is no failure
}

// Each refusal must also leave its cause in lastError(), which is read straight after the call,
// before another one can replace it.
TEST(ClearDirectory, FailsForWhatIsNoDirectory) {
  struct Case {
    const char* what;
    const char* path;
    IoError error;
  };
  const Case cases[] = {
      {"missing", "\\NONE", IoError::NotFound},
      {"a file", "\\FILE.TXT", IoError::NotADirectory},
      {"below a missing directory", "\\NONE\\$", IoError::NotFound},
  };
  TempDir dir;
  PosixPlatform platform(dir.path());
  writeFile(dir.file("FILE.TXT"), "a file");
  for (const Case& c : cases) {
    EXPECT_FALSE(platform.clearDirectory(c.path)) << c.what;
    EXPECT_EQ(platform.lastError(), c.error) << c.what;
  }
  EXPECT_EQ(readFile(dir.file("FILE.TXT")), "a file");
}

// Through FaultyPlatform a clearDirectory call counts as a Remove operation. The fault is set for
// the first one, so that call fails before anything is deleted and the second goes through. The
// final count is 2 because the failed call is counted as well.
TEST(ClearDirectory, CountsAndFailsAsARemoval) {
  TempDir dir;
  PosixPlatform posix(dir.path());
  FaultyPlatform platform(posix);
  writeFile(dir.file("$/Q1.001"), "a bag");
  platform.failAt(FaultOp::Remove, 1);
  EXPECT_FALSE(platform.clearDirectory("\\$"));
  EXPECT_EQ(readFile(dir.file("$/Q1.001")), "a bag");
  EXPECT_TRUE(platform.clearDirectory("\\$"));
  EXPECT_EQ(platform.count(FaultOp::Remove), 2u);
  EXPECT_FALSE(fs::exists(dir.file("$/Q1.001")));
}

}  // namespace
}  // namespace zem
