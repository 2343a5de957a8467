/*
 * Runs trimActivityLog on real files in a temporary directory, where a log over its limit loses
 * its oldest runs and then begins at a run header. A test puts a log together from runBlock
 * pieces, writes it to disk, trims it through a DOS path and compares the bytes left, often with
 * the directory listing too. The limit is often worked back from the excess wanted, which is the
 * file's size minus the limit. platform_ sits between the trimming and the disk, where it counts
 * operations and injects faults, so a test can also show which operations did not happen.
 */
#include "output/log_trim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// The DOS spelling of the file that logFile() names on the host; the platform resolves it below
// the temporary directory.
constexpr const char* kLogPath = "\\LOGS\\ZEMTRACK.LOG";

// One run's block as the log holds it: the dated header, an empty line, then its lines.
std::string runBlock(int day, const std::vector<std::string>& lines) {
  // With a two-digit day the header line takes 59 bytes including its line end, and the empty line
  // brings the block to 61; a one-digit day takes one byte less. The byte sums in the tests rely
  // on the \r\n line ends.
  std::string block =
      "                   ZEMTRACK V1.61 run on " + std::to_string(day) + "-12-97 at 9:05\r\n\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  return block;
}

// Runs A, B and C take 107, 102 and 86 bytes, 295 together.
const std::string kRunA = runBlock(11, {"G0000012.034", "   Q1.001", "      Route started"});
const std::string kRunB = runBlock(12, {"G0000012.034 - No change since last run"});
const std::string kRunC = runBlock(13, {"G0000099.001", "   Q7.001"});

// gtest builds a new fixture object for each test, so files, operation counts and armed faults do
// not carry over from one test to the next.
class LogTrimTest : public ::testing::Test {
 protected:
  LogTrimTest() : posix_(dir_.path()), platform_(posix_) {
    fs::create_directories(dir_.file("LOGS"));
  }

  std::string logFile() const { return dir_.file("LOGS/ZEMTRACK.LOG"); }
  std::string newFile() const { return dir_.file("LOGS/ZEMTRACK.NEW"); }

  // Returns a set because directory_iterator promises no order. A temporary left behind shows up
  // as an extra name.
  std::set<std::string> logDirectory() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.file("LOGS"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The order of these three matters: members are initialised as declared, and posix_ needs dir_'s
  // path while platform_ needs posix_. Destruction runs backwards, so the directory goes last.
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

// A header can start the kept part only if the excess was reached before that header's line. With
// 295 bytes and a limit of 187 the excess is 108: run A's 107 bytes fall one short, run B's header
// line is used up in reaching it, and run C's header is the next one. When no header follows, the
// log ends up empty instead of starting in the middle of a run.
TEST_F(LogTrimTest, KeepsTheRunsFromTheFirstHeaderAfterTheExcess) {
  const std::string abc = kRunA + kRunB + kRunC;
  const uint32_t size = static_cast<uint32_t>(abc.size());
  // Run B's header line with its line end, 59 bytes; the empty line after it is not included.
  const uint32_t headerB = static_cast<uint32_t>(kRunB.find('\n') + 1);
  struct Case {
    const char* what;
    std::string log;
    uint32_t limit;
    std::string kept;
  };
  // The last two rows add the length of the tail to the limit (11 for the open line, 7 for the
  // Ctrl-Z and what follows it), so that the excess is again exactly run A. Bytes from the Ctrl-Z
  // on count towards the file's size, yet they are not kept.
  const Case cases[] = {
      {"limit met exactly", abc, size, abc},
      {"one byte over", abc, size - 1, kRunB + kRunC},
      {"no limit given", abc, 0xFFFFFFFFu, abc},
      {"limit above the size", abc, size + 1000, abc},
      {"the excess reached by the last line of a run", abc, size - uint32_t(kRunA.size()),
       kRunB + kRunC},
      {"the excess one byte into the next header", abc, size - uint32_t(kRunA.size()) - 1, kRunC},
      {"the excess reached exactly by a header", abc, size - uint32_t(kRunA.size()) - headerB,
       kRunC},
      {"the excess reached by the last header's run", abc, uint32_t(kRunC.size()), kRunC},
      {"the excess inside the last run", abc, uint32_t(kRunC.size()) - 1, ""},
      {"no log at all (limit 0)", abc, 0, ""},
      {"a last line without a line end", kRunA + kRunB + "end of text", uint32_t(kRunB.size() + 11),
       kRunB + "end of text"},
      {"the text ends at a Ctrl-Z", kRunA + kRunB + "\x1A" + "junk\r\n", uint32_t(kRunB.size() + 7),
       kRunB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(logFile(), c.log);
    // True covers both a log that was cut and one that needed no cut.
    EXPECT_TRUE(trimActivityLog(platform_, kLogPath, c.limit));
    EXPECT_EQ(readFile(logFile()), c.kept);
    EXPECT_EQ(logDirectory(), std::set<std::string>{"ZEMTRACK.LOG"});
  }
}

TEST_F(LogTrimTest, TenThousandBytesCutToEightK) {
  // Ten runs of exactly 1000 bytes: dropping at least 1808 bytes ends inside the second
  // run, so the log begins at the third run's header.
  std::vector<std::string> runs;
  std::string log;
  for (int day = 1; day <= 10; ++day) {
    std::string run = runBlock(day, {"G0000012.034", "   Q1.001"});
    const std::string filler = "   ";
    while (run.size() + 20 + 2 <= 1000) run += filler + std::string(17, 'a' + day) + "\r\n";
    run += std::string(1000 - run.size() - 2, '.') + "\r\n";
    ASSERT_EQ(run.size(), 1000u);
    runs.push_back(run);
    log += run;
  }
  ASSERT_EQ(log.size(), 10000u);
  writeFile(logFile(), log);

  trimActivityLog(platform_, kLogPath, 8 * 1024);

  std::string expected;
  // Index 2 is day 3. The result is 8000 bytes, below the limit of 8192, because the cut moves on
  // to a whole run.
  for (size_t i = 2; i < runs.size(); ++i) expected += runs[i];
  EXPECT_EQ(readFile(logFile()), expected);
  EXPECT_FALSE(fs::exists(newFile()));
}

// The log is run A plus the tail and the limit is the tail's size, so the excess is exactly run A
// and the tail is searched from its first line. An empty kept text means that nothing in the tail
// passed for a header.
TEST_F(LogTrimTest, OnlyARunHeaderIsWhereTheKeptPartBegins) {
  const std::string header = std::string(19, ' ') + "ZEMTRACK V1.61 run on 12-12-97 at 9:05";
  // A bag's header text shown in its line, and that line long enough to be read in pieces.
  const std::string bagLine = "   Q1.001 - " + header;
  // The 21 characters in front and 234 letters H fill one piece of 255, so the header text starts
  // exactly at the second piece, where it could be mistaken for the start of a line.
  const std::string longBagLine =
      "            Q1.001 - " + std::string(255 - 21, 'H') + header + " - Started QRoute";
  struct Case {
    const char* what;
    std::string tail;  // what follows run A
    std::string kept;
  };
  // Behind other text a header counts only if it ends its line and an empty line follows; the rows
  // break one condition or the other. When it does count, the cut still falls at the start of the
  // line, so the unfinished "G0000012.034" is kept with it.
  const Case cases[] = {
      {"the word in lower case", "zemtrack v1.61 notes\r\nmore\r\n", ""},
      {"the word in mixed case", "Zemtrack\r\nZEMtrack\r\n", ""},
      {"a word that only begins like it", "ZEMTRAC\r\nZEMTRACE 1.61\r\nEMTRACK\r\n", ""},
      {"the word inside other text", "x\r\nthe word ZEMTRACK inside\r\ntail\r\n", ""},
      {"the word glued to other letters", "noteZEMTRACKS\r\nend\r\n", ""},
      {"the database's name in a line", "Error saving bag database \"\\ZEMTRACK.DAT\": x\r\n", ""},
      {"the title at a line's start, not as the header has it", "ZEMTRACK V1.61 run on 1\r\n", ""},
      {"a bag's header text that holds a header", bagLine + " - Started QRoute\r\n" + kRunB, kRunB},
      {"a header text that ends its line", bagLine + "\r\n   Q2.001\r\n" + kRunB, kRunB},
      {"a header text in the second piece of a long line", longBagLine + "\r\n\r\n" + kRunB, kRunB},
      {"a lower-case line before a header", "zemtrack\r\n" + kRunB, kRunB},
      {"a header with a 12-hour time and other separators",
       std::string(19, ' ') + "ZEMTRACK V1.61 run on 12/13/97 at 12:05p\r\n\r\nG1\r\n",
       std::string(19, ' ') + "ZEMTRACK V1.61 run on 12/13/97 at 12:05p\r\n\r\nG1\r\n"},
      {"a header behind the line a killed run left open",
       "G0000012.034" + header + "\r\n\r\nG0000099.001\r\n",
       "G0000012.034" + header + "\r\n\r\nG0000099.001\r\n"},
      {"a header behind an open line without the empty line",
       "G0000012.034" + header + "\r\nG0000099.001\r\n" + kRunC, kRunC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = kRunA + c.tail;
    writeFile(logFile(), log);
    trimActivityLog(platform_, kLogPath, static_cast<uint32_t>(c.tail.size()));
    EXPECT_EQ(readFile(logFile()), c.kept);
  }
}

TEST_F(LogTrimTest, LongLinesCountOneByteMorePerExtraPiece) {
  // A line read in pieces of at most 255 characters counts each piece's length + 1, so it
  // counts more than it occupies: run A holding such a line reaches the excess that many
  // bytes early, and run B's header is kept when the excess is the run's size plus that.
  struct Case {
    size_t lineLength;
    uint32_t extraCounted;
  };
  // extraCounted is lineLength / 255. A line of 1000 is read as 255 + 255 + 255 + 235, three extra
  // pieces; one of 255 already counts an extra piece, although nothing is left for it.
  const Case cases[] = {{200, 0}, {254, 0}, {255, 1}, {509, 1}, {510, 2}, {600, 2}, {1000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("line of " + std::to_string(c.lineLength));
    const std::string runA = runBlock(11, {std::string(c.lineLength, 'x'), "after", "end"});
    const std::string log = runA + kRunB + kRunC;
    const uint32_t size = static_cast<uint32_t>(log.size());
    const uint32_t reachedAtRunEnd = static_cast<uint32_t>(runA.size()) + c.extraCounted;

    writeFile(logFile(), log);
    trimActivityLog(platform_, kLogPath, size - reachedAtRunEnd);
    EXPECT_EQ(readFile(logFile()), kRunB + kRunC);

    // The first trim replaced the log, so it is written anew. With one more byte of excess, run
    // A's count falls short, run B's header line is used up and run C comes first. The two trims
    // together pin the count from both sides.
    writeFile(logFile(), log);
    trimActivityLog(platform_, kLogPath, size - reachedAtRunEnd - 1);
    EXPECT_EQ(readFile(logFile()), kRunC);
  }
}

// The 700-character line takes three pieces, which must be joined without line ends between them.
// The last, empty string makes the run end in an empty line, which has to survive too.
TEST_F(LogTrimTest, KeptLinesAreCopiedByteForByte) {
  // Long lines, a lone CR and characters above 7Fh come through the piecewise copy whole.
  const std::string runB =
      runBlock(12, {std::string(700, 'L'), "lone\rCR", "\x80\xFE\xFF high", ""});
  writeFile(logFile(), kRunA + runB);
  trimActivityLog(platform_, kLogPath, static_cast<uint32_t>(runB.size()));
  EXPECT_EQ(readFile(logFile()), runB);
}

// The stale file is longer than run B, so writing over it without truncating it would leave some
// of its text behind the kept run.
TEST_F(LogTrimTest, AnOldNewFileIsOverwritten) {
  writeFile(newFile(), std::string(5000, '#') + "\r\nZEMTRACK stale\r\n");
  writeFile(logFile(), kRunA + kRunB);
  trimActivityLog(platform_, kLogPath, static_cast<uint32_t>(kRunB.size()));
  EXPECT_EQ(readFile(logFile()), kRunB);
  EXPECT_EQ(logDirectory(), std::set<std::string>{"ZEMTRACK.LOG"});
}

// With a limit of 0 even one byte would be too much, so it is the missing log alone that stops the
// work. The count shows that no temporary was created, not even briefly.
TEST_F(LogTrimTest, NothingHappensWithoutALog) {
  trimActivityLog(platform_, kLogPath, 0);
  EXPECT_TRUE(logDirectory().empty());
  EXPECT_EQ(platform_.count(FaultOp::Create), 0u);
}

// The size has to come from a directory lookup, since opening the log would be counted. Equal to
// the limit is still not over it.
TEST_F(LogTrimTest, ALogNotLargerThanTheLimitIsNotOpened) {
  writeFile(logFile(), kRunA);
  trimActivityLog(platform_, kLogPath, static_cast<uint32_t>(kRunA.size()));
  EXPECT_EQ(platform_.count(FaultOp::Open), 0u);
  EXPECT_EQ(platform_.count(FaultOp::Create), 0u);
  EXPECT_EQ(readFile(logFile()), kRunA);
}

// The DOS path is in capitals while the host's names are not. The new file has to take over the
// existing spelling; a result named ZEMTRACK.LOG would appear here as a different name.
TEST_F(LogTrimTest, ALowerCaseLogIsReplacedInItsPlace) {
  fs::remove_all(dir_.file("LOGS"));
  fs::create_directories(dir_.file("logs"));
  writeFile(dir_.file("logs/zemtrack.log"), kRunA + kRunB);
  trimActivityLog(platform_, kLogPath, static_cast<uint32_t>(kRunB.size()));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.file("logs"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"zemtrack.log"});
  EXPECT_EQ(readFile(dir_.file("logs/zemtrack.log")), kRunB);
}

// For the usual path the temporary's name is the log's with its last three characters replaced by
// NEW. The last check rules out a temporary whose name lost the whole path.
TEST_F(LogTrimTest, ALogPathOfTwoCharactersIsTrimmedThroughATemporaryBesideIt) {
  // "\L" is too short to lose three characters: the temporary is "\LNEW".
  writeFile(dir_.file("L"), kRunA + kRunB);
  trimActivityLog(platform_, "\\L", static_cast<uint32_t>(kRunB.size()));
  EXPECT_EQ(readFile(dir_.file("L")), kRunB);
  EXPECT_FALSE(fs::exists(dir_.file("LNEW")));
  EXPECT_FALSE(fs::exists(dir_.file("NEW")));
}

TEST_F(LogTrimTest, AFailureLeavesTheLogAsItWasAndNoNewFile) {
  // Big enough that the log takes several reads and the kept part several writes.
  std::string log;
  for (int day = 1; day <= 9; ++day) {
    std::vector<std::string> lines(2000, "   Q" + std::to_string(day) + ".001 route line");
    log += runBlock(day, lines);
  }
  ASSERT_GT(log.size(), 3u * 64 * 1024);
  // Each run is 60 + 2000 * 22 = 44060 bytes, the log 396540. Half of that is 198270, an excess
  // that ends inside the fifth run, so a cut without faults keeps runs six to nine.
  const uint32_t limit = static_cast<uint32_t>(log.size() / 2);

  // Failure texts quote the host path, not the DOS one. From here on this string hides the
  // fixture's newFile().
  const std::string newFile = "\"" + dir_.file("LOGS/ZEMTRACK.NEW") + "\"";
  struct Case {
    const char* what;
    FaultOp op;
    uint64_t n;
    bool diskFull;
    IoError error;       // when not diskFull
    std::string reason;  // empty: no failure to say
  };
  // The sharing violation is the exception among the rows: the log stays uncut, but the call
  // returns true and gives no reason. The second close is the new file's, and its failure is
  // reported as a failed write because data may be lost as late as that.
  const Case cases[] = {
      {"the log's size cannot be looked at", FaultOp::FindFiles, 1, false,
       IoError::TooManyOpenFiles, "too many open files"},
      {"the log cannot be opened", FaultOp::Open, 1, false, IoError::AccessDenied, "access denied"},
      {"another copy of the program holds the log", FaultOp::Open, 1, false,
       IoError::SharingViolation, ""},
      {"the new file cannot be created", FaultOp::Create, 1, false, IoError::TooManyOpenFiles,
       "cannot create " + newFile + ": too many open files"},
      {"the first write fills the disk", FaultOp::Write, 1, true, IoError::None,
       "cannot write " + newFile + ": disk full"},
      {"a later write fills the disk", FaultOp::Write, 2, true, IoError::None,
       "cannot write " + newFile + ": disk full"},
      {"a write fails", FaultOp::Write, 1, false, IoError::InputOutput,
       "cannot write " + newFile + ": input/output error"},
      {"a read fails midway", FaultOp::Read, 2, false, IoError::InputOutput,
       "cannot read it: input/output error"},
      {"the first read fails", FaultOp::Read, 1, false, IoError::OutOfMemory,
       "cannot read it: out of memory"},
      {"closing the new file fails", FaultOp::Close, 2, false, IoError::QuotaExceeded,
       "cannot write " + newFile + ": quota exceeded"},
      {"the rename fails", FaultOp::Rename, 1, false, IoError::AccessDenied,
       "cannot rename " + newFile + " to \"" + logFile() + "\": access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(logFile(), log);
    platform_.clearFaults();
    platform_.resetCounts();
    const uint64_t faultsBefore = platform_.faultsInjected();
    if (c.diskFull) {
      platform_.failWritesAsDiskFull(c.n);
    } else {
      platform_.failAt(c.op, c.n, false, c.error);
    }
    std::string reason;
    EXPECT_EQ(trimActivityLog(platform_, kLogPath, limit, &reason), c.reason.empty());
    EXPECT_EQ(reason, c.reason);
    // Shows that the armed fault was really hit, and just once.
    EXPECT_EQ(platform_.faultsInjected() - faultsBefore, 1u);
    EXPECT_EQ(readFile(logFile()), log);
    EXPECT_EQ(logDirectory(), std::set<std::string>{"ZEMTRACK.LOG"});
  }

  // A directory in the new file's way stays, and is named.
  platform_.clearFaults();
  // The inner directory makes this one non-empty. It must survive, so cleaning up after a failure
  // may not remove what the trimming did not create.
  fs::create_directories(dir_.file("LOGS/ZEMTRACK.NEW/inside"));
  std::string reason;
  EXPECT_FALSE(trimActivityLog(platform_, kLogPath, limit, &reason));
  EXPECT_EQ(reason, "cannot create " + newFile + ": is a directory");
  EXPECT_EQ(readFile(logFile()), log);
  EXPECT_TRUE(fs::is_directory(dir_.file("LOGS/ZEMTRACK.NEW/inside")));
  fs::remove_all(dir_.file("LOGS/ZEMTRACK.NEW"));

  // The same job without a fault does cut: the failures above were what kept the log.
  platform_.clearFaults();
  platform_.resetCounts();
  EXPECT_TRUE(trimActivityLog(platform_, kLogPath, limit, &reason));
  EXPECT_LT(readFile(logFile()).size(), log.size());
  // One close for the log and one for the new file.
  EXPECT_EQ(platform_.count(FaultOp::Close), 2u);
  EXPECT_EQ(logDirectory(), std::set<std::string>{"ZEMTRACK.LOG"});
  // No log is nothing to cut, and no failure.
  fs::remove(logFile());
  EXPECT_TRUE(trimActivityLog(platform_, kLogPath, 0, &reason));
}

}  // namespace
}  // namespace zem
