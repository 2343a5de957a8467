// Directories held open: every entry listed as it is, only what is itself opened, and an
// entry removed only while it is the one listed, in the directory held whatever its path
// has come to name.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class DirectoryHandleTest : public ::testing::Test {
 protected:
  // Uses dir, which must therefore stay declared ahead of platform: members are built in the order
  // of declaration, whatever is written here.
  DirectoryHandleTest() : platform(dir.path()) {}

  // The listing of `handle` by name; fails the test when it cannot be had.
  std::vector<DirectoryItem> listOf(DirectoryHandle& handle) {
    // A failed listing marks the test as failed but does not stop it, so the caller goes on with
    // whatever is in the vector, perhaps nothing.
    std::vector<DirectoryItem> items;
    EXPECT_TRUE(handle.list(items));
    return items;
  }

  // The result points into `items` and holds only as long as that vector lives unchanged; it is
  // null when no entry has the name. The comparison is exact, case included.
  static const DirectoryItem* itemNamed(const std::vector<DirectoryItem>& items,
                                        const std::string& name) {
    for (const DirectoryItem& item : items) {
      if (item.name == name) return &item;
    }
    return nullptr;
  }

  TempDir dir;
  PosixPlatform platform;
};

TEST_F(DirectoryHandleTest, ListsEveryEntryAsItIsWithoutFollowingLinks) {
  writeFile(dir.file("TREE/Q1.001"), "a bag");
  writeFile(dir.file("TREE/notes for me.txt"), "no 8.3 name");
  writeFile(dir.file("TREE/.hidden"), "");
  fs::create_directories(dir.file("TREE/SUB"));
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "kept");
  fs::create_symlink(dir.file("OUTSIDE/KEEP.TXT"), dir.file("TREE/LINK.TXT"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("TREE/LINKDIR"));
  // The target does not exist. The entry must still be listed, as a link, which would fail if the
  // listing asked about the target.
  fs::create_symlink(dir.file("nowhere"), dir.file("TREE/DANGLING"));
  ASSERT_EQ(::mkfifo(dir.file("TREE/PIPE").c_str(), 0600), 0);

  // Given in lower case while the directory is TREE: the platform finds it regardless of case.
  const std::unique_ptr<DirectoryHandle> tree = platform.openDirectory("\\tree");
  ASSERT_NE(tree, nullptr);
  // The listing comes sorted by byte value, so the dot goes before the capitals and the capitals
  // before small letters. The entries "." and ".." do not appear.
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {".hidden", EntryKind::File},  {"DANGLING", EntryKind::Link},
      {"LINK.TXT", EntryKind::Link}, {"LINKDIR", EntryKind::Link},
      {"PIPE", EntryKind::Other},    {"Q1.001", EntryKind::File},
      {"SUB", EntryKind::Directory}, {"notes for me.txt", EntryKind::File},
  };
  std::vector<std::pair<std::string, EntryKind>> listed;
  const std::vector<DirectoryItem> items = listOf(*tree);
  for (const DirectoryItem& item : items) listed.emplace_back(item.name, item.kind);
  EXPECT_EQ(listed, expected);
  // The size is that of the content, "a bag", which has 5 bytes.
  EXPECT_EQ(itemNamed(items, "Q1.001")->identity.size, 5);
  // A second listing starts from the top again.
  EXPECT_EQ(listOf(*tree).size(), expected.size());
}

TEST_F(DirectoryHandleTest, OpensOnlyWhatIsItself) {
  writeFile(dir.file("TREE/FILE.TXT"), "text");
  fs::create_directories(dir.file("TREE/SUB"));
  writeFile(dir.file("OUTSIDE/KEEP.TXT"), "kept");
  fs::create_symlink(dir.file("OUTSIDE/KEEP.TXT"), dir.file("TREE/LINK.TXT"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("TREE/LINKDIR"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("LINKED"));
  // Opening a pipe for reading normally waits for a writer. There is none here, so an open that
  // waited would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("TREE/PIPE").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool directory;  // else a file
    IoError error;   // None: opens
  };
  // A handle opens direct entries only. ".." and "SUB/.." would lead to directories that exist and
  // are still answered with NotFound. A link is refused as such whatever it points to, and asking
  // for the wrong kind gets an error that names what was found.
  const Case cases[] = {
      {"SUB", true, IoError::None},
      {"LINKDIR", true, IoError::IsALink},
      {"FILE.TXT", true, IoError::NotADirectory},
      {"..", true, IoError::NotFound},
      {"SUB/..", true, IoError::NotFound},
      {"FILE.TXT", false, IoError::None},
      {"LINK.TXT", false, IoError::IsALink},
      {"PIPE", false, IoError::NotARegularFile},  // at once, with no writer
      {"SUB", false, IoError::IsADirectory},
      {"NONE", false, IoError::NotFound},
  };
  const std::unique_ptr<DirectoryHandle> tree = platform.openDirectory("\\TREE");
  ASSERT_NE(tree, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool opened =
        c.directory ? tree->openDirectory(c.name) != nullptr : tree->openFile(c.name) != nullptr;
    EXPECT_EQ(opened, c.error == IoError::None);
    // The error is looked at only after a failure; what it holds after a success is not part of
    // the rule.
    if (!opened) {
      EXPECT_EQ(tree->lastError(), c.error);
    }
  }
  const std::unique_ptr<File> file = tree->openFile("FILE.TXT");
  ASSERT_NE(file, nullptr);
  char bytes[8];
  EXPECT_EQ(file->read(bytes, sizeof bytes), 4);  // no longer non-blocking, and reads

  // The platform's own openDirectory() keeps the same rules as the handle's, for a link to a
  // directory and for a file.
  EXPECT_EQ(platform.openDirectory("\\LINKED"), nullptr);
  EXPECT_EQ(platform.lastError(), IoError::IsALink);
  EXPECT_EQ(platform.openDirectory("\\TREE\\FILE.TXT"), nullptr);
  EXPECT_EQ(platform.lastError(), IoError::NotADirectory);
}

TEST_F(DirectoryHandleTest, RemovesAnEntryOnlyWhileItIsTheOneListed) {
  writeFile(dir.file("TREE/SAME.TXT"), "as listed");
  writeFile(dir.file("TREE/GROWN.TXT"), "as listed");
  writeFile(dir.file("TREE/SWAPPED.TXT"), "as listed");
  writeFile(dir.file("TREE/GONE.TXT"), "as listed");
  fs::create_directories(dir.file("TREE/EMPTY"));
  fs::create_directories(dir.file("TREE/FILLED"));
  const std::unique_ptr<DirectoryHandle> tree = platform.openDirectory("\\TREE");
  ASSERT_NE(tree, nullptr);
  // The identities are taken here, before the changes below, and each removal is later held
  // against them.
  const std::vector<DirectoryItem> items = listOf(*tree);

  // The same file with other content: it grows from 9 bytes to 19, so it no longer matches its
  // identity.
  writeFile(dir.file("TREE/GROWN.TXT"), "as listed, and more");
  // Has the same text and therefore the same size as the file it replaces, so size alone could not
  // tell them apart. It is another file under the listed name, and that must be enough to spare
  // it.
  writeFile(dir.file("OTHER.TXT"), "as listed");
  fs::rename(dir.file("OTHER.TXT"), dir.file("TREE/SWAPPED.TXT"));
  fs::remove(dir.file("TREE/GONE.TXT"));
  // A new entry does not make the directory count as another one. It passes the identity check,
  // and the removal then fails because the directory is not empty, hence Failed and not Changed.
  writeFile(dir.file("TREE/FILLED/NEW.TXT"), "put in after the listing");

  // Changed covers an entry that has vanished as well as one that differs; Failed means that it
  // was still the one listed but could not be removed.
  const std::pair<const char*, RemoveOutcome> cases[] = {
      {"SAME.TXT", RemoveOutcome::Removed},    {"GROWN.TXT", RemoveOutcome::Changed},
      {"SWAPPED.TXT", RemoveOutcome::Changed}, {"GONE.TXT", RemoveOutcome::Changed},
      {"EMPTY", RemoveOutcome::Removed},       {"FILLED", RemoveOutcome::Failed},
  };
  for (const auto& [name, outcome] : cases) {
    SCOPED_TRACE(name);
    const DirectoryItem* item = itemNamed(items, name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(tree->removeEntry(name, item->identity), outcome);
  }
  EXPECT_FALSE(fs::exists(dir.file("TREE/SAME.TXT")));
  EXPECT_FALSE(fs::exists(dir.file("TREE/EMPTY")));
  EXPECT_EQ(readFile(dir.file("TREE/GROWN.TXT")), "as listed, and more");
  EXPECT_EQ(readFile(dir.file("TREE/SWAPPED.TXT")), "as listed");
  EXPECT_EQ(readFile(dir.file("TREE/FILLED/NEW.TXT")), "put in after the listing");
}

// The directory is moved away after it was opened and a link to another put at its path:
// the work goes on in the directory held, and nothing the link points to is touched.
TEST_F(DirectoryHandleTest, WorksInTheDirectoryHeldWhateverItsPathNamesNow) {
  writeFile(dir.file("NODE/GT/GT.CNF"), "ours");
  writeFile(dir.file("OUTSIDE/GT.CNF"), "not ours");
  const std::unique_ptr<DirectoryHandle> node = platform.openDirectory("\\NODE");
  ASSERT_NE(node, nullptr);
  const std::unique_ptr<DirectoryHandle> gt = node->openDirectory("GT");
  ASSERT_NE(gt, nullptr);
  const std::vector<DirectoryItem> items = listOf(*gt);
  ASSERT_EQ(items.size(), 1u);

  // The handle gt follows the directory to its new name. From here on the path NODE/GT leads to
  // OUTSIDE, where a file of the same name waits to be hit by mistake.
  fs::rename(dir.file("NODE/GT"), dir.file("NODE/MOVED"));
  fs::create_directory_symlink(dir.file("OUTSIDE"), dir.file("NODE/GT"));

  EXPECT_EQ(gt->removeEntry("GT.CNF", items[0].identity), RemoveOutcome::Removed);
  EXPECT_FALSE(fs::exists(dir.file("NODE/MOVED/GT.CNF")));
  EXPECT_EQ(readFile(dir.file("OUTSIDE/GT.CNF")), "not ours");
  // Opening by name looks at the entry as it is now, so the link is noticed and refused, while the
  // handle opened earlier goes on working.
  EXPECT_EQ(node->openDirectory("GT"), nullptr);
  EXPECT_EQ(node->lastError(), IoError::IsALink);
}

// The wrapper must pass on both outcomes of the platform below it: a handle that can be used for
// listing, and the host's own error when there is no such directory, although no fault is armed.
TEST(DirectoryHandleDoubles, TheFaultyPlatformHandsOnTheDirectory) {
  TempDir dir;
  writeFile(dir.file("TREE/FILE.TXT"), "text");
  PosixPlatform posix(dir.path());
  FaultyPlatform platform(posix);
  const std::unique_ptr<DirectoryHandle> tree = platform.openDirectory("\\TREE");
  ASSERT_NE(tree, nullptr);
  std::vector<DirectoryItem> items;
  ASSERT_TRUE(tree->list(items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "FILE.TXT");
  EXPECT_EQ(platform.openDirectory("\\NONE"), nullptr);
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
}

}  // namespace
}  // namespace zem
