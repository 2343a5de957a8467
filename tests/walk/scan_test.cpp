#include "walk/scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "walk/walk_fixture.h"

namespace zem {
namespace {

using walktest::arcBag;
using walktest::entryOf;
using walktest::zipBag;
using walktest::zipBagOf;
namespace fs = std::filesystem;

TEST(ChangeTest, AnyOfSizeDateAndTimeAlone) {
  DirEntry entry;
  entry.fileTime = 0x4A21;
  entry.fileDate = 0x2395;
  entry.fileSize = 1234;
  entry.name = "G0000012.034";
  struct Case {
    const char* what;
    uint16_t fileTime;
    uint16_t fileDate;
    uint32_t fileSize;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"all equal", 0x4A21, 0x2395, 1234, true},
      {"size", 0x4A21, 0x2395, 1235, false},
      {"size, high bits", 0x4A21, 0x2395, 1234 + 0x10000, false},
      {"time", 0x4A22, 0x2395, 1234, false},
      {"date", 0x4A21, 0x2396, 1234, false},
      {"time and date swapped", 0x2395, 0x4A21, 1234, false},
  };
  for (const Case& c : cases) {
    BagRecord record{};
    record.fileTime = c.fileTime;
    record.fileDate = c.fileDate;
    record.fileSize = c.fileSize;
    // Neither the kind nor the seen mark takes part.
    record.packerKind = PackerKind::Arc;
    record.seen = 1;
    EXPECT_EQ(record.stamp() == entry.stamp(), c.unchanged) << c.what;
  }
}

TEST(CollectFoundBags, AppendsTheSearchInItsOrder) {
  TempDir dir;
  PosixPlatform platform(dir.path());
  for (const char* name : {"Q2.001", "G0000002.001", "q1.001", "G0000001.001", "README"}) {
    writeFile(dir.file(name), name);
  }
  fs::create_directories(dir.file("Q3.001"));  // directories are not listed
  std::vector<DirEntry> list;
  collectFoundBags(platform, "\\G0*.*", list);
  collectFoundBags(platform, "\\Q*.*", list);
  collectFoundBags(platform, "\\NOMATCH.*", list);
  std::vector<std::string> names;
  for (const DirEntry& bag : list) names.push_back(bag.name);
  EXPECT_EQ(names, (std::vector<std::string>{"G0000001.001", "G0000002.001", "Q1.001", "Q2.001"}));
  const DirEntry q1 = entryOf(platform, "\\Q1.001");
  EXPECT_EQ(list[2].fileSize, 6u);
  EXPECT_EQ(list[2].fileTime, q1.fileTime);
  EXPECT_EQ(list[2].fileDate, q1.fileDate);
}

class ScanTest : public WalkFixture {};

TEST_F(ScanTest, TheOutboundDirectoryListsOnlyGBags) {
  writeFile(inMailout("G0000012.034"), zipBag());
  writeFile(inMailout("G0000013.034"), arcBag());
  writeFile(inMailout("Q1.001"), "a Q bag beside the G bags");
  writeFile(inMailout("G1000000.001"), zipBag());
  writeFile(inMailout("GX.001"), zipBag());
  fs::create_directories(inMailout("G0DIR.001"));
  EXPECT_EQ(walk(), BagHandling::Complete);
  EXPECT_EQ(platform_.stdoutText(), "G0000012.034\nG0000013.034\n");
  EXPECT_EQ(recordNames(), (std::vector<std::string>{">G0000012.034", ">G0000013.034"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|",
                         "pack|MAILOUT|-m G0000012.034 $\\*.*|",
                         "unpack|MAILOUT|-r G0000013.034 $ G0*.* Q*.*|",
                         "pack|MAILOUT|-m G0000013.034 $\\*.*|",
                     }));
  EXPECT_EQ(stats_.zipGBags, 1);
  EXPECT_EQ(stats_.arcGBags, 1);
  EXPECT_EQ(readFile(inMailout("Q1.001")), "a Q bag beside the G bags");
}

TEST_F(ScanTest, InsideAGBagItsGBagsComeBeforeItsQBags) {
  stage("G0000012.034", "Q1.001", "q");
  stage("G0000012.034", "G0000002.001", gbagOf(PackerKind::Zip, "G0000002.001"));
  stage("G0000012.034", "Q0.002", "q");
  stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Zip, "G0000001.001"));
  stage("G0000012.034", "OTHER.TXT", "not a bag");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034\n"
            "   G0000001.001\n"
            "   G0000002.001\n"
            "   Q0.002 - Bad bag!\n"
            "   Q1.001 - Bad bag!\n");
  EXPECT_EQ(recordNames(),
            (std::vector<std::string>{">G0000012.034", "G0000012.034>G0000001.001",
                                      "G0000012.034>G0000002.001", "G0000012.034>Q0.002",
                                      "G0000012.034>Q1.001"}));
}

// The console and the log are written in blocks, and out at the end of every G bag: a reader
// between two bags sees all of the last one, though no program ran for it.
TEST_F(ScanTest, TheLogHoldsAllOfAGBagOnceItIsDone) {
  ASSERT_TRUE(output_.openActivityLog("\\ZEMTRACK.LOG"));
  writeFile(inMailout("G0000012.034"), zipBagOf({{"Q1.001", 3}, {"q1.001", 3}}));
  walk();
  EXPECT_TRUE(calls().empty());
  const std::string log = readFile(dir_.file("ZEMTRACK.LOG"));
  const std::string shown =
      "G0000012.034\r\n   Not unpacking \"G0000012.034\": \"Q1.001\" and \"q1.001\" differ only "
      "in case\r\n";
  ASSERT_GE(log.size(), shown.size());
  EXPECT_EQ(log.substr(log.size() - shown.size()), shown);
}

TEST_F(ScanTest, ARecordTakesTheBagsEntryAsItIsAfterTheHandling) {
  stage("G0000012.034", "Q1.001", "q");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  packerGrowsBag();
  walk();
  const DirEntry after = entryOf(platform_, "G0000012.034");
  ASSERT_EQ(after.fileSize, gbagOf(PackerKind::Zip, "G0000012.034").size() + 1);
  const BagRecord* outer = record("", "G0000012.034");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->fileSize, after.fileSize);
  EXPECT_EQ(outer->fileTime, after.fileTime);
  EXPECT_EQ(outer->fileDate, after.fileDate);
  EXPECT_EQ(outer->packerKind, PackerKind::Zip);
  EXPECT_EQ(outer->seen, 1);
  // The Q bag's record has the entry the Q bag had in "$" (the cycle could not change it).
  const BagRecord* inner = record("G0000012.034", "Q1.001");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->fileSize, 1u);
  EXPECT_EQ(inner->packerKind, PackerKind::None);
}

// A G bag that another program (the node's mailer) changed while it was handled keeps its
// record as it was, so that the next run takes it for changed: the bag after the packing may
// hold no member but those it held before and the files of "$", each of its size.
TEST_F(ScanTest, AGBagThatAnotherProgramChangedMeanwhileIsHandledAgainNextRun) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> before;  // the bag's members when listed
    std::vector<std::pair<std::string, uint64_t>> after;   // when the packer has ended
    bool handledAgain;
  };
  const std::vector<Case> cases = {
      {"the packer's work alone",
       {{"Q1.001", 1}, {"README", 9}},
       {{"README", 9}, {"Q1.001", 1}},
       false},
      {"a member name in another case", {{"q1.001", 1}}, {{"Q1.001", 1}}, false},
      {"a Q bag added meanwhile", {{"Q1.001", 1}}, {{"Q1.001", 1}, {"Q7.001", 30}}, true},
      {"a member the run did not pack, of another size",
       {{"Q1.001", 1}, {"README", 5}},
       {{"Q1.001", 1}, {"README", 6}},
       true},
      {"the packed file of another size", {{"Q1.001", 1}}, {{"Q1.001", 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = std::make_unique<BagDatabase>();
    fs::remove_all(stageRoot());
    writeFile(inMailout("G0000012.034"), zipBagOf(c.before));
    stage("G0000012.034", "Q1.001", "q");
    writeFile(dir_.file("after"), zipBagOf(c.after));
    installProgram("PKZIP.EXE", "cat '" + dir_.file("after") + "' > \"$2\"\nrm -f '$'/*\n");
    walk();
    nextRun();
    walk();
    EXPECT_EQ(platform_.stdoutText().rfind("G0000012.034 - No change since last run\n", 0) != 0,
              c.handledAgain)
        << platform_.stdoutText();
  }
}

TEST_F(ScanTest, ABagGoneAfterItsHandlingKeepsTheListedEntry) {
  writeFile(inMailout("G0000012.034"), zipBag("PK"));
  const DirEntry listed = entryOf(platform_, "G0000012.034");
  installProgram("PKZIP.EXE", "rm -f \"$2\"\n");
  walk();
  const BagRecord* outer = record("", "G0000012.034");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->fileSize, listed.fileSize);
  EXPECT_EQ(outer->fileTime, listed.fileTime);
  EXPECT_EQ(outer->fileDate, listed.fileDate);
}

TEST_F(ScanTest, TheNextRunSkipsUnchangedBagsAndCountsThemByTheirRecordedKind) {
  stage("G0000001.001", "Q2.001", "q");
  stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001"));
  stage("G0000012.034", "Q1.001", "q");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  writeFile(inMailout("G0000013.034"), arcBag());
  walk();
  EXPECT_EQ(stats_.zipGBags, 1);
  EXPECT_EQ(stats_.arcGBags, 2);

  nextRun();
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034 - No change since last run\n"
            "G0000013.034 - No change since last run\n");
  EXPECT_TRUE(calls().empty());
  // The inner ARC bag is not counted again: only what the outbound directory shows.
  EXPECT_EQ(stats_.zipGBags, 1);
  EXPECT_EQ(stats_.arcGBags, 1);
  // Everything packed inside survives the save although it was not listed.
  nextRun();
  EXPECT_EQ(recordNames(), (std::vector<std::string>{">G0000012.034", "G0000012.034>G0000001.001",
                                                     "G0000001.001>Q2.001", "G0000012.034>Q1.001",
                                                     ">G0000013.034"}));
}

TEST_F(ScanTest, AnUnchangedBagWithoutARecordedKindCountsNowhere) {
  writeFile(inMailout("G0000012.034"), zipBag());
  const DirEntry entry = entryOf(platform_, "G0000012.034");
  BagRecord known{};
  known.fileTime = entry.fileTime;
  known.fileDate = entry.fileDate;
  known.fileSize = entry.fileSize;
  assignBagName(known.name, "G0000012.034");
  database_->insertBag(known);
  walk();
  EXPECT_EQ(platform_.stdoutText(), "G0000012.034 - No change since last run\n");
  EXPECT_EQ(stats_.zipGBags, 0);
  EXPECT_EQ(stats_.arcGBags, 0);
}

// A database file may hold the same bag twice (one an earlier run could not tell from the
// other). A listing of the outbound directory that fails keeps both records, as every other.
TEST_F(ScanTest, AFailedListingKeepsABagRecordedTwice) {
  for (const uint32_t size : {100u, 200u}) {
    BagRecord twice{};
    twice.fileSize = size;
    assignBagName(twice.name, "G0000012.034");
    database_->insertBag(twice);
  }
  BagRecord inside{};
  assignBagName(inside.name, "Q1.001");
  assignBagName(inside.parentName, "G0000012.034");
  database_->insertBag(inside);
  writeFile(inMailout("G0000012.034"), zipBag());
  platform_.failAt(FaultOp::FindFiles, 1, false, IoError::TooManyOpenFiles);
  EXPECT_EQ(walk(), BagHandling::Abandoned);
  nextRun();
  EXPECT_EQ(recordNames(),
            (std::vector<std::string>{">G0000012.034", "G0000012.034>Q1.001", ">G0000012.034"}));
}

TEST_F(ScanTest, OneChangedFieldOfTheEntryHandlesTheBagAgain) {
  struct Case {
    const char* what;
    int timeDelta;
    int dateDelta;
    int sizeDelta;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"same entry", 0, 0, 0, false},
      {"time", 1, 0, 0, true},
      {"date", 0, 1, 0, true},
      {"size", 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = std::make_unique<BagDatabase>();
    fs::remove(callLog());
    platform_.clearOutput();
    // Same size and date as the record leave the bag alone however its bytes differ.
    writeFile(inMailout("G0000012.034"), zipBag("-other-bytes"));
    const DirEntry entry = entryOf(platform_, "G0000012.034");
    BagRecord known{};
    known.fileTime = static_cast<uint16_t>(entry.fileTime + c.timeDelta);
    known.fileDate = static_cast<uint16_t>(entry.fileDate + c.dateDelta);
    known.fileSize = entry.fileSize + static_cast<uint32_t>(c.sizeDelta);
    known.packerKind = PackerKind::Zip;
    assignBagName(known.name, "G0000012.034");
    database_->insertBag(known);
    walk();
    EXPECT_EQ(calls().size(), c.handled ? 2u : 0u);
    EXPECT_EQ(platform_.stdoutText(),
              c.handled ? "G0000012.034\n" : "G0000012.034 - No change since last run\n");
    EXPECT_EQ(database_->size(), 1u);
  }
}

TEST_F(ScanTest, BagsOfTheSameNameInDifferentGBagsAreKeptApart) {
  stage("G0000012.034", "Q1.001", "q");
  stage("G0000013.034", "Q1.001", "qq");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  writeFile(inMailout("G0000013.034"), gbagOf(PackerKind::Zip, "G0000013.034"));
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034\n   Q1.001 - Bad bag!\n"
            "G0000013.034\n   Q1.001 - Bad bag!\n");
  ASSERT_NE(record("G0000012.034", "Q1.001"), nullptr);
  ASSERT_NE(record("G0000013.034", "Q1.001"), nullptr);
  EXPECT_EQ(record("G0000012.034", "Q1.001")->fileSize, 1u);
  EXPECT_EQ(record("G0000013.034", "Q1.001")->fileSize, 2u);
  nextRun();
  // Only the second G bag changed: its Q bag is met again by its own record.
  writeFile(inMailout("G0000013.034"), gbagOf(PackerKind::Zip, "G0000013.034", "+"));
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034 - No change since last run\n"
            "G0000013.034\n"
            "   Q1.001 - No change since last run\n");
}

// A squeezer that "unsqueezes" by copying: the staged bags hold no CR, so the cycle finds
// them bad, which finishes them.
constexpr const char* kBadBagSqueezer = "[ \"$1\" = U ] && cp \"$2\" \"$3\"\n";

// NMSQ.EXE or an unpacker that cannot start leaves the bag and every bag around it to be
// handled by the next run.
TEST_F(ScanTest, AProgramThatCannotStartLeavesTheRecordsForTheNextRun) {
  struct Case {
    const char* what;
    const char* missing;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"squeezer", "NMSQ.EXE",
       "G0000012.034\n   G0000001.001\n      Q2.001\nError executing NMSQ.EXE\n"
       "   Q1.001 - No change since last run\n"},
      {"inner unpacker", "PKXARC.EXE",
       "G0000012.034\n   G0000001.001\n      Error executing PKXARC.EXE\n"
       "   Q1.001 - No change since last run\n"},
  };
  struct Entry {
    uint16_t fileTime;
    uint16_t fileDate;
    uint32_t fileSize;
    bool operator==(const Entry& o) const {
      return fileTime == o.fileTime && fileDate == o.fileDate && fileSize == o.fileSize;
    }
  };
  const std::vector<std::pair<std::string, std::string>> enclosing = {
      {"", "G0000012.034"}, {"G0000012.034", "G0000001.001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = std::make_unique<BagDatabase>();
    fs::remove_all(stageRoot());
    installUnpacker("PKXARC.EXE");
    installProgram("NMSQ.EXE", kBadBagSqueezer);
    stage("G0000001.001", "Q2.001", "q");
    stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001"));
    stage("G0000012.034", "Q1.001", "q");
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
    walk();
    nextRun();
    std::vector<Entry> before;
    for (const auto& [parent, name] : enclosing) {
      const BagRecord* r = record(parent, name);
      ASSERT_NE(r, nullptr) << name;
      before.push_back({r->fileTime, r->fileDate, r->fileSize});
    }

    // Everything but Q1.001 has changed, and the second run meets a missing program.
    removeProgram(c.missing);
    stage("G0000001.001", "Q2.001", "q2");
    stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001", "2"));
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034", "2"));
    EXPECT_EQ(walk(), BagHandling::Unfinished);
    EXPECT_EQ(platform_.stdoutText(), c.shown);
    for (size_t i = 0; i < enclosing.size(); ++i) {
      const BagRecord* r = record(enclosing[i].first, enclosing[i].second);
      ASSERT_NE(r, nullptr) << enclosing[i].second;
      EXPECT_TRUE((Entry{r->fileTime, r->fileDate, r->fileSize} == before[i]))
          << enclosing[i].second;
    }

    // With the program back, the next run handles every bag on the way to it again.
    nextRun();
    installUnpacker("PKXARC.EXE");
    installProgram("NMSQ.EXE", kBadBagSqueezer);
    EXPECT_EQ(walk(), BagHandling::Complete);
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034\n   G0000001.001\n      Q2.001 - Bad bag!\n"
              "   Q1.001 - No change since last run\n");
  }
}

// In a quiet run the console stays empty and every error and warning is said on standard
// error of the bag in hand, by its path from MAILOUT; the errors are counted, the warnings
// (a bad bag, left as it is for good) not.
TEST_F(ScanTest, AQuietWalkSaysEachFailureOfItsBag) {
  struct Case {
    const char* what;
    const char* missing;  // nullptr: every program there
    std::string said;
    unsigned errors;
  };
  const std::vector<Case> cases = {
      {"every program there", nullptr,
       "zemtrack: G0000012.034/G0000001.001/Q2.001: Bad bag!\n"
       "zemtrack: G0000012.034/Q1.001: Bad bag!\n"
       "zemtrack: G0000013.034/Q3.001: Bad bag!\n",
       0},
      {"no squeezer", "NMSQ.EXE",
       "zemtrack: G0000012.034/G0000001.001/Q2.001: Error executing NMSQ.EXE\n"
       "zemtrack: G0000012.034/Q1.001: Error executing NMSQ.EXE\n"
       "zemtrack: G0000013.034/Q3.001: Error executing NMSQ.EXE\n",
       3},
      {"no inner unpacker", "PKXARC.EXE",
       "zemtrack: G0000012.034/G0000001.001: Error executing PKXARC.EXE\n"
       "zemtrack: G0000012.034/Q1.001: Bad bag!\n"
       "zemtrack: G0000013.034/Q3.001: Bad bag!\n",
       1},
      {"no outer unpacker", "PKUNZIP.EXE",
       "zemtrack: G0000012.034: Error executing PKUNZIP.EXE\n"
       "zemtrack: G0000013.034: Error executing PKUNZIP.EXE\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = std::make_unique<BagDatabase>();
    fs::remove_all(stageRoot());
    installUnpacker("PKUNZIP.EXE");
    installUnpacker("PKXARC.EXE");
    installProgram("NMSQ.EXE", kBadBagSqueezer);
    if (c.missing != nullptr) removeProgram(c.missing);
    stage("G0000001.001", "Q2.001", "q");
    stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001"));
    stage("G0000012.034", "Q1.001", "q");
    stage("G0000013.034", "Q3.001", "q");
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
    writeFile(inMailout("G0000013.034"), gbagOf(PackerKind::Zip, "G0000013.034"));
    platform_.clearOutput();
    Output output(platform_);
    Alerts alerts(platform_, output);
    alerts.beQuiet();
    const RunContext run{platform_, platform_.programs(), output, alerts, stats_, values_,
                         progress_};
    WalkContext context{run, *database_};
    scanBags(context, 0, "");
    EXPECT_EQ(platform_.stdoutText(), "");
    EXPECT_EQ(platform_.stderrText(), c.said);
    EXPECT_EQ(alerts.errorsSaid(), c.errors);
  }
}

TEST_F(ScanTest, ABagMetForTheFirstTimeWithAMissingProgramIsNotRecordedAsDone) {
  removeProgram("PKUNZIP.EXE");
  writeFile(inMailout("G0000012.034"), zipBag());
  EXPECT_EQ(walk(), BagHandling::Unfinished);
  EXPECT_EQ(platform_.stdoutText(), "G0000012.034\n   Error executing PKUNZIP.EXE\n");
  const BagRecord* r = record("", "G0000012.034");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->fileSize, 0u);
  EXPECT_EQ(r->fileTime, 0u);
  EXPECT_EQ(r->fileDate, 0u);
  EXPECT_EQ(r->seen, 1);
  nextRun();
  installUnpacker("PKUNZIP.EXE");
  EXPECT_EQ(walk(), BagHandling::Complete);
  EXPECT_EQ(platform_.stdoutText(), "G0000012.034\n");
  ASSERT_NE(record("", "G0000012.034"), nullptr);
  EXPECT_EQ(record("", "G0000012.034")->fileSize, zipBag().size());
}

// A bag handled inside a G bag is in that G bag only once the packer has taken it in; until
// then its record must not say it is done.
TEST_F(ScanTest, BagsInsideAGBagCountAsDoneOnlyOnceTheGBagIsPacked) {
  struct Case {
    const char* what;
    const char* packer;  // body of PKZIP.EXE, or null for the moving fake
    std::string nextRun;
  };
  const std::vector<Case> cases = {
      {"packed", nullptr, "G0000012.034\n   Q1.001 - No change since last run\n"},
      {"not packed", "exit 0\n", "G0000012.034\n   Q1.001 - Bad bag!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = std::make_unique<BagDatabase>();
    fs::remove_all(inMailout("$"));
    if (c.packer != nullptr) {
      installProgram("PKZIP.EXE", c.packer);
    } else {
      installPacker("PKZIP.EXE");
    }
    stage("G0000012.034", "Q1.001", "q");
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
    walk();
    nextRun();
    installPacker("PKZIP.EXE");
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034", "2"));
    walk();
    EXPECT_EQ(platform_.stdoutText(), c.nextRun);
  }
}

// A G bag left exactly as it was keeps the records of its contents: a later run skips the
// bags inside that were done before.
TEST_F(ScanTest, AnAbandonedGBagKeepsTheRecordsOfItsContents) {
  stage("G0000001.001", "Q2.001", "q");
  stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001"));
  stage("G0000012.034", "Q1.001", "q");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  walk();
  nextRun();
  const std::vector<std::string> everything = recordNames();
  ASSERT_EQ(everything.size(), 4u);

  installProgram("PKUNZIP.EXE", "exit 9\n");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034", "2"));
  EXPECT_EQ(walk(), BagHandling::Unfinished);
  EXPECT_FALSE(fs::exists(inMailout("$")));
  nextRun();
  EXPECT_EQ(recordNames(), everything);

  installUnpacker("PKUNZIP.EXE");
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034\n   G0000001.001 - No change since last run\n"
            "   Q1.001 - No change since last run\n");
}

// A level that cannot be listed (a host short of descriptors, say) handles nothing and
// forgets nothing: in the outbound directory every record stays as it was and the run is
// told; inside a G bag, the G bag is left as it was, and so are the records of its contents.
TEST_F(ScanTest, ADirectorySearchThatFailsKeepsEveryRecord) {
  stage("G0000001.001", "Q2.001", "q");
  stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Arc, "G0000001.001"));
  stage("G0000012.034", "Q1.001", "q");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  writeFile(inMailout("G0000013.034"), arcBag());
  walk();
  nextRun();
  const std::vector<std::string> everything = recordNames();
  ASSERT_EQ(everything.size(), 5u);

  platform_.failAt(FaultOp::FindFiles, 1, false, IoError::AccessDenied);
  EXPECT_EQ(walk(), BagHandling::Abandoned);
  EXPECT_EQ(platform_.stdoutText(), "Error searching \"\\MAILOUT\": access denied\n");
  EXPECT_TRUE(calls().empty());
  nextRun();
  EXPECT_EQ(recordNames(), everything);

  // Changed, G0000012.034 is unpacked; the search of its "$" is failed, one search after
  // another until one of them is that one, each time from the records of the first run.
  const std::string records = readFile(dir_.file("ZEMTRACK.DAT"));
  const std::string changed = gbagOf(PackerKind::Zip, "G0000012.034", "2");
  bool met = false;
  for (uint64_t n = 1; n < 200 && !met; ++n) {
    writeFile(dir_.file("ZEMTRACK.DAT"), records);
    database_ = std::make_unique<BagDatabase>();
    database_->loadBagDatabase(platform_, "\\ZEMTRACK.DAT");
    platform_.clearOutput();
    fs::remove(callLog());
    fs::remove_all(inMailout("$"));
    writeFile(inMailout("G0000012.034"), changed);
    platform_.clearFaults();
    platform_.resetCounts();
    platform_.failAt(FaultOp::FindFiles, n, false, IoError::AccessDenied);
    walk();
    platform_.clearFaults();
    met = platform_.stdoutText().find("\n   Error searching \"$\": access denied\n") !=
          std::string::npos;
    if (!met) continue;
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034\n   Error searching \"$\": access denied\n"
              "G0000013.034 - No change since last run\n");
    for (const std::string& call : calls()) EXPECT_NE(call.rfind("pack|", 0), 0u) << call;
    EXPECT_EQ(readFile(inMailout("G0000012.034")), changed);
    EXPECT_FALSE(fs::exists(inMailout("$")));
    nextRun();
    EXPECT_EQ(recordNames(), everything);
  }
  EXPECT_TRUE(met);
}

}  // namespace
}  // namespace zem
