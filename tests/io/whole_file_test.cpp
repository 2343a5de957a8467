#include "io/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "posix/posix_platform.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
 protected:
  WholeFileTest() : posix_(dir_.file("drive")), faulty_(posix_) {
    fs::create_directories(dir_.file("drive"));
  }

  std::string host(const std::string& name) const { return dir_.file("drive/" + name); }

  TempDir dir_;
  PosixPlatform posix_;
  FaultyPlatform faulty_;
};

// Wherever the replacement fails, a reader finds the old page whole and no temporary is
// left, and the error names a file and says why; where it goes on, the new page is there
// whole. Once nothing fails, the new page is there.
TEST_F(WholeFileTest, AReplacementThatFailsAnywhereKeepsTheOldFile) {
  const std::string page(100000, 'n');
  uint64_t reached = 0;
  for (const FaultOp op : kAllFaultOps) {
    reached += test::sweepFailurePoints([&](test::FailurePoint& point) {
      writeFile(host("MAP.HTM"), "old page");
      FaultyPlatform faulty(posix_);
      faulty.failAt(op, point.n, false, IoError::DiskFull);
      std::string error;
      const bool replaced = replaceWholeFile(faulty, "\\MAP.HTM", page, error);
      point.met = faulty.faultsInjected() > 0;
      const std::string shown = std::string(faultOpName(op)) + " #" + std::to_string(point.n);
      const std::string now = readFile(host("MAP.HTM"));
      if (replaced) {
        EXPECT_TRUE(now == page) << shown << ": the new page is not there whole";
      } else {
        EXPECT_TRUE(point.met) << shown << ": " << error;
        EXPECT_EQ(now, "old page") << shown;
        EXPECT_NE(error.find("MAP.HTM"), std::string::npos) << shown << ": " << error;
        EXPECT_NE(error.find(": disk full"), std::string::npos) << shown << ": " << error;
      }
      EXPECT_FALSE(fs::exists(host("MAP.HTM.tmp"))) << shown;
    });
  }
  EXPECT_GT(reached, 0u);
}

// A file read in pieces comes back whole, across a piece's end too; a read that fails
// gives no bytes and names the file.
TEST_F(WholeFileTest, AFileIsReadWholeOrItsFailureIsSaid) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    writeFile(host("BAG.DAT"), bytes);
    std::string read = "stale";
    std::string error;
    EXPECT_TRUE(readWholeFile(faulty_, "\\BAG.DAT", read, error)) << size << ": " << error;
    EXPECT_EQ(read, bytes) << size;
  }

  faulty_.failAt(FaultOp::Read, 2, false, IoError::InputOutput);
  std::string read;
  std::string error;
  EXPECT_FALSE(readWholeFile(faulty_, "\\BAG.DAT", read, error));
  EXPECT_EQ(error, "cannot read \"\\BAG.DAT\": input/output error");

  std::string missing;
  EXPECT_FALSE(readWholeFile(faulty_, "\\NONE.DAT", missing, error));
  EXPECT_EQ(error, "cannot read \"\\NONE.DAT\": not found");
}

// A write that fails is said as one, naming the file.
TEST_F(WholeFileTest, AFailedWriteOfANewFileIsSaid) {
  faulty_.failAt(FaultOp::Write, 1, false, IoError::DiskFull);
  std::string error;
  EXPECT_FALSE(writeWholeFile(faulty_, "\\GT\\SCHEDULE.BBS", "NET=250\r\n", error));
  EXPECT_EQ(error, "cannot create \"\\GT\\SCHEDULE.BBS\": not found");
  fs::create_directories(host("GT"));
  EXPECT_FALSE(writeWholeFile(faulty_, "\\GT\\SCHEDULE.BBS", "NET=250\r\n", error));
  EXPECT_EQ(error, "cannot write \"\\GT\\SCHEDULE.BBS\": disk full");
  EXPECT_TRUE(writeWholeFile(faulty_, "\\GT\\SCHEDULE.BBS", "NET=250\r\n", error)) << error;
  EXPECT_EQ(readFile(host("GT/SCHEDULE.BBS")), "NET=250\r\n");
}

}  // namespace
}  // namespace zem
