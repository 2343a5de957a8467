#include "walk/gbag.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "walk/gbag_kind.h"
#include "walk/walk_fixture.h"

namespace zem {
namespace {

using walktest::arcBag;
using walktest::entryOf;
using walktest::zipBag;
namespace fs = std::filesystem;

// Counting from 1, the text is positions 10-12 of the name, a slash, then positions 6-8.
// "G0012345.678" gives "678", then "345". The dot is not searched for, so "G01.034" gives no text
// although it has an extension.
TEST(GBagAddress, TakenFromFixedPositionsOfTheName) {
  struct Case {
    const char* name;
    const char* text;
    NetAddress address;
  };
  // Each half is converted by itself: a half that is not a number becomes 0 and leaves the other
  // intact, as in "034/DEF". A text cut short gives address 0 as a whole, even where digits were
  // read, as in "03".
  const std::vector<Case> cases = {
      {"G0000012.034", "034/012", composeNetAddress(34, 12)},
      {"G0012345.678", "678/345", composeNetAddress(678, 345)},
      {"G0AB0001.999", "999/001", composeNetAddress(999, 1)},
      // Positions 6-8 hold whatever the name has there, digits or not.
      {"G0ABCDEF.034", "034/DEF", composeNetAddress(34, 0)},
      {"G0000012.X34", "X34/012", composeNetAddress(0, 12)},
      // The text ends at the first position the name does not reach.
      {"G0000012.03", "03", 0},
      {"G0000012.0", "0", 0},
      {"G0000012.", "", 0},
      {"G0000012", "", 0},
      {"G01.034", "", 0},
      {"G0", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbagAddressText(c.name), c.text) << c.name;
    EXPECT_EQ(gbagAddressFromName(c.name), c.address) << c.name;
  }
}

// Only 1Ah as the first byte, or no byte at all, means Arc; any other content means Zip, with no
// check for a real zip signature.
TEST(GBagKind, DecidedByTheFirstByte) {
  struct Case {
    const char* what;
    std::string bytes;
    PackerKind kind;
  };
  // The explicit lengths matter for the zero byte case: built from the bare literal, the string
  // would end at the zero and be empty, which is expected to be Arc instead of Zip.
  const std::vector<Case> cases = {
      {"zip signature", std::string("PK\x03\x04rest", 8), PackerKind::Zip},
      {"arc mark", std::string("\x1A\x08GQ1.001", 9), PackerKind::Arc},
      {"arc mark alone", std::string("\x1A", 1), PackerKind::Arc},
      {"empty file", "", PackerKind::Arc},
      {"a zero byte", std::string("\0\x1A", 2), PackerKind::Zip},
      {"any text", "not an archive at all", PackerKind::Zip},
      {"1Ah later only", std::string("P\x1A", 2), PackerKind::Zip},
  };
  TempDir dir;
  PosixPlatform platform(dir.path());
  for (const Case& c : cases) {
    writeFile(dir.file("G0000012.034"), c.bytes);
    EXPECT_EQ(readGBagKind(platform, "\\G0000012.034"), c.kind) << c.what;
  }
  // No bag to read the first byte from: no kind at all.
  EXPECT_EQ(readGBagKind(platform, "\\G0MISSING.001"), std::nullopt);
}

TEST(GBagKind, AFailedReadCountsAsNoByte) {
  TempDir dir;
  PosixPlatform posix(dir.path());
  TestPlatform platform(posix);
  // The content starts like a zip, so the Arc expected below can only come from the failed read,
  // which is treated like an empty file. A failed open is different and gives no kind.
  writeFile(dir.file("G0000012.034"), "PK\x03\x04");
  platform.failAt(FaultOp::Read, 1);
  EXPECT_EQ(readGBagKind(platform, "\\G0000012.034"), PackerKind::Arc);
  platform.clearFaults();
  platform.failAt(FaultOp::Open, 1);
  EXPECT_EQ(readGBagKind(platform, "\\G0000012.034"), std::nullopt);
}

class GBagTest : public WalkFixture {
 protected:
  BagHandling handle(uint16_t level, const std::string& name, BagRecord* record) {
    WalkContext walk{run_, *database_};
    walk.gbagAddress = gbagAddress_;
    const GBagResult result = processGBag(walk, level, name, record);
    gbagAddress_ = walk.gbagAddress;
    return result.handling;
  }
};

TEST_F(GBagTest, RunsTheKindsProgramsWithTheirCommandLines) {
  struct Case {
    const char* what;
    std::string bytes;
    PackerKind kind;
    std::string unpack;
    std::string pack;
  };
  // A log entry holds the program, its directory, its command line and, for the packer, the files
  // it found in "$". Nothing is staged here, so that last field is empty.
  const std::vector<Case> cases = {
      {"zip", zipBag(), PackerKind::Zip, "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|",
       "pack|MAILOUT|-m G0000012.034 $\\*.*|"},
      {"arc", arcBag(), PackerKind::Arc, "unpack|MAILOUT|-r G0000012.034 $ G0*.* Q*.*|",
       "pack|MAILOUT|-m G0000012.034 $\\*.*|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log, output and statistics start afresh for each case, but the silence and restore
    // counts run on: two cases with two programs each make the 4 expected after the loop.
    fs::remove(callLog());
    platform_.clearOutput();
    stats_ = RunStatistics{};
    writeFile(inMailout("G0000012.034"), c.bytes);
    BagRecord record{};
    EXPECT_EQ(handle(0, "G0000012.034", &record), BagHandling::Complete);
    EXPECT_EQ(calls(), (std::vector<std::string>{c.unpack, c.pack}));
    EXPECT_EQ(record.packerKind, c.kind);
    EXPECT_EQ(stats_.zipGBags, c.kind == PackerKind::Zip ? 1 : 0);
    EXPECT_EQ(stats_.arcGBags, c.kind == PackerKind::Arc ? 1 : 0);
    // The line break ends the line on which the bag's name stands, and comes even when there is
    // nothing inside to show.
    EXPECT_EQ(platform_.stdoutText(), "\n");
    EXPECT_FALSE(fs::exists(inMailout("$")));
    EXPECT_FALSE(platform_.stdoutSilenced());
  }
  // Each program ran with standard output silenced, and it was restored after each.
  EXPECT_EQ(platform_.silenceCount(), 4);
  EXPECT_EQ(platform_.restoreCount(), 4);
}

TEST_F(GBagTest, TheAddressComesFromTheNameOnlyAtLevelZero) {
  writeFile(inMailout("G0000012.034"), zipBag());
  writeFile(inMailout("G0000099.088"), zipBag());
  // 7 is neither bag's address, so finding it unchanged after the call at level 1 shows that a
  // nested bag's name is ignored.
  gbagAddress_ = 7;
  handle(1, "G0000099.088", nullptr);
  EXPECT_EQ(gbagAddress_, 7u);
  // Set before anything is unpacked, so even when the unpacker cannot start.
  removeProgram("PKUNZIP.EXE");
  handle(0, "G0000012.034", nullptr);
  EXPECT_EQ(gbagAddress_, composeNetAddress(34, 12));
}

TEST_F(GBagTest, UnpacksIntoAScratchDirectoryAndWalksItOneLevelDeeper) {
  stage("G0000012.034", "Q1.001", "squeezed");
  stage("G0000012.034", "G0000001.001", gbagOf(PackerKind::Zip, "G0000001.001"));
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  BagRecord record{};
  assignBagName(record.name, "G0000012.034");
  BagRecord* outer = database_->insertBag(record);
  outer->seen = 1;
  handle(0, "G0000012.034", outer);
  // The inner G bag gets its own "$" inside the outer one; the Q bag follows it.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|",
                         "unpack|MAILOUT/$|-o G0000001.001 $ G0*.* Q*.*|",
                         "pack|MAILOUT/$|-m G0000001.001 $\\*.*|",
                         "nmsq|MAILOUT/$|U Q1.001 ZEMIN.TMP",
                         "pack|MAILOUT|-m G0000012.034 $\\*.*|G0000001.001 Q1.001 ",
                     }));
  EXPECT_EQ(platform_.stdoutText(), "\n   G0000001.001\n   Q1.001 - Bad bag!\n");
  EXPECT_EQ(recordNames(), (std::vector<std::string>{">G0000012.034", "G0000012.034>G0000001.001",
                                                     "G0000012.034>Q1.001"}));
  EXPECT_EQ(stats_.zipGBags, 2);
  EXPECT_FALSE(fs::exists(inMailout("$")));
}

// Whatever an interrupted run left in "$" goes before the unpacking: other bags' files
// would be packed into this bag, and anything else would keep "$" from being removed.
TEST_F(GBagTest, EmptiesALeftoverScratchDirectoryOfEverythingFirst) {
  writeFile(inMailout("G0000012.034"), zipBag());
  writeFile(inMailout("$/Q9.001"), "old");
  writeFile(inMailout("$/NOTES.TXT"), "old");
  writeFile(inMailout("$/ZEMIN.TMP.$$$"), "a squeezer's temporary");
  writeFile(inMailout("$/$/Q8.001"), "an inner bag's leftover");
  writeFile(inMailout("$/.pkunpack/pk+bag.arc"), "an unpacker's leftover");
  stage("G0000012.034", "Q1.001", "new");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Complete);
  const std::vector<std::string> log = calls();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|");
  EXPECT_EQ(log.back(), "pack|MAILOUT|-m G0000012.034 $\\*.*|Q1.001 ");
  EXPECT_FALSE(fs::exists(inMailout("$")));
}

// Nothing can be unpacked, walked or packed: the bag is left for the next run, untouched.
TEST_F(GBagTest, AFileNamedLikeTheScratchDirectoryLeavesTheBagForTheNextRun) {
  writeFile(inMailout("G0000012.034"), arcBag());
  writeFile(inMailout("$"), "a file");
  stage("G0000012.034", "Q1.001", "new");
  EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Abandoned);
  EXPECT_TRUE(calls().empty());
  // The bag is counted by its kind even though it is abandoned before any program runs.
  EXPECT_EQ(stats_.arcGBags, 1);
  EXPECT_EQ(platform_.stdoutText(), "\n   Error emptying directory \"$\": not a directory\n");
  EXPECT_EQ(readFile(inMailout("$")), "a file");
  EXPECT_EQ(readFile(inMailout("G0000012.034")), arcBag());
}

TEST_F(GBagTest, AProgramThatCannotStartIsShownAtTheContentsIndentation) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* missing;
    uint16_t level;
    std::string shown;
    size_t callsMade;    // a missing unpacker leaves nothing to pack
    BagHandling result;  // nothing unpacked: the bag is left exactly as it was
  };
  // Messages are indented three spaces for each level plus three more: 3 at level 0, 6 at level 1,
  // 9 at level 2. A missing unpacker abandons the bag; a missing packer leaves it unfinished,
  // because the unpacking has already been done.
  const std::vector<Case> cases = {
      {"zip unpacker", zipBag(), "PKUNZIP.EXE", 0, "\n   Error executing PKUNZIP.EXE\n", 0,
       BagHandling::Abandoned},
      {"arc unpacker, deeper", arcBag(), "PKXARC.EXE", 1, "\n      Error executing PKXARC.EXE\n", 0,
       BagHandling::Abandoned},
      {"zip packer", zipBag(), "PKZIP.EXE", 0, "\n   Error executing PKZIP.EXE\n", 1,
       BagHandling::Unfinished},
      {"arc packer, two deep", "", "PKARC.EXE", 2, "\n         Error executing PKARC.EXE\n", 1,
       BagHandling::Unfinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four programs are put back for each case, because the case before removed one of them.
    installUnpacker("PKUNZIP.EXE");
    installUnpacker("PKXARC.EXE");
    installPacker("PKZIP.EXE");
    installPacker("PKARC.EXE");
    removeProgram(c.missing);
    fs::remove(callLog());
    platform_.clearOutput();
    stats_ = RunStatistics{};
    writeFile(inMailout("G0000012.034"), c.bytes);
    EXPECT_EQ(handle(c.level, "G0000012.034", nullptr), c.result);
    EXPECT_EQ(platform_.stdoutText(), c.shown);
    // The bag is counted as always.
    EXPECT_EQ(calls().size(), c.callsMade);
    EXPECT_EQ(stats_.zipGBags + stats_.arcGBags, 1);
    EXPECT_FALSE(platform_.stdoutSilenced());
  }
}

// A failed unpacking, and a packer that leaves the files of "$" behind, leave the bag for the
// next run, and what was done in "$" is dropped with it; a packer that fails with nothing to
// pack does no harm.
TEST_F(GBagTest, AFailingProgramLeavesTheBagForTheNextRunWhenWorkIsLeftUndone) {
  struct Case {
    const char* what;
    const char* unpacker;  // body of PKUNZIP.EXE, or null for the staging fake
    const char* packer;    // body of PKZIP.EXE, or null for the moving fake
    bool staged;
    BagHandling result;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"unpacker fails", "exit 9\n", nullptr, false, BagHandling::Abandoned,
       "\n   Error unpacking \"G0000012.034\": PKUNZIP.EXE ended with status 9\n"},
      {"unpacker killed", "kill -9 $$\n", nullptr, false, BagHandling::Abandoned,
       "\n   Error unpacking \"G0000012.034\": PKUNZIP.EXE ended abnormally\n"},
      {"packer fails with nothing to pack", nullptr, "exit 12\n", false, BagHandling::Complete,
       "\n"},
      {"packer fails and leaves the files", nullptr, "exit 12\n", true, BagHandling::Unfinished,
       "\n   Q1.001 - Bad bag!\n"
       "   Error packing \"G0000012.034\": PKZIP.EXE ended with status 12, files left in \"$\"\n"},
      {"packer ends well but leaves the files", nullptr, "exit 0\n", true, BagHandling::Unfinished,
       "\n   Q1.001 - Bad bag!\n"
       "   Error packing \"G0000012.034\": PKZIP.EXE ended with status 0, files left in \"$\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(inMailout("$"));
    fs::remove_all(stageRoot());
    database_ = std::make_unique<BagDatabase>();
    platform_.clearOutput();
    stats_ = RunStatistics{};
    if (c.unpacker != nullptr) {
      installProgram("PKUNZIP.EXE", c.unpacker);
    } else {
      installUnpacker("PKUNZIP.EXE");
    }
    if (c.packer != nullptr) {
      installProgram("PKZIP.EXE", c.packer);
    } else {
      installPacker("PKZIP.EXE");
    }
    if (c.staged) stage("G0000012.034", "Q1.001", "q");
    const std::string bag = gbagOf(PackerKind::Zip, "G0000012.034");
    writeFile(inMailout("G0000012.034"), bag);
    EXPECT_EQ(handle(0, "G0000012.034", nullptr), c.result);
    EXPECT_EQ(platform_.stdoutText(), c.shown);
    EXPECT_EQ(stats_.zipGBags, 1);
    EXPECT_FALSE(fs::exists(inMailout("$")));
    EXPECT_EQ(readFile(inMailout("G0000012.034")), bag);
  }
}

// An unpacker that fails part way may leave a member cut short; the bag must not get it back
// in place of the whole one.
TEST_F(GBagTest, WhatAFailedUnpackerLeavesIsNeverPacked) {
  stage("G0000012.034", "Q1.001", "a whole bag");
  // In the script, $3 is the third argument of the command line "-o G0000012.034 $ ...", that is
  // the scratch directory. The script replaces the staging fake, so only the cut "a who" reaches
  // "$", never the staged "a whole bag".
  installProgram("PKUNZIP.EXE", "printf 'unpack\\n' >> " + callLog() +
                                    "\nprintf 'a who' > \"$3/Q1.001\"\nexit 50\n");
  writeFile(inMailout("G0000012.034"), zipBag());
  EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Abandoned);
  EXPECT_EQ(platform_.stdoutText(),
            "\n   Error unpacking \"G0000012.034\": PKUNZIP.EXE ended with status 50\n");
  EXPECT_EQ(calls(), std::vector<std::string>{"unpack"}) << "neither NMSQ.EXE nor the packer ran";
  EXPECT_EQ(readFile(inMailout("G0000012.034")), zipBag());
  EXPECT_FALSE(fs::exists(inMailout("$")));
}

// What the packer did not take in is not in the bag: left in "$", it would only wait for the
// next run to drop it.
TEST_F(GBagTest, APackerThatLeavesFilesHasThemDroppedWithTheScratchDirectory) {
  installProgram("PKZIP.EXE", "exit 0\n");
  stage("G0000012.034", "Q1.001", "kept");
  writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
  EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Unfinished);
  EXPECT_FALSE(fs::exists(inMailout("$")));
  // The next G bag finds no "$" in its way (and nothing to pack).
  writeFile(inMailout("G0000013.034"), zipBag());
  fs::remove(callLog());
  EXPECT_EQ(handle(0, "G0000013.034", nullptr), BagHandling::Complete);
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().front(), "unpack|MAILOUT|-o G0000013.034 $ G0*.* Q*.*|");
}

// What an unpacker says it unpacked is held against the archive's own directory. A member
// cut short, empty (a full disk) or left out, a file the archive does not hold, a symbolic
// link, or a bag that changed while it was unpacked: the unpacking failed. Nothing is
// rewritten or packed, and the bag is left as it was for the next run.
TEST_F(GBagTest, AnUntrueUnpackingLeavesTheBagForTheNextRun) {
  struct Case {
    const char* what;
    std::string unpacker;  // writes into "$3" what the unpacker leaves there
    std::string shown;
  };
  const std::string q2 = "printf q2 > \"$3/Q2.001\"\n";
  writeFile(dir_.file("outside"), "whole q1");
  const std::vector<Case> cases = {
      {"a member cut short", "printf who > \"$3/Q1.001\"\n" + q2,
       "\"Q1.001\" came out 3 bytes long, not 8"},
      {"an empty member", ": > \"$3/Q1.001\"\n" + q2, "\"Q1.001\" came out 0 bytes long, not 8"},
      {"a member left out", q2, "\"Q1.001\" did not come out"},
      {"a file the archive does not hold",
       "printf 'whole q1' > \"$3/Q1.001\"\nprintf x > \"$3/Q9.001\"\n" + q2,
       "\"Q9.001\" came out, but the archive does not hold it"},
      {"a symbolic link", "ln -s '" + dir_.file("outside") + "' \"$3/Q1.001\"\n" + q2,
       "\"Q1.001\" came out as a symbolic link"},
      {"the bag changed while it was unpacked",
       "printf 'whole q1' > \"$3/Q1.001\"\n" + q2 + "printf x >> \"$2\"\n",
       "another program changed or removed it meanwhile"},
  };
  stage("G0000012.034", "Q1.001", "whole q1");
  stage("G0000012.034", "Q2.001", "q2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(callLog());
    platform_.clearOutput();
    const std::string bag = gbagOf(PackerKind::Zip, "G0000012.034");
    writeFile(inMailout("G0000012.034"), bag);
    installProgram("PKUNZIP.EXE", "printf 'unpack\\n' >> " + callLog() + "\n" + c.unpacker);
    const unsigned errorsBefore = alerts_.errorsSaid();
    EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Abandoned);
    // A bag the mailer took meanwhile is no fault of the node's: a warning, not an error.
    const bool anotherProgram = c.shown.find("another program") != std::string::npos;
    EXPECT_EQ(alerts_.errorsSaid() - errorsBefore, anotherProgram ? 0u : 1u);
    EXPECT_EQ(platform_.stdoutText(), "\n   Error unpacking \"G0000012.034\": " + c.shown + "\n");
    EXPECT_EQ(calls(), std::vector<std::string>{"unpack"}) << "neither NMSQ.EXE nor the packer ran";
    EXPECT_FALSE(fs::exists(inMailout("$")));
    if (c.shown.find("another program") == std::string::npos) {
      EXPECT_EQ(readFile(inMailout("G0000012.034")), bag);
    }
  }
  EXPECT_EQ(readFile(dir_.file("outside")), "whole q1");
}

// A bag goes back into its G bag only as it came out or as its handling finished it: a
// squeezer that changes the bag it could not unsqueeze, or a file that turns up in "$"
// meanwhile, leaves the G bag as it was.
TEST_F(GBagTest, OnlyWhatCameOutOrWasFinishedIsPackedBack) {
  struct Case {
    const char* what;
    std::string squeezer;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a squeezer that empties the bag it fails on", "[ \"$1\" = U ] && : > \"$2\"\nexit 3\n",
       "\n   Q1.001\nError executing NMSQ.EXE\n"
       "   Not packing \"G0000012.034\": \"Q1.001\" changed after it was unpacked\n"},
      {"a file that turns up in \"$\"", "[ \"$1\" = U ] && cp \"$2\" \"$3\"\nprintf x > Q9.001\n",
       "\n   Q1.001 - Bad bag!\n"
       "   Not packing \"G0000012.034\": \"Q9.001\" appeared in \"$\" meanwhile\n"},
  };
  stage("G0000012.034", "Q1.001", "q");
  const std::string bag = gbagOf(PackerKind::Zip, "G0000012.034");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(callLog());
    platform_.clearOutput();
    writeFile(inMailout("G0000012.034"), bag);
    installProgram("NMSQ.EXE", c.squeezer);
    EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Abandoned);
    EXPECT_EQ(platform_.stdoutText(), c.shown);
    for (const std::string& call : calls()) EXPECT_NE(call.rfind("pack|", 0), 0u) << call;
    EXPECT_EQ(readFile(inMailout("G0000012.034")), bag);
    EXPECT_FALSE(fs::exists(inMailout("$")));
  }
}

// The node's mailer may send the bag while its Q bags are rewritten: empty it (a flow
// file's "#"), remove it, rename it away, or write another in its place. Packed from "$",
// the bag would carry its mail again: it is left as the mailer left it.
TEST_F(GBagTest, ABagTheMailerSentMeanwhileIsNotPackedAgain) {
  struct Case {
    const char* what;
    std::string mailer;  // run in "$" while the Q bag is unsqueezed
    bool bagThere;
    std::string bagAfter;
  };
  const std::vector<Case> cases = {
      {"emptied", ": > ../G0000012.034\n", true, ""},
      {"removed", "rm ../G0000012.034\n", false, ""},
      {"renamed away", "mv ../G0000012.034 ../G0000012.SNT\n", false, ""},
      {"another in its place", "printf other > ../G0000012.034\n", true, "other"},
  };
  stage("G0000012.034", "Q1.001", "q");
  const std::string bag = gbagOf(PackerKind::Zip, "G0000012.034");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(callLog());
    fs::remove(inMailout("G0000012.SNT"));
    platform_.clearOutput();
    writeFile(inMailout("G0000012.034"), bag);
    installProgram("NMSQ.EXE", "[ \"$1\" = U ] && cp \"$2\" \"$3\"\n" + c.mailer);
    EXPECT_EQ(handle(0, "G0000012.034", nullptr), BagHandling::Abandoned);
    EXPECT_EQ(platform_.stdoutText(),
              "\n   Q1.001 - Bad bag!\n   Not packing \"G0000012.034\": another program changed or "
              "removed it meanwhile\n");
    for (const std::string& call : calls()) EXPECT_NE(call.rfind("pack|", 0), 0u) << call;
    EXPECT_EQ(fs::exists(inMailout("G0000012.034")), c.bagThere);
    if (c.bagThere) {
      EXPECT_EQ(readFile(inMailout("G0000012.034")), c.bagAfter);
    }
    if (fs::exists(inMailout("G0000012.SNT"))) {
      EXPECT_EQ(readFile(inMailout("G0000012.SNT")), bag) << "what was sent is as it was";
    }
    EXPECT_FALSE(fs::exists(inMailout("$")));
  }
}

}  // namespace
}  // namespace zem
