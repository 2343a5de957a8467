// The case-insensitive name lookup: the same answers as reading the directory each time,
// whoever changes the directory meanwhile, while the directory is read only a few times and
// an inotify instance is made only for a directory looked into more often than that.
#include "posix/posix_name_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/host_limits.h"
#include "support/temp_dir.h"

namespace zem::posix {
namespace {

namespace fs = std::filesystem;

// Another process changes the directory, as NMSQ.EXE or a packer does during a run.
void inAnotherProcess(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A lookup that can be made: its failure fails the test.
std::optional<std::string> lookUp(NameIndex& names, const std::string& dir,
                                  const std::string& name) {
  int error = -1;
  std::optional<std::string> found = names.findEntryName(dir, name, error);
  EXPECT_EQ(error, 0) << name << " in " << dir;
  return found;
}

class NameIndexTest : public ::testing::Test {
 protected:
  NameIndexTest() {
    fs::create_directories(dir());
    for (int i = 0; i < 2000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Q%07d.001", i);
      writeFile(dir() + "/" + name, "");
    }
  }
  std::string dir() const { return root_.file("$"); }

  // The misses that are answered by reading the directory, before its index is made.
  void readFourTimes() {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lookUp(names_, dir(), "NONE.TMP"), std::nullopt);
    EXPECT_EQ(names_.directoryReads(), 4u);
  }

  TempDir root_;
  NameIndex names_;
};

// How many inotify instances this process holds.
size_t inotifyInstances() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

// A program that looks up a few missing names, as NMSQ.EXE does, reads the directory for
// each and makes no inotify instance, whose end would cost it a kernel grace period; the
// fifth miss in the same directory makes the index, and later ones read nothing.
TEST_F(NameIndexTest, AFewMissesReadTheDirectoryAndMakeNoInotifyInstance) {
  const size_t before = inotifyInstances();
  struct Step {
    int misses;  // in all, up to this step
    uint64_t reads;
    size_t instances;
  };
  const Step steps[] = {{1, 1, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 1}, {50, 5, 1}};
  int done = 0;
  for (const Step& step : steps) {
    for (; done < step.misses; ++done) {
      EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), std::nullopt);
    }
    EXPECT_EQ(names_.directoryReads(), step.reads) << step.misses << " misses";
    EXPECT_EQ(inotifyInstances() - before, step.instances) << step.misses << " misses";
  }
  // Names found in one of their three spellings read nothing.
  NameIndex other;
  EXPECT_EQ(lookUp(other, dir(), "q0000007.001"), "Q0000007.001");
  EXPECT_EQ(other.directoryReads(), 0u);
}

TEST_F(NameIndexTest, MissesReadTheDirectoryOnceWhateverChangesIt) {
  readFourTimes();
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(lookUp(names_, dir(), "ZEMOUT.TMP"), std::nullopt);
    writeFile(dir() + "/ZEMOUT.TMP", "");  // made and removed by this process...
    EXPECT_EQ(lookUp(names_, dir(), "ZEMOUT.TMP"), "ZEMOUT.TMP");
    fs::remove(dir() + "/ZEMOUT.TMP");
    fs::rename(dir() + "/Q0000001.001", dir() + "/Zemin.Tmp");  // ...and renamed
    EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), "Zemin.Tmp");
    fs::rename(dir() + "/Zemin.Tmp", dir() + "/Q0000001.001");
    EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), std::nullopt);
  }
  EXPECT_EQ(names_.directoryReads(), 5u);
}

TEST_F(NameIndexTest, SeesWhatOtherProcessesDo) {
  readFourTimes();
  EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), std::nullopt);
  struct Step {
    const char* command;  // run in the directory
    const char* name;     // looked up after it
    std::optional<std::string> found;
  };
  const Step steps[] = {
      {"touch Zemin.Tmp", "ZEMIN.TMP", "Zemin.Tmp"},
      {"touch zEmin.tmp", "ZEMIN.TMP", "Zemin.Tmp"},  // the first in byte order
      {"rm Zemin.Tmp", "ZEMIN.TMP", "zEmin.tmp"},
      {"mv zEmin.tmp Zemout.Tmp", "ZEMIN.TMP", std::nullopt},
      {"true", "zemout.TMP", "Zemout.Tmp"},
      {"mkdir Sub.Dir", "SUB.DIR", "Sub.Dir"},
      {"rmdir Sub.Dir", "SUB.DIR", std::nullopt},
  };
  for (const Step& step : steps) {
    inAnotherProcess("cd '" + dir() + "' && " + step.command);
    EXPECT_EQ(lookUp(names_, dir(), step.name), step.found) << step.command;
  }
  EXPECT_EQ(names_.directoryReads(), 5u);

  // The directory removed and made again: read afresh, with what the new one holds.
  inAnotherProcess("rm -r '" + dir() + "' && mkdir '" + dir() + "' && touch '" + dir() +
                   "/Zemin.Tmp'");
  EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), "Zemin.Tmp");
  EXPECT_EQ(names_.directoryReads(), 6u);
}

// More changes than inotify queues: the events lost, the directory is read again, and the
// answers stay right.
TEST_F(NameIndexTest, AnOverflowingQueueIsReadAgain) {
  readFourTimes();
  EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), std::nullopt);
  inAnotherProcess("cd '" + dir() +
                   "' && for i in $(seq 1 20000); do : > n$i; done && rm -f n* && "
                   "touch Zemin.Tmp");
  EXPECT_EQ(lookUp(names_, dir(), "ZEMIN.TMP"), "Zemin.Tmp");
  EXPECT_EQ(lookUp(names_, dir(), "N1"), std::nullopt);
}

// A directory that cannot be read is no answer: the lookup says why instead of "not there".
TEST_F(NameIndexTest, ALookupThatCannotReadTheDirectorySaysWhy) {
  writeFile(dir() + "/Zemin.Tmp", "");
  const auto lookUpWith = [&](int descriptors) {
    return test::textWithDescriptorsLeft(descriptors, [&] {
      NameIndex names;
      int error = -1;
      const std::optional<std::string> found = names.findEntryName(dir(), "ZEMIN.TMP", error);
      return found.value_or("nothing") + ", " + std::strerror(error);
    });
  };
  EXPECT_EQ(lookUpWith(0), std::string("nothing, ") + std::strerror(EMFILE));
  EXPECT_EQ(lookUpWith(1), std::string("Zemin.Tmp, ") + std::strerror(0));
}

TEST_F(NameIndexTest, TheCurrentDirectoryAndNamesWithoutLetters) {
  ScopedCurrentDirectory inside(dir());
  writeFile(dir() + "/Zemin.Tmp", "");
  EXPECT_EQ(lookUp(names_, "", "ZEMIN.TMP"), "Zemin.Tmp");
  EXPECT_EQ(lookUp(names_, "", "Q0000007.001"), "Q0000007.001");
  EXPECT_EQ(lookUp(names_, "", "12345.678"), std::nullopt);  // no other spelling
  EXPECT_EQ(lookUp(names_, root_.file("none"), "ZEMIN.TMP"), std::nullopt);
}

}  // namespace
}  // namespace zem::posix
