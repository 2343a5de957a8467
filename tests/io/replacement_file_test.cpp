/*
 * Drives ReplacementFile against a real directory, through a platform that can be told to fail a
 * chosen operation. The fixture's replace() runs create, write and commit in one go and hands back
 * the failed step, the error and the reason, which the tests compare with what is left in the
 * directory. The target must hold either its old bytes or the whole new ones, and the temporary
 * must be gone unless it is held open or is a directory. Backslash paths and host paths name the
 * same files, so a test can plant or read files behind the platform's back.
 */
#include "io/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "posix/posix_platform.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class ReplacementFileTest : public ::testing::Test {
 protected:
  ReplacementFileTest() : posix_(dir_.file("drive")), faulty_(posix_) {
    fs::create_directories(dir_.file("drive/LOGS"));
  }

  std::string hostFile(const std::string& name) const { return dir_.file("drive/LOGS/" + name); }

  // Gives the full set of names, so one comparison with {"DATA.DAT"} shows both that the target is
  // there and that no temporary is left in any spelling.
  std::set<std::string> logDirectory() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.file("drive/LOGS"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Writes `bytes` through a replacement of DATA.DAT by DATA.$$$ and commits it.
  bool replace(const std::string& bytes, ReplacementFile::Step* failed = nullptr,
               IoError* error = nullptr, std::string* reason = nullptr) {
    // Lives until replace() returns, so a caller that looks at the directory afterwards also sees
    // what the destructor did.
    ReplacementFile replacement(faulty_, "\\LOGS\\DATA.DAT", "\\LOGS\\DATA.$$$");
    bool ok = replacement.create();
    if (ok && !replacement.file().write(bytes.data(), bytes.size())) {
      // The write goes straight to file(), so its error is handed on here; failedStep() and
      // lastError() then report it as the Write step. A false result keeps commit() from running.
      ok = replacement.failWrite(replacement.file().lastError());
    }
    ok = ok && replacement.commit();
    if (failed) *failed = replacement.failedStep();
    if (error) *error = replacement.lastError();
    if (reason) *reason = replacement.failureReason("DATA.$$$", "DATA.DAT");
    return ok;
  }

  // Declared in the order of use: posix_ takes its root from dir_, and faulty_ wraps posix_.
  // Members are built in this order and destroyed in reverse.
  TempDir dir_;
  PosixPlatform posix_;
  FaultyPlatform faulty_;
};

TEST_F(ReplacementFileTest, TheTemporaryTakesTheTargetsPlace) {
  writeFile(hostFile("DATA.DAT"), "old content");
  // Starts as a wrong value, so None can only have come from the replacement.
  ReplacementFile::Step failed = ReplacementFile::Step::Create;
  ASSERT_TRUE(replace("new", &failed));
  EXPECT_EQ(failed, ReplacementFile::Step::None);
  EXPECT_EQ(readFile(hostFile("DATA.DAT")), "new");
  EXPECT_EQ(logDirectory(), std::set<std::string>{"DATA.DAT"});

  // A missing target is made.
  fs::remove(hostFile("DATA.DAT"));
  ASSERT_TRUE(replace("first"));
  EXPECT_EQ(readFile(hostFile("DATA.DAT")), "first");
}

TEST_F(ReplacementFileTest, EveryFailureKeepsTheTargetAndRemovesTheTemporary) {
  struct Case {
    const char* what;
    FaultOp op;
    IoError error;
    ReplacementFile::Step step;
    const char* reason;
  };
  // A failed close has a step of its own but the wording of a failed write, "cannot write".
  const Case cases[] = {
      {"the temporary cannot be created", FaultOp::Create, IoError::TooManyOpenFiles,
       ReplacementFile::Step::Create, "cannot create \"DATA.$$$\": too many open files"},
      {"a write fails", FaultOp::Write, IoError::DiskFull, ReplacementFile::Step::Write,
       "cannot write \"DATA.$$$\": disk full"},
      {"closing fails", FaultOp::Close, IoError::QuotaExceeded, ReplacementFile::Step::Close,
       "cannot write \"DATA.$$$\": quota exceeded"},
      {"the rename fails", FaultOp::Rename, IoError::AccessDenied, ReplacementFile::Step::Rename,
       "cannot rename \"DATA.$$$\" to \"DATA.DAT\": access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(hostFile("DATA.DAT"), "old content");
    faulty_.clearFaults();
    // The old fault is cleared first, so each case meets only its own. The target is written on
    // the host, where faults do not reach.
    faulty_.failAt(c.op, 1, false, c.error);
    ReplacementFile::Step failed = ReplacementFile::Step::None;
    IoError error = IoError::None;
    std::string reason;
    EXPECT_FALSE(replace("new", &failed, &error, &reason));
    EXPECT_EQ(failed, c.step);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(readFile(hostFile("DATA.DAT")), "old content");
    EXPECT_EQ(logDirectory(), std::set<std::string>{"DATA.DAT"});
  }
  // Nothing failed, nothing to say.
  std::string reason = "stale";
  faulty_.clearFaults();
  EXPECT_TRUE(replace("new", nullptr, nullptr, &reason));
  EXPECT_EQ(reason, "");
}

TEST_F(ReplacementFileTest, ATemporaryWrittenByAnotherProgramIsCommittedOrRemoved) {
  writeFile(hostFile("DATA.DAT"), "old content");
  {
    ReplacementFile replacement(faulty_, "\\LOGS\\DATA.DAT", "\\LOGS\\DATA.$$$");
    ASSERT_TRUE(replacement.create());
    // Closing early leaves the name free for another writer; commit() then renames whatever bytes
    // stand there, not those written through file().
    ASSERT_TRUE(replacement.close());
    writeFile(hostFile("DATA.$$$"), "written by a tool");
    ASSERT_TRUE(replacement.commit());
  }
  EXPECT_EQ(readFile(hostFile("DATA.DAT")), "written by a tool");

  // Made by the tool alone, and the rename fails: the tool's file goes.
  writeFile(hostFile("DATA.$$$"), "made by a tool");
  {
    ReplacementFile replacement(faulty_, "\\LOGS\\DATA.DAT", "\\LOGS\\DATA.$$$");
    // The 1 counts from this call on: the rename of the first block is not included.
    faulty_.failAt(FaultOp::Rename, 1);
    // There was no create() here. The directory is checked after the block, so the removal may
    // come from commit() or from the destructor.
    EXPECT_FALSE(replacement.commit());
  }
  EXPECT_EQ(readFile(hostFile("DATA.DAT")), "written by a tool");
  EXPECT_EQ(logDirectory(), std::set<std::string>{"DATA.DAT"});

  // Abandoned after create: the destructor removes the temporary.
  {
    ReplacementFile replacement(faulty_, "\\LOGS\\DATA.DAT", "\\LOGS\\DATA.$$$");
    ASSERT_TRUE(replacement.create());
  }
  EXPECT_EQ(logDirectory(), std::set<std::string>{"DATA.DAT"});
}

// What an interrupted run or a hostile tree left at the temporary's name.
TEST_F(ReplacementFileTest, WhateverHasTheTemporarysNameIsReplacedNeverFollowed) {
  // Lies outside the drive directory, so its bytes change only if a planted link is followed.
  const std::string decoy = dir_.file("decoy");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // Opening a FIFO for writing normally blocks until a reader comes, so that case would hang if
  // the name were opened as it stands. The lower-case case needs a match that ignores case, as the
  // host may hold both spellings side by side.
  const Case cases[] = {
      {"a stale temporary", [&] { writeFile(hostFile("DATA.$$$"), "stale"); }},
      {"a link to a file outside", [&] { fs::create_symlink(decoy, hostFile("DATA.$$$")); }},
      {"a link to the target itself",
       [&] { fs::create_symlink("DATA.DAT", hostFile("DATA.$$$")); }},
      {"a dangling link", [&] { fs::create_symlink(dir_.file("nowhere"), hostFile("DATA.$$$")); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(hostFile("DATA.$$$").c_str(), 0600), 0); }},
      {"a lower-case stale temporary", [&] { writeFile(hostFile("data.$$$"), "stale"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(decoy, "decoy");
    writeFile(hostFile("DATA.DAT"), "old content");
    c.plant();
    ASSERT_TRUE(replace("new"));
    EXPECT_EQ(readFile(hostFile("DATA.DAT")), "new");
    // Reading the target follows links, so the content alone would not show that a planted link
    // had been renamed into its place.
    EXPECT_FALSE(fs::is_symlink(hostFile("DATA.DAT")));
    EXPECT_EQ(readFile(decoy), "decoy");
    EXPECT_EQ(logDirectory(), std::set<std::string>{"DATA.DAT"});
  }
}

TEST_F(ReplacementFileTest, ATemporaryInUseOrADirectoryStays) {
  writeFile(hostFile("DATA.DAT"), "old content");
  {
    // Stays open to the end of the block; its DenyWrite share is what makes create() fail with
    // SharingViolation.
    std::unique_ptr<File> held =
        posix_.open("\\LOGS\\DATA.$$$", OpenMode::CreateTruncate, ShareMode::DenyWrite);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->write("theirs", 6));
    ReplacementFile::Step failed = ReplacementFile::Step::None;
    IoError error = IoError::None;
    EXPECT_FALSE(replace("new", &failed, &error));
    EXPECT_EQ(failed, ReplacementFile::Step::Create);
    EXPECT_EQ(error, IoError::SharingViolation);
    EXPECT_EQ(readFile(hostFile("DATA.$$$")), "theirs");
  }
  fs::remove(hostFile("DATA.$$$"));

  // The directory has something in it, so the check below also shows that its content was not
  // cleared away.
  fs::create_directories(hostFile("DATA.$$$/inside"));
  IoError error = IoError::None;
  EXPECT_FALSE(replace("new", nullptr, &error));
  EXPECT_EQ(error, IoError::IsADirectory);
  EXPECT_TRUE(fs::is_directory(hostFile("DATA.$$$/inside")));
  EXPECT_EQ(readFile(hostFile("DATA.DAT")), "old content");
}

}  // namespace
}  // namespace zem
