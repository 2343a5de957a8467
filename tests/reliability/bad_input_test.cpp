// The real program on nodes that hold bad input: broken, cut or foreign G bags, broken Q
// bags, huge lines, binary garbage, directories and links named like bags, unreadable files,
// a bad "$", a database and host files of garbage, and bag names that a shell would read.
// Each run ends normally, says what it could not do, and loses nothing: a bag that cannot be
// handled stays byte for byte, and the good bags beside it are handled as always.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "nmsq/squeeze.h"
#include "platform/dos_rules.h"
#include "reliability/node_kit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

// The seed alone decides the bytes, as the standard fixes what mt19937 yields, so a failing case
// comes back on the next run. A byte found in `avoid` is drawn again until another comes; with the
// empty default nothing is redrawn. An `avoid` holding all 256 values would loop forever.
std::string randomBytes(size_t size, uint32_t seed, const std::string& avoid = "") {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    do {
      c = static_cast<char>(random() & 0xFF);
    } while (avoid.find(c) != std::string::npos);
  }
  return bytes;
}

// XOR with 0x5A changes each byte it touches, because the mask is not zero, and keeps the length.
// The range is cut at the end of the string: 8 bytes from offset 96 of a 100-byte string flip just
// 96 to 99.
std::string flipped(std::string bytes, size_t from, size_t count) {
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
  return bytes;
}

// A good G bag that every node of these tests holds beside the bad input.
GBagPlan goodGBag() {
  return {"G0000012.034", PackerKind::Zip, {plannedQBag("Q1.001", 0x11, 100, 6)}, {}};
}

class BadInputTest : public ::testing::Test {
 protected:
  // The node is written before the test body runs, and `plan_` then serves as the list of what
  // must be found afterwards. EXPECT is used because googletest's ASSERT macros return from the
  // function, which a constructor does not allow; a failed write is reported, but the body still
  // runs.
  BadInputTest() : tree_(fs::path(dir_.path()) / "node") {
    plan_.gbags.push_back(goodGBag());
    std::string error;
    EXPECT_TRUE(writeNode(plan_, tree_.mailout(), work(), error)) << error;
  }

  fs::path work() const { return fs::path(dir_.path()) / "work"; }
  fs::path mailout() const { return tree_.mailout(); }

  // A G bag packed by the kind's packer from the given members.
  std::string packed(PackerKind kind, const std::vector<RawMember>& members) {
    // The serial number gives each call its own directory, so the bag can keep the same file name
    // without meeting an earlier one.
    const fs::path bag = work() / ("packed" + std::to_string(++serial_)) / "G0000020.077";
    fs::create_directories(bag.parent_path());
    std::string error;
    EXPECT_TRUE(packRawGBag(kind, members, bag, work(), error)) << error;
    return test::readWholeFile(bag);
  }

  test::ProcessOutcome run() {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.environment = tree_.environment(ZEM_BIN_DIR);
    spec.workingDirectory = tree_.root().string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    // A run ended by a signal has no exit status, so a crash fails the test here, with the
    // program's error output, whatever the caller checks later.
    EXPECT_TRUE(outcome.exited) << outcome.err;
    return outcome;
  }

  TreeContents readBack() {
    return readTree(mailout(), fs::path(dir_.path()) / ("read" + std::to_string(++serial_)));
  }

  // The planned bags are all there and traced; the places named are left out of the check.
  void expectPlannedBagsDone(const TreeContents& tree, const std::vector<std::string>& apart = {}) {
    // An entry of `apart` names a whole G bag ("G0000020.077") or one Q bag in it
    // ("G0000020.077/QX.001"). Bags that `plan_` does not hold must be named here when they are
    // still in the tree and can't pass the checks.
    const TreeContents planned = withoutQBags(tree, apart);
    EXPECT_EQ(joined(checkMessages(plan_, planned)), "");
    EXPECT_EQ(joined(checkTraced(planned, "250/7")), "");
  }

  // Must stay ahead of `tree_`: members are built in the order of their declaration, and the path
  // of `tree_` is taken from this directory.
  TempDir dir_;
  test::NodeTree tree_;
  NodePlan plan_;
  int serial_ = 0;
};

// ---------------------------------------------------------------------------------------
// G bags that cannot be unpacked: left as they are, with what is wrong shown (the archive's
// directory, read first, or the unpacker's failure).

struct BadGBagCase {
  const char* name;
  PackerKind packedAs;  // the kind of the good bag the bytes are made from
  // A plain function pointer, which the lambdas of the table convert to because they capture
  // nothing.
  std::string (*spoil)(const std::string& good);
  // Only the start of the message, following the bag's name and the indent; the texts that end in
  // "status" leave the packer's number open.
  const char* shown;
};

// googletest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const BadGBagCase& c) {
  return out << c.name;
}

// The cases differ in how far the program gets. CorruptZip flips 40 bytes a third of the way in,
// so the directory at the end of the zip can still be read and the unpacker is what fails;
// TruncatedZip loses that end, so the reading fails first. CorruptArc keeps the first and last 40
// bytes and flips what lies between, while TruncatedArc keeps a first header that promises more
// data than the file has.
const BadGBagCase kBadGBags[] = {
    {"CorruptZip", PackerKind::Zip,
     [](const std::string& good) { return flipped(good, good.size() / 3, 40); },
     "Error unpacking \"G0000020.077\": PKUNZIP.EXE ended with status"},
    {"TruncatedZip", PackerKind::Zip,
     [](const std::string& good) { return good.substr(0, good.size() / 2); },
     "Error reading \"G0000020.077\": no end of central directory record"},
    {"CorruptArc", PackerKind::Arc,
     [](const std::string& good) { return flipped(good, 40, good.size() - 80); },
     "Error unpacking \"G0000020.077\": PKXARC.EXE ended with status"},
    {"TruncatedArc", PackerKind::Arc,
     [](const std::string& good) { return good.substr(0, good.size() / 2); },
     "Error reading \"G0000020.077\": member 1: its data lies outside the file"},
    {"NotAnArchive", PackerKind::Zip,
     [](const std::string&) { return std::string("This is a letter, not a bag.\r\n"); },
     "Error reading \"G0000020.077\": no end of central directory record"},
    {"BinaryGarbage", PackerKind::Zip,
     [](const std::string&) { return "P" + randomBytes(4096, 7); },
     "Error reading \"G0000020.077\": no end of central directory record"},
    {"ArcMarkThenGarbage", PackerKind::Arc,
     [](const std::string&) { return "\x1A" + randomBytes(4096, 8); },
     "Error reading \"G0000020.077\": member 1: unknown header type"},
};

// The parameter comes in through WithParamInterface because BadInputTest is also the fixture of
// the plain TEST_F tests below, which have none.
class BadGBagTest : public BadInputTest, public ::testing::WithParamInterface<BadGBagCase> {};

TEST_P(BadGBagTest, IsLeftAsItWasAndTheRunGoesOn) {
  const BadGBagCase& c = GetParam();
  const QBagPlan inside = plannedQBag("Q5.001", 0x55, 500, 3);
  const std::string good =
      packed(c.packedAs, {{inside.name, squeezedBag(inside.unsqueezed(), inside.name)}});
  const std::string bad = c.spoil(good);
  // Guards the case itself: a `spoil` that changed nothing would leave a good bag, and the checks
  // below would then fail for a misleading reason.
  ASSERT_NE(bad, good);
  writeFile((mailout() / "G0000020.077").string(), bad);

  // The second run meets the same bad bag after one failure, so it shows that the first attempt
  // left nothing behind that changes the outcome. The good bag is already traced by then and must
  // stay so.
  for (int runs = 1; runs <= 2; ++runs) {
    SCOPED_TRACE(runs);
    const test::ProcessOutcome outcome = run();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(outcome.out.find("G0000020.077\n   " + std::string(c.shown)), std::string::npos)
        << outcome.out;
    EXPECT_EQ(test::readWholeFile(mailout() / "G0000020.077"), bad);
    // The bad bag is not in `plan_`, so it counts as a leftover. Expecting exactly that one line
    // also catches scratch files, which would add lines of their own.
    EXPECT_EQ(joined(checkLeftovers(mailout(), tree_.logDirectory(), plan_)),
              joined({"left in MAILOUT: G0000020.077"}));
  }
  expectPlannedBagsDone(readBack(), {"G0000020.077"});
}

INSTANTIATE_TEST_SUITE_P(Bytes, BadGBagTest, ::testing::ValuesIn(kBadGBags),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Q bags that are broken or odd, inside a good G bag beside a good Q bag.

const bagkit::Key kKey = {0x3C, 0xC3};

// The id goes into the first line, the body and the end, so two messages with different ids differ
// in all three places and can't be taken for each other.
std::string plainMessage(const std::string& id, const std::vector<std::string>& text) {
  bagkit::BagMessage message;
  message.firstLine = "ECHO " + id;
  message.bodyStartText = "From: " + id;
  message.textLines = text;
  message.endText = "end " + id;
  return bagkit::buildMessage(message);
}

// The header text given here comes back on the console in `kStarted`; the two must be changed
// together.
std::string qbagOf(const std::vector<std::string>& messages) {
  return bagkit::buildBag(kKey, "250/007: VUVE 034/012", 70, messages);
}

struct BadQBagCase {
  const char* name;
  // Owned strings, unlike the literals of BadGBagCase, because these bytes are computed when the
  // table is built.
  std::string squeezed;            // the bag's bytes
  std::vector<std::string> shown;  // what follows the bag's name on the console, in order
  bool rewritten;                  // false: left byte for byte
};

std::ostream& operator<<(std::ostream& out, const BadQBagCase& c) {
  return out << c.name;
}

constexpr const char* kStarted = " - 250/007: VUVE 034/012 - Started QRoute\n";

// Three outcomes are covered: bytes that can't be unsqueezed, text that unsqueezes but is refused
// because a rewrite would drop part of it, and odd text that is rewritten in full. TextAfterCtrlZ
// and CtrlZPaddingOnly form a pair: both go on behind the good bag with a Ctrl-Z, but only the
// first has a message there to lose. The refused bags with a good header show `kStarted` before
// the complaint.
std::vector<BadQBagCase> badQBags() {
  const std::string good = qbagOf({plainMessage("X1", {"text"}), plainMessage("X2", {"more"})});
  const std::string goodSqueezed = squeezedBag(good, "QX.001");
  // Every byte but Ctrl-Z, which ends the text, and a CR LF pair, which the text layer
  // reads as LF alone, as the program always has.
  std::string binary = randomBytes(20000, 11, std::string("\x1A", 1));
  // One pass is enough: it writes nothing but 'n', so it can't form a new pair. CR CR LF becomes
  // CR CR n.
  for (size_t i = 0; i + 1 < binary.size(); ++i) {
    if (binary[i] == '\r' && binary[i + 1] == '\n') binary[i + 1] = 'n';
  }
  // Added after the loop, so the text ends in a CR whatever bytes were drawn.
  binary += '\r';
  return {
      {"CorruptSqueezed",
       flipped(goodSqueezed, goodSqueezed.size() / 2, 8),
       {"\nError executing NMSQ.EXE\n"},
       false},
      {"TruncatedSqueezed",
       goodSqueezed.substr(0, goodSqueezed.size() / 2),
       {"\nError executing NMSQ.EXE\n"},
       false},
      {"GarbageInsteadOfASqueezedBag",
       randomBytes(3000, 12),
       {"\nError executing NMSQ.EXE\n"},
       false},
      {"NoCarriageReturnAtAll",
       squeezedBag(std::string(5000, 'x'), "QX.001"),
       {" - Bad bag!\n"},
       false},
      {"AMegabyteLine",
       squeezedBag(qbagOf({plainMessage("X1", {std::string(1 << 20, 'M'), "after"}),
                           plainMessage("X2", {"short"})}),
                   "QX.001"),
       {kStarted},
       true},
      {"BinaryGarbageLines",
       squeezedBag(qbagOf({plainMessage("X1", {binary}), plainMessage("X2", {binary})}), "QX.001"),
       {kStarted},
       true},
      {"TextAfterCtrlZ",
       squeezedBag(good + std::string("\x1A", 1) + plainMessage("X3", {"hidden"}), "QX.001"),
       {kStarted, "\nBad bag: text behind its Ctrl-Z would be lost\n"},
       false},
      {"CtrlZPaddingOnly",
       squeezedBag(good + std::string(128, '\x1A'), "QX.001"),
       {kStarted},
       true},
      {"LastLineWithoutCarriageReturn",
       squeezedBag(good + "a last line without CR", "QX.001"),
       {kStarted, "\nBad bag: its last line, which has no CR, would be lost\n"},
       false},
  };
}

class BadQBagTest : public BadInputTest, public ::testing::WithParamInterface<BadQBagCase> {};

TEST_P(BadQBagTest, IsHandledWithoutLosingABit) {
  const BadQBagCase& c = GetParam();
  const QBagPlan neighbour = plannedQBag("QY.001", 0x66, 600, 2);
  // The plan lists the neighbour alone. QX.001 is checked by hand below, since what should become
  // of it depends on the case.
  GBagPlan holder{"G0000020.077", PackerKind::Zip, {neighbour}, {}};
  plan_.gbags.push_back(holder);
  const std::string bag = packed(
      PackerKind::Zip,
      {{"QX.001", c.squeezed}, {neighbour.name, squeezedBag(neighbour.unsqueezed(), "QY.001")}});
  writeFile((mailout() / "G0000020.077").string(), bag);

  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  // Each search starts where the last piece began, not where it ended. This checks the order and
  // lets neighbouring pieces share a character: `kStarted` ends with the newline that "\nBad bag"
  // begins with.
  size_t at = outcome.out.find("   QX.001");
  for (const std::string& piece : c.shown) {
    // Stops before `substr` is called with npos, which would throw. It catches a bag name that was
    // not printed, and also a piece the previous round did not find.
    ASSERT_NE(at, std::string::npos);
    const size_t next = outcome.out.find(piece, at);
    EXPECT_NE(next, std::string::npos) << piece << " in\n" << outcome.out.substr(at, 2000);
    at = next;
  }

  const TreeContents tree = readBack();
  const FoundQBag* after = findQBag(tree, "G0000020.077/QX.001");
  ASSERT_NE(after, nullptr);
  if (c.rewritten) {
    std::string before;
    ASSERT_EQ(unsqueezeBytes(c.squeezed, before).status, SqueezeStatus::Ok);
    ASSERT_TRUE(after->readable);
    // A rewritten bag has other bytes, so its messages are compared instead. EXPECT_TRUE around
    // the comparison keeps a failure from printing a megabyte of text, as EXPECT_EQ would.
    EXPECT_TRUE(messagesOf(after->unsqueezed) == messagesOf(before));
    // Without this, a bag that the program had skipped would pass, as its messages would be
    // unchanged too.
    EXPECT_NE(after->squeezed, c.squeezed);
  } else {
    EXPECT_TRUE(after->squeezed == c.squeezed);
  }
  expectPlannedBagsDone(tree, {"G0000020.077/QX.001"});
  // Nothing may be listed even when QX.001 was refused: the G bag that holds it is in `plan_`.
  EXPECT_EQ(joined(checkLeftovers(mailout(), tree_.logDirectory(), plan_)), "");
}

INSTANTIATE_TEST_SUITE_P(Contents, BadQBagTest, ::testing::ValuesIn(badQBags()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Things in \MAILOUT that are not what their names say.

TEST_F(BadInputTest, DirectoriesAndLinksNamedLikeBagsAreNoBags) {
  writeFile((mailout() / "G0000030.001" / "Q1.001").string(), "a file in a directory");
  // A relative target is looked up from the link's own directory, so this one points to a name
  // that MAILOUT does not hold.
  fs::create_symlink("G0NOWHERE.001", mailout() / "G0000032.001");  // dangling
  fs::create_symlink("G0000033.001", mailout() / "G0000033.001");   // a loop

  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  // These entries are passed over in silence, unlike a bag that can't be opened, which gets an
  // error line under its name.
  EXPECT_EQ(outcome.out.find("G0000030.001"), std::string::npos);
  EXPECT_EQ(outcome.out.find("G0000032.001"), std::string::npos);
  EXPECT_EQ(outcome.out.find("G0000033.001"), std::string::npos);
  EXPECT_EQ(test::readWholeFile(mailout() / "G0000030.001" / "Q1.001"), "a file in a directory");
  // `is_symlink` looks at the link and does not follow it, so it works for the dangling link and
  // for the loop.
  EXPECT_TRUE(fs::is_symlink(mailout() / "G0000032.001"));
  EXPECT_TRUE(fs::is_symlink(mailout() / "G0000033.001"));
  expectPlannedBagsDone(readBack());
  EXPECT_EQ(joined(checkLeftovers(mailout(), tree_.logDirectory(), plan_)),
            joined({"left in MAILOUT: G0000030.001/", "left in MAILOUT: G0000032.001",
                    "left in MAILOUT: G0000033.001"}));
}

// A link to a bag is handled as the bag it points to; the bag behind it is only read, and
// the rewrite takes the link's place.
TEST_F(BadInputTest, ALinkToABagIsHandledAndTheBagBehindItKept) {
  const GBagPlan linked{"G0000031.001", PackerKind::Arc, {plannedQBag("Q7.001", 0x77, 700, 2)}, {}};
  NodePlan outside;
  outside.gbags.push_back(linked);
  std::string error;
  ASSERT_TRUE(writeNode(outside, fs::path(dir_.path()) / "elsewhere", work(), error)) << error;
  const fs::path target = fs::path(dir_.path()) / "elsewhere" / "G0000031.001";
  const std::string before = test::readWholeFile(target);
  fs::create_symlink(target, mailout() / "G0000031.001");
  // The bag stands in two plans: `outside` had it written elsewhere, and here `plan_` expects it
  // handled in MAILOUT.
  plan_.gbags.push_back(linked);

  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.out.find("G0000031.001\n   Q7.001 - "), std::string::npos) << outcome.out;
  EXPECT_EQ(test::readWholeFile(target), before);
  // The bag read through MAILOUT is traced while the target has its old bytes; both can hold only
  // if the link gave way to a file of its own.
  expectPlannedBagsDone(readBack());
}

TEST_F(BadInputTest, AnUnreadableBagIsLeftForTheNextRun) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, where file permissions do not stop reads";
  }
  const QBagPlan inside = plannedQBag("Q5.001", 0x55, 500, 3);
  const std::string bag =
      packed(PackerKind::Zip, {{inside.name, squeezedBag(inside.unsqueezed(), inside.name)}});
  writeFile((mailout() / "G0000020.077").string(), bag);
  fs::permissions(mailout() / "G0000020.077", fs::perms::none);

  const test::ProcessOutcome outcome = run();
  // Given back before the checks, because `readWholeFile` and `readBack` below have to read the
  // bag themselves.
  fs::permissions(mailout() / "G0000020.077", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.out.find("G0000020.077\n   Error opening \"G0000020.077\": access denied\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(test::readWholeFile(mailout() / "G0000020.077"), bag);
  expectPlannedBagsDone(readBack(), {"G0000020.077"});

  // Readable again, the bag is handled.
  plan_.gbags.push_back({"G0000020.077", PackerKind::Zip, {inside}, {}});
  EXPECT_EQ(run().exitStatus, 0);
  expectPlannedBagsDone(readBack());
}

TEST_F(BadInputTest, AReadOnlyScratchDirectoryLeavesTheBagsAsTheyWere) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, where a read-only directory can still be written";
  }
  fs::create_directories(mailout() / "$");
  // Read and execute without write: the directory can be listed and entered, but no file can be
  // created in it.
  fs::permissions(mailout() / "$", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string bag = test::readWholeFile(mailout() / "G0000012.034");

  const test::ProcessOutcome outcome = run();
  std::error_code error;  // "$" may be gone: removing it needs no write access to it
  // The overload with an error code does not throw when "$" no longer exists.
  fs::permissions(mailout() / "$", fs::perms::owner_all, error);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.out.find("G0000012.034\n   Error unpacking \"G0000012.034\""),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(test::readWholeFile(mailout() / "G0000012.034"), bag);

  EXPECT_EQ(run().exitStatus, 0);
  expectPlannedBagsDone(readBack());
}

TEST_F(BadInputTest, AFileNamedLikeTheScratchDirectoryStopsOnlyTheGBags) {
  writeFile((mailout() / "$").string(), "not a directory");
  const std::string bag = test::readWholeFile(mailout() / "G0000012.034");

  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.out.find("G0000012.034\n   Error emptying directory \"$\": not a directory\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(test::readWholeFile(mailout() / "G0000012.034"), bag);
  // The file in the way belongs to someone else as far as the program knows, so it must survive
  // along with the bag.
  EXPECT_EQ(test::readWholeFile(mailout() / "$"), "not a directory");

  // With the obstacle gone, the next run must finish the bag without further help.
  fs::remove(mailout() / "$");
  EXPECT_EQ(run().exitStatus, 0);
  expectPlannedBagsDone(readBack());
}

// ---------------------------------------------------------------------------------------
// Garbage where the program keeps its records and reads its configuration.

TEST_F(BadInputTest, ADatabaseOfGarbageIsReadWithoutHarmAndWrittenWhole) {
  for (const size_t size : {size_t{1001}, size_t{4000}}) {
    SCOPED_TRACE(size);
    // The size doubles as the seed, so each size has its own fixed bytes. In the second round the
    // garbage replaces the database that the first run wrote, while the bag is already traced.
    writeFile(tree_.databaseFile().string(), randomBytes(size, static_cast<uint32_t>(size)));
    const test::ProcessOutcome outcome = run();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(joined(checkDatabase(tree_.databaseFile())), "");
    expectPlannedBagsDone(readBack());
  }
}

TEST_F(BadInputTest, HostFilesWithGarbageAndLongLinesStillGiveTheirKeys) {
  // Without CR and LF the garbage stays one long line, and without Ctrl-Z it can't end the text
  // ahead of the keys that follow.
  const std::string garbage = randomBytes(5000, 21, std::string("\x1A\r\n", 3));
  // Both keys come after oversized lines, NET behind 100000 characters and NODE behind 300, so a
  // reader that lost its place in a long line would miss them. The trace "250/7" checked at the
  // end shows that both were read.
  tree_.writeSchedule(garbage + "\n" + std::string(100000, 'N') + "\nNET=250\n" +
                      std::string(300, 'x') + "\nNODE=7\n");
  tree_.writeGtCnf(garbage + "\n" + std::string(300000, 'L') + "\nLO=\\GT\\LOGS\\\n");
  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
  EXPECT_TRUE(fs::exists(tree_.logFile()));
  expectPlannedBagsDone(readBack());
}

TEST_F(BadInputTest, AScheduleOfGarbageEndsTheRunWithItsMessage) {
  // CR and LF may occur here, so the garbage falls into many lines; only Ctrl-Z is kept out, so
  // that it does not cut the text short.
  tree_.writeSchedule(randomBytes(20000, 22, std::string("\x1A", 1)));
  const std::string bag = test::readWholeFile(mailout() / "G0000012.034");
  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  // Compares the whole output: the run must stop at the schedule, before it shows a single bag.
  EXPECT_EQ(outcome.out, "NET/NODE not specified correctly in \\GT\\SCHEDULE.BBS\n");
  EXPECT_EQ(test::readWholeFile(mailout() / "G0000012.034"), bag);
}

// ---------------------------------------------------------------------------------------
// Names that DOS allows and a shell would read: they reach the programs as they are.

TEST_F(BadInputTest, BagNamesWithShellCharactersAreOnlyNames) {
  const std::vector<GBagPlan> odd = {
      {"G0&'!(~.$1",
       PackerKind::Zip,
       {plannedQBag("Q$(X).001", 0x81, 800, 2), plannedQBag("Q`ID`.&&", 0x82, 810, 1)},
       {}},
      {"G0$(LS).~1", PackerKind::Arc, {plannedQBag("Q'-'.$$", 0x83, 820, 2)}, {}},
      {"G0%#@^.{}", PackerKind::Zip, {plannedQBag("Q@{}^.%1", 0x84, 830, 1)}, {}},
  };
  NodePlan extra;
  for (const GBagPlan& gbag : odd) {
    // Checks the table: a name that breaks the 8.3 rules could be refused for that reason and
    // would say nothing about shell characters.
    ASSERT_TRUE(isValid83Name(gbag.name)) << gbag.name;
    for (const QBagPlan& qbag : gbag.qbags) ASSERT_TRUE(isValid83Name(qbag.name)) << qbag.name;
    extra.gbags.push_back(gbag);
  }
  std::string error;
  ASSERT_TRUE(writeNode(extra, mailout(), work(), error)) << error;
  // Added after the write, since the constructor has already put the first bag of `plan_` on the
  // node and `extra` holds just the new ones.
  for (const GBagPlan& gbag : extra.gbags) plan_.gbags.push_back(gbag);
  // Listed in sorted order, to match the sort below; a directory iterator gives no fixed order.
  // The root is the program's working directory, so a shell that acted on a piece of a name could
  // leave a stray file there, which would show up as a further entry.
  const std::vector<fs::path> rootBefore = {fs::path("GT"), fs::path("MAILOUT")};

  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  for (const GBagPlan& gbag : extra.gbags) {
    EXPECT_NE(outcome.out.find(gbag.name + "\n   " + gbag.qbags[0].name + " - "), std::string::npos)
        << outcome.out;
  }
  expectPlannedBagsDone(readBack());
  EXPECT_EQ(joined(checkLeftovers(mailout(), tree_.logDirectory(), plan_)), "");
  std::vector<fs::path> rootAfter;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree_.root())) {
    rootAfter.push_back(entry.path().filename());
  }
  std::sort(rootAfter.begin(), rootAfter.end());
  EXPECT_EQ(rootAfter, rootBefore);
}

}  // namespace
}  // namespace zem::reliability
