/*
 * Checks how the host program's settings are found: readHostPath turns GTPATH into a base
 * directory, and with that directory readOwnAddress takes the node's address from SCHEDULE.BBS,
 * and readLogDirectory the log and database paths from GT.CNF. The fixture makes a temporary
 * directory the root of the DOS drive, so a file written as GT/SCHEDULE.BBS is read back as
 * \GT\SCHEDULE.BBS. Rows of a table share that directory and the platform, so each row first sets
 * or replaces what it depends on.
 */
#include "run/host_config.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

// The host files as DOS text, with CR LF line ends.
std::string dosText(std::string_view text) {
  // Puts a CR before each LF and adds nothing at the end, so a text whose last line is not
  // terminated stays that way. The input must not hold CR LF already, or the CR would be doubled.
  std::string dos;
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  return dos;
}

class HostConfigTest : public ::testing::Test {
 protected:
  HostConfigTest() : posix_(dir_.path()), platform_(posix_) {}

  // The order of these members matters: posix_ is built on the path of dir_, and platform_ on
  // posix_. They are destroyed in reverse, so the directory outlives both.
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

TEST_F(HostConfigTest, HostPathFromGtPath) {
  struct Case {
    std::optional<std::string> gtPath;
    std::optional<std::string> hostPath;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"c:\\gt\\", "C:\\GT"},
      {"C:\\GT", "C:\\GT"},
      {"\\gt\\\\", "\\GT\\"},
      {"\\", ""},
      {"d:\\Gt Power\\äx", "D:\\GT POWER\\äX"},  // only ASCII letters change
  };
  for (const Case& c : cases) {
    if (c.gtPath) {
      platform_.setEnvironment("GTPATH", *c.gtPath);
    } else {
      platform_.unsetEnvironment("GTPATH");
    }
    EXPECT_EQ(readHostPath(platform_), c.hostPath) << c.gtPath.value_or("(unset)");
  }
}

// The address is net * 65536 + node: 250 * 65536 + 7 = 16384007. A NET line starts it afresh and
// drops any node read before; a NODE line adds to it, so NODE=3 twice gives 6. The sum carries
// into the net, as NODE=65536 makes net 251, and borrows from it, as NODE=-1 makes net 249. The
// result fails when its net half is 0.
TEST_F(HostConfigTest, OwnAddressFromNetAndNodeLines) {
  struct Case {
    const char* schedule;
    uint32_t address;  // 0: the net/node failure
  };
  const Case cases[] = {
      {"NET=250\nNODE=7\n", 16384007u},
      {"net=250\nnode=7\n", 16384007u},
      {"Net=250\nNoDe=7", 16384007u},
      {"node=7\nnet=250\n", 250u << 16},
      {"NET=100\nNODE=3\nNET=250\nNODE=7\n", 16384007u},
      {"NET=250\nNODE=3\nNODE=3\n", (250u << 16) + 6u},
      {"NET=250\nNODE=65536\n", 251u << 16},
      {"NET=250\nNODE=-1\n", (249u << 16) + 65535u},
      {"NET= 250\nNODE=\t7\n", 16384007u},
      {"NET=250/7\n", 250u << 16},
      {"NET=250\nNODE=0\n", 250u << 16},
      {"NET=-1\n", 65535u << 16},
      {"NET=65786\nNODE=7\n", 16384007u},  // only the low 16 bits of the net count
      {"; comment\nNET=250\nHOURS=0-24\nNODE=7\n", 16384007u},
      {"NET=250\nNODE=7\x1aNODE=1\n", 16384007u},  // Ctrl-Z ends the text
      {" NET=250\n", 0},
      {"NET =250\n", 0},
      {"", 0},
      {"NODE=7\n", 0},
      {"NET=0\nNODE=7\n", 0},
      {"NET=65536\n", 0},
      {"NET=x\n", 0},
      {"NODE=30000\nNODE=30000\n", 0},
      {"NET=250\nNODE=-65536\n", 249u << 16},
      {"NET=1\nNODE=-1\n", 0},  // the borrow empties the net
  };
  for (const Case& c : cases) {
    writeFile(dir_.file("GT/SCHEDULE.BBS"), dosText(c.schedule));
    // Starts with a value that no row expects, so a successful read has to replace it and not add
    // to it.
    NetAddress address = 12345;
    std::string failure;
    const bool ok = readOwnAddress(platform_, "\\GT", address, failure);
    // 0 can stand for failure in the table because an address with net 0 is never accepted.
    if (c.address != 0) {
      EXPECT_TRUE(ok) << c.schedule;
      EXPECT_EQ(address, c.address) << c.schedule;
      EXPECT_EQ(failure, "") << c.schedule;
    } else {
      EXPECT_FALSE(ok) << c.schedule;
      EXPECT_EQ(failure, "NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS\n") << c.schedule;
    }
  }
}

TEST_F(HostConfigTest, MissingScheduleNamesTheFullPath) {
  platform_.setEnvironment("GTPATH", "c:\\gt\\");
  const std::optional<std::string> hostPath = readHostPath(platform_);
  // The path is dereferenced below, so the test has to stop here if there is none.
  ASSERT_TRUE(hostPath);
  NetAddress address = 0;
  std::string failure;
  EXPECT_FALSE(readOwnAddress(platform_, *hostPath, address, failure));
  EXPECT_EQ(failure, "C:\\GT\\SCHEDULE.BBS not found\n");

  // Present now, under a lower-case name: the same upper-case path finds it.
  writeFile(dir_.file("gt/schedule.bbs"), dosText("NET=250\nNODE=7\n"));
  // Emptied so that the check for no message speaks of the second read alone.
  failure.clear();
  EXPECT_TRUE(readOwnAddress(platform_, *hostPath, address, failure));
  EXPECT_EQ(address, 16384007u);
  EXPECT_EQ(failure, "");
}

TEST_F(HostConfigTest, EmptyHostPathLooksAtTheDriveRoot) {
  writeFile(dir_.file("SCHEDULE.BBS"), dosText("NET=250\nNODE=7\n"));
  writeFile(dir_.file("GT.CNF"), dosText("LO=\\LOGS\n"));
  NetAddress address = 0;
  std::string failure;
  EXPECT_TRUE(readOwnAddress(platform_, "", address, failure));
  EXPECT_EQ(address, 16384007u);
  EXPECT_EQ(readLogDirectory(platform_, "").logPath, "\\LOGS\\ZEMTRACK.LOG");
}

TEST_F(HostConfigTest, LogDirectoryFromTheFirstLoLine) {
  struct Case {
    std::optional<std::string> gtCnf;  // nullopt: no GT.CNF at all
    std::string logDirectory;
  };
  // 394 characters in all, to show that a long LO value is not cut.
  const std::string longDirectory = "C:\\" + std::string(300, 'L') + "\\" + std::string(90, 'M');
  // One trailing backslash is dropped, and the rest stays as written, with its blanks and its
  // case, unlike the host path. LO must stand at the start of the line, so "XLO=" and " LO=" do
  // not count. Without a usable line, or without the file, the directory is empty and the log path
  // becomes \ZEMTRACK.LOG.
  const Case cases[] = {
      {"LO=C:\\GT\\LOGS\\\n", "C:\\GT\\LOGS"},
      {"LO=C:\\GT\\LOGS\n", "C:\\GT\\LOGS"},
      {"lo=d:\\Gt\\Logs\n", "d:\\Gt\\Logs"},
      {"LO=logs\n", "logs"},
      {"LO=a\\\\\n", "a\\"},
      {"LO= with spaces \n", " with spaces "},
      {"LO=\n", ""},
      {"LO=", ""},
      {"LO=C:\\LOGS", "C:\\LOGS"},
      {"LO=\\\n", ""},
      {"XLO=\\X\nLO=\\Y\n", "\\Y"},
      {" LO=\\X\n", ""},
      {"LO=\\FIRST\nLO=\\SECOND\n", "\\FIRST"},
      {"NAME=Node\nDL=\\DL\nLO=\\GT\\LOGS\\\nUL=\\UL\n", "\\GT\\LOGS"},
      {"\x1aLO=\\X\n", ""},
      {"NAME=Node\n", ""},
      {"", ""},
      {std::nullopt, ""},
      {"LO=" + longDirectory + "\\\n", longDirectory},
  };
  for (const Case& c : cases) {
    // Removes the file of the row before, which the row without a GT.CNF would otherwise read.
    // Nothing to remove is no error.
    std::filesystem::remove(dir_.file("GT/GT.CNF"));
    if (c.gtCnf) writeFile(dir_.file("GT/GT.CNF"), dosText(*c.gtCnf));
    const LogPaths paths = readLogDirectory(platform_, "\\GT");
    const std::string shown = c.gtCnf.value_or("(no GT.CNF)");
    EXPECT_EQ(paths.logDirectory, c.logDirectory) << shown;
    EXPECT_EQ(paths.logPath, c.logDirectory + "\\ZEMTRACK.LOG") << shown;
    EXPECT_EQ(paths.databasePath, c.logDirectory + "\\ZEMTRACK.DAT") << shown;
  }
}

// A directory name of 120 characters, far beyond what DOS allows, must survive both in the host
// path and in the LO value.
TEST_F(HostConfigTest, LongHostPathsAreKeptWhole) {
  const std::string deep = std::string(120, 'D');
  const std::string hostPath = "\\" + deep + "\\GT";
  writeFile(dir_.file(deep + "/GT/SCHEDULE.BBS"), dosText("NET=250\nNODE=7\n"));
  writeFile(dir_.file(deep + "/GT/GT.CNF"), dosText("LO=\\" + deep + "\\LOGS\n"));
  NetAddress address = 0;
  std::string failure;
  EXPECT_TRUE(readOwnAddress(platform_, hostPath, address, failure)) << failure;
  EXPECT_EQ(address, 16384007u);
  EXPECT_EQ(readLogDirectory(platform_, hostPath).logPath, "\\" + deep + "\\LOGS\\ZEMTRACK.LOG");
}

TEST_F(HostConfigTest, HostFilesAreReadWhileAnotherProgramWritesThem) {
  writeFile(dir_.file("GT/SCHEDULE.BBS"), dosText("NET=250\nNODE=7\n"));
  writeFile(dir_.file("GT/GT.CNF"), dosText("LO=\\GT\\LOGS\n"));
  // Plays the other program: its two handles stay open for appending until the test ends, so both
  // reads below happen while the files are held.
  PosixPlatform other(dir_.path());
  auto schedule = other.open("\\GT\\SCHEDULE.BBS", OpenMode::Append, ShareMode::DenyWrite);
  auto gtCnf = other.open("\\GT\\GT.CNF", OpenMode::Append, ShareMode::DenyWrite);
  // Without both handles the reads would succeed with no other program in the way and prove
  // nothing.
  ASSERT_TRUE(schedule && gtCnf);
  NetAddress address = 0;
  std::string failure;
  EXPECT_TRUE(readOwnAddress(platform_, "\\GT", address, failure)) << failure;
  EXPECT_EQ(address, 16384007u);
  EXPECT_EQ(readLogDirectory(platform_, "\\GT").logDirectory, "\\GT\\LOGS");
}

}  // namespace
}  // namespace zem
