// The walk's part in the route history: a Q bag's route lines are recorded once its G bag of
// the outbound directory holds the rewrite, and never when the rewrite did not go out, so
// that across runs every route line that went out is recorded exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "history/route_history.h"
#include "support/sqlite_file.h"
#include "walk/walk_fixture.h"

namespace zem {
namespace {

using test::SqliteRows;

constexpr NetAddress kOwn = (250u << 16) | 7u;  // 250/7
constexpr bagkit::Key kKey = {0x21, 0x43};

// A plain bag (the fake squeezer copies): `count` messages from `first`, message 1 with an
// old route that this node updates, the others with none.
std::string plainQBag(uint16_t first, int count) {
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> head = {"From: " + std::to_string(i)};
    if (i == 0) head.push_back(" QRoute: 250/1m14 250/7");
    messages.push_back(bagkit::buildMessage({"ALL", head, "ECHO", {"text"}, ""}));
  }
  return bagkit::buildBag(kKey, "250/007: TEST", first, messages);
}

class HistoryWalkTest : public WalkFixture {
 protected:
  HistoryWalkTest() {
    values_.ownAddress = kOwn;
    values_.runHour = 9;
    values_.todayAbbrev = "tu";
    // A squeezer whose squeezed form is the plain one; S fails while the file "failS" is there.
    installProgram("NMSQ.EXE", "if [ \"$1\" = S ] && [ -f '" + dir_.file("failS") +
                                   "' ]; then exit 1; fi\ncp \"$2\" \"$3\"\n");
    installCopyingPacker();
    startRun();
  }

  // A packer that puts the files of "$" back where the unpacker takes the bag's members
  // from, so that the next run unpacks what this one packed, and makes the bag anew of them
  // (with zip, so that its directory lists them as they are); it fails, taking nothing, for
  // the bag `failFor` ("*": for every bag; the stage cannot keep an inner bag's new members
  // from the next run when the bag around it was not packed).
  void installCopyingPacker(const std::string& failFor = "") {
    const std::string members = "'" + stageRoot() + "'/\"$2\"";
    const std::string failing =
        failFor.empty() ? "" : "case \"$2\" in " + failFor + ") exit 1 ;; esac\n";
    installProgram("PKZIP.EXE", failing + "mkdir -p " + members + "\ncp -p '$'/* " + members +
                                    "/ 2>/dev/null\nrm -f \"$2\"\n/usr/bin/zip -q -j -X \"$2\" "
                                    "'$'/*\nfind '$' -mindepth 1 -maxdepth 1 -type f -delete\n");
  }

  void startRun() {
    store_ = std::make_unique<history::RouteHistory>(historyFile());
    ASSERT_TRUE(store_->start(alerts_, {1798534800, {2026, 12, 29, 9, 0, 0, 2}, kOwn}));
    history_ = store_.get();
  }
  void endRun() {
    history_ = nullptr;
    store_.reset();
  }
  void nextRunWithHistory() {
    endRun();
    nextRun();
    startRun();
  }

  // The walk runs in MAILOUT, which stays.
  void emptyMailout() {
    for (const auto& entry : walktest::fs::directory_iterator(mailout())) {
      walktest::fs::remove_all(entry.path());
    }
  }

  std::string historyFile() const { return dir_.file("history.db"); }
  SqliteRows recorded() const {
    return test::sqliteRows(historyFile(),
                            "SELECT gbag, destination, qbag, message, outcome, route FROM route"
                            " ORDER BY id");
  }

  // The G bag of the outbound directory: Q1.001 (6 messages, lines for 100 and 105), Q2.001
  // (one message, 7), and with `inner` a G bag inside it holding Q3.001 (one message, 30).
  void layOutNode(bool inner) {
    stage("G0000012.251", "Q1.001", plainQBag(100, 6));
    stage("G0000012.251", "Q2.001", plainQBag(7, 1));
    if (inner) {
      stage("G0000099.001", "Q3.001", plainQBag(30, 1));
      stage("G0000012.251", "G0000099.001", gbagOf(PackerKind::Zip, "G0000099.001"));
    }
    writeFile(inMailout("G0000012.251"), gbagOf(PackerKind::Zip, "G0000012.251"));
  }

  std::unique_ptr<history::RouteHistory> store_;
};

const std::vector<std::string> kQ1Line100 = {"G0000012.251", "251/12",  "Q1.001",
                                             "100",          "Updated", "250/1m14 250/7tu9 251/12"};
const std::vector<std::string> kQ1Line105 = {"G0000012.251", "251/12",  "Q1.001",
                                             "105",          "Started", "250/7tu9 251/12"};
const std::vector<std::string> kQ2Line7 = {
    "G0000012.251", "251/12", "Q2.001", "7", "Updated", "250/1m14 250/7tu9 251/12"};
const std::vector<std::string> kQ3Line30 = {"G0000012.251", "251/12",  "Q3.001",
                                            "30",           "Updated", "250/1m14 250/7tu9 251/12"};

TEST_F(HistoryWalkTest, APackedGBagsLinesAreRecordedOnceAndAnUnchangedOneAddsNone) {
  layOutNode(true);
  walk();
  // The inner G bag's Q bags go to the node of the bag of the outbound directory.
  const SqliteRows all = {kQ3Line30, kQ1Line100, kQ1Line105, kQ2Line7};
  EXPECT_EQ(recorded(), all);
  EXPECT_EQ(store_->recorded(), 4u);
  EXPECT_EQ(stats_.qrouteLinesProcessed, 4);

  nextRunWithHistory();
  walk();
  EXPECT_NE(platform_.stdoutText().find("No change since last run"), std::string::npos);
  EXPECT_EQ(recorded(), all);
}

// What did not go out is not recorded; the next run, with the fault gone, records what it then
// rewrites, so that every line that went out is there once.
TEST_F(HistoryWalkTest, OnlyWhatWentOutIsRecordedAndTheNextRunRecordsTheRestOnce) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::function<void()> mend;
    SqliteRows first;
    SqliteRows after;
  };
  const std::vector<Case> cases = {
      {"the packer leaves the files",
       [&] { installCopyingPacker("*"); },
       [&] { installCopyingPacker(); },
       {},
       {kQ3Line30, kQ1Line100, kQ1Line105, kQ2Line7}},
      {"the inner G bag is not packed",
       [&] { installCopyingPacker("G0000099.001"); },
       [&] { installCopyingPacker(); },
       {kQ1Line100, kQ1Line105, kQ2Line7},
       {kQ1Line100, kQ1Line105, kQ2Line7, kQ3Line30}},
      {"a squeeze fails",
       [&] { writeFile(dir_.file("failS"), ""); },
       [&] { walktest::fs::remove(dir_.file("failS")); },
       {},
       {kQ3Line30, kQ1Line100, kQ1Line105, kQ2Line7}},
      {"the first rewrite cannot take its bag's place",
       [&] { platform_.failAt(FaultOp::Rename, 1); },
       [&] { platform_.clearFaults(); },
       {kQ1Line100, kQ1Line105, kQ2Line7},
       {kQ1Line100, kQ1Line105, kQ2Line7, kQ3Line30}},
      {"a bag that would lose bytes is left as it is",
       [&] {
         stage("G0000012.251", "Q1.001", plainQBag(100, 6) + "tail without CR");
         writeFile(inMailout("G0000012.251"), gbagOf(PackerKind::Zip, "G0000012.251"));
       },
       [] {},
       {kQ3Line30, kQ2Line7},
       {kQ3Line30, kQ2Line7}},
  };
  for (const Case& c : cases) {
    endRun();
    emptyMailout();
    walktest::fs::remove_all(stageRoot());
    walktest::fs::remove(historyFile());
    nextRun();
    startRun();
    database_ = std::make_unique<BagDatabase>();
    layOutNode(true);
    c.fault();
    walk();
    EXPECT_EQ(recorded(), c.first) << c.name;
    c.mend();
    nextRunWithHistory();
    walk();
    EXPECT_EQ(recorded(), c.after) << c.name;
  }
}

// A ZIP's member times are those of the moment it was packed, which two runs a second apart
// need not share: they are blanked, every other byte is compared.
std::string withoutZipTimes(std::string bytes) {
  const auto blank = [&](const std::string& signature, size_t timeAt) {
    for (size_t at = bytes.find(signature);
         at != std::string::npos && at + timeAt + 4 <= bytes.size();
         at = bytes.find(signature, at + 1)) {
      bytes.replace(at + timeAt, 4, 4, '\0');
    }
  };
  blank(std::string("PK\x03\x04", 4), 10);  // local header: time, date
  blank(std::string("PK\x01\x02", 4), 12);  // central header: time, date
  return bytes;
}

// A history that fails (here: locked by another program) is said once, and the walk does
// exactly what it does without one.
TEST_F(HistoryWalkTest, AFailingHistoryLeavesTheWalkAsWithoutOne) {
  const auto walkOnce = [&](bool withHistory) {
    endRun();
    emptyMailout();
    walktest::fs::remove_all(stageRoot());
    nextRun();
    database_ = std::make_unique<BagDatabase>();
    layOutNode(true);
    std::unique_ptr<test::SqliteWriteHold> hold;
    if (withHistory) {
      startRun();
      hold = std::make_unique<test::SqliteWriteHold>(historyFile());
    }
    walk();
    std::string seen = platform_.stdoutText() + "|";
    for (const std::string& call : calls()) seen += call + "\n";
    // (A record's date and time are those of files the run wrote: of the moment, not of
    // the run. Whether it took an entry at all is what tells.)
    for (const BagRecord* r : database_->records()) {
      seen += walktest::recordName(*r) + " " + std::to_string(r->fileSize) +
              (r->fileDate != 0 || r->fileTime != 0 ? " dated" : " undated") + "\n";
    }
    for (const auto& file : walktest::fs::recursive_directory_iterator(mailout())) {
      seen += file.path().string() + "\n";
    }
    for (const auto& file : walktest::fs::recursive_directory_iterator(stageRoot())) {
      if (!file.is_regular_file()) continue;
      seen += file.path().string() + " " + withoutZipTimes(readFile(file.path().string())) + "\n";
    }
    return seen;
  };
  const std::string without = walkOnce(false);
  std::string with = walkOnce(true);
  const std::string said =
      "Error writing route history \"" + historyFile() + "\": locked by another program\n";
  const size_t at = with.find(said);
  ASSERT_NE(at, std::string::npos) << with;
  with.erase(at, said.size());
  EXPECT_EQ(with.find("Error writing route history"), std::string::npos) << "said twice";
  EXPECT_EQ(with, without);
  EXPECT_FALSE(store_->on());
}

}  // namespace
}  // namespace zem
