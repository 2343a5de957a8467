// The node kit: the node's command lines, its workshop with the stand-ins in this process and
// with the build's programs by name (the two must make the same bags), a plan written and read
// back, what reading says of bags it cannot read, how a program's failure is said, and the
// plain files of a node.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bagdb/bagdb.h"
#include "bagkit/bagkit.h"
#include "nodekit/bag_workshop.h"
#include "nodekit/node_contents.h"
#include "nodekit/node_files.h"
#include "nodekit/node_programs.h"
#include "nodekit/stand_ins.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/temp_dir.h"

namespace zem::nodekit {
namespace {

namespace fs = std::filesystem;

// The text comes out as lines each ended by a CR: the first line, the head lines, 0x11 before
// "From: Sysop", the text, and 0x13 before the end line. The id goes into the first, text and end
// lines, so messages of different ids never compare equal.
std::string message(const std::string& id, const std::vector<std::string>& headLines = {}) {
  bagkit::BagMessage m;
  m.firstLine = "ECHO " + id;
  m.headLines = headLines;
  m.bodyStartText = "From: Sysop";
  m.textLines = {"Text of " + id};
  m.endText = "end " + id;
  return bagkit::buildMessage(m);
}

// Name and seed make each bag's contents its own, so bags that changed places in a test would not
// compare equal. The number is ten times the seed, 0x7A giving 1220, hence the 16-bit cast; the
// largest seed gives 2550. Only the first of the two messages has a QRoute line.
QBagPlan qbag(const std::string& name, uint8_t seed) {
  return {name,
          {seed, 0x3C},
          "250/007: VUVE 034/012",
          static_cast<uint16_t>(seed * 10),
          {message(name + "#1", {" QRoute: 100/1m14"}), message(name + "#2")}};
}

// No program is run here: the builders only put together a name and its arguments. Both packers
// take "-a" for a new bag and "-m" for one that exists, while the two unpackers differ in their
// switch, "-o" for ZIP and "-r" for ARC. File arguments stay in the order given.
TEST(NodeCommands, AreTheNodesOwnCommandLines) {
  struct Case {
    NodeCommand command;
    NodeCommand expected;
  } cases[] = {
      {squeezeCommand("PLAIN\\Q1.001", "$\\Q1.001"),
       {"NMSQ.EXE", {"S", "PLAIN\\Q1.001", "$\\Q1.001"}}},
      {unsqueezeCommand("Q1.001", "ZEMIN.TMP"), {"NMSQ.EXE", {"U", "Q1.001", "ZEMIN.TMP"}}},
      {packCommand(PackerKind::Zip, PackInto::NewBag, "G1.001", {"A", "B"}),
       {"PKZIP.EXE", {"-a", "G1.001", "A", "B"}}},
      {packCommand(PackerKind::Zip, PackInto::ExistingBag, "G1.001", {"$\\*.*"}),
       {"PKZIP.EXE", {"-m", "G1.001", "$\\*.*"}}},
      {packCommand(PackerKind::Arc, PackInto::NewBag, "G2.001", {"A"}),
       {"PKARC.EXE", {"-a", "G2.001", "A"}}},
      {packCommand(PackerKind::Arc, PackInto::ExistingBag, "G2.001", {"A"}),
       {"PKARC.EXE", {"-m", "G2.001", "A"}}},
      {unpackCommand(PackerKind::Zip, "G1.001", "$", {"G0*.*", "Q*.*"}),
       {"PKUNZIP.EXE", {"-o", "G1.001", "$", "G0*.*", "Q*.*"}}},
      {unpackCommand(PackerKind::Arc, "G2.001", "SHOW", {"Q1.001"}),
       {"PKXARC.EXE", {"-r", "G2.001", "SHOW", "Q1.001"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command.program, c.expected.program);
    EXPECT_EQ(c.command.args, c.expected.args) << c.expected.program;
  }
}

// How the workshop's programs run: the stand-ins' code here, or the build's programs found by
// name, as the benchmarks run them.
struct ProgramsKind {
  // Becomes the end of each test's name, so it must be unique among the kinds and hold only what
  // gtest allows there: letters, digits and underscores.
  const char* name;
  // Takes the fixture's runner whether it needs one or not, so that both kinds are made by the
  // same call. What it returns may hold on to the runner, which must therefore outlive it.
  std::function<std::unique_ptr<NodePrograms>(ProgramRunner&)> make;
};

const ProgramsKind kInProcess{"InProcess", [](ProgramRunner&) -> std::unique_ptr<NodePrograms> {
                                return std::make_unique<StandInsInProcess>();
                              }};
const ProgramsKind kByName{"ByName", [](ProgramRunner& runner) -> std::unique_ptr<NodePrograms> {
                             ProgramOptions options;
                             options.stdinFromNull = true;
                             // The build's directory comes first, so a program of the same name in
                             // /usr/bin or /bin is not taken in its place.
                             options.searchPath = std::string(ZEM_BIN_DIR) + ":/usr/bin:/bin";
                             return std::make_unique<ProgramsByName>(runner, options);
                           }};

class BagWorkshopTest : public ::testing::TestWithParam<ProgramsKind> {
 protected:
  std::string path(const std::string& relative) const { return dir_.file(relative); }

  // The order of these members matters: each is built from ones above it, the runner from the
  // host, the programs from the runner, the workshop from the directory and the programs.
  // Destruction goes the other way, so the directory outlives all that works in it.
  TempDir dir_;
  PosixPlatform host_{"/"};
  PosixProgramRunner runner_{host_};
  // GetParam() can be used in a member's initializer because gtest sets the parameter before it
  // constructs the fixture.
  std::unique_ptr<NodePrograms> programs_ = GetParam().make(runner_);
  BagWorkshop workshop_{dir_.file("scratch"), *programs_};
};

TEST_P(BagWorkshopTest, PacksBagsOfBothKindsAndAddsToThem) {
  fs::create_directories(path("out"));
  for (const PackerKind kind : {PackerKind::Zip, PackerKind::Arc}) {
    SCOPED_TRACE(kind == PackerKind::Arc ? "ARC" : "ZIP");
    const std::string bag = path(kind == PackerKind::Arc ? "out/G0000002.001" : "out/G0000001.001");
    std::string error;
    ASSERT_TRUE(
        workshop_.packGBag(kind, bag, {{"Q2.001", "second"}, {"Q1.001", "first"}}, 3600, error))
        << error;
    const std::string bytes = readFile(bag);
    // Needed before the look at the first byte: on an empty string bytes[0] is '\0', and the ZIP
    // case below would pass with no bag written.
    ASSERT_FALSE(bytes.empty());
    // An ARC archive begins with the byte 0x1A, a ZIP archive with "PK", so this shows that the
    // packer asked for was the one that ran.
    EXPECT_EQ(bytes[0] == '\x1A', kind == PackerKind::Arc);

    std::vector<Member> inside;
    ASSERT_TRUE(workshop_.unpackGBag(bag, inside, error)) << error;
    // Members come back in the order of their names, though Q2.001 was handed over before Q1.001;
    // the comparison is of order as well as contents.
    EXPECT_EQ(inside, (std::vector<Member>{{"Q1.001", "first"}, {"Q2.001", "second"}}));

    // Into the bag that is there: a member of the same name replaced, a new one added.
    ASSERT_TRUE(
        workshop_.packGBag(kind, bag, {{"Q2.001", "changed"}, {"Q3.001", "third"}}, 0, error))
        << error;
    // The list still holds the two members of the first reading. Unpacking has to replace them: if
    // it appended, five would be found here instead of three.
    ASSERT_TRUE(workshop_.unpackGBag(bag, inside, error)) << error;
    EXPECT_EQ(inside, (std::vector<Member>{
                          {"Q1.001", "first"}, {"Q2.001", "changed"}, {"Q3.001", "third"}}));
  }
  // Every job takes its directory with it.
  EXPECT_TRUE(fs::is_empty(path("scratch")));
}

// A member is packed with the date of a file made `age` seconds ago, as one the node's mail
// packer left an hour before: unpacked again, the file has it.
TEST_P(BagWorkshopTest, MembersCarryTheirAge) {
  // The unpack command below runs in "out" and names "$" as its target, so that directory is made
  // beforehand.
  fs::create_directories(path("out/$"));
  std::string error;
  ASSERT_TRUE(
      workshop_.packGBag(PackerKind::Zip, path("out/G0000001.001"), {{"Q1.001", "q"}}, 3600, error))
      << error;
  // Runs the unpacker itself instead of unpackGBag, which hands back names and contents but no
  // dates; the age can be read only from a file on disk.
  ASSERT_TRUE(runNodeCommand(*programs_, path("out"),
                             unpackCommand(PackerKind::Zip, "G0000001.001", "$", {"*.*"}),
                             "cannot unpack", error))
      << error;
  const auto age = fs::file_time_type::clock::now() - fs::last_write_time(path("out/$/Q1.001"));
  // The age asked for is 3600 seconds, 60 minutes. Five minutes to either side leave room for the
  // two-second steps of DOS file times and for a slow run.
  EXPECT_GT(age, std::chrono::minutes(55));
  EXPECT_LT(age, std::chrono::minutes(65));
}

TEST_P(BagWorkshopTest, SqueezesAsNmsqDoes) {
  const std::string plain = qbag("Q1.001", 0x11).unsqueezed();
  std::string squeezed;
  std::string back;
  std::string error;
  ASSERT_TRUE(workshop_.squeeze(plain, squeezed, error)) << error;
  // Byte for byte, so the name counts too: both kinds of programs must give what squeezedBag makes
  // with "QBAG.TXT", whatever bag the text came from, here Q1.001.
  EXPECT_EQ(squeezed, squeezedBag(plain, "QBAG.TXT"));
  ASSERT_TRUE(workshop_.unsqueeze(squeezed, back, error)) << error;
  EXPECT_EQ(back, plain);
}

TEST_P(BagWorkshopTest, AMailoutWrittenFromAPlanReadsBackAsPlanned) {
  NodePlan plan;
  // An ARC bag inside a ZIP bag, so reading has to go down a level and choose the unpacker anew
  // for each bag.
  GBagPlan inner{"G0000099.001", PackerKind::Arc, {qbag("Q3.001", 0x33)}, {}};
  plan.gbags.push_back(
      {"G0000012.034", PackerKind::Zip, {qbag("Q1.001", 0x11), qbag("Q2.001", 0x22)}, {inner}});
  plan.looseQBags.push_back(qbag("QZ.001", 0x7A));
  std::string error;
  ASSERT_TRUE(workshop_.writeMailout(plan, path("MAILOUT"), error)) << error;

  std::vector<std::string> names;
  for (const Member& file : filesIn(path("MAILOUT"))) names.push_back(file.name);
  // Only the outer G bag and the loose Q bag lie in the directory itself; the inner G bag and the
  // other Q bags exist only inside G0000012.034.
  EXPECT_EQ(names, (std::vector<std::string>{"G0000012.034", "QZ.001"}));

  const TreeContents tree = workshop_.readMailout(path("MAILOUT"));
  // front() is safe on an empty list here, as gtest evaluates what is streamed only when the check
  // fails.
  EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
  struct Expected {
    const char* where;
    // Refers into the plan above, which must not change while this table is in use.
    const QBagPlan& plan;
    bool insideGBag;
  } expected[] = {
      {"G0000012.034/G0000099.001/Q3.001", plan.gbags[0].inner[0].qbags[0], true},
      {"G0000012.034/Q1.001", plan.gbags[0].qbags[0], true},
      {"G0000012.034/Q2.001", plan.gbags[0].qbags[1], true},
      {"QZ.001", plan.looseQBags[0], false},
  };
  // Together with the lookups by place below, the count shows that nothing was found beyond the
  // plan. A place is the names of the bags around a Q bag and its own, joined by "/".
  ASSERT_EQ(tree.qbags.size(), std::size(expected));
  for (const Expected& e : expected) {
    const FoundQBag* found = findQBag(tree, e.where);
    ASSERT_NE(found, nullptr) << e.where;
    EXPECT_TRUE(found->readable) << e.where;
    EXPECT_EQ(found->insideGBag, e.insideGBag) << e.where;
    EXPECT_EQ(found->unsqueezed, e.plan.unsqueezed()) << e.where;
  }
  EXPECT_TRUE(fs::is_empty(path("scratch")));
}

// Reading goes on past what it cannot read and says what that was.
TEST_P(BagWorkshopTest, ReadingSaysWhatItCannotRead) {
  const std::string mailout = path("MAILOUT");
  fs::create_directories(mailout);
  // Starts as a ZIP archive does, so it gets as far as an unpacker, which then fails on the rest.
  writeFile(mailout + "/G0000001.001", "PK but no archive");
  std::string error;
  ASSERT_TRUE(workshop_.packGBag(PackerKind::Zip, mailout + "/G0000002.001",
                                 {{"README.TXT", "not a bag"}, {"Q2.001", "not squeezed"}}, 0,
                                 error))
      << error;
  writeFile(mailout + "/Q1.001", squeezedBag(qbag("Q1.001", 0x11).unsqueezed(), "Q1.001"));

  const TreeContents tree = workshop_.readMailout(mailout);
  ASSERT_EQ(tree.problems.size(), 3u);
  // Only the beginning is compared; what follows the colon is the reason given for the failed
  // unpacking.
  EXPECT_EQ(tree.problems[0].rfind("G bag G0000001.001 cannot be read: ", 0), 0u)
      << tree.problems[0];
  EXPECT_EQ(tree.problems[1], "stray member README.TXT in G bag G0000002.001");
  EXPECT_EQ(tree.problems[2],
            "Q bag G0000002.001/Q2.001 cannot be unsqueezed: not a squeezed file");
  // A Q bag that cannot be unsqueezed is still listed, marked unreadable and with its bytes as
  // found. The stray README.TXT and the unreadable G bag add no entry, which leaves two.
  ASSERT_EQ(tree.qbags.size(), 2u);
  EXPECT_EQ(tree.qbags[0].where, "G0000002.001/Q2.001");
  EXPECT_FALSE(tree.qbags[0].readable);
  EXPECT_EQ(tree.qbags[0].squeezed, "not squeezed");
  EXPECT_EQ(tree.qbags[1].where, "Q1.001");
  EXPECT_TRUE(tree.qbags[1].readable);

  // Naming a G bag takes out the Q bags inside it and the problems told of it: of three problems
  // the two about G0000002.001 go, and the one about G0000001.001 stays.
  const TreeContents kept = withoutQBags(tree, {"G0000002.001"});
  ASSERT_EQ(kept.qbags.size(), 1u);
  EXPECT_EQ(kept.qbags[0].where, "Q1.001");
  EXPECT_EQ(kept.problems, std::vector<std::string>{tree.problems[0]});
}

INSTANTIATE_TEST_SUITE_P(Programs, BagWorkshopTest, ::testing::Values(kInProcess, kByName),
                         [](const ::testing::TestParamInfo<ProgramsKind>& info) {
                           return std::string(info.param.name);
                         });

// A program found by name that cannot be started, or that fails, is said after the action.
TEST(ProgramsByNameTest, SaysHowAProgramEnded) {
  TempDir dir;
  const std::string bin = dir.file("bin");
  fs::create_directories(bin);
  writeFile(bin + "/PKZIP.EXE", "#!/bin/sh\nexit 3\n");
  // A file written through a stream is not executable; without this the program could not be
  // started, and the exit status would never be seen.
  fs::permissions(bin + "/PKZIP.EXE", fs::perms::owner_all);
  PosixPlatform host("/");
  PosixProgramRunner runner(host);
  ProgramOptions options;
  // Nothing but this directory is searched, and it holds no NMSQ.EXE, so the squeeze below fails
  // at the start and not by its exit status.
  options.searchPath = bin;
  ProgramsByName programs(runner, options, " (not found in the test's bin)");
  const NodeCommand pack = packCommand(PackerKind::Zip, PackInto::NewBag, "G1.001", {"A"});
  const NodeCommand squeeze = squeezeCommand("A", "B");
  std::string error;
  EXPECT_FALSE(runNodeCommand(programs, dir.path(), pack, "cannot pack \"G1.001\"", error));
  EXPECT_EQ(error, "cannot pack \"G1.001\": PKZIP.EXE exited with status 3");
  EXPECT_FALSE(runNodeCommand(programs, dir.path(), squeeze, "cannot squeeze \"A\"", error));
  // The note given to the constructor follows only a failure to start, not an exit status. The
  // same string served both runs, so the new message must replace the old one.
  EXPECT_EQ(error, "cannot squeeze \"A\": cannot start \"NMSQ.EXE\" (not found in the test's bin)");
}

// A file written whole is a new one: what had its name is replaced, a link never written
// through.
TEST(NodeFilesTest, AFileIsMadeNewNeverThroughWhatIsAtItsName) {
  TempDir dir;
  // The node's root is the temporary directory, so "\\NEW.TXT" is NEW.TXT in it.
  PosixPlatform node(dir.path());
  writeFile(dir.file("OLD.TXT"), "old");
  writeFile(dir.file("TARGET.TXT"), "target");
  fs::create_symlink(dir.file("TARGET.TXT"), dir.file("LINK.TXT"));
  std::string error;
  EXPECT_TRUE(writeWholeFile(node, "\\NEW.TXT", dosText("a\nb\n"), error)) << error;
  EXPECT_EQ(readFile(dir.file("NEW.TXT")), "a\r\nb\r\n");
  EXPECT_TRUE(writeWholeFile(node, "\\OLD.TXT", "new", error)) << error;
  EXPECT_EQ(readFile(dir.file("OLD.TXT")), "new");
  EXPECT_TRUE(writeWholeFile(node, "\\LINK.TXT", "new", error)) << error;
  EXPECT_FALSE(fs::is_symlink(dir.file("LINK.TXT")));
  EXPECT_EQ(readFile(dir.file("LINK.TXT")), "new");
  EXPECT_EQ(readFile(dir.file("TARGET.TXT")), "target");
  EXPECT_FALSE(writeWholeFile(node, "\\NO\\SUCH.TXT", "x", error));
  EXPECT_EQ(error, "cannot create \"\\NO\\SUCH.TXT\": not found");
}

// The database of what a directory holds, for a run that is to find every bag unchanged,
// and the empty G bags it is made for.
TEST(NodeFilesTest, ADatabaseHoldsEveryEntryAsFound) {
  DirEntry first;
  first.name = "G0000001.001";
  first.fileDate = 0x2A21;
  first.fileTime = 0x6C35;
  first.fileSize = 22;
  DirEntry second = first;
  second.name = "G0000002.001";
  // More than a signed 32-bit number can hold (2147483647), so a size that passed through one
  // would come back wrong.
  second.fileSize = 4000000000u;
  DirEntry tooLong = first;
  tooLong.name = "G0000003.001.AND.MORE";

  // The name that does not fit stands in the middle: its entry is left out whole, not cut short,
  // and the next record follows the first without a gap.
  const std::string bytes = databaseOf({first, tooLong, second});
  // Must stop the test on failure, since the loop below decodes two records from these bytes
  // without checking their length.
  ASSERT_EQ(bytes.size(), 2 * kBagRecordSize);
  const DirEntry* expected[] = {&first, &second};
  for (size_t i = 0; i < 2; ++i) {
    const BagRecord record =
        decodeBagRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + i * kBagRecordSize);
    EXPECT_EQ(std::string(record.name.data()), expected[i]->name);
    EXPECT_EQ(record.parentName[0], '\0');
    EXPECT_EQ(record.fileDate, expected[i]->fileDate);
    EXPECT_EQ(record.fileTime, expected[i]->fileTime);
    EXPECT_EQ(record.fileSize, expected[i]->fileSize);
    EXPECT_EQ(record.packerKind, PackerKind::Zip);
    EXPECT_EQ(record.seen, 1);
  }

  // The empty archive is one the unpacker takes: nothing comes out of it.
  TempDir dir;
  writeFile(dir.file("G0000001.001"), emptyZipArchive());
  StandInsInProcess programs;
  BagWorkshop workshop(dir.file("scratch"), programs);
  // Starts with a member in it, so that an empty list afterwards proves unpacking cleared it and
  // did not merely add nothing.
  std::vector<Member> inside = {{"left", "over"}};
  std::string error;
  EXPECT_TRUE(workshop.unpackGBag(dir.file("G0000001.001"), inside, error)) << error;
  EXPECT_TRUE(inside.empty());
}

TEST(NodeContentsTest, MessagesAreTheLinesBehindTheHeadLinesUpToEach13hLine) {
  const std::string head = bagkit::encodeBagHeaderLine({0x11, 0x22}, "250/7") +
                           bagkit::encodeNumberLine({0x11, 0x22}, 5);
  // The bag ends in the middle of a message: "C" has its CR but no 0x13 line follows, and "cut
  // short" has no CR at all.
  const std::string bag =
      head + message("A", {" QRoute: 100/1m14", "Date"}) + message("B") + "C\rcut short";
  const std::vector<std::vector<std::string>> lines = messageLinesOf(bag);
  ASSERT_EQ(lines.size(), 3u);
  // The control bytes stay at the front of their lines. The literals are split behind them because
  // a hex escape takes in every hex digit that follows: "\x11From" would read the F as part of the
  // number, and "\x13end" the e.
  EXPECT_EQ(lines[0], (std::vector<std::string>{"ECHO A", " QRoute: 100/1m14", "Date",
                                                "\x11"
                                                "From: Sysop",
                                                "Text of A",
                                                "\x13"
                                                "end A"}));
  // A message without its 0x13 line still counts, with the lines that were ended; the piece
  // without a CR is dropped.
  EXPECT_EQ(lines[2], std::vector<std::string>{"C"});
  const std::vector<std::string> messages = messagesOf(bag);
  ASSERT_EQ(messages.size(), 3u);
  // Unlike the lines above, this text lacks the QRoute line, while the head line "Date" stays.
  // Message B had no QRoute line and so comes back exactly as built.
  EXPECT_EQ(messages[0],
            "ECHO A\rDate\r\x11"
            "From: Sysop\rText of A\r\x13"
            "end A\r");
  EXPECT_EQ(messages[1], message("B"));
}

}  // namespace
}  // namespace zem::nodekit
