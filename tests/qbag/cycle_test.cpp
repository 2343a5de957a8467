#include "qbag/cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "nmsq/squeeze.h"
#include "output/alerts.h"
#include "output/emit.h"
#include "posix/posix_platform.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

constexpr bagkit::Key kKey = {0x37, 0xA4};
constexpr NetAddress kOwn = 100u * 65536u + 2u;   // 100/2
constexpr NetAddress kGbag = 100u * 65536u + 3u;  // 100/3

// Shell actions of a fake squeezer, for its U run and its S run ($2 is the input, $3 the
// output). The copying fake stands for a squeezer whose squeezed form is the plain one, so
// that a test writes the unsqueezed bag it wants as the bag itself.
const char* const kCopy = "cp \"$2\" \"$3\"";
const char* const kFail = "exit 3";
const char* const kPartialThenFail = "printf 'half a bag' > \"$3\"; exit 2";
const char* const kWriteNothing = "exit 0";
const char* const kWriteEmpty = ": > \"$3\"";

// One message in the shape the node's mail has: a first line, lines before the body (where
// route lines stand), the 11h line, text, the 13h line.
std::string message(const std::string& first, const std::vector<std::string>& head,
                    const std::vector<std::string>& text = {"Hello there.", ""}) {
  return bagkit::buildMessage({first, head, "BODY", text, "END"});
}

// A one-message bag whose route comes out Left, as read and as rewritten.
const std::string kOldRoute = " QRoute: 100/1m14 100/2su20 100/3";
const std::string kNewRoute = " QRoute: 100/1m14 100/2tu9 100/3";
std::string plainBag() {
  return bagkit::buildBag(kKey, "100/1 Test Echo", 7, {message("ALL", {kOldRoute, "From: Al"})});
}
std::string rewrittenPlainBag() {
  return bagkit::buildBag(kKey, "100/1 Test Echo", 7, {message("ALL", {"From: Al", kNewRoute})});
}
const std::string kPlainShown =
    " - 100/1 Test Echo - Left QRoute\n      QRoute: 100/1m14 100/2tu9 100/3\n";
const std::string kPlainConsole = kPlainShown + "         Message no: 7\n";

// The console text without the "Message no" lines, which only the console gets.
std::string withoutMessageNumbers(const std::string& console) {
  std::string out;
  size_t start = 0;
  while (start < console.size()) {
    size_t end = console.find('\n', start);
    end = end == std::string::npos ? console.size() : end + 1;
    std::string segment = console.substr(start, end - start);
    const size_t mark = segment.find("Message no: ");
    if (mark != std::string::npos) {
      const size_t spaces = segment.find_last_not_of(' ', mark == 0 ? 0 : mark - 1);
      segment.erase(spaces == std::string::npos || mark == 0 ? 0 : spaces + 1);
    }
    out += segment;
    start = end;
  }
  return out;
}

// A scratch directory "$" inside a temporary drive root, as the cycle finds it under a G
// bag being unpacked; the console captured, the activity log open, PATH pinned to a
// directory of fake programs, and fault injection over everything the cycle does.
struct CycleRig {
  TempDir dir;
  PosixPlatform posix{dir.path()};
  TestPlatform console{posix};
  FaultyPlatform faults{console};
  FaultyProgramRunner programs{console.programs(), faults};
  Output output{console};
  Alerts alerts{console, output};
  RunStatistics stats;
  RunValues values;
  std::string workDir = dir.file("MAILOUT/$");
  std::string binDir = dir.file("bin");
  std::string callsFile = dir.file("calls.txt");
  std::string stdoutFile = dir.file("stdout.txt");
  std::unique_ptr<ScopedCurrentDirectory> cwd;

  CycleRig() {
    fs::create_directories(workDir);
    fs::create_directories(binDir);
    fs::create_directories(dir.file("LOGS"));
    console.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
    console.setNoCountryInfo();
    console.setEnvironment("PATH", binDir);
    console.prepareStdoutRedirection();
    output.loadCountrySettings();
    output.openActivityLog("\\LOGS\\ZEMTRACK.LOG");
    values.ownAddress = kOwn;
    values.runHour = 9;
    values.todayAbbrev = "tu";
    cwd = std::make_unique<ScopedCurrentDirectory>(workDir);
  }
  ~CycleRig() {
    output.closeActivityLog();
    cwd.reset();  // out of the directory before it is removed
  }

  // NMSQ.EXE in the pinned PATH: it notes its arguments and where its standard output
  // goes, prints something that must not reach the console, then does what it is told.
  void installFake(const std::string& unsqueeze, const std::string& squeeze) const {
    const std::string path = binDir + "/NMSQ.EXE";
    writeFile(path,
              "#!/bin/sh\n"
              "printf '%s %s %s|' \"$1\" \"$2\" \"$3\" >> '" +
                  callsFile + "'\n" + "out=$(readlink /proc/$$/fd/1)\n" +
                  "printf '%s\\n' \"$out\" >> '" + stdoutFile + "'\n" + "echo squeezer chatter\n" +
                  "case \"$1\" in\n  U) " + unsqueeze + " ;;\n  S) " + squeeze + " ;;\nesac\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  bool run(const std::string& bagName = "Q1.001", uint16_t level = 2) {
    WalkProgress progress;
    const RunContext run{faults, programs, output, alerts, stats, values, progress};
    const QBagCycleContext ctx{run, kGbag};
    return processQBag(ctx, bagName, level);
  }

  std::string bag(const std::string& name = "Q1.001") const {
    return readFile(workDir + "/" + name);
  }
  void putBag(const std::string& bytes, const std::string& name = "Q1.001") const {
    writeFile(workDir + "/" + name, bytes);
  }

  std::vector<std::string> workEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workDir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the log holds after its dated header, with its CR LF read back as LF.
  std::string logBody() {
    output.closeActivityLog();
    const std::string log = readFile(dir.file("LOGS/ZEMTRACK.LOG"));
    const std::string header = "                   ZEMTRACK V1.61 run on ";
    if (log.compare(0, header.size(), header) != 0) return "(no header) " + log;
    const size_t end = log.find("\r\n\r\n");
    if (end == std::string::npos) return "(no header end) " + log;
    std::string body;
    for (size_t i = end + 4; i < log.size(); ++i) {
      if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
      body += log[i];
    }
    return body;
  }

  std::string calls() const { return fs::exists(callsFile) ? readFile(callsFile) : ""; }
};

class QBagCycleTest : public ::testing::Test {
 protected:
  CycleRig rig;
};

// ---------------------------------------------------------------------------------------
// The failure table, and the bags that get through, with fake squeezers.

struct CycleCase {
  const char* name;
  const char* unsqueeze;
  const char* squeeze;
  std::string bagBefore;
  std::string console;
  std::string bagAfter;
  uint16_t processed;
  uint16_t messages;
  const char* calls;
  bool finished;  // what processQBag returns: false leaves the bag for the next run
};

std::vector<CycleCase> cycleCases() {
  const std::string plain = plainBag();
  const std::string headOnly =
      bagkit::encodeBagHeaderLine(kKey, "100/1 Test Echo") + bagkit::encodeNumberLine(kKey, 7);
  const std::string headerOnly = bagkit::encodeBagHeaderLine(kKey, "100/1 Test Echo");
  const std::string noBody =
      bagkit::buildBag(kKey, "100/1 Test Echo", 7, {bagkit::joinLines({"ALL", "text", "\x13"})});
  const char* const both = "U Q1.001 ZEMIN.TMP|S ZEMOUT.TMP ZEMIN.TMP|";
  const char* const unsqueezeOnly = "U Q1.001 ZEMIN.TMP|";
  return {
      {"Success", kCopy, kCopy, plain, kPlainConsole, rewrittenPlainBag(), 1, 1, both, true},
      {"UnsqueezeFails", kPartialThenFail, kCopy, plain, "\nError executing NMSQ.EXE\n", plain, 0,
       0, unsqueezeOnly, false},
      {"UnsqueezeWritesNothing", kWriteNothing, kCopy, plain, "Can't open temporary input file\n",
       plain, 0, 0, unsqueezeOnly, false},
      // Not a bad bag for good: a bag holds its header line at least.
      {"UnsqueezeWritesEmptyFile", kWriteEmpty, kCopy, plain, "\nError executing NMSQ.EXE\n", plain,
       0, 0, unsqueezeOnly, false},
      {"NoCarriageReturn", kCopy, kCopy, "no line end in this bag at all", " - Bad bag!\n",
       "no line end in this bag at all", 1, 0, unsqueezeOnly, true},
      {"EmptyFirstLine", kCopy, kCopy, "\r" + plain, " - Bad bag!\n", "\r" + plain, 1, 0,
       unsqueezeOnly, true},
      {"FirstLineOfOneByte", kCopy, kCopy, "A\r" + plain, " - Bad bag!\n", "A\r" + plain, 1, 0,
       unsqueezeOnly, true},
      {"SqueezeFails", kCopy, kPartialThenFail, plain, kPlainConsole + "Error executing NMSQ.EXE\n",
       plain, 1, 1, both, false},
      {"SqueezeWritesNothing", kCopy, kWriteNothing, plain,
       kPlainConsole + "Error executing NMSQ.EXE\n", plain, 1, 1, both, false},
      {"SqueezeWritesEmptyFile", kCopy, kWriteEmpty, plain,
       kPlainConsole + "Error executing NMSQ.EXE\n", plain, 1, 1, both, false},
      {"OnlyTheHeadLines", kCopy, kCopy, headOnly, " - 100/1 Test Echo", headOnly, 1, 0, both,
       true},
      {"EndsAfterHeaderLine", kCopy, kCopy, headerOnly, " - 100/1 Test Echo", headerOnly, 1, 0,
       both, true},
      // The rewrite would drop the fragment: the bag stays as it is.
      {"HeaderLineThenFragment", kCopy, kCopy, headerOnly + "no CR",
       " - 100/1 Test Echo - Bad bag: its last line, which has no CR, would be lost\n",
       headerOnly + "no CR", 1, 0, unsqueezeOnly, true},
      {"TextBehindCtrlZ", kCopy, kCopy, plain + "\x1A" + plain,
       kPlainConsole + "Bad bag: text behind its Ctrl-Z would be lost\n", plain + "\x1A" + plain, 1,
       1, unsqueezeOnly, true},
      {"CtrlZPadding", kCopy, kCopy, plain + std::string(300, '\x1A'), kPlainConsole,
       rewrittenPlainBag(), 1, 1, both, true},
      // Nothing after the header ended its line: the bad bag's text follows " - " there.
      {"TextBehindCtrlZWithNoRouteShown", kCopy, kCopy, noBody + "\x1A" + plain,
       " - 100/1 Test Echo         Message no: 7\n"
       " - Bad bag: text behind its Ctrl-Z would be lost\n",
       noBody + "\x1A" + plain, 1, 1, unsqueezeOnly, true},
  };
}

void PrintTo(const CycleCase& c, std::ostream* os) {
  *os << c.name;
}

class CycleTableTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleTableTest, ShowsCountsAndLeavesTheBagAsTheTableSays) {
  const CycleCase& c = GetParam();
  CycleRig rig;
  rig.installFake(c.unsqueeze, c.squeeze);
  rig.putBag(c.bagBefore);

  EXPECT_EQ(rig.run(), c.finished);

  EXPECT_EQ(rig.console.stdoutText(), c.console);
  EXPECT_EQ(rig.logBody(), withoutMessageNumbers(c.console));
  EXPECT_EQ(rig.bag(), c.bagAfter);
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, c.processed);
  EXPECT_EQ(rig.stats.encryptedQBags, 0);
  EXPECT_EQ(rig.stats.messagesProcessed, c.messages);
  EXPECT_EQ(rig.calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(FakeSqueezers, CycleTableTest, ::testing::ValuesIn(cycleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QBagCycleTest, SqueezerRunsWithStandardOutputOnTheNullDevice) {
  rig.installFake(kCopy, kCopy);
  rig.putBag(plainBag());

  ASSERT_TRUE(rig.run());

  EXPECT_EQ(readFile(rig.stdoutFile), "/dev/null\n/dev/null\n");
  EXPECT_EQ(rig.console.silenceCount(), 2);
  EXPECT_EQ(rig.console.restoreCount(), 2);
  EXPECT_FALSE(rig.console.stdoutSilenced());
  EXPECT_EQ(rig.console.stdoutText().find("chatter"), std::string::npos);
}

TEST_F(QBagCycleTest, SqueezerNotOnPathReportsThatItCouldNotStart) {
  fs::create_directories(rig.dir.file("empty"));
  rig.console.setEnvironment("PATH", rig.dir.file("empty"));
  rig.putBag(plainBag());

  EXPECT_FALSE(rig.run());

  EXPECT_EQ(rig.console.stdoutText(), "\nError executing NMSQ.EXE\n");
  EXPECT_EQ(rig.logBody(), "\nError executing NMSQ.EXE\n");
  EXPECT_EQ(rig.bag(), plainBag());
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, 0);
  EXPECT_EQ(rig.console.restoreCount(), rig.console.silenceCount());
}

TEST_F(QBagCycleTest, SqueezeThatCannotStartLeavesTheBagAndReportsIt) {
  rig.installFake(kCopy, kCopy);
  rig.putBag(plainBag());
  rig.faults.failAt(FaultOp::ProgramStart, 2);

  EXPECT_FALSE(rig.run());

  EXPECT_EQ(rig.console.stdoutText(), kPlainConsole + "Error executing NMSQ.EXE\n");
  EXPECT_EQ(rig.bag(), plainBag());
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, 1);
}

// ---------------------------------------------------------------------------------------
// Counting, depth, state carried from bag to bag.

TEST_F(QBagCycleTest, EncryptedBagsCountOnlyAsEncrypted) {
  struct Row {
    const char* name;
    std::vector<std::string> messages;
    std::string shownAfterHeader;
    uint16_t processed, encrypted, messagesProcessed;
  };
  const std::string route = " - Started QRoute\n      QRoute: */* 100/2tu9 100/3\n";
  const std::vector<Row> rows = {
      {"plain", {message("A", {}), message("B", {}), message("C", {})}, route, 1, 0, 3},
      {"first encrypted",
       {message(".EC 1", {}), message("B", {}), message("C", {})},
       "\n      Encrypted!\n" + route,
       0,
       1,
       2},
      {"third encrypted",
       {message("A", {}), message("B", {}), message(".EC 3", {})},
       route,
       0,
       1,
       2},
      {"lower-case mark", {message(".ec 1", {}), message("B", {})}, route, 1, 0, 2},
  };
  rig.installFake(kCopy, kCopy);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rig.console.clearOutput();
    rig.stats = RunStatistics{};
    rig.putBag(bagkit::buildBag(kKey, "100/1 Test Echo", 1, row.messages));

    ASSERT_TRUE(rig.run());

    std::string expected = " - 100/1 Test Echo" + row.shownAfterHeader;
    for (size_t i = 1; i <= row.messages.size(); ++i) {
      expected += "         Message no: " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(rig.console.stdoutText(), expected);
    EXPECT_EQ(rig.stats.processedQBags, row.processed);
    EXPECT_EQ(rig.stats.encryptedQBags, row.encrypted);
    EXPECT_EQ(rig.stats.messagesProcessed, row.messagesProcessed);
  }
}

TEST_F(QBagCycleTest, LevelIsTheTracerDepth) {
  rig.installFake(kCopy, kCopy);
  for (uint16_t level : {1, 3}) {
    SCOPED_TRACE(level);
    rig.console.clearOutput();
    rig.putBag(plainBag());
    ASSERT_TRUE(rig.run("Q1.001", level));
    const std::string route(3u * level, ' ');
    const std::string number(3u * level + 3u, ' ');
    EXPECT_EQ(rig.console.stdoutText(), " - 100/1 Test Echo - Left QRoute\n" + route +
                                            "QRoute: 100/1m14 100/2tu9 100/3\n" + number +
                                            "Message no: 7\n");
  }
}

TEST_F(QBagCycleTest, EachBagStartsFromItsOwnNumberAndResetsItsState) {
  rig.installFake(kCopy, kCopy);
  rig.putBag(bagkit::buildBag(kKey, "100/2 First", 65534,
                              {message("A", {}), message("B", {}), message("C", {})}),
             "Q1.001");
  rig.putBag(bagkit::buildBag({0x01, 0xFE}, "7/9 Second", 300, {message(".EC x", {})}), "Q1.002");
  rig.putBag("bad", "Q1.003");

  // The second bag's first message is its first (it gets the route shown) and the header of
  // each bag decides its gap marker; the bad bag after the encrypted one counts as processed.
  ASSERT_TRUE(rig.run("Q1.001", 1));
  ASSERT_TRUE(rig.run("Q1.002", 1));
  ASSERT_TRUE(rig.run("Q1.003", 1));

  EXPECT_EQ(rig.console.stdoutText(),
            " - 100/2 First - Started QRoute\n   QRoute: 100/2tu9 100/3\n"
            "      Message no: 65534\n      Message no: 65535\n      Message no: 0\n"
            " - 7/9 Second\n   Encrypted!\n - Started QRoute\n   QRoute: */* 100/2tu9 100/3\n"
            "      Message no: 300\n"
            " - Bad bag!\n");
  EXPECT_EQ(rig.stats.processedQBags, 2);
  EXPECT_EQ(rig.stats.encryptedQBags, 1);
}

// A header text from a bag is shown with its control bytes as '?' and cut where a line of 256
// bytes ends: nothing steers the terminal, nothing forges a line of the log. The bag's head
// lines themselves go back byte for byte.
TEST_F(QBagCycleTest, HeaderTextIsShownSafely) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"escape sequence", "100/1 \x1B[2J\x1B]0;title\x07 Echo", "100/1 ?[2J?]0;title? Echo"},
      {"forged log line",
       "100/1 Echo\r\n                   ZEMTRACK V1.61 run on 01-01-80 at 0:00\r\n",
       "100/1 Echo??                   ZEMTRACK V1.61 run on 01-01-80 at 0:00??"},
      {"DEL, tab and CP437 text", "100/1 \x7F\t\x8E\x99\xE1\xFF", "100/1 ??\x8E\x99\xE1\xFF"},
      {"long", "100/1 " + std::string(10000, 'H'), "100/1 " + std::string(246, 'H')},
  };
  rig.installFake(kCopy, kCopy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.console.clearOutput();
    const std::string before = bagkit::buildBag(kKey, c.text, 1, {message("ALL", {})});
    rig.putBag(before);

    ASSERT_TRUE(rig.run());

    EXPECT_EQ(rig.console.stdoutText(), " - " + c.shown +
                                            " - Started QRoute\n      QRoute: */* 100/2tu9 100/3\n"
                                            "         Message no: 1\n");
    EXPECT_EQ(rig.bag(),
              bagkit::buildBag(kKey, c.text, 1, {message("ALL", {" QRoute: */* 100/2tu9 100/3"})}));
  }
  const std::string log = rig.logBody();
  EXPECT_EQ(log.find('\x1B'), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8);  // two lines per bag
  // The forged run header stands inside the line that shows the bag, not at a line's start.
  EXPECT_NE(log.find(" - 100/1 Echo??                   ZEMTRACK V1.61 run on 01-01-80"),
            std::string::npos);
}

// Before the squeeze, the unsqueezed copy must be gone: a squeezer that then reports success
// without writing anything would otherwise put that copy in the bag's place. Here a bag's
// squeezed form is its plain form behind "SQ:".
TEST_F(QBagCycleTest, AFailedRemovalOfTheUnsqueezedCopyStopsTheCycle) {
  const struct {
    const char* name;
    IoError error;
    bool stops;
    const char* reason;  // as the message says it
  } cases[] = {
      {"access denied", IoError::AccessDenied, true, "access denied"},
      {"sharing violation", IoError::SharingViolation, true, "in use by another program"},
      {"not found", IoError::NotFound, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    rig.installFake("tail -c +4 \"$2\" > \"$3\"", "{ printf 'SQ:'; cat \"$2\"; } > \"$3\"");
    rig.putBag("SQ:" + plainBag());
    rig.faults.failAt(FaultOp::Remove, 1, false, c.error);

    const bool finished = rig.run();

    EXPECT_EQ(finished, !c.stops);
    if (c.stops) {
      const std::string shown = kPlainConsole + "Error removing \"ZEMIN.TMP\": " + c.reason + "\n";
      EXPECT_EQ(rig.console.stdoutText(), shown);
      EXPECT_EQ(rig.logBody(), withoutMessageNumbers(shown));
      EXPECT_EQ(rig.bag(), "SQ:" + plainBag());
      EXPECT_EQ(rig.calls(), "U Q1.001 ZEMIN.TMP|");
    } else {
      EXPECT_EQ(rig.console.stdoutText(), kPlainConsole);
      EXPECT_EQ(rig.bag(), "SQ:" + rewrittenPlainBag());
    }
    EXPECT_EQ(rig.stats.processedQBags, 1);
  }
}

// The squeezer that exits 0 and writes nothing, and the removal that fails: before, the
// unsqueezed copy took the bag's place and the bag counted as done.
TEST_F(QBagCycleTest, ASqueezeThatWritesNothingAfterAFailedRemovalLeavesTheBag) {
  rig.installFake("tail -c +4 \"$2\" > \"$3\"", kWriteNothing);
  rig.putBag("SQ:" + plainBag());
  rig.faults.failAt(FaultOp::Remove, 1, false, IoError::AccessDenied);

  EXPECT_FALSE(rig.run());

  EXPECT_EQ(rig.bag(), "SQ:" + plainBag());
  EXPECT_NE(rig.console.stdoutText().find("Error removing \"ZEMIN.TMP\": access denied\n"),
            std::string::npos);
}

// ZEMOUT.TMP is made new: a file or a link that another program put there (after "$" was
// emptied) is removed, never written through.
TEST_F(QBagCycleTest, WhatIsFoundUnderTheOutputsNameIsReplacedNotWrittenInto) {
  const std::string decoy = rig.dir.file("decoy");
  const struct {
    const char* name;
    std::string plant;
  } cases[] = {
      {"link out of the tree", "ln -s '" + decoy + "' ZEMOUT.TMP"},
      {"dangling link", "ln -s '" + rig.dir.file("nowhere") + "' ZEMOUT.TMP"},
      {"stale file", "printf 'stale and longer than the rewrite%2000s' '' > ZEMOUT.TMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(decoy, "decoy, not the program's");
    fs::remove(rig.dir.file("nowhere"));
    rig.installFake(std::string(kCopy) + "; " + c.plant, kCopy);
    rig.putBag(plainBag());

    ASSERT_TRUE(rig.run());

    EXPECT_EQ(rig.bag(), rewrittenPlainBag());
    EXPECT_EQ(readFile(decoy), "decoy, not the program's");
    EXPECT_FALSE(fs::exists(rig.dir.file("nowhere")));
    EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  }
}

TEST_F(QBagCycleTest, LinesOfAnyLengthPassThrough) {
  const std::string longLine(100000, 'x');
  const std::string before = bagkit::buildBag(
      kKey, "100/1 " + std::string(400, 'H'), 1,
      {message("ALL", {std::string(300, 'y')}, {longLine, std::string(258, 'z')})});
  rig.installFake(kCopy, kCopy);
  rig.putBag(before);

  ASSERT_TRUE(rig.run());

  // The first message gets a Started route (header address 100/1 is not this node).
  const std::string expected =
      bagkit::buildBag(kKey, "100/1 " + std::string(400, 'H'), 1,
                       {message("ALL", {std::string(300, 'y'), " QRoute: */* 100/2tu9 100/3"},
                                {longLine, std::string(258, 'z')})});
  EXPECT_EQ(rig.bag(), expected);
  // The header is shown as far as a line of 256 bytes holds it.
  EXPECT_EQ(rig.console.stdoutText().substr(0, 265),
            " - 100/1 " + std::string(246, 'H') + " - Started");
}

// ---------------------------------------------------------------------------------------
// Failures of the host, injected: the bag stays byte for byte, nothing is left behind.

struct FaultCase {
  const char* name;
  FaultOp op;
  uint64_t at;
  bool persistent;
  IoError error;
  std::string console;
  uint16_t processed;
};

std::vector<FaultCase> faultCases() {
  return {
      {"InputCannotBeOpened", FaultOp::Open, 1, false, IoError::Other,
       "Can't open temporary input file\n", 0},
      {"OutputCannotBeCreated", FaultOp::Create, 1, false, IoError::AccessDenied,
       "\nCan't create temporary output file\n", 0},
      {"FirstReadFails", FaultOp::Read, 1, false, IoError::Other,
       "Error reading temporary input file \"ZEMIN.TMP\"\n", 1},
      {"ReadAtEndOfFileFails", FaultOp::Read, 2, false, IoError::Other,
       kPlainConsole + "Error reading temporary input file \"ZEMIN.TMP\"\n", 1},
      {"WriteFails", FaultOp::Write, 1, true, IoError::DiskFull,
       kPlainConsole + "Error writing temporary output file \"ZEMOUT.TMP\": disk full\n", 1},
      {"CloseFails", FaultOp::Close, 1, true, IoError::DiskFull,
       kPlainConsole + "Error writing temporary output file \"ZEMOUT.TMP\": disk full\n", 1},
      {"RenameFails", FaultOp::Rename, 1, false, IoError::AccessDenied,
       kPlainConsole + "Error renaming \"ZEMIN.TMP\" to \"Q1.001\"\n", 1},
      {"ResultCannotBeFound", FaultOp::FindFiles, 2, false, IoError::Other,
       kPlainConsole + "Error executing NMSQ.EXE\n", 1},
  };
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class CycleFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CycleFaultTest, LeavesTheBagIntactAndNoTemporaryFile) {
  const FaultCase& c = GetParam();
  CycleRig rig;
  rig.installFake(kCopy, kCopy);
  rig.putBag(plainBag());
  rig.faults.failAt(c.op, c.at, c.persistent, c.error);

  // The bag is as it was: the next run must handle it again.
  EXPECT_FALSE(rig.run());

  if (c.persistent) {
    EXPECT_GE(rig.faults.faultsInjected(), 1u);
  } else {
    EXPECT_EQ(rig.faults.faultsInjected(), 1u);
  }
  EXPECT_EQ(rig.console.stdoutText(), c.console);
  EXPECT_EQ(rig.logBody(), withoutMessageNumbers(c.console));
  EXPECT_EQ(rig.bag(), plainBag());
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, c.processed);
}

INSTANTIATE_TEST_SUITE_P(InjectedFaults, CycleFaultTest, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QBagCycleTest, DiskFullHalfwayThroughLeavesTheBagIntact) {
  rig.installFake(kCopy, kCopy);
  std::vector<std::string> messages;
  const std::vector<std::string> text(200, std::string(1000, 't'));
  for (int i = 0; i < 12; ++i) messages.push_back(message("ALL", {kOldRoute}, text));
  const std::string before = bagkit::buildBag(kKey, "100/1 Test Echo", 1, messages);
  ASSERT_GT(before.size(), 2u * 1024u * 1024u);
  rig.putBag(before);
  rig.faults.failWritesAsDiskFull(2);

  EXPECT_FALSE(rig.run());

  EXPECT_EQ(rig.logBody(),
            kPlainShown + "Error writing temporary output file \"ZEMOUT.TMP\": disk full\n");
  EXPECT_EQ(rig.bag(), before);
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, 1);
  // The copy stopped at the full disk instead of reading the rest of the bag.
  EXPECT_LT(rig.stats.messagesProcessed, 12);
}

// Every operation of every kind that the cycle makes is made to fail in turn. Whatever
// fails, the bag is the old one or the complete rewrite, a bag left unchanged always comes
// with a message, and no temporary file stays unless removing it is what failed. A bag
// whose text ends at a Ctrl-Z (DOS padding behind it) is read past it to the file's end:
// a read that fails there leaves the bag as well.
TEST(CycleFaultSweep, EveryFailurePointLeavesOldOrNewBag) {
  const std::vector<FaultOp> ops = {FaultOp::Open,   FaultOp::Create,       FaultOp::Read,
                                    FaultOp::Write,  FaultOp::Close,        FaultOp::Rename,
                                    FaultOp::Remove, FaultOp::ProgramStart, FaultOp::FindFiles};
  struct Bag {
    const char* what;
    std::string before;
    std::string after;
  };
  const Bag bags[] = {
      {"plain", plainBag(), rewrittenPlainBag()},
      {"ending at a Ctrl-Z", plainBag() + "\x1A\x1A\x1A", rewrittenPlainBag()},
  };
  for (const Bag& b : bags) {
    const std::string& before = b.before;
    const std::string& after = b.after;
    for (FaultOp op : ops) {
      const auto runAt = [&](test::FailurePoint& point) {
        SCOPED_TRACE(std::string(b.what) + ", " + faultOpName(op) + " #" + std::to_string(point.n));
        CycleRig rig;
        rig.installFake(kCopy, kCopy);
        rig.putBag(before);
        rig.faults.failAt(op, point.n);

        const bool finished = rig.run();
        point.met = rig.faults.faultsInjected() > 0;
        const std::string bag = rig.bag();
        const std::string& console = rig.console.stdoutText();
        const bool errorShown = console.find("Error") != std::string::npos ||
                                console.find("Can't") != std::string::npos;

        ASSERT_TRUE(bag == before || bag == after) << "bag holds " << bag.size() << " bytes";
        EXPECT_EQ(bag == before, errorShown) << console;
        // Finished exactly when the rewrite took the bag's place.
        EXPECT_EQ(finished, bag == after);
        EXPECT_LE(rig.stats.processedQBags, 1);
        if (bag == after) {
          EXPECT_EQ(rig.stats.processedQBags, 1);
        }
        if (op != FaultOp::Remove) {
          EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
        }
        if (!point.met) {
          EXPECT_EQ(bag, after);
        }
      };
      uint64_t points = 0;
      ASSERT_NO_FATAL_FAILURE(points = test::sweepFailurePoints(runAt, 50));
      EXPECT_GT(points, 0u) << b.what << ", " << faultOpName(op)
                            << ": the cycle never made this kind of operation";
    }
  }
}

// ---------------------------------------------------------------------------------------
// The real squeezer.

class RealSqueezerTest : public QBagCycleTest {
 protected:
  void SetUp() override { rig.console.setEnvironment("PATH", ZEM_BIN_DIR); }

  void putSqueezed(const std::string& plain, const std::string& name = "Q1.001") {
    std::string squeezed;
    ASSERT_EQ(squeezeBytes(plain, name, squeezed), SqueezeStatus::Ok);
    rig.putBag(squeezed, name);
  }
  std::string unsqueezedBag(const std::string& name = "Q1.001") {
    std::string plain;
    const UnsqueezeResult result = unsqueezeBytes(rig.bag(name), plain);
    EXPECT_EQ(result.status, SqueezeStatus::Ok);
    return plain;
  }
};

// Twelve messages, each with a route line of some kind; the old and the rewritten form.
struct DozenBag {
  std::string before;
  std::string after;
};
DozenBag dozenBag(const std::vector<std::string>& text) {
  const std::vector<std::string> oldRoutes = {
      " QRoute: 100/1m14 100/2",  // 1: Updated
      " QRoute: 9/9 100/2",
      " qroute: 5/5su1 6/6",
      " QROUTE: 1/1",
      "\x20\x51\xC7\xAA\x3A\x20"
      "3/3m1 4/4",  // the older prefix
      "",           // 6: none at all, Started with a gap
      " QRoute: 2/2",
      " QRoute: ",
      " QRoute: 1/1 2/2 3/3",
      " QRoute: 8/8",
      " QRoute: 100/1m14 100/5",  // 11: UpdatedWithGaps
      " QRoute: 7/7",
  };
  const std::vector<std::string> newRoutes = {" QRoute: 100/1m14 100/2tu9 100/3",
                                              " QRoute: */* 100/2tu9 100/3",
                                              " QRoute: 100/1m14 100/5 */* 100/2tu9 100/3"};
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (size_t i = 0; i < oldRoutes.size(); ++i) {
    const std::string first = "Message " + std::to_string(i + 1);
    std::vector<std::string> head = {"From: Someone"};
    if (!oldRoutes[i].empty()) head.insert(head.begin(), oldRoutes[i]);
    before.push_back(message(first, head, text));
    std::vector<std::string> rewritten = {"From: Someone"};
    if (i % 5 == 0) rewritten.push_back(newRoutes[i / 5]);
    after.push_back(message(first, rewritten, text));
  }
  return {bagkit::buildBag(kKey, "100/1 Sample Echo", 40, before),
          bagkit::buildBag(kKey, "100/1 Sample Echo", 40, after)};
}

std::vector<std::string> realisticText() {
  return {"Hi all,",
          "",
          "a line with \x8E\x99 high bytes and a tab\tin it",
          std::string(600, '-'),
          "90h runs: \x90\x90\x90\x90",
          "bye"};
}

TEST_F(RealSqueezerTest, RoundTripOfADozenMessages) {
  const DozenBag bag = dozenBag(realisticText());
  putSqueezed(bag.before);

  ASSERT_TRUE(rig.run());

  EXPECT_EQ(unsqueezedBag(), bag.after);
  std::string expected =
      " - 100/1 Sample Echo - Updated QRoute\n      QRoute: 100/1m14 100/2tu9 100/3\n";
  for (int number = 40; number < 52; ++number) {
    expected += "         Message no: " + std::to_string(number) + "\n";
  }
  EXPECT_EQ(rig.console.stdoutText(), expected);
  EXPECT_EQ(rig.logBody(), withoutMessageNumbers(expected));
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, 1);
  EXPECT_EQ(rig.stats.messagesProcessed, 12);
  EXPECT_EQ(rig.stats.qrouteLinesProcessed, 3);
  EXPECT_EQ(rig.stats.countOf(RouteOutcome::Started), 1);
  EXPECT_EQ(rig.stats.countOf(RouteOutcome::Updated), 1);
  EXPECT_EQ(rig.stats.countOf(RouteOutcome::UpdatedWithGaps), 1);
}

TEST_F(RealSqueezerTest, EncryptedBagRoundTrip) {
  const std::string before =
      bagkit::buildBag(kKey, "100/2 Private", 1,
                       {message(".EC 77", {" QRoute: 100/1m14 100/2"}, {"\x01\x02"}),
                        message("plain", {" QRoute: 1/1"})});
  const std::string after =
      bagkit::buildBag(kKey, "100/2 Private", 1,
                       {message(".EC 77", {" QRoute: 100/1m14 100/2tu9 100/3"}, {"\x01\x02"}),
                        message("plain", {})});
  putSqueezed(before);

  ASSERT_TRUE(rig.run());

  EXPECT_EQ(unsqueezedBag(), after);
  EXPECT_EQ(rig.stats.encryptedQBags, 1);
  EXPECT_EQ(rig.stats.processedQBags, 0);
  EXPECT_EQ(rig.stats.messagesProcessed, 1);
}

TEST_F(RealSqueezerTest, BagThatIsNotSqueezedIsLeftAlone) {
  rig.putBag("plain text, not a squeezed bag\r");

  ASSERT_FALSE(rig.run());

  EXPECT_EQ(rig.console.stdoutText(), "\nError executing NMSQ.EXE\n");
  EXPECT_EQ(rig.bag(), "plain text, not a squeezed bag\r");
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
}

TEST_F(RealSqueezerTest, ReadFailureInTheMiddleOfABigBag) {
  const DozenBag bag = dozenBag(std::vector<std::string>(60, std::string(1000, 'r')));
  ASSERT_GT(bag.before.size(), 600u * 1024u);
  putSqueezed(bag.before);
  const std::string squeezedBefore = rig.bag();
  rig.faults.failAt(FaultOp::Read, 2);

  ASSERT_FALSE(rig.run());

  EXPECT_EQ(rig.logBody(),
            " - 100/1 Sample Echo - Updated QRoute\n      QRoute: 100/1m14 100/2tu9 100/3\n"
            "Error reading temporary input file \"ZEMIN.TMP\"\n");
  EXPECT_EQ(rig.bag(), squeezedBefore);
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
  EXPECT_EQ(rig.stats.processedQBags, 1);
  EXPECT_LT(rig.stats.messagesProcessed, 12);
}

TEST_F(RealSqueezerTest, RenameFailureKeepsTheSqueezedBag) {
  const DozenBag bag = dozenBag(realisticText());
  putSqueezed(bag.before);
  const std::string squeezedBefore = rig.bag();
  rig.faults.failAt(FaultOp::Rename, 1);

  ASSERT_FALSE(rig.run());

  EXPECT_EQ(withoutMessageNumbers(rig.console.stdoutText()),
            " - 100/1 Sample Echo - Updated QRoute\n      QRoute: 100/1m14 100/2tu9 100/3\n"
            "Error renaming \"ZEMIN.TMP\" to \"Q1.001\"\n");
  EXPECT_EQ(rig.bag(), squeezedBefore);
  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"Q1.001"});
}

TEST_F(RealSqueezerTest, ReplacesABagWhoseHostNameIsInLowerCase) {
  putSqueezed(plainBag(), "q1.001");

  ASSERT_TRUE(rig.run("Q1.001"));

  EXPECT_EQ(rig.workEntries(), std::vector<std::string>{"q1.001"});
  EXPECT_EQ(unsqueezedBag("q1.001"), rewrittenPlainBag());
}

}  // namespace
}  // namespace zem
