/*
 * Drives PosixPlatform against real files: host names are laid down with std::filesystem, the
 * platform is called with DOS spellings, and the result is checked on the host side again, so that
 * an answer which merely agrees with itself does not pass. Most tests share a fixture whose
 * temporary directory is both the drive root and the current directory, which makes "\X" and "X"
 * the same file at the start. Directory changes act on the whole process, so the steps of a test
 * build on each other. A refused call returns false, null or an empty optional, and its reason is
 * then taken from lastError().
 */
#include "posix/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_rules.h"
#include "posix/posix_programs.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// Gives a test an empty drive of its own and the helpers that go through the platform (put, get,
// names) or round it (hostNames). Comparing the two sides shows which host spelling an operation
// really touched.
class PosixPlatformTest : public ::testing::Test {
 protected:
  // The tree a DOS emulator wrote: everything in lower case.
  void makeLowerCaseNode() {
    // The one entry of mixed case is Gt.Cnf: trying a name as given, in upper case and in lower
    // case does not find it, so reaching it needs the directory read.
    writeFile(root.file("mailout/g0000012.034"), "G bag");
    writeFile(root.file("gt/schedule.bbs"), "NET=250\r\n");
    writeFile(root.file("gt/Gt.Cnf"), "LO=\\GT\\\r\n");
    fs::create_directories(root.file("gt/logs"));
  }

  // True only when open, write and close all succeed. After a refused open the reason is still in
  // platform.lastError().
  bool put(std::string_view dosPath, std::string_view bytes,
           OpenMode mode = OpenMode::CreateTruncate, ShareMode share = ShareMode::DenyWrite) {
    std::unique_ptr<File> file = platform.open(dosPath, mode, share);
    if (!file) return false;
    const bool written = file->write(bytes.data(), bytes.size());
    // close() stands first so that it runs even after a failed write; the other way round, &&
    // would skip it.
    return file->close() && written;
  }

  // An empty file gives an empty string; nullopt means that the open or a read failed, so the two
  // cannot be confused.
  std::optional<std::string> get(std::string_view dosPath) {
    std::unique_ptr<File> file = platform.open(dosPath, OpenMode::Read, ShareMode::DenyNone);
    if (!file) return std::nullopt;
    std::string content;
    char chunk[100];
    int64_t got;
    // Content over 100 bytes takes several reads. The loop stops at 0, the end of the file, and at
    // a negative count, a failure; the test after it tells them apart.
    while ((got = file->read(chunk, sizeof chunk)) > 0)
      content.append(chunk, static_cast<size_t>(got));
    if (got < 0) return std::nullopt;
    return content;
  }

  // The result of the search is dropped: a failed search gives an empty list here. Tests that care
  // about the reason call findFiles themselves.
  std::vector<std::string> names(std::string_view pattern) {
    std::vector<DirEntry> found;
    platform.findFiles(pattern, found);
    std::vector<std::string> result;
    for (const DirEntry& e : found) result.push_back(e.name);
    return result;
  }

  // The spellings as the disk has them, which the platform's own listing cannot show because it
  // gives names in upper case.
  std::vector<std::string> hostNames(const std::string& dir) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(root.file(dir))) {
      result.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(result.begin(), result.end());
    return result;
  }

  // The order of these members matters: the two below read root.path() while they are built, and
  // root, declared first, is destroyed last, after both have gone.
  TempDir root;
  ScopedCurrentDirectory inRoot{root.path()};
  // The root is given with a slash at its end, yet the paths expected below have a single slash
  // after it, and "\" gives the root with none.
  PosixPlatform platform{root.path() + "/"};
};

// Checks the translation alone, without opening anything until the last step: a missing last part
// is allowed, since it may be a file about to be made, while a missing directory on the way is
// not.
TEST_F(PosixPlatformTest, DosPathsReachTheLowerCaseTree) {
  makeLowerCaseNode();
  struct Case {
    const char* dosPath;
    const char* host;  // relative to the drive root; nullptr: does not resolve
  };
  // In "C:\..\..\GT\.\GT.CNF" the drive letter is dropped, both ".." stay at the root, "." adds
  // nothing, and GT and GT.CNF then take the host's spellings: gt/Gt.Cnf.
  const Case cases[] = {
      {"\\MAILOUT\\G0000012.034", "mailout/g0000012.034"},
      {"C:\\GT\\SCHEDULE.BBS", "gt/schedule.bbs"},
      {"d:/gt/Schedule.Bbs", "gt/schedule.bbs"},
      {"\\GT\\GT.CNF", "gt/Gt.Cnf"},                         // neither spelling: found by the scan
      {"\\GT\\LOGS\\ZEMTRACK.LOG", "gt/logs/ZEMTRACK.LOG"},  // new: as given
      {"\\GT\\LOGS\\..\\SCHEDULE.BBS", "gt/schedule.bbs"},   // ".." taken by name
      {"C:\\..\\..\\GT\\.\\GT.CNF", "gt/Gt.Cnf"},            // and never above the root
      {"\\", ""},
      {"\\NOWHERE\\X", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> host = platform.hostPath(c.dosPath);
    if (!c.host) {
      EXPECT_FALSE(host.has_value()) << c.dosPath;
      continue;
    }
    ASSERT_TRUE(host.has_value()) << c.dosPath;
    // An empty host string stands for the root itself, which is expected without a slash after it;
    // nullptr was dealt with above.
    const std::string expected = *c.host ? root.path() + "/" + c.host : root.path();
    EXPECT_EQ(*host, expected) << c.dosPath;
  }
  // A relative path stays relative to the current directory, unless it climbs above it:
  // it is then taken from the current directory's place, and stops at the root.
  EXPECT_EQ(platform.hostPath("MAILOUT\\G0000012.034"), "mailout/g0000012.034");
  // The current directory is the root here, so the first ".." already climbs above it: the answer
  // turns absolute, and both steps up end at the root.
  EXPECT_EQ(platform.hostPath("..\\..\\GT\\GT.CNF"), root.path() + "/gt/Gt.Cnf");
  {
    ScopedCurrentDirectory inLogs(root.file("gt/logs"));
    // One step up from gt/logs is gt, hence gt/schedule.bbs.
    EXPECT_EQ(platform.hostPath("..\\SCHEDULE.BBS"), root.path() + "/gt/schedule.bbs");
    // Three steps up from gt/logs are gt, the root, and the root again.
    EXPECT_EQ(platform.hostPath("..\\..\\..\\MAILOUT"), root.path() + "/mailout");
  }
  // An existing part takes the host's spelling and a new one keeps its own, within one path: GT
  // becomes gt, NEW.TXT stays.
  EXPECT_EQ(platform.hostPath("GT/NEW.TXT"), "gt/NEW.TXT");
  // An empty path names nothing. It is not taken for the current directory, which is "." as shown
  // below.
  EXPECT_FALSE(platform.hostPath("").has_value());
  // For a program that runs elsewhere, the same from the current directory's place.
  EXPECT_EQ(platform.absoluteHostPath("MAILOUT\\G0000012.034"),
            root.path() + "/mailout/g0000012.034");
  EXPECT_EQ(platform.absoluteHostPath("."), root.path());
  EXPECT_EQ(platform.absoluteHostPath("\\GT\\GT.CNF"), root.path() + "/gt/Gt.Cnf");
  // NOWHERE is not the last part, so there is no place where X could be made.
  EXPECT_FALSE(platform.absoluteHostPath("NOWHERE\\X").has_value());
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
  // A file where a directory should be: the host says so.
  EXPECT_EQ(platform.open("\\MAILOUT\\G0000012.034\\X", OpenMode::Read, ShareMode::DenyNone),
            nullptr);
  // Told apart from NotFound: the name before the last part exists, but it is a file.
  EXPECT_EQ(platform.lastError(), IoError::NotADirectory);
}

// Two files that differ only in case can both live on the host, and each must stay reachable by
// its own spelling.
TEST_F(PosixPlatformTest, ExactSpellingWinsOverOtherCases) {
  writeFile(root.file("Q1.001"), "upper");
  writeFile(root.file("q1.001"), "lower");
  writeFile(root.file("q2.Aa"), "mixed");
  writeFile(root.file("Q2.aA"), "mixed too");
  EXPECT_EQ(get("Q1.001"), "upper");
  EXPECT_EQ(get("q1.001"), "lower");
  // Asked again after the other spelling: an answer remembered from q1.001 without regard to case
  // would give "lower" here.
  EXPECT_EQ(get("Q1.001"), "upper");
  // Neither Q2.AA nor q2.aa exists, so the directory decides between q2.Aa and Q2.aA. 'Q' sorts
  // before 'q' in byte order, so Q2.aA wins although it was made last.
  EXPECT_EQ(get("Q2.AA"), "mixed too");  // no exact or one-case match: first in byte order
  EXPECT_EQ(get("Q2.aA"), "mixed too");
}

// One run of steps through a node, each relying on the one before: a failure early on makes the
// later checks fail too.
TEST_F(PosixPlatformTest, EveryOperationIgnoresCase) {
  makeLowerCaseNode();
  fs::create_directories(root.file("mailout/sub"));

  EXPECT_EQ(get("\\MAILOUT\\G0000012.034"), "G bag");
  // Appending has to find the lower-case file. Had it made a second file in upper case, the host
  // file would still read "G bag".
  EXPECT_TRUE(put("\\MAILOUT\\G0000012.034", "new", OpenMode::Append));
  EXPECT_EQ(readFile(root.file("mailout/g0000012.034")), "G bagnew");
  EXPECT_TRUE(put("\\MAILOUT\\G0000012.034", "replaced"));
  EXPECT_EQ(readFile(root.file("mailout/g0000012.034")), "replaced");

  // Changes the current directory of the process, so the relative names below are looked up in
  // mailout until the step back with "..".
  EXPECT_TRUE(platform.changeDirectory("\\MAILOUT"));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("mailout")));
  EXPECT_TRUE(platform.makeDirectory("$"));
  EXPECT_FALSE(platform.makeDirectory("SUB"));  // "sub" is that directory
  EXPECT_EQ(platform.lastError(), IoError::Exists);
  EXPECT_TRUE(platform.removeDirectory("SUB"));
  // Source and target lie in different directories; the target is new, so its name is taken as
  // given.
  EXPECT_TRUE(platform.rename("G0000012.034", "$\\G0000012.034"));
  EXPECT_EQ(names("$\\G0*.*"), std::vector<std::string>{"G0000012.034"});
  // The file goes before its directory, since a directory that holds something is not removed.
  EXPECT_TRUE(platform.remove("$\\G0000012.034"));
  EXPECT_TRUE(platform.removeDirectory("$"));
  EXPECT_TRUE(platform.changeDirectory(".."));
  // The bag, "$" and "sub" have all gone, so no operation left a second spelling behind.
  EXPECT_EQ(hostNames("mailout"), std::vector<std::string>{});
  EXPECT_TRUE(platform.changeDirectory("GT\\LOGS"));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("gt/logs")));
}

// The host's own rename would put a Q1.001 beside q1.001, leaving two files where a DOS program
// sees one name.
TEST_F(PosixPlatformTest, RenameReplacesTheTargetWhateverItsCase) {
  writeFile(root.file("q1.001"), "old bag");
  writeFile(root.file("ZEMIN.TMP"), "new bag");
  EXPECT_TRUE(platform.rename("ZEMIN.TMP", "Q1.001"));
  // One name is left, in the spelling the target already had, now with the new content.
  EXPECT_EQ(hostNames("."), std::vector<std::string>{"q1.001"});
  EXPECT_EQ(readFile(root.file("q1.001")), "new bag");

  // The source went with the first rename. The failure has to come before the target is touched,
  // or the bag there would be lost.
  EXPECT_FALSE(platform.rename("ZEMIN.TMP", "Q1.001"));
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
  EXPECT_EQ(readFile(root.file("q1.001")), "new bag");
  // A new name is taken as given.
  EXPECT_TRUE(platform.rename("Q1.001", "Q2.001"));
  EXPECT_EQ(hostNames("."), std::vector<std::string>{"Q2.001"});
}

// What another program may do to a file between the moment it was read and the moment its
// replacement is put in its place; whatever it did, it is not undone.
TEST_F(PosixPlatformTest, AReplacementTakesThePlaceOnlyOfTheFileItWasMadeFrom) {
  // A change that happens between the read and the replacement, and what the replacement must then
  // answer.
  struct Case {
    const char* meanwhile;
    bool present;  // the file is there when it is read
    // A plain function pointer is enough because the lambdas below capture nothing; they get the
    // file's path and its directory instead.
    void (*change)(const std::string& path, const std::string& dir);
    ReplaceOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"nothing", true, [](const std::string&, const std::string&) {}, ReplaceOutcome::Replaced},
      {"renamed over", true,
       [](const std::string& path, const std::string& dir) {
         // Another file takes the name, as with a program that writes a new copy and renames it
         // into place.
         writeFile(dir + "/OTHER.NEW", "theirs");
         fs::rename(dir + "/OTHER.NEW", path);
       },
       ReplaceOutcome::Changed},
      {"appended to", true,
       [](const std::string& path, const std::string&) {
         // The same file stays under the name but grows from 3 bytes to 14, so knowing which file
         // it is does not suffice to see the change.
         std::ofstream(path, std::ios::app) << " and theirs";
       },
       ReplaceOutcome::Changed},
      {"removed", true, [](const std::string& path, const std::string&) { fs::remove(path); },
       ReplaceOutcome::Changed},
      {"nothing, to a free name", false, [](const std::string&, const std::string&) {},
       ReplaceOutcome::Replaced},
      {"made under the free name", false,
       [](const std::string& path, const std::string&) { writeFile(path, "theirs"); },
       ReplaceOutcome::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    // Clears what the case before left; removing a missing file is no error. A NEW.ZIP left by a
    // refusal is written over further down.
    fs::remove(root.file("BAG.ZIP"));
    if (c.present) writeFile(root.file("BAG.ZIP"), "old");
    // Stays empty when no file was there, which tells replaceIfUnchanged to expect a free name.
    std::optional<FileIdentity> read;
    if (c.present) {
      // The handle ends with this block, so the file is no longer open here when it is changed and
      // replaced; the identity taken from it is kept.
      std::unique_ptr<File> file = platform.open("BAG.ZIP", OpenMode::Read, ShareMode::DenyNone);
      ASSERT_TRUE(file);
      read = file->identity();
      ASSERT_TRUE(read);
    }
    c.change(root.file("BAG.ZIP"), root.path());
    // Taken after the change and before the replacement: this is the state a refusal must leave.
    const bool existed = fs::exists(root.file("BAG.ZIP"));
    const std::string theirs = existed ? readFile(root.file("BAG.ZIP")) : "";
    writeFile(root.file("NEW.ZIP"), "ours");

    EXPECT_EQ(platform.replaceIfUnchanged("NEW.ZIP", "BAG.ZIP", read), c.outcome);
    if (c.outcome == ReplaceOutcome::Replaced) {
      EXPECT_EQ(readFile(root.file("BAG.ZIP")), "ours");
      // The new file is moved into place, not copied, so its old name is gone.
      EXPECT_FALSE(fs::exists(root.file("NEW.ZIP")));
    } else {
      // Covers the removed file too: a refusal must not bring it back.
      EXPECT_EQ(fs::exists(root.file("BAG.ZIP")), existed);
      if (existed) {
        EXPECT_EQ(readFile(root.file("BAG.ZIP")), theirs);
      }
      // After a refusal the caller still has its own version and can decide again.
      EXPECT_EQ(readFile(root.file("NEW.ZIP")), "ours");
    }
  }
}

TEST_F(PosixPlatformTest, OpenModes) {
  EXPECT_EQ(platform.open("MISSING.TXT", OpenMode::Read, ShareMode::DenyNone), nullptr);
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
  // CreateTruncate makes a file, never the directory for it.
  EXPECT_EQ(platform.open("NODIR\\NEW.TXT", OpenMode::CreateTruncate, ShareMode::DenyNone),
            nullptr);
  EXPECT_EQ(platform.lastError(), IoError::NotFound);

  // Run without a lock and with one. FILE.TXT stays between the passes, so the second starts over
  // "second+more": without truncation the check would read that text again instead of "second".
  for (ShareMode share : {ShareMode::DenyNone, ShareMode::DenyWrite}) {
    EXPECT_TRUE(put("FILE.TXT", "first", OpenMode::CreateTruncate, share));
    EXPECT_TRUE(put("FILE.TXT", "second", OpenMode::CreateTruncate, share));
    EXPECT_EQ(get("FILE.TXT"), "second");
    EXPECT_TRUE(put("FILE.TXT", "+more", OpenMode::Append, share));
    EXPECT_EQ(get("FILE.TXT"), "second+more");
    EXPECT_TRUE(put("NEW.LOG", "x", OpenMode::Append, share));
    EXPECT_EQ(get("NEW.LOG"), "x");
    // Removed so that the append in the next pass has to create the file once more.
    EXPECT_TRUE(platform.remove("NEW.LOG"));
  }
  EXPECT_EQ(fs::status(root.file("FILE.TXT")).permissions() & fs::perms::owner_read,
            fs::perms::owner_read);

  // Append writes at the end even after a read position elsewhere.
  std::unique_ptr<File> log = platform.open("FILE.TXT", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->write("!", 1));
  EXPECT_TRUE(log->close());
  // A closed file refuses everything: a second close and a write give false, and a read gives -1
  // even when it asks for no bytes.
  EXPECT_FALSE(log->close());
  EXPECT_FALSE(log->write("x", 1));
  EXPECT_EQ(log->read(nullptr, 0), -1);
  EXPECT_EQ(get("FILE.TXT"), "second+more!");

  std::unique_ptr<File> reader = platform.open("file.txt", OpenMode::Read, ShareMode::DenyNone);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->write("x", 1));  // read only
  char byte;
  EXPECT_EQ(reader->read(&byte, 1), 1);
  EXPECT_EQ(reader->read(&byte, 1), 1);  // each read goes on where the last one ended
  // The file holds "second+more!", so two reads of one byte give 's' and then 'e'.
  EXPECT_EQ(byte, 'e');
}

// POSIX lets a directory be opened for reading, so the Read mode needs a check of its own; the
// host refuses just the writing modes by itself.
TEST_F(PosixPlatformTest, ADirectoryIsNoFile) {
  fs::create_directories(root.file("mailout"));
  for (OpenMode mode : {OpenMode::Read, OpenMode::CreateTruncate, OpenMode::Append}) {
    for (ShareMode share : {ShareMode::DenyNone, ShareMode::DenyWrite}) {
      EXPECT_EQ(platform.open("\\MAILOUT", mode, share), nullptr);
      EXPECT_EQ(platform.lastError(), IoError::IsADirectory);
    }
  }
  // The directory is still empty here, so nothing but its kind stands in the way of removing it.
  EXPECT_FALSE(platform.remove("MAILOUT"));
  EXPECT_TRUE(fs::is_directory(root.file("mailout")));
  writeFile(root.file("mailout/x"), "");
  EXPECT_FALSE(platform.removeDirectory("MAILOUT"));
  EXPECT_TRUE(fs::is_directory(root.file("mailout")));
  EXPECT_FALSE(platform.changeDirectory("MAILOUT\\X"));
  EXPECT_EQ(platform.lastError(), IoError::NotADirectory);
}

// Both handles belong to this one process, yet they must shut each other out. Classic fcntl record
// locks belong to the process and would let the second one in, so the lock has to go with the open
// file.
TEST_F(PosixPlatformTest, DenyWriteKeepsOtherWritersOut) {
  ASSERT_TRUE(put("\\ZEMTRACK.LOG", "run 1\r\n"));
  std::unique_ptr<File> first =
      platform.open("ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  ASSERT_NE(first, nullptr);

  struct Case {
    OpenMode mode;
    ShareMode share;
    bool opens;
  };
  // Reading with DenyWrite is refused because a writer is already there, which is what that reader
  // forbids; reading with DenyNone asks for nothing and opens.
  const Case cases[] = {
      {OpenMode::Append, ShareMode::DenyWrite, false},
      {OpenMode::CreateTruncate, ShareMode::DenyWrite, false},
      {OpenMode::Read, ShareMode::DenyWrite, false},
      {OpenMode::Read, ShareMode::DenyNone, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> second = platform.open("zemtrack.log", c.mode, c.share);
    EXPECT_EQ(second != nullptr, c.opens) << static_cast<int>(c.mode);
    if (!c.opens) {
      EXPECT_EQ(platform.lastError(), IoError::SharingViolation);
    }
  }
  // The refused CreateTruncate left the held file whole.
  EXPECT_EQ(readFile(root.file("ZEMTRACK.LOG")), "run 1\r\n");

  // Closing gives the lock up at once, while the handle object itself lives on.
  EXPECT_TRUE(first->close());
  std::unique_ptr<File> again =
      platform.open("ZEMTRACK.LOG", OpenMode::Append, ShareMode::DenyWrite);
  EXPECT_NE(again, nullptr);
}

// DenyWrite means a shared lock for a reader and an exclusive one for a writer: two readers get
// along, a writer beside them does not.
TEST_F(PosixPlatformTest, ReadersWithDenyWriteShare) {
  writeFile(root.file("GT.CNF"), "LO=\r\n");
  std::unique_ptr<File> a = platform.open("GT.CNF", OpenMode::Read, ShareMode::DenyWrite);
  std::unique_ptr<File> b = platform.open("GT.CNF", OpenMode::Read, ShareMode::DenyWrite);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(platform.open("GT.CNF", OpenMode::Append, ShareMode::DenyWrite), nullptr);
  // DenyNone takes no lock at all.
  std::unique_ptr<File> c = platform.open("GT.CNF", OpenMode::Append, ShareMode::DenyNone);
  EXPECT_NE(c, nullptr);
}

// The handle is dropped without close(), as on an early return; a lock that outlived it would
// refuse the second open.
TEST_F(PosixPlatformTest, DestroyedHandleReleasesItsLock) {
  {
    std::unique_ptr<File> held = platform.open("A.LOG", OpenMode::Append, ShareMode::DenyWrite);
    ASSERT_NE(held, nullptr);
  }
  EXPECT_NE(platform.open("A.LOG", OpenMode::Append, ShareMode::DenyWrite), nullptr);
}

TEST(PosixPlatformDiskFull, WriteToAFullDeviceFails) {
  // With "/" as the drive root the DOS path reaches /dev/full, the Linux device on which every
  // write fails with ENOSPC.
  PosixPlatform platform("/");
  std::unique_ptr<File> full = platform.open("\\dev\\full", OpenMode::Append, ShareMode::DenyNone);
  ASSERT_NE(full, nullptr);
  const std::string bytes(10000, 'x');
  EXPECT_FALSE(full->write(bytes.data(), bytes.size()));
  // The reason for a failed write is asked of the file, not of the platform.
  EXPECT_EQ(full->lastError(), IoError::DiskFull);
}

// A DOS program can handle 8.3 names of ordinary files and nothing else. Left out are a long
// extension, a space, a second dot, a plus sign, a directory, and links that lead to a directory
// or nowhere.
TEST_F(PosixPlatformTest, FindFilesListsOrdinaryValid83FilesSortedInUpperCase) {
  writeFile(root.file("mailout/g0000012.034"), "12345");
  writeFile(root.file("mailout/G0000001.MO1"), "1");
  writeFile(root.file("mailout/g0&'!(~.$1"), "shell-ish");
  writeFile(root.file("mailout/G0AB"), "no extension");
  writeFile(root.file("mailout/g0000099.longext"), "");
  writeFile(root.file("mailout/g0 space.1"), "");
  writeFile(root.file("mailout/g0.a.b"), "");
  writeFile(root.file("mailout/g0+plus.1"), "");
  writeFile(root.file("mailout/q1.001"), "");
  writeFile(root.file("mailout/target.bin"), "0123456789");
  fs::create_directories(root.file("mailout/g0dir.001"));
  fs::create_symlink("target.bin", root.file("mailout/g0link.001"));
  fs::create_symlink("missing.bin", root.file("mailout/g0dead.001"));
  fs::create_symlink("g0dir.001", root.file("mailout/g0dlink.001"));

  ASSERT_TRUE(platform.changeDirectory("\\MAILOUT"));
  // Starts with a stale entry: the search must replace the list, not add to it.
  std::vector<DirEntry> found{{{1, 1, 1}, "STALE"}};
  ASSERT_TRUE(platform.findFiles("G0*.*", found));
  std::vector<std::string> listed;
  for (const DirEntry& e : found) listed.push_back(e.name);
  // Sorted by the upper-case names in byte order: '&' comes before the digits and the digits
  // before the letters, so G0&'!(~.$1 is first and G0LINK.001 last.
  EXPECT_EQ(listed, (std::vector<std::string>{"G0&'!(~.$1", "G0000001.MO1", "G0000012.034", "G0AB",
                                              "G0LINK.001"}));
  EXPECT_EQ(found[2].fileSize, 5u);
  EXPECT_EQ(found[4].fileSize, 10u);  // what the link points to

  EXPECT_EQ(names("Q*.*"), std::vector<std::string>{"Q1.001"});
  // "*." asks for names without an extension, whereas "G0*.*" above took G0AB as well, although it
  // has no dot.
  EXPECT_EQ(names("*."), std::vector<std::string>{"G0AB"});
  EXPECT_EQ(names("?0AB"), std::vector<std::string>{"G0AB"});
  // The directory part is resolved like any path.
  EXPECT_EQ(names("..\\MAILOUT\\q*.*"), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(names("\\mailout\\Q*.*"), std::vector<std::string>{"Q1.001"});
}

// Nothing to match is NotFound, and only that: a caller takes it for an empty directory.
TEST_F(PosixPlatformTest, FindFilesReportsNothingAsFailure) {
  writeFile(root.file("a.txt"), "");
  fs::create_directories(root.file("SUB.DIR"));
  fs::create_symlink(root.file("nowhere"), root.file("DANGLING.TXT"));
  // Following this link fails with ELOOP, which the platform's errno mapping calls TooManyLinks; a
  // search still has to answer NotFound.
  fs::create_symlink(root.file("LOOP.TXT"), root.file("LOOP.TXT"));
  struct Case {
    const char* pattern;
    IoError error;
  };
  // Names with and without wildcards are mixed on purpose of coverage: both ways of searching must
  // give the same reasons.
  const Case cases[] = {
      {"G0*.*", IoError::NotFound},
      {"NOWHERE\\*.*", IoError::NotFound},  // no such directory
      {"B.TXT", IoError::NotFound},
      {"DANGLING.TXT", IoError::NotFound},  // a link that leads nowhere is no file
      {"LOOP.TXT", IoError::NotFound},      // nor one that leads round in a loop
      {"LOOP.*", IoError::NotFound},
      {"SUB.DIR", IoError::NotFound},  // nor a directory
      {"*.DIR", IoError::NotFound},
      {"\\", IoError::NotFound},
      {"A.TXT\\*.*", IoError::NotADirectory},  // a file where the directory should be
  };
  for (const Case& c : cases) {
    std::vector<DirEntry> found{{{1, 1, 1}, "STALE"}};
    EXPECT_FALSE(platform.findFiles(c.pattern, found)) << c.pattern;
    // The list is emptied on failure too, so a caller that overlooks the result does not work on
    // old entries.
    EXPECT_TRUE(found.empty()) << c.pattern;
    EXPECT_EQ(platform.lastError(), c.error) << c.pattern;
  }
  std::vector<DirEntry> found;
  EXPECT_TRUE(platform.findFiles("A.TXT", found));
  EXPECT_TRUE(platform.findFiles("*.TXT", found));
  // DANGLING.TXT and LOOP.TXT match the pattern as well, but they are skipped without making the
  // search fail.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "A.TXT");
}

// Two host files may share one upper-case name. The entry must describe the one that opening this
// name would reach, or its size would belong to another file.
TEST_F(PosixPlatformTest, CaseVariantsAreListedOnceAsOpenReachesThem) {
  writeFile(root.file("$/q1.001"), "lower");
  writeFile(root.file("$/Q1.001"), "upper!");
  writeFile(root.file("$/q2.001"), "a");
  writeFile(root.file("$/Q2.001"), "bb");
  writeFile(root.file("$/q2.OO1"), "ccc");  // not the same name: O is no zero
  std::vector<DirEntry> found;
  ASSERT_TRUE(platform.findFiles("$\\*.*", found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "Q1.001");
  // The sizes tell which file was taken: "upper!" has 6 bytes and "lower" 5, so this is Q1.001.
  EXPECT_EQ(found[0].fileSize, 6u);
  EXPECT_EQ(found[1].name, "Q2.001");
  EXPECT_EQ(found[1].fileSize, 2u);
  EXPECT_EQ(found[2].name, "Q2.OO1");
}

// A pattern without wildcards must obey the same rules as a listing: size and upper-case name as
// there, no directories, no names outside 8.3.
TEST_F(PosixPlatformTest, PlainNameIsLookedUpDirectly) {
  writeFile(root.file("mailout/g0000012.034"), "bag");
  writeFile(root.file("mailout/longname.text"), "");
  fs::create_directories(root.file("mailout/g0dir.001"));
  std::vector<DirEntry> found;
  ASSERT_TRUE(platform.findFiles("\\MAILOUT\\G0000012.034", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "G0000012.034");
  EXPECT_EQ(found[0].fileSize, 3u);
  EXPECT_TRUE(platform.findFiles("\\MAILOUT\\g0000012.034.", found));  // DOS drops the dot
  EXPECT_FALSE(platform.findFiles("\\MAILOUT\\G0DIR.001", found));
  // The file exists, but its extension has four letters.
  EXPECT_FALSE(platform.findFiles("\\MAILOUT\\LONGNAME.TEXT", found));
}

// Resolution and plain-name searches in a directory of 100,000 files make a few stats
// each; a scan of the directory per call would take far longer than the bound.
TEST_F(PosixPlatformTest, LookupsStayCheapInAHugeDirectory) {
  const std::string dir = root.file("mailout");
  fs::create_directories(dir);
  constexpr int kFiles = 100000;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/q%07d.001", i);
    std::ofstream(dir + name).put('x');
  }
  // The clock starts after the files are made, so creating them does not count.
  const auto start = std::chrono::steady_clock::now();
  constexpr int kLookups = 2000;
  std::vector<DirEntry> found;
  for (int i = 0; i < kLookups; ++i) {
    char name[32];
    // The step of 37 spreads the lookups from number 0 to 73963 without repeating one. The names
    // are in upper case and the files in lower case, so the spelling as given misses every time.
    std::snprintf(name, sizeof name, "\\MAILOUT\\Q%07d.001", (i * 37) % kFiles);
    ASSERT_TRUE(platform.findFiles(name, found)) << name;
    // The opened file is a temporary and closes at the end of the statement, so 2000 lookups do
    // not pile up descriptors.
    ASSERT_NE(platform.open(name, OpenMode::Read, ShareMode::DenyNone), nullptr);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d lookups: %.3f s\n", kLookups, seconds);
  // Two seconds for 2000 rounds leave one millisecond for a search and an open together.
  EXPECT_LT(seconds, 2.0) << kLookups << " lookups took " << seconds << " s";
}

// Sets a file's modification time with the host's touch program and reads it back through a
// search, so packing is tested on a real time stamp.
class PackedTimes : public PosixPlatformTest {
 protected:
  DirEntry touched(const char* when) {
    writeFile(root.file("t.dat"), "12");
    PosixProgramRunner programs(platform);
    const ProgramResult touch = programs.runProgram("touch", {"-d", when, root.file("t.dat")});
    // EXPECT and not ASSERT: a function that returns a value cannot use the latter.
    EXPECT_TRUE(touch.succeeded()) << when;
    std::vector<DirEntry> found;
    EXPECT_TRUE(platform.findFiles("T.DAT", found));
    // An empty search gives a blank entry, so the caller's checks fail instead of an index running
    // past the end.
    return found.empty() ? DirEntry{} : found[0];
  }
};

TEST_F(PackedTimes, FromTheLocalModificationTimeClamped) {
  struct Case {
    const char* when;  // local time
    uint16_t fileTime;
    uint16_t fileDate;
  };
  // Time packs as hour, minute and half the seconds, date as years since 1980, month and day:
  // 09:05:31 gives 9, 5 and 31 / 2 = 15, and 1997 gives 17. The year has seven bits, so 1975
  // becomes the first moment of 1980 and 2110 the last of 2107, which is year 127.
  const Case cases[] = {
      {"1997-12-21 09:05:31", (9 << 11) | (5 << 5) | 15, (17 << 9) | (12 << 5) | 21},
      {"2026-06-30 23:59:59", (23 << 11) | (59 << 5) | 29, (46 << 9) | (6 << 5) | 30},
      {"1975-05-05 12:00:00", 0, (1 << 5) | 1},
      {"2110-01-01 00:00:00", (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const Case& c : cases) {
    const DirEntry entry = touched(c.when);
    EXPECT_EQ(entry.fileTime, c.fileTime) << c.when;
    EXPECT_EQ(entry.fileDate, c.fileDate) << c.when;
    EXPECT_EQ(entry.fileSize, 2u);
  }
}

// A program may compare entries from two searches to see whether a file changed, so repeating the
// search, or naming the file directly, must not alter time, date or size.
TEST_F(PosixPlatformTest, TheSameFileGivesTheSameEntry) {
  writeFile(root.file("G0000001.001"), "abc");
  std::vector<DirEntry> first, second, direct;
  ASSERT_TRUE(platform.findFiles("*.*", first));
  ASSERT_TRUE(platform.findFiles("*.*", second));
  ASSERT_TRUE(platform.findFiles("G0000001.001", direct));
  ASSERT_EQ(first.size(), 1u);
  for (const auto* other : {&second, &direct}) {
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0].fileTime, first[0].fileTime);
    EXPECT_EQ((*other)[0].fileDate, first[0].fileDate);
    EXPECT_EQ((*other)[0].fileSize, first[0].fileSize);
  }
}

TEST_F(PosixPlatformTest, SizeIsClampedTo32Bits) {
  writeFile(root.file("BIG.BIN"), "");
  // Four gigabytes and 5 bytes: cutting the size to 32 bits would report 5. Growing the file this
  // way writes no data.
  fs::resize_file(root.file("BIG.BIN"), 0x100000005ull);  // sparse
  std::vector<DirEntry> found;
  ASSERT_TRUE(platform.findFiles("BIG.BIN", found));
  EXPECT_EQ(found[0].fileSize, 0xFFFFFFFFu);
}

// The saved value is opaque to the caller, which hands it back to returnToDirectory; a failed
// change must leave the process where it was.
TEST_F(PosixPlatformTest, CurrentDirectoryIsSavedAndReturnedTo) {
  fs::create_directories(root.file("mailout/$"));
  const std::optional<std::string> saved = platform.saveCurrentDirectory();
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(platform.changeDirectory("\\MAILOUT\\$"));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("mailout/$")));
  EXPECT_TRUE(platform.returnToDirectory(*saved));
  EXPECT_EQ(fs::current_path(), fs::path(root.path()));
  EXPECT_FALSE(platform.changeDirectory("\\NOWHERE"));
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
  EXPECT_EQ(fs::current_path(), fs::path(root.path()));
}

// The directory the program makes for itself, and the way back from it, never go through a
// link: not one at its name, nor one put in the place of the directory left.
TEST_F(PosixPlatformTest, OwnDirectoriesAreEnteredAndLeftWithoutLinks) {
  fs::create_directories(root.file("mailout/$"));
  fs::create_directories(root.file("decoy"));
  fs::create_directory_symlink(root.file("decoy"), root.file("mailout/link"));
  ASSERT_TRUE(platform.changeDirectory("\\MAILOUT"));
  // The link is found whatever its case and then refused for what it is, although its target is a
  // directory that could be entered.
  EXPECT_FALSE(platform.enterOwnDirectory("LINK"));
  EXPECT_EQ(platform.lastError(), IoError::IsALink);
  EXPECT_TRUE(platform.changeDirectory("LINK"));  // the node's own directories may be links
  // An absolute path is needed to get back: the current directory is now decoy, outside mailout.
  ASSERT_TRUE(platform.changeDirectory("\\MAILOUT"));

  // Taken while in mailout, so the way back has to lead to that very directory.
  const std::optional<std::string> saved = platform.saveCurrentDirectory();
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(platform.enterOwnDirectory("$"));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("mailout/$")));
  // MAILOUT is swapped for a link to elsewhere while the program is inside "$".
  fs::rename(root.file("mailout"), root.file("moved"));
  fs::create_directory_symlink(root.file("decoy"), root.file("mailout"));
  // The saved place now holds a link to decoy. Following it would land the program in a directory
  // it never left, so the return fails.
  EXPECT_FALSE(platform.returnToDirectory(*saved));
  EXPECT_EQ(platform.lastError(), IoError::NotFound);
  // The process stays in its directory, which has moved along with its parent and is therefore
  // reported under the new path.
  EXPECT_EQ(fs::current_path(), fs::path(root.file("moved/$")));
  // Removes the link itself, not decoy, and frees the name for the real directory.
  fs::remove(root.file("mailout"));
  fs::rename(root.file("moved"), root.file("mailout"));
  // The same saved value works again, so the failed attempt did not use it up.
  EXPECT_TRUE(platform.returnToDirectory(*saved));
  EXPECT_EQ(fs::current_path(), fs::path(root.file("mailout")));
}

// Links are reported as links whether they lead to a file or nowhere. Missing is an answer and not
// a failure, even when the directory on the way is missing too.
TEST_F(PosixPlatformTest, EntryKindsAreSeenWithoutFollowingLinks) {
  writeFile(root.file("FILE.TXT"), "x");
  fs::create_directories(root.file("DIR"));
  fs::create_symlink(root.file("FILE.TXT"), root.file("LINK.TXT"));
  fs::create_symlink(root.file("nowhere"), root.file("DANGLING"));
  ASSERT_EQ(::mkfifo(root.file("PIPE").c_str(), 0600), 0);
  const std::pair<const char*, EntryKind> cases[] = {
      {"file.txt", EntryKind::File},    {"\\DIR", EntryKind::Directory},
      {"LINK.TXT", EntryKind::Link},    {"DANGLING", EntryKind::Link},
      {"PIPE", EntryKind::Other},       {"NONE", EntryKind::Missing},
      {"NODIR\\X", EntryKind::Missing},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(platform.entryKind(path), kind) << path;
}

// Host files, the database and the log are read only when they are regular files: anything
// else fails at once as a file that cannot be opened, and never blocks or runs on for ever.
TEST_F(PosixPlatformTest, FileRulesRefuseWhatIsNoRegularFile) {
  writeFile(root.file("FILE.TXT"), "text");
  fs::create_symlink(root.file("FILE.TXT"), root.file("LINK.TXT"));
  // Reading through this link would never reach an end, as /dev/zero supplies bytes without limit.
  fs::create_symlink("/dev/zero", root.file("ZERO"));
  fs::create_symlink(root.file("nowhere.log"), root.file("DANGLING.LOG"));
  // Nothing holds the other end of this pipe, so an ordinary open for reading would wait for a
  // writer for ever.
  ASSERT_EQ(::mkfifo(root.file("PIPE").c_str(), 0600), 0);
  struct Case {
    const char* path;
    OpenMode mode;
    FileRule rule;
    IoError error;  // None: opens
  };
  // RegularFile judges what a link leads to, RegularFileNoLink the name itself first: ZERO is
  // NotARegularFile under the one and IsALink under the other. A missing NEW.LOG is made, as
  // Append does without a rule.
  const Case cases[] = {
      {"FILE.TXT", OpenMode::Read, FileRule::RegularFile, IoError::None},
      {"LINK.TXT", OpenMode::Read, FileRule::RegularFile, IoError::None},
      {"LINK.TXT", OpenMode::Read, FileRule::RegularFileNoLink, IoError::IsALink},
      {"PIPE", OpenMode::Read, FileRule::RegularFile, IoError::NotARegularFile},
      {"PIPE", OpenMode::Append, FileRule::RegularFileNoLink, IoError::NotARegularFile},
      {"ZERO", OpenMode::Read, FileRule::RegularFile, IoError::NotARegularFile},
      {"ZERO", OpenMode::Read, FileRule::RegularFileNoLink, IoError::IsALink},
      {"DANGLING.LOG", OpenMode::Append, FileRule::RegularFileNoLink, IoError::IsALink},
      {"FILE.TXT", OpenMode::Append, FileRule::RegularFileNoLink, IoError::None},
      {"NEW.LOG", OpenMode::Append, FileRule::RegularFileNoLink, IoError::None},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> file = platform.open(c.path, c.mode, ShareMode::DenyWrite, c.rule);
    EXPECT_EQ(file != nullptr, c.error == IoError::None) << c.path;
    if (!file) {
      EXPECT_EQ(platform.lastError(), c.error) << c.path;
    }
  }
  // A plain creating open follows a dangling link and makes its target, so the refusal has to come
  // before anything is created.
  EXPECT_FALSE(fs::exists(root.file("nowhere.log")));  // nothing made through the link
  // What opens reads and writes as ever: the descriptor does not stay non-blocking.
  std::unique_ptr<File> file =
      platform.open("FILE.TXT", OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFile);
  ASSERT_NE(file, nullptr);
  char bytes[8];
  // The buffer has room for 8 bytes, but "text" holds 4, and the read returns what there is.
  EXPECT_EQ(file->read(bytes, sizeof bytes), 4);
}

TEST(PosixPlatformDrive, RootComesFromTheEnvironment) {
  TempDir dir;
  ScopedEnvironment drive("ZEMTRACK_DRIVE", dir.path());
  PosixPlatform fromEnvironment;
  EXPECT_EQ(fromEnvironment.driveRoot(), dir.path());
  // MAILOUT does not exist yet, so the name is kept as given.
  EXPECT_EQ(fromEnvironment.hostPath("\\MAILOUT"), dir.path() + "/MAILOUT");
  // A relative root is fixed where it was given, whatever directory is current later.
  fs::create_directories(dir.file("node/MAILOUT"));
  // The current directory is set before the platform is built, since a relative root is measured
  // from it.
  ScopedCurrentDirectory here(dir.path());
  drive.set("node");
  PosixPlatform relative;
  EXPECT_EQ(relative.driveRoot(), dir.path() + "/node");
  EXPECT_TRUE(relative.changeDirectory("\\MAILOUT"));
  // The second change is the one that counts: a root still relative would now be looked for inside
  // node/MAILOUT and not be found.
  EXPECT_TRUE(relative.changeDirectory("\\MAILOUT"));
  EXPECT_EQ(relative.hostPath("\\GT"), dir.path() + "/node/GT");
  drive.set(std::nullopt);
  PosixPlatform byDefault;
  EXPECT_EQ(byDefault.driveRoot(), "/");
  // Relies on the host's own /tmp: an existing directory takes the host's spelling.
  EXPECT_EQ(byDefault.hostPath("\\TMP"), "/tmp");
  EXPECT_EQ(byDefault.hostPath("C:\\"), "/");
}

TEST(PosixPlatformClock, LocalTimeFields) {
  PosixPlatform platform("/");
  const int64_t now = platform.currentTime();
  // Two seconds of leeway, as the clock may tick between the two calls.
  EXPECT_LE(std::abs(now - static_cast<int64_t>(std::time(nullptr))), 2);
  const std::time_t moment = 882695131;  // some day in December 1997
  // Copied at once, because std::localtime returns a pointer to shared storage that a later call
  // may overwrite.
  const std::tm expected = *std::localtime(&moment);
  const LocalTime t = platform.localTime(moment);
  // struct tm counts years from 1900 and months from 0, so both are shifted; the weekday is
  // compared unshifted, with Sunday as 0.
  EXPECT_EQ(t.year, expected.tm_year + 1900);
  EXPECT_EQ(t.month, expected.tm_mon + 1);
  EXPECT_EQ(t.day, expected.tm_mday);
  EXPECT_EQ(t.hour, expected.tm_hour);
  EXPECT_EQ(t.minute, expected.tm_min);
  EXPECT_EQ(t.second, expected.tm_sec);
  EXPECT_EQ(t.weekday, expected.tm_wday);
  // Holds in any time zone, as the moment lies more than ten days before the end of the year.
  EXPECT_EQ(t.year, 1997);
}

TEST(PosixPlatformEnvironment, ReadsVariables) {
  PosixPlatform platform("/");
  ScopedEnvironment variable("ZEM_TEST_GTPATH", "C:\\GT");
  // The value comes back as it stands: a DOS path in it is not translated to a host path.
  EXPECT_EQ(platform.environment("ZEM_TEST_GTPATH"), "C:\\GT");
  variable.set(std::nullopt);
  // An unset variable gives no value, which differs from one set to an empty text.
  EXPECT_FALSE(platform.environment("ZEM_TEST_GTPATH").has_value());
}

}  // namespace
}  // namespace zem
