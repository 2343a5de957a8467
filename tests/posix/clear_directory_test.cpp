// Emptying a scratch directory of whatever an interrupted run left in it, removing a whole
// tree, and making the companion programs' scratch directories.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

TEST(ClearDirectory, RemovesEverythingInsideAndKeepsTheDirectory) {
  TempDir dir;
  PosixPlatform platform(dir.path());
  writeFile(dir.file("$/Q1.001"), "a bag");
  writeFile(dir.file("$/ZEMIN.TMP.$$$"), "no 8.3 name");
  writeFile(dir.file("$/.pkunpack/pk+bag.arc"), "hidden, nested");
  writeFile(dir.file("$/$/$/Q2.001"), "two deep");
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "not in the directory");
  // Both links lead outside the directory to be cleared, one to a file and one to a directory, so
  // following either could cost KEEP.TXT.
  fs::create_symlink(dir.file("OUTSIDE/KEEP.TXT"), dir.file("$/LINK.TXT"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("$/LINKDIR"));

  // A path in the program's own form: the leading backslash stands for the root the platform was
  // given, so this is the "$" directory in dir.
  ASSERT_TRUE(platform.clearDirectory("\\$"));

  EXPECT_TRUE(fs::is_directory(dir.file("$")));
  EXPECT_TRUE(fs::is_empty(dir.file("$")));
  // Links are removed, not followed.
  EXPECT_EQ(readFile(dir.file("OUTSIDE/KEEP.TXT")), "not in the directory");
  EXPECT_TRUE(platform.clearDirectory("\\$"));  // an empty directory is no failure
}

TEST(ClearDirectory, FailsForWhatIsNoDirectory) {
  struct Case {
    const char* what;
    const char* path;
    IoError error;
  };
  // A link is refused even when it leads to a directory, whereas removeTree() takes a link given
  // to it and removes the link itself.
  const Case cases[] = {
      {"missing", "\\NONE", IoError::NotFound},
      {"a file", "\\FILE.TXT", IoError::NotADirectory},
      {"below a missing directory", "\\NONE\\$", IoError::NotFound},
      {"a link to a directory outside", "\\LINKDIR", IoError::NotADirectory},
  };
  TempDir dir;
  PosixPlatform platform(dir.path());
  writeFile(dir.file("FILE.TXT"), "a file");
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "not in the tree");
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("LINKDIR"));
  for (const Case& c : cases) {
    EXPECT_FALSE(platform.clearDirectory(c.path)) << c.what;
    // Read straight after the failure, before the next case can replace it.
    EXPECT_EQ(platform.lastError(), c.error) << c.what;
  }
  EXPECT_EQ(readFile(dir.file("FILE.TXT")), "a file");
  EXPECT_EQ(readFile(dir.file("OUTSIDE/KEEP.TXT")), "not in the tree");
}

TEST(ClearDirectory, CountsAndFailsAsARemoval) {
  TempDir dir;
  PosixPlatform posix(dir.path());
  FaultyPlatform platform(posix);
  writeFile(dir.file("$/Q1.001"), "a bag");
  // The fault stops the call before it removes anything, so the bag is still there. It is used up
  // by then and the second call goes through; both count, which makes 2.
  platform.failAt(FaultOp::Remove, 1);
  EXPECT_FALSE(platform.clearDirectory("\\$"));
  EXPECT_EQ(readFile(dir.file("$/Q1.001")), "a bag");
  EXPECT_TRUE(platform.clearDirectory("\\$"));
  EXPECT_EQ(platform.count(FaultOp::Remove), 2u);
  EXPECT_FALSE(fs::exists(dir.file("$/Q1.001")));
}

TEST(RemoveTree, RemovesTheDirectoryWithAllItHoldsAndNothingALinkPointsTo) {
  TempDir dir;
  PosixPlatform platform(dir.path());
  writeFile(dir.file("WORK/Q1.001"), "a bag");
  writeFile(dir.file("WORK/$/$/Q2.001"), "two deep");
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "not in the tree");
  // Links are placed at three depths: in the tree, in a directory below it, and beside it to be
  // given as the tree itself. All of them lead to OUTSIDE, which must survive.
  fs::create_symlink(dir.file("OUTSIDE/KEEP.TXT"), dir.file("WORK/LINK.TXT"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("WORK/$/LINKDIR"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("LINKDIR"));

  ASSERT_TRUE(platform.removeTree("\\WORK"));
  EXPECT_FALSE(fs::exists(dir.file("WORK")));
  // A link given as the tree goes itself.
  ASSERT_TRUE(platform.removeTree("\\LINKDIR"));
  EXPECT_FALSE(fs::is_symlink(dir.file("LINKDIR")));
  EXPECT_EQ(readFile(dir.file("OUTSIDE/KEEP.TXT")), "not in the tree");

  // The tree is gone by now. Removing it again is a failure, while clearing a directory that is
  // already empty is not.
  EXPECT_FALSE(platform.removeTree("\\WORK"));
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
}

TEST(ScratchDirectory, IsPrivateUnderTmpdirAndGoesWithRemoveTree) {
  TempDir dir;
  // With the root at "/", the host path that makeScratchDirectory() returns can be handed to
  // removeTree() as it is.
  PosixPlatform platform("/");
  // Set after the platform was built, so the variable has to be read when the directory is made.
  // The slash at the end must not change the parent the directory gets.
  ScopedEnvironment tmpdir("TMPDIR", dir.path() + "/");
  std::string error;
  const std::optional<std::string> made = platform.makeScratchDirectory("zemtrack-map", error);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(fs::path(*made).parent_path(), fs::path(dir.path()));
  // A position of 0 means that the name starts with the prefix; what follows the dash is left
  // open.
  EXPECT_EQ(fs::path(*made).filename().string().rfind("zemtrack-map-", 0), 0u) << *made;
  // The mask keeps the nine read, write and execute bits: the owner must have all three, and group
  // and others none.
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
  writeFile(*made + "/work/Q1.001", "a bag");
  EXPECT_TRUE(platform.removeTree(*made));
  EXPECT_FALSE(fs::exists(*made));

  // The directory named here does not exist, so no name is filled in and the message shows the
  // pattern with its X's still in place.
  tmpdir.set(dir.file("missing"));
  EXPECT_FALSE(platform.makeScratchDirectory("zemtrack-map", error));
  EXPECT_EQ(error, "cannot make a scratch directory \"" + dir.file("missing") +
                       "/zemtrack-map-XXXXXX\": No such file or directory");
}

TEST(ScratchDirectory, MakingAndRemovingCountAndFail) {
  TempDir dir;
  PosixPlatform posix(dir.path());
  FaultyPlatform platform(posix);
  writeFile(dir.file("WORK/Q1.001"), "a bag");
  platform.failAt(FaultOp::Remove, 1);
  EXPECT_FALSE(platform.removeTree("\\WORK"));
  EXPECT_TRUE(fs::exists(dir.file("WORK/Q1.001")));
  platform.failAt(FaultOp::MakeDirectory, 1);
  std::string error;
  // A fault has to fill in the error text too, since callers learn the reason from it.
  EXPECT_FALSE(platform.makeScratchDirectory("zem", error));
  EXPECT_FALSE(error.empty());
  // Read before the removal below, which would count as a second Remove.
  EXPECT_EQ(platform.count(FaultOp::Remove), 1u);
  EXPECT_EQ(platform.count(FaultOp::MakeDirectory), 1u);
  EXPECT_TRUE(platform.removeTree("\\WORK"));
  EXPECT_FALSE(fs::exists(dir.file("WORK")));
}

}  // namespace
}  // namespace zem
