// The packer stand-ins, run as the node runs them (PKUNZIP.EXE -o BAG $ G0*.* Q*.*, PKZIP.EXE
// -m BAG $\*.*, and the ARC pair alike) on trees in a temporary directory, plus the pack and
// unpack jobs in process with a failure point walked through every platform operation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packers/packer_command.h"
#include "packers/packer_jobs.h"
#include "platform/dos_rules.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/archive_bytes.h"
#include "support/background_process.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Archives made byte by byte, so that names, dates and damage are exactly what a case needs.

using Member = test::ArchivedMember;
using test::arcArchive;
using test::dosDate;
using test::dosTime;
using test::zipArchive;

// The parameter set for one archive family. Parameterised tests get a copy of it through
// GetParam(), so its pointers must refer to storage that outlives the tests; here they are string
// literals and two functions. `archive` turns a list of members into the bytes of an archive.
// `lister` is looked up on PATH, while `unpacker` and `packer` are run from ZEM_BIN_DIR.
struct Format {
  const char* label;
  const char* unpacker;
  const char* unpackSwitch;
  const char* packer;
  const char* lister;  // host tool and its listing argument
  const char* listArg;
  std::string (*archive)(const std::vector<Member>&);
};

// Tests that walk over {&kZip, &kArc} ask `format == &kZip`, which works only with pointers to
// these two objects. In a parameterised test the format is a copy at another address, so code used
// there tells the families apart by the label, as storedNames() and addCommand() do.
const Format kZip{"Zip", "PKUNZIP.EXE", "-o", "PKZIP.EXE", "zipinfo", "-1", zipArchive};
const Format kArc{"Arc", "PKXARC.EXE", "-r", "PKARC.EXE", "arc", "ln", arcArchive};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// Format. Without it a parameter would be printed as the raw bytes of the struct, which are
// pointer values and may differ from run to run.
void PrintTo(const Format& format, std::ostream* out) {
  *out << format.label;
}

// The label becomes the end of the test's name, as in
// Formats/UnpackTest.ADamagedMemberLetsNothingOut/Zip. gtest wants these suffixes to be unique
// within a suite and made of letters, digits and underscores, so a new Format needs a label that
// keeps to this.
std::string formatLabel(const ::testing::TestParamInfo<Format>& info) {
  return info.param.label;
}

// ---------------------------------------------------------------------------------------
// Tree helpers.

std::string binaryBytes(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps around by definition, so the same seed gives the same bytes on
    // every host. The state advances during the first 256 bytes as well, although they do not use
    // it.
    state = state * 1103515245u + 12345u;
    // The first 256 bytes are the values 0 to 255 in order, so data of at least that size holds
    // each byte value, line ends and NUL included. After that come bits 16 to 23 of the state. Two
    // seeds therefore differ only from byte 256 on, which is why a caller that wants no regular
    // start makes 956 bytes and cuts off 256.
    data[i] = static_cast<char>(i < 256 ? i : (state >> 16) & 0xFF);
  }
  return data;
}

// Every regular file under `root`, relative path -> contents; directories as "path/".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // The iterator does not descend into linked directories, so a link inside the tree cannot pull
  // outside files into the snapshot. It throws when `root` is not there, which ends the test with
  // a failure.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // The slash keeps a directory apart from an empty file of the same name, since both have
      // empty contents. It also makes an empty directory count when two snapshots are compared, so
      // a work directory left behind shows up as a difference.
      entries[relative + "/"] = "";
    } else {
      entries[relative] = readFile(entry.path().string());
    }
  }
  return entries;
}

// The host names in one directory, with contents.
std::map<std::string, std::string> filesIn(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // One level only: a subdirectory is recorded by the marker "<dir>" and its contents are not
    // looked at. Names are the host's own, with their case and bytes kept, unlike those from
    // dosEntries().
    files[entry.path().filename().string()] =
        entry.is_directory() ? std::string("<dir>") : readFile(entry.path().string());
  }
  return files;
}

// Looks for a host tool as a shell would, going through PATH from left to right and returning the
// first regular file of that name. With PATH "/a:/b" it tries "/a/zip" and then "/b/zip". It
// returns nullopt when PATH is unset or used up; it does not test the execute permission.
std::optional<std::string> toolOnPath(const std::string& name) {
  const auto env = test::currentEnvironment();
  const auto path = env.find("PATH");
  if (path == env.end()) return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t colon = path->second.find(':', start);
    // In the last PATH element `colon` is npos, and npos - start is still a huge count, which
    // substr cuts to the end of the string. The last element thus needs no code of its own, and
    // the loop ends at the npos test below.
    const fs::path candidate = fs::path(path->second.substr(start, colon - start)) / name;
    std::error_code error;
    // The overload with an error code returns false for a directory that is missing or cannot be
    // read, where the other one could throw. A stale PATH entry is then just passed over.
    if (fs::is_regular_file(candidate, error)) return candidate.string();
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

class PackersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body. The bodies and helpers rely
    // on this when they dereference the result of toolOnPath() for these tools without testing it
    // first.
    for (const char* tool : {"zip", "unzip", "zipinfo", "arc", "unar"}) {
      // scripts/setup.sh installs them; without them there is nothing to test.
      if (!toolOnPath(tool)) FAIL() << tool << " is not installed";
    }
  }

  test::ProcessOutcome run(
      const std::string& program, const std::vector<std::string>& args,
      std::map<std::string, std::string> environment = test::currentEnvironment()) {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/" + program;
    spec.args = args;
    spec.environment = std::move(environment);
    spec.workingDirectory = dir.path();
    spec.timeoutSeconds = 60;
    return test::runProcess(spec);
  }

  // The archive's member names as the host tool lists them.
  std::vector<std::string> members(const Format& format, const std::string& archive) {
    test::ProcessSpec spec;
    spec.program = *toolOnPath(format.lister);
    spec.args = {format.listArg, dir.file(archive)};
    spec.environment = test::currentEnvironment();
    const test::ProcessOutcome listed = test::runProcess(spec);
    EXPECT_EQ(listed.exitStatus, 0) << listed.out << listed.err;
    std::vector<std::string> names;
    size_t start = 0;
    // Splits the listing at line ends. If the last line has no newline, `end` is npos, the substr
    // takes the rest and the loop breaks; without the break, npos + 1 would wrap to 0 and the
    // split would start again. An empty listing gives no names.
    while (start < listed.out.size()) {
      const size_t end = listed.out.find('\n', start);
      names.push_back(listed.out.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Sorting makes the result independent of the order in which the archiver wrote the members.
    // Expected lists must be in byte order too, where upper case comes before lower case:
    // "KEEP.TXT", "Q2.001", "q1.001".
    std::sort(names.begin(), names.end());
    return names;
  }

  // The DOS view of a directory: name -> entry with packed date, time and size.
  std::map<std::string, DirEntry> dosEntries(const std::string& directory) {
    PosixPlatform platform(dir.path());
    std::vector<DirEntry> found;
    // `directory` is given without a leading backslash, so "$" is searched as "\$\*.*". The
    // outcome of the call is not tested here; callers compare the number of entries or look a name
    // up with at(), which throws if it is missing.
    platform.findFiles("\\" + directory + "\\*.*", found);
    std::map<std::string, DirEntry> entries;
    // The key is the name as the platform reports it, which the tests look up in upper case even
    // when the host file is in lower case. Two host files with one DOS name would fall together
    // here, so tests that care about this count host files with filesIn() as well.
    for (const DirEntry& entry : found) entries[entry.name] = entry;
    return entries;
  }

  fs::path host(const std::string& relative) const { return fs::path(dir.file(relative)); }

  TempDir dir;
};

// The common form of a failed run: it was started, ended by itself with a non-zero status, and
// wrote exactly one line to standard error that holds `mentions` and does not end in a full stop.
// Callers pass the quotes as part of `mentions`, so "\"$\"" asks for the name in quotes and not
// for any dollar sign.
void expectOneLineFailure(const test::ProcessOutcome& outcome, const std::string& mentions) {
  EXPECT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited) << "did not end by itself";
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_NE(outcome.exitStatus, 0);
  // The checks below use size() - 1, which would wrap for an empty string. The ASSERT leaves this
  // function at that point, but the calling test goes on.
  ASSERT_FALSE(outcome.err.empty());
  // The first newline has to be the last character. This one comparison rejects both a message
  // without a line end and a message of several lines.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_NE(outcome.err.find(mentions), std::string::npos) << outcome.err;
  EXPECT_FALSE(outcome.err.size() >= 2 && outcome.err.substr(outcome.err.size() - 2) == ".\n")
      << "no full stop: " << outcome.err;
}

// ---------------------------------------------------------------------------------------
// Command line and member choice (no host tools needed).

TEST(PackerCommandTest, ProgramIsToldByItsNameWithoutCaseOrExtension) {
  // The last cases mark the limits: a further extension after .EXE makes another name, a directory
  // called PKZIP does not count, and an empty path is no program. In each of them the answer is
  // nullopt and not some default program.
  const std::vector<std::pair<std::string, std::optional<PackerProgram>>> cases = {
      {"/x/bin/PKUNZIP.EXE", PackerProgram::Pkunzip},
      {"pkxarc", PackerProgram::Pkxarc},
      {"PkZip.exe", PackerProgram::Pkzip},
      {"./PKARC.EXE", PackerProgram::Pkarc},
      {"pktool", std::nullopt},
      {"PKZIP.EXE.OLD", std::nullopt},
      {"/PKZIP/zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(programFromPath(path), expected) << path;
  }
}

TEST(PackerCommandTest, WordsAreReadAsDosReadsACommandTail) {
  // One command line and what must come of it. When `ok` is false the remaining fields are left at
  // false or empty and are not compared, because the loop goes to the next case after looking at
  // the error text.
  struct Case {
    PackerProgram program;
    std::vector<std::string> args;
    bool ok;
    bool move;
    std::string archive;
    std::string directory;
    std::vector<std::string> patterns;
  };
  // Unpackers fill `directory` and take "*.*" when no pattern is given; packers leave `directory`
  // empty and keep the path inside the pattern. The switch letter is accepted in either case, but
  // it belongs to the program: -o is refused by PKXARC and -m by PKUNZIP, and "-mm" is not read as
  // -m.
  const std::vector<Case> cases = {
      {PackerProgram::Pkunzip,
       {"-o", "G0000012.034", "$", "G0*.*", "Q*.*"},
       true,
       false,
       "G0000012.034",
       "$",
       {"G0*.*", "Q*.*"}},
      // One argument holding the words joined, as the node's program hands them to DOS.
      {PackerProgram::Pkxarc,
       {"-r", "G0000012.034", "$ G0*.* Q*.*"},
       true,
       false,
       "G0000012.034",
       "$",
       {"G0*.*", "Q*.*"}},
      {PackerProgram::Pkunzip, {"G0000012.034", "$"}, true, false, "G0000012.034", "$", {"*.*"}},
      {PackerProgram::Pkzip,
       {"-m", "G0000012.034", "$\\*.*"},
       true,
       true,
       "G0000012.034",
       "",
       {"$\\*.*"}},
      {PackerProgram::Pkarc,
       {"-M", "G0000012.034", "$\\*.*"},
       true,
       true,
       "G0000012.034",
       "",
       {"$\\*.*"}},
      {PackerProgram::Pkzip,
       {"-a", "BAG.ZIP", "A.TXT", "B.TXT"},
       true,
       false,
       "BAG.ZIP",
       "",
       {"A.TXT", "B.TXT"}},
      // The directory is never taken for a pattern, nor a pattern for the directory.
      {PackerProgram::Pkunzip, {"-o", "G0000012.034"}, false, false, "", "", {}},
      {PackerProgram::Pkzip, {"-m", "G0000012.034"}, false, false, "", "", {}},
      {PackerProgram::Pkzip, {}, false, false, "", "", {}},
      {PackerProgram::Pkunzip, {"-x", "G0000012.034", "$"}, false, false, "", "", {}},
      {PackerProgram::Pkunzip, {"-m", "G0000012.034", "$"}, false, false, "", "", {}},
      {PackerProgram::Pkzip, {"-mm", "G0000012.034", "$\\*.*"}, false, false, "", "", {}},
      {PackerProgram::Pkxarc, {"-o", "G0000012.034", "$"}, false, false, "", "", {}},
  };
  for (const Case& c : cases) {
    // Both are made afresh for each case, so a field left over from the previous command cannot
    // make a later comparison succeed.
    PackerCommand command;
    std::string error;
    const bool ok = parsePackerCommand(c.program, c.args, command, error);
    const std::string shown =
        std::string(programName(c.program)) + " " + (c.args.empty() ? "" : c.args[0]) + " ...";
    ASSERT_EQ(ok, c.ok) << shown << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << shown;
      EXPECT_EQ(error.find('\n'), std::string::npos);
      continue;
    }
    EXPECT_EQ(command.move, c.move) << shown;
    EXPECT_EQ(command.archive, c.archive) << shown;
    EXPECT_EQ(command.directory, c.directory) << shown;
    EXPECT_EQ(command.patterns, c.patterns) << shown;
  }
}

TEST(PackerCommandTest, OnlyPlainNamesThatMatchAPatternAreTaken) {
  // The list mixes names that match with names that miss by one rule each: "QLONGNAME.001" has
  // nine characters before the dot, "Q1.0011" four after it, "Q 8.001" a space, several have a
  // path with either slash, "G1000000.001" has G1 for G0 and "GO.001" the letter O for the zero.
  // The code page bytes near the end are accepted as part of a plain name.
  const std::vector<std::string> members = {
      "Q1.001",     "q2.002",       "G0000012.034",  "g0abc.def",        "Q3",
      "README.TXT", "G1000000.001", "QLONGNAME.001", "Q1.0011",          "sub/Q4.001",
      "../Q5.001",  "/x/Q6.001",    "..\\Q7.001",    "Q 8.001",          "Q1.001",
      "q1.001",     "X.Q01",        "GO.001",        "Q\x82\x8a\x85.001"};
  // selectMembers() returns indices into the list, in the list's order. They are turned back into
  // names so that a failure prints something readable; at() throws if an index lies outside the
  // list.
  const auto names = [&](const std::vector<size_t>& chosen) {
    std::vector<std::string> taken;
    for (const size_t i : chosen) taken.push_back(members.at(i));
    return taken;
  };
  // Every member that matches is taken, also a second one of the same name: refusing those
  // is the clash check's work.
  EXPECT_EQ(names(selectMembers(members, {"G0*.*", "Q*.*"})),
            (std::vector<std::string>{"Q1.001", "q2.002", "G0000012.034", "g0abc.def", "Q3",
                                      "Q1.001", "q1.001", "Q\x82\x8a\x85.001"}));
  // README.TXT is at index 5, counted from 0. Comparing the index itself, and not the name, also
  // checks that the result refers to the list as given and not to a filtered copy.
  EXPECT_EQ(selectMembers(members, {"README.TXT"}), std::vector<size_t>{5});
  EXPECT_TRUE(selectMembers(members, {"Z*.*"}).empty());
}

// ---------------------------------------------------------------------------------------
// Unpacking.

class UnpackTest : public PackersTest, public ::testing::WithParamInterface<Format> {};

TEST_P(UnpackTest, OnlyGAndQBagsComeOutWithTheirDatesTimesAndSizes) {
  const Format& format = GetParam();
  // All seconds here are even, because a DOS time counts in steps of two seconds and an odd one
  // could not come back as it was. Names in lower case and one without an extension are included,
  // since the patterns must match them as DOS would.
  const std::vector<Member> stored = {
      {"Q1.001", "first q bag\r\n", dosDate(1997, 3, 15), dosTime(13, 47, 22)},
      {"q2.002", binaryBytes(3000, 7), dosDate(1996, 12, 31), dosTime(23, 59, 58)},
      {"G0000012.034", "inner g bag", dosDate(1990, 1, 1), dosTime(0, 0, 0)},
      {"g0abc.def", "lower-case g", dosDate(2005, 6, 7), dosTime(8, 9, 10)},
      {"Q3", "no extension", dosDate(1999, 9, 9), dosTime(9, 9, 8)},
      {"README.TXT", "not a bag", dosDate(1997, 1, 1), dosTime(1, 1, 2)},
      {"G1000000.001", "G but not G0", dosDate(1997, 1, 1), dosTime(1, 1, 2)},
      {"X.Q01", "Q only in the extension", dosDate(1997, 1, 1), dosTime(1, 1, 2)},
  };
  writeFile(dir.file("G0000012.034"), format.archive(stored));
  fs::create_directory(host("$"));

  const test::ProcessOutcome outcome =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");

  std::map<std::string, std::string> expectedFiles;
  // Two views of the same expected members. `expectedFiles` is keyed by the stored name, since the
  // host file must keep its case, and `byDosName` by the name in upper case, as dosEntries() gives
  // it. The pointers lead into `stored`, which stays unchanged to the end of the test.
  std::map<std::string, const Member*> byDosName;
  for (const Member& m : stored) {
    if (m.name == "README.TXT" || m.name == "G1000000.001" || m.name == "X.Q01") continue;
    expectedFiles[m.name] = m.data;
    byDosName[toAsciiUpper(m.name)] = &m;
  }
  EXPECT_EQ(filesIn(host("$")), expectedFiles);
  const std::map<std::string, DirEntry> entries = dosEntries("$");
  // The sizes are compared first, so that the loop, which asks only for expected names, cannot
  // overlook an additional file.
  ASSERT_EQ(entries.size(), byDosName.size());
  for (const auto& [name, member] : byDosName) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries.at(name).fileDate, member->fileDate) << name;
    EXPECT_EQ(entries.at(name).fileTime, member->fileTime) << name;
    EXPECT_EQ(entries.at(name).fileSize, member->data.size()) << name;
  }
  // Nothing beside "$" either.
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);
}

TEST_P(UnpackTest, MembersReplaceFilesOfTheSameDosName) {
  const Format& format = GetParam();
  writeFile(dir.file("G0000012.034"),
            format.archive({{"Q1.001", "new one", dosDate(1997, 3, 15), dosTime(13, 47, 22)},
                            {"Q2.001", "new two", dosDate(1997, 3, 16), dosTime(14, 0, 0)}}));
  // The old text is longer than the new one on purpose: writing over the file without cutting it
  // would leave the old tail behind the seven new bytes.
  writeFile(dir.file("$/Q1.001"), "old one, longer than the new one");
  writeFile(dir.file("$/q2.001"), "old two");
  writeFile(dir.file("$/Q9.001"), "not in the bag");

  const test::ProcessOutcome outcome =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::map<std::string, std::string> files = filesIn(host("$"));
  // Q1.001, one spelling of Q2.001 and Q9.001 make three. If the member Q2.001 were put beside the
  // old q2.001, the host would hold both and the count would be four, though DOS can see only one
  // of them.
  ASSERT_EQ(files.size(), 3u) << "one file per DOS name";
  EXPECT_EQ(files.at("Q1.001"), "new one");
  // Either spelling is accepted on the host, the old file's or the member's, as long as exactly
  // one of them is there. The line after it then reads whichever was kept.
  EXPECT_EQ(files.count("q2.001") + files.count("Q2.001"), 1u);
  EXPECT_EQ(files.count("q2.001") ? files.at("q2.001") : files.at("Q2.001"), "new two");
  EXPECT_EQ(files.at("Q9.001"), "not in the bag");
  EXPECT_EQ(dosEntries("$").at("Q2.001").fileDate, dosDate(1997, 3, 16));
}

TEST_P(UnpackTest, LowerCaseTreeIsFoundByItsDosNames) {
  const Format& format = GetParam();
  writeFile(dir.file("g0000012.034"),
            format.archive({{"q1.001", "lower", dosDate(1997, 3, 15), dosTime(13, 47, 22)}}));
  writeFile(dir.file("$/q1.001"), "stale");

  const test::ProcessOutcome outcome =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"q1.001", "lower"}}));
}

TEST_P(UnpackTest, ADamagedMemberLetsNothingOut) {
  const Format& format = GetParam();
  std::string bytes = format.archive({{"Q1.001", "good member", dosDate(1997, 3, 15), 0},
                                      {"Q2.001", "damaged member", dosDate(1997, 3, 15), 0}});
  // Flips the lowest bit of the "d" in the stored data, giving "eamaged member" with the length
  // unchanged, so that the checksum is what gives the damage away. This needs the builders to
  // store data uncompressed, since the text is searched for in the finished archive.
  bytes[bytes.find("damaged")] ^= 0x01;
  writeFile(dir.file("G0000012.034"), bytes);
  // The good member has the same name as this file. That it still reads "kept" afterwards shows
  // that members are not moved out one by one while later ones are still unchecked.
  writeFile(dir.file("$/Q1.001"), "kept");

  const test::ProcessOutcome outcome =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  expectOneLineFailure(outcome, "\"G0000012.034\"");
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"Q1.001", "kept"}}));
}

TEST_P(UnpackTest, LeftoversOfAnInterruptedRunDoNotGetInTheWay) {
  const Format& format = GetParam();
  writeFile(dir.file("G0000012.034"), format.archive({{"Q1.001", "bag", 0x2221, 0}}));
  // ".pkunpack" inside "$" is the unpacker's own work directory. The planted file has the name of
  // the member that is about to come out; the test wants its text replaced by the member's, and
  // the directory gone.
  writeFile(dir.file("$/.pkunpack/Q1.001"), "half-written by an earlier run");

  const test::ProcessOutcome outcome =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"Q1.001", "bag"}}));
}

INSTANTIATE_TEST_SUITE_P(Formats, UnpackTest, ::testing::Values(kZip, kArc), formatLabel);

// Members stored with a path never write outside "$": they are skipped, and the others come
// out.
TEST_F(PackersTest, MembersWithPathsNeverLeaveTheDirectory) {
  struct Case {
    // ARC archives get one bad name each, together with one good name, while a single zip carries
    // all its bad names at once. The good member shows that bad ones are passed over and do not
    // make the whole run fail.
    const Format* format;
    std::vector<std::string> names;
  };
  // An absolute path, but one inside the test's tree. If it were followed, the file would land
  // where the snapshot sees it and not somewhere else on the host.
  const std::string absolute = dir.file("Q3.001");
  const std::vector<Case> cases = {
      {&kZip, {"../Q1.001", "sub/Q2.001", absolute, "..\\Q4.001", "../evil", "Q5.001"}},
      {&kArc, {"..\\Q4.001", "Q5.001"}},
      {&kArc, {"../Q1.001", "Q5.001"}},
      {&kArc, {"sub/Q2.001", "Q5.001"}},
      {&kArc, {"/Q3.001", "Q5.001"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(host("$"));
    fs::create_directory(host("$"));
    std::vector<Member> stored;
    for (const std::string& name : c.names) stored.push_back({name, "from " + name, 0x2221, 0});
    writeFile(dir.file("G0000012.034"), c.format->archive(stored));
    // Taken after the bag is written and before the unpacker runs, so the only difference allowed
    // later is the one good member.
    const auto before = snapshot(dir.path());

    const test::ProcessOutcome outcome =
        run(c.format->unpacker, {c.format->unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
    const std::string shown = std::string(c.format->label) + " " + c.names[0];
    EXPECT_TRUE(outcome.exited) << shown;
    EXPECT_EQ(outcome.exitStatus, 0) << shown << ": " << outcome.err;

    // Not const, because operator[] is used on it: if Q5.001 did not come out, the lookup yields
    // an empty string and the check fails without throwing. The entry is then erased, and the rest
    // must equal the earlier snapshot in names and contents.
    auto after = snapshot(dir.path());
    EXPECT_EQ(after["$/Q5.001"], "from Q5.001") << shown;
    after.erase("$/Q5.001");
    EXPECT_EQ(after, before) << shown;
    // This path lies outside the temporary tree, where the snapshots cannot see it, so it is
    // looked at directly.
    EXPECT_FALSE(fs::exists("/Q3.001"));
  }
}

// A member stored as a link would point out of "$", and the packer would take in whatever
// it points to.
TEST_F(PackersTest, LinkMembersAreNotExtracted) {
  // The target of both links, which is what the packer would later read through them. Mode 0120777
  // is that of a symbolic link on Unix, and the member's data is then the path it points to:
  // absolute for Q1.001, relative to "$" for G0000001.001.
  writeFile(dir.file("SECRET.TXT"), "not for other nodes");
  writeFile(dir.file("G0000012.034"),
            zipArchive({{"Q1.001", dir.file("SECRET.TXT"), 0x2221, 0, 0120777},
                        {"Q2.001", "plain member", 0x2221, 0},
                        {"G0000001.001", "../SECRET.TXT", 0x2221, 0, 0120777}}));
  fs::create_directory(host("$"));

  const test::ProcessOutcome outcome =
      run("PKUNZIP.EXE", {"-o", "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"Q2.001", "plain member"}}));
  // filesIn() reads through links, so matching contents alone would not prove that an entry is a
  // plain file. is_symlink() looks at the entry itself.
  for (const auto& entry : fs::directory_iterator(host("$"))) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
}

TEST_F(PackersTest, AnUnpackerWithoutItsDirectoryWritesNothing) {
  writeFile(dir.file("G0000012.034"), zipArchive({{"Q1.001", "bag", 0x2221, 0}}));
  // The name exists but is not a directory, so a test for mere existence would not be enough in
  // the unpacker. The snapshot shows that this file is neither replaced nor removed to make room.
  writeFile(dir.file("$"), "a file where the directory should be");
  const auto before = snapshot(dir.path());
  expectOneLineFailure(run("PKUNZIP.EXE", {"-o", "G0000012.034", "$", "G0*.*", "Q*.*"}), "\"$\"");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// ---------------------------------------------------------------------------------------
// Packing.

class PackTest : public PackersTest, public ::testing::WithParamInterface<Format> {};

TEST_P(PackTest, EverythingInDollarGoesInAndDollarIsLeftEmpty) {
  const Format& format = GetParam();
  // Names a shell or the tools could take for something else.
  const std::map<std::string, std::string> files = {
      {"Q1.001", "q one"},
      {"G0&'!(~.$1", "shell-like g"},
      {"Q$(X).001", "dollar"},
      {"-Q.001", "dash"},
      // Options of unzip, were they taken for options.
      {"-x", "minus x"},
      {"-d", "minus d"},
      {"@Q.002", "at sign"},
      {"G0000001.002", "inner"},
      {"OTHER.TXT", "any file"},
  };
  for (const auto& [name, data] : files) writeFile(dir.file("$/" + name), data);
  // The bag has to be there beforehand, because "-m" moves files only into an existing archive.
  // Its one member also shows that packing adds to the bag and does not start a new one.
  writeFile(dir.file("G0000012.034"), format.archive({{"KEPT.TXT", "in the bag", 0x2221, 0}}));

  const test::ProcessOutcome outcome = run(format.packer, {"-m", "G0000012.034", "$\\*.*"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(fs::is_empty(host("$")));
  // Built from the same map that filled "$" and then sorted, to match the order members() returns.
  // The names with a leading dash or at sign would be missing here if an archiver had read them as
  // an option or a list file.
  std::vector<std::string> expected = {"KEPT.TXT"};
  for (const auto& entry : files) expected.push_back(entry.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members(format, "G0000012.034"), expected);
  // Nothing else appeared beside the bag.
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);
}

TEST_P(PackTest, BagsAreReadableAsAnyNewFileIs) {
  const Format& format = GetParam();
  // A file the test makes itself gets what the file-creation mask allows.
  writeFile(dir.file("REFERENCE"), "");
  // The expected mode is read from a file the test has just made, so no umask is written into the
  // test. Masking with perms::all keeps the nine read, write and execute bits and drops set-user,
  // set-group and sticky bits.
  const fs::perms expected = fs::status(host("REFERENCE")).permissions() & fs::perms::all;
  // Once to make the bag, once to move a file into it.
  for (const auto& [name, packSwitch] : {std::pair{"Q1.001", "-a"}, std::pair{"Q2.001", "-m"}}) {
    // "-a" leaves Q1.001 in "$", so the second round packs both files. The mode is checked after
    // each round because making a bag and replacing one are different paths, and a private mode of
    // the work copy could show up in either.
    writeFile(dir.file(std::string("$/") + name), name);
    ASSERT_EQ(run(format.packer, {packSwitch, "G0000012.034", "$\\*.*"}).exitStatus, 0);
    EXPECT_EQ(fs::status(host("G0000012.034")).permissions() & fs::perms::all, expected)
        << "after packing " << name;
  }
}

TEST_P(PackTest, MembersOfTheSameDosNameAreReplacedAndOthersKept) {
  const Format& format = GetParam();
  writeFile(dir.file("G0000012.034"),
            format.archive({{"Q1.001", "old q1", 0x2221, 0}, {"KEEP.TXT", "kept", 0x2221, 0}}));
  // Differs from the member Q1.001 only in case. It must take that member's place, and the bag
  // then carries the name as the file has it, "q1.001", so a plain comparison of names in the
  // packer would leave two members that DOS cannot tell apart.
  writeFile(dir.file("$/q1.001"), "new q1");
  writeFile(dir.file("$/Q2.001"), "new q2");

  ASSERT_EQ(run(format.packer, {"-m", "G0000012.034", "$\\*.*"}).exitStatus, 0);
  EXPECT_EQ(members(format, "G0000012.034"),
            (std::vector<std::string>{"KEEP.TXT", "Q2.001", "q1.001"}));

  fs::create_directory(host("OUT"));
  // Without a pattern the unpacker takes "*.*", so KEEP.TXT comes out too and the whole bag can be
  // compared.
  ASSERT_EQ(run(format.unpacker, {format.unpackSwitch, "G0000012.034", "OUT"}).exitStatus, 0);
  EXPECT_EQ(filesIn(host("OUT")),
            (std::map<std::string, std::string>{
                {"KEEP.TXT", "kept"}, {"Q2.001", "new q2"}, {"q1.001", "new q1"}}));
}

TEST_P(PackTest, RoundTripKeepsBytesDatesAndTimes) {
  const Format& format = GetParam();
  // The contents aim at different ways of spoiling data: a file of 200,000 bytes with all byte
  // values, an empty one, and one with CR LF, 0x1A and NUL. That last string needs its explicit
  // length of 6, since a plain literal would end at the NUL.
  const std::map<std::string, std::string> files = {
      {"Q1.001", binaryBytes(200000, 1)},
      {"Q2.001", ""},
      {"G0&'!(~.$1", binaryBytes(513, 2)},
      {"Q$(X).001", std::string("x\r\n\x1a\0y", 6)},
      {"-Q.001", "dash"},
      {"-x", "minus x"},
      {"-d", "minus d"},
  };
  // Moves each file 400 days back and a further 3607 seconds for each file before it in the map,
  // an hour and seven seconds. The files thus get different times, and neighbours differ by an odd
  // number of seconds, so that both even and odd ones occur.
  int shift = 0;
  for (const auto& [name, data] : files) {
    writeFile(dir.file("$/" + name), data);
    // Odd seconds too: a DOS time keeps them as the even second below.
    fs::last_write_time(host("$/" + name), fs::last_write_time(host("$/" + name)) -
                                               std::chrono::seconds(86400 * 400 + 3607 * ++shift));
  }
  // The DOS view is recorded after the times are set and before the files are moved away.
  // Comparing DOS values with DOS values avoids a false difference from the odd seconds that the
  // format cannot hold.
  const std::map<std::string, DirEntry> before = dosEntries("$");
  // The bag already holds a Q2.001 with text in it, while the new Q2.001 is empty. If an empty
  // file were passed over as nothing to pack, the old text would come back in the comparison
  // below.
  writeFile(dir.file("G0000012.034"), format.archive({{"Q2.001", "replaced", 0x2221, 0}}));

  ASSERT_EQ(run(format.packer, {"-m", "G0000012.034", "$\\*.*"}).exitStatus, 0);
  ASSERT_TRUE(fs::is_empty(host("$")));
  ASSERT_EQ(run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "*.*"}).exitStatus, 0);

  EXPECT_EQ(filesIn(host("$")), files);
  const std::map<std::string, DirEntry> after = dosEntries("$");
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, entry] : before) {
    EXPECT_EQ(after.at(name).fileDate, entry.fileDate) << name;
    EXPECT_EQ(after.at(name).fileTime, entry.fileTime) << name;
    EXPECT_EQ(after.at(name).fileSize, entry.fileSize) << name;
  }
}

TEST_P(PackTest, LowerCaseTreeUpdatesTheBagThatIsThere) {
  const Format& format = GetParam();
  writeFile(dir.file("g0000012.034"), format.archive({{"q1.001", "old", 0x2221, 0}}));
  writeFile(dir.file("$/q1.001"), "new");

  ASSERT_EQ(run(format.packer, {"-m", "G0000012.034", "$\\*.*"}).exitStatus, 0);
  // A packer that opened the bag by the exact name given would have made a second, upper-case file
  // beside g0000012.034. DOS would see the two as one name.
  EXPECT_FALSE(fs::exists(host("G0000012.034")));
  EXPECT_EQ(members(format, "g0000012.034"), std::vector<std::string>{"q1.001"});
  EXPECT_TRUE(fs::is_empty(host("$")));

  ASSERT_EQ(
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"}).exitStatus,
      0);
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"q1.001", "new"}}));
}

// "-a" (or no switch) adds, to a new archive as well; "-m" moves, into an archive there.
TEST_P(PackTest, SwitchTellsWhetherFilesAreMoved) {
  const Format& format = GetParam();
  struct Case {
    std::vector<std::string> args;
    bool bagThere;
    bool kept;
  };
  // The cases cover adding with and without a bag, and moving into a bag. Moving without a bag is
  // left out because it is refused, which FilesAreMovedOnlyIntoABagThatIsThere covers.
  const std::vector<Case> cases = {
      {{"-a", "G0000012.034", "$\\*.*"}, false, true},
      {{"G0000012.034", "$\\*.*"}, false, true},
      {{"-a", "G0000012.034", "$\\*.*"}, true, true},
      {{"-m", "G0000012.034", "$\\*.*"}, true, false},
  };
  for (const Case& c : cases) {
    // args[0] is the switch, or the bag's name in the case that has no switch.
    const std::string shown = c.args[0] + (c.bagThere ? ", bag there" : ", no bag");
    // Earlier cases leave a bag behind, so it is removed here and made again only where the case
    // wants one. The error code is not needed: removing a file that is not there just returns
    // false.
    fs::remove(host("G0000012.034"));
    if (c.bagThere) {
      writeFile(dir.file("G0000012.034"), format.archive({{"OLD.TXT", "old", 0x2221, 0}}));
    }
    writeFile(dir.file("$/Q1.001"), "q");
    ASSERT_EQ(run(format.packer, c.args).exitStatus, 0) << shown;
    EXPECT_EQ(fs::exists(host("$/Q1.001")), c.kept) << shown;
    std::vector<std::string> expected = {"Q1.001"};
    // OLD.TXT sorts before Q1.001, so putting it at the front keeps the list in the order
    // members() returns.
    if (c.bagThere) expected.insert(expected.begin(), "OLD.TXT");
    EXPECT_EQ(members(format, "G0000012.034"), expected) << shown;
  }
}

TEST_P(PackTest, TheArchiveIsNeverPackedIntoItself) {
  const Format& format = GetParam();
  writeFile(dir.file("BAG.PAK"), format.archive({{"OLD.TXT", "old", 0x2221, 0}}));
  writeFile(dir.file("NEW.TXT"), "new");

  // "*.*" matches BAG.PAK as well as NEW.TXT. Taking the archive in would put an old copy of it
  // inside itself, and with "-m" it would then be deleted as a file already packed. One file left
  // in the tree shows that neither happened.
  ASSERT_EQ(run(format.packer, {"-m", "BAG.PAK", "*.*"}).exitStatus, 0);
  EXPECT_EQ(filesIn(dir.path()).size(), 1u);
  EXPECT_EQ(members(format, "BAG.PAK"), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
}

TEST_P(PackTest, NothingToPackLeavesTheArchiveAlone) {
  const Format& format = GetParam();
  fs::create_directory(host("$"));
  const std::string bytes = format.archive({{"Q1.001", "q", 0x2221, 0}});
  writeFile(dir.file("G0000012.034"), bytes);

  ASSERT_EQ(run(format.packer, {"-m", "G0000012.034", "$\\*.*"}).exitStatus, 0);
  // The second bag does not exist, yet the run succeeds and creates nothing: with no file to move
  // there is no need for a bag. With files waiting, the same call fails and says that the archive
  // is gone.
  ASSERT_EQ(run(format.packer, {"-m", "G0000099.001", "$\\*.*"}).exitStatus, 0);
  // The bytes are compared and not the member list, so even a rewrite with the same members would
  // be noticed.
  EXPECT_EQ(readFile(dir.file("G0000012.034")), bytes);
  EXPECT_FALSE(fs::exists(host("G0000099.001")));
}

TEST_P(PackTest, ALeftoverWorkCopyIsNotPackedOrKept) {
  const Format& format = GetParam();
  writeFile(dir.file("pk+work.zip"), "garbage left by an interrupted run");
  writeFile(dir.file("pk+work.arc"), "garbage left by an interrupted run");
  // What a packer killed halfway leaves: its work copy and the archiver's temporary.
  writeFile(dir.file("pk+work/pk+work.zip"), "garbage left by an interrupted run");
  // A file the packer could not know by name. The work directory is clear only if whatever lies in
  // it is removed, and not just the work copy the packer itself would have made.
  writeFile(dir.file("pk+work/zisMviQA"), "zip's temporary, left by an interrupted run");
  writeFile(dir.file("$/Q1.001"), "q");
  writeFile(dir.file("G0000012.034"), format.archive({{"Q1.001", "old", 0x2221, 0}}));

  // The name given to the work copies does not match anything in "$", and the bag must end up with
  // one Q1.001, so neither the garbage nor a second copy of the member may get in.
  ASSERT_EQ(run(format.packer, {"-m", "G0000012.034", "$\\*.*"}).exitStatus, 0);
  EXPECT_EQ(members(format, "G0000012.034"), std::vector<std::string>{"Q1.001"});
  EXPECT_FALSE(fs::exists(dir.file("pk+work")));
}

// What may be found under the name of a stand-in's own work directory: left by a killed
// job, or planted, pointing out of the tree. It is removed as itself and the job goes on;
// nothing it points to is followed, emptied or written.
TEST_P(PackTest, WhateverHasTheWorkDirectorysNameIsNeverFollowed) {
  const Format& format = GetParam();
  TempDir outside;
  struct Plant {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the place to
    // plant at and the outside directory are handed to them as arguments.
    void (*plant)(const std::string& at, const TempDir& outside);
  };
  const std::vector<Plant> plants = {
      {"a link to a directory outside",
       [](const std::string& at, const TempDir& outside) {
         fs::create_directory_symlink(outside.file("DECOY"), at);
       }},
      {"a link to a file outside",
       [](const std::string& at, const TempDir& outside) {
         fs::create_symlink(outside.file("DECOY/KEEP.TXT"), at);
       }},
      {"a dangling link",
       [](const std::string& at, const TempDir& outside) {
         fs::create_symlink(outside.file("NOWHERE"), at);
       }},
      {"a file", [](const std::string& at, const TempDir&) { writeFile(at, "a file"); }},
      {"a FIFO", [](const std::string& at, const TempDir&) { ::mkfifo(at.c_str(), 0600); }},
      {"a directory with a link inside",
       [](const std::string& at, const TempDir& outside) {
         fs::create_directory(at);
         fs::create_directory_symlink(outside.file("DECOY"), at + "/pk+work.zip");
       }},
  };
  for (const bool unpack : {false, true}) {
    for (const Plant& plant : plants) {
      const std::string shown = std::string(unpack ? "unpack, " : "pack, ") + plant.what;
      // "$" and the decoy are rebuilt for each round, since a round that went wrong could have
      // changed them and would then spoil the ones after it. Removing a tree does not follow the
      // links in it.
      fs::remove_all(host("$"));
      fs::remove_all(outside.file("DECOY"));
      writeFile(outside.file("DECOY/KEEP.TXT"), "outside the tree");
      writeFile(outside.file("DECOY/Q9.001"), "not the node's");
      const auto decoy = snapshot(outside.path());
      writeFile(dir.file("G0000012.034"), format.archive({{"Q1.001", "in the bag", 0x2221, 0}}));
      fs::create_directory(host("$"));
      if (!unpack) writeFile(dir.file("$/Q2.001"), "new");
      const std::string at = unpack ? dir.file("$/.pkunpack") : dir.file("pk+work");
      plant.plant(at, outside);

      const test::ProcessOutcome outcome =
          unpack ? run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"})
                 : run(format.packer, {"-m", "G0000012.034", "$\\*.*"});
      EXPECT_EQ(outcome.exitStatus, 0) << shown << ": " << outcome.err;
      EXPECT_EQ(snapshot(outside.path()), decoy) << shown;
      // symlink_status() looks at the entry itself. Plain exists(path) follows links and would
      // report a dangling link as absent, so a link left in place would go unnoticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << shown;
      // Reached only after the check above has failed. Skipping the remaining checks keeps one
      // failure from blocking the test: reading a FIFO without a writer waits without end.
      if (fs::exists(fs::symlink_status(at))) {
        fs::remove_all(at);  // a FIFO left in "$" would hold up reading it
        continue;
      }
      if (unpack) {
        EXPECT_EQ(filesIn(host("$")),
                  (std::map<std::string, std::string>{{"Q1.001", "in the bag"}}))
            << shown;
      } else {
        EXPECT_EQ(members(format, "G0000012.034"), (std::vector<std::string>{"Q1.001", "Q2.001"}))
            << shown;
      }
      fs::remove_all(host("pk+work"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PackTest, ::testing::Values(kZip, kArc), formatLabel);

// ---------------------------------------------------------------------------------------
// Archives that are not what they should be.

TEST_F(PackersTest, BrokenArchivesFailCleanlyAndKeepEverything) {
  struct Case {
    const Format* format;
    const char* what;
    // nullopt means that the file is not written, which is a different case from an empty string:
    // that one makes a file of zero bytes.
    std::optional<std::string> bytes;  // nullopt: no archive at all
    bool unpackSucceeds;
  };
  const std::string zip = zipArchive({{"Q1.001", "member", 0x2221, 0}});
  const std::string arc = arcArchive({{"Q1.001", "member", 0x2221, 0}});
  std::vector<std::string> fortyNames;
  // Gives the forty names Q0000010.001 to Q0000049.001, each of the eight-plus-three form and
  // matched by "Q*.*". The names as such are therefore no reason for refusal; what is wrong is
  // that forty directory entries share one stored member of 10,240 bytes.
  for (int i = 10; i < 50; ++i) fortyNames.push_back("Q00000" + std::to_string(i) + ".001");
  // The one case that unpacks is the empty ARC file, which is treated as an archive without
  // members. The packer still refuses it, as it does the others, because an empty bag is taken for
  // one that another program has emptied. Strings with binary bytes are given a length where one
  // is needed, as 11 for the four signature bytes and "garbage".
  const std::vector<Case> cases = {
      {&kZip, "missing", std::nullopt, false},
      {&kZip, "empty file", std::string(), false},
      {&kZip, "garbage", binaryBytes(700, 3), false},
      {&kZip, "truncated", zip.substr(0, zip.size() / 2), false},
      {&kZip, "local header only", std::string("PK\x03\x04garbage", 11), false},
      {&kZip, "forty entries of one member",
       test::zipSharingOneMember(fortyNames, std::string(10240, 'q')), false},
      {&kArc, "missing", std::nullopt, false},
      {&kArc, "empty file", std::string(), true},
      // "\x1a\0" would be a whole archive (its end marker) with trailing junk.
      {&kArc, "garbage", std::string("\x1a\xee") + binaryBytes(956, 4).substr(256), false},
      {&kArc, "not an archive", "plain text, no marker", false},
      {&kArc, "truncated", arc.substr(0, arc.size() / 2), false},
  };
  for (const Case& c : cases) {
    const std::string shown = std::string(c.format->label) + " " + c.what;
    fs::remove_all(host("$"));
    fs::remove(host("G0000012.034"));
    if (c.bytes) writeFile(dir.file("G0000012.034"), *c.bytes);
    writeFile(dir.file("$/Q1.001"), "waiting in $");
    // The file in "$" has the name of a member in the broken bags, so a partly extracted Q1.001
    // would change this snapshot. It is compared after the unpacking and again after the packing.
    const auto before = snapshot(dir.path());

    const test::ProcessOutcome unpacked =
        run(c.format->unpacker, {c.format->unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
    if (c.unpackSucceeds) {
      EXPECT_EQ(unpacked.exitStatus, 0) << shown << ": " << unpacked.err;
    } else {
      // Failures inside expectOneLineFailure() are reported with the helper's own lines; the trace
      // adds which case was running. The braces around the later one end its trace before the
      // snapshot check, which prints `shown` itself.
      SCOPED_TRACE(shown);
      expectOneLineFailure(unpacked, "\"G0000012.034\"");
    }
    EXPECT_EQ(snapshot(dir.path()), before) << shown;

    // Files are moved only into an archive that is there, holds something and reads whole.
    const test::ProcessOutcome packed = run(c.format->packer, {"-m", "G0000012.034", "$\\*.*"});
    {
      SCOPED_TRACE(shown);
      expectOneLineFailure(packed, "\"G0000012.034\"");
    }
    EXPECT_EQ(snapshot(dir.path()), before) << shown;
  }
}

TEST_F(PackersTest, MissingArchiversAreNamedAndNothingIsLost) {
  // An empty directory as the whole PATH means that no archiver can be found, although the host
  // has them installed. It lies in the test's tree and so appears in both snapshots alike.
  const fs::path emptyBin = host("nothing-here");
  fs::create_directory(emptyBin);
  auto environment = test::currentEnvironment();
  environment["PATH"] = emptyBin.string();

  for (const Format* format : {&kZip, &kArc}) {
    const std::string shown = format->label;
    const std::string bytes = format->archive({{"Q1.001", "in the bag", 0x2221, 0}});
    writeFile(dir.file("G0000012.034"), bytes);
    writeFile(dir.file("$/Q2.001"), "waiting in $");
    const auto before = snapshot(dir.path());

    const test::ProcessOutcome unpacked =
        run(format->unpacker, {format->unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"},
            environment);
    {
      SCOPED_TRACE(shown);
      expectOneLineFailure(
          unpacked, std::string("cannot start \"") + (format == &kZip ? "unzip" : "arc") + "\"");
    }
    const test::ProcessOutcome packed =
        run(format->packer, {"-m", "G0000012.034", "$\\*.*"}, environment);
    {
      SCOPED_TRACE(shown);
      expectOneLineFailure(
          packed, std::string("cannot start \"") + (format == &kZip ? "zip" : "arc") + "\"");
    }
    EXPECT_EQ(snapshot(dir.path()), before) << shown;
    fs::remove_all(host("$"));
  }
}

// ---------------------------------------------------------------------------------------
// Archives from any writer.

// The stored names of an archive, byte for byte, in its order.
std::vector<std::string> storedNames(const Format& format, const std::string& bytes) {
  // The label is compared because `format` may be a copy of kZip. The archive's bytes are read
  // directly and not through a lister, since what a tool prints for a name outside ASCII need not
  // be the bytes that are stored.
  if (std::string(format.label) == "Zip") return test::zipMemberNames(bytes);
  std::vector<std::string> names;
  for (const test::ArcEntry& entry : test::arcEntries(bytes)) names.push_back(entry.name);
  return names;
}

// A DOS-made archive with a name in code page 437 ("Qéèà.001"): the member comes out under
// its stored bytes, and the packer puts the rewritten file back in its place, once, under
// those same bytes.
TEST_P(PackTest, CodePageNamesComeBackByteForByteAndOnce) {
  const Format& format = GetParam();
  const std::string name = "Q\x82\x8a\x85.001";
  writeFile(dir.file("G0000012.034"),
            format.archive({{name, "old oem", dosDate(1997, 3, 15), dosTime(13, 47, 22)},
                            {"Q1.001", "old plain", dosDate(1997, 3, 15), dosTime(13, 47, 22)}}));
  fs::create_directory(host("$"));

  const test::ProcessOutcome unpacked =
      run(format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"});
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
  ASSERT_EQ(filesIn(host("$")),
            (std::map<std::string, std::string>{{name, "old oem"}, {"Q1.001", "old plain"}}));

  // Plays the node's part: it rewrites the file under the name the unpacker gave it. If the packer
  // or the archiver converted the name on the way in, the old member would not be recognised and
  // the bag would hold two.
  writeFile(dir.file("$/" + name), "new oem");
  writeFile(dir.file("$/Q1.001"), "new plain");
  const test::ProcessOutcome packed = run(format.packer, {"-m", "G0000012.034", "$\\*.*"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.err;
  std::vector<std::string> names = storedNames(format, readFile(dir.file("G0000012.034")));
  // std::string orders characters as unsigned, so "Q1.001" comes before the other name: 0x31 is
  // less than 0x82, even where char is signed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.001", name}));

  fs::create_directory(host("OUT"));
  ASSERT_EQ(run(format.unpacker, {format.unpackSwitch, "G0000012.034", "OUT"}).exitStatus, 0);
  EXPECT_EQ(filesIn(host("OUT")),
            (std::map<std::string, std::string>{{name, "new oem"}, {"Q1.001", "new plain"}}));
}

// Members that DOS takes for one file, and encrypted members, are refused with a line that
// names them, and nothing comes out; an encrypted member that is not taken is no matter.
TEST_F(PackersTest, MembersThatCannotComeOutAreNamed) {
  struct Case {
    const Format* format;
    std::vector<Member> members;
    std::string message;  // empty: the unpacking succeeds
  };
  // The quoted bag name as the messages contain it, shared by all the expected texts.
  const std::string archive = "\"G0000012.250\"";
  // The names in a message follow the order in the archive, as the zip and ARC cases with swapped
  // spellings show. In the case with Q1.001 twice, Q2.001 stands between them, so comparing
  // neighbours would not be enough. The sixth field of a member, set to 1, makes it encrypted; in
  // the last case that is README.TXT, which no pattern asks for, and the run succeeds.
  const std::vector<Case> cases = {
      {&kZip,
       {{"q0000012.001", "lower", 0x2221, 0}, {"Q0000012.001", "upper", 0x2221, 0}},
       "PKUNZIP.EXE: \"q0000012.001\" and \"Q0000012.001\" in " + archive +
           " differ only in case\n"},
      {&kArc,
       {{"Q0000012.001", "upper", 0x2221, 0}, {"q0000012.001", "lower", 0x2221, 0}},
       "PKXARC.EXE: \"Q0000012.001\" and \"q0000012.001\" in " + archive +
           " differ only in case\n"},
      {&kZip,
       {{"Q1.001", "first", 0x2221, 0},
        {"Q2.001", "x", 0x2221, 0},
        {"Q1.001", "second", 0x2221, 0}},
       "PKUNZIP.EXE: \"Q1.001\" is in " + archive + " twice\n"},
      {&kArc,
       {{"Q1.001", "first", 0x2221, 0}, {"Q1.001", "second", 0x2221, 0}},
       "PKXARC.EXE: \"Q1.001\" is in " + archive + " twice\n"},
      {&kZip,
       {{"Q1.001", "plain", 0x2221, 0}, {"Q0000012.001", "secret", 0x2221, 0, 0, 1}},
       "PKUNZIP.EXE: \"Q0000012.001\" in " + archive + " is encrypted\n"},
      {&kZip, {{"Q1.001", "plain", 0x2221, 0}, {"README.TXT", "secret", 0x2221, 0, 0, 1}}, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = std::string(c.format->label) + " " + c.members.back().name;
    fs::remove_all(host("$"));
    // In the one successful case this file is replaced by the member "plain". In the others it
    // must stay as it is, which the comparison with `before` checks together with the rest of the
    // tree.
    writeFile(dir.file("$/Q1.001"), "already here");
    writeFile(dir.file("G0000012.250"), c.format->archive(c.members));
    const auto before = snapshot(dir.path());

    const test::ProcessOutcome outcome =
        run(c.format->unpacker, {c.format->unpackSwitch, "G0000012.250", "$", "G0*.*", "Q*.*"});
    if (c.message.empty()) {
      EXPECT_EQ(outcome.exitStatus, 0) << shown << ": " << outcome.err;
      EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"Q1.001", "plain"}}))
          << shown;
      continue;
    }
    EXPECT_EQ(outcome.exitStatus, 1) << shown;
    EXPECT_EQ(outcome.err, c.message) << shown;
    EXPECT_EQ(snapshot(dir.path()), before) << shown;
  }
}

// What zip itself makes of a password: the member is named as encrypted, not left to the
// archiver's exit status.
TEST_F(PackersTest, AZipMadeWithAPasswordIsNamedAsEncrypted) {
  writeFile(dir.file("SRC/Q0000012.001"), "for the eyes of one node");
  test::ProcessSpec zip;
  zip.program = *toolOnPath("zip");
  // "-j" stores the file without its directory, so the member is called Q0000012.001 and matches
  // the pattern; with SRC/ in front it would be passed over as a name with a path. "-P" gives the
  // password on the command line, so that zip does not ask for one.
  zip.args = {"-q", "-j", "-P", "secret", dir.file("G0000012.250"), dir.file("SRC/Q0000012.001")};
  zip.environment = test::currentEnvironment();
  ASSERT_EQ(test::runProcess(zip).exitStatus, 0);
  fs::create_directory(host("$"));

  const test::ProcessOutcome outcome =
      run("PKUNZIP.EXE", {"-o", "G0000012.250", "$", "G0*.*", "Q*.*"});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.err, "PKUNZIP.EXE: \"Q0000012.001\" in \"G0000012.250\" is encrypted\n");
  EXPECT_TRUE(fs::is_empty(host("$")));
}

// ---------------------------------------------------------------------------------------
// Extractions that are not what the archive holds: each member is held against the
// archive's directory (its size, its checksum) before anything moves.

// The archiver on PATH does its work, then does `lie` to the second member it extracted
// (in the directory after "-d" for unzip, in the one it runs in for arc), and ends well.
void installLyingArchivers(const fs::path& bin, const std::string& lie) {
  fs::create_directories(bin);
  for (const char* tool : {"unzip", "arc"}) {
    // toolOnPath() reads the PATH of the test itself, which stays unchanged, so the wrapper calls
    // the real tool by its full path and not itself. The path is put in single quotes in the
    // script and must not contain one.
    const fs::path wrapper = bin / tool;
    // The script runs the real tool with the same arguments and passes a failure on. It then looks
    // for the word after "-d" and keeps "." if there is none, sets f to the file 00000002 there,
    // applies the lie to it and exits with 0. The extracted files have numbers for names at this
    // stage, and this is the second.
    writeFile(wrapper.string(), "#!/bin/sh\n'" + *toolOnPath(tool) +
                                    "' \"$@\" || exit $?\n"
                                    "where=.\nprevious=\n"
                                    "for word in \"$@\"; do\n"
                                    "  [ \"$previous\" = -d ] && where=\"$word\"\n"
                                    "  previous=\"$word\"\n"
                                    "done\n"
                                    "f=\"$where/00000002\"\n" +
                                    lie + "\nexit 0\n");
    // The file must be executable to be started by name from PATH; writing it does not make it so.
    fs::permissions(wrapper, fs::perms::owner_all);
  }
}

TEST_F(PackersTest, AnExtractionShortOrOtherThanTheArchiveSaysLetsNothingOut) {
  struct Lie {
    const char* what;
    const char* script;
    std::string zipReason;  // behind "cannot extract "Q2.001" from "G0000012.034": "
    std::string arcReason;
  };
  // The lies go from a wrong length to a wrong byte. "more" has four letters, hence 3,004 bytes.
  // In the last one dd writes a single y over an x at offset 10, and conv=notrunc keeps the length
  // at 3,000, so only the checksum can tell: CRC-32 for zip and CRC-16 for ARC. The first goes
  // through a second file because redirecting into the file being read would empty it first.
  const std::vector<Lie> lies = {
      {"cut to one byte", "head -c 1 \"$f\" > \"$f.cut\" && mv \"$f.cut\" \"$f\"",
       "1 byte written of 3,000", "1 byte written of 3,000"},
      {"empty", ": > \"$f\"", "0 bytes written of 3,000", "0 bytes written of 3,000"},
      {"not there", "rm \"$f\"", "not written", "not written"},
      {"longer", "printf more >> \"$f\"", "3,004 bytes written of 3,000",
       "3,004 bytes written of 3,000"},
      {"one other byte", "printf y | dd of=\"$f\" bs=1 seek=10 conv=notrunc 2>/dev/null",
       "its CRC-32 is 5C5D7FB4, the archive's 98EE17E7", "its CRC-16 is 9B59, the archive's F737"},
  };
  // The damage is done to the member in the middle. Q1.001 and Q3.001 are extracted correctly, and
  // the test requires that they do not come out either.
  const std::vector<Member> stored = {{"Q1.001", "first", 0x2221, 0},
                                      {"Q2.001", std::string(3000, 'x'), 0x2221, 0},
                                      {"Q3.001", "third", 0x2221, 0}};
  for (const Format* format : {&kZip, &kArc}) {
    for (const Lie& lie : lies) {
      const std::string shown = std::string(format->label) + ", " + lie.what;
      fs::remove_all(host("$"));
      writeFile(dir.file("$/Q1.001"), "already here");
      writeFile(dir.file("G0000012.034"), format->archive(stored));
      fs::remove_all(host("LIARS"));
      // Installed before the snapshot is taken, since the wrappers lie in the same tree. Their
      // directory goes in front of the old PATH and not in its place, because the scripts
      // themselves need tools such as head, mv and dd.
      installLyingArchivers(host("LIARS"), lie.script);
      const auto before = snapshot(dir.path());
      auto environment = test::currentEnvironment();
      environment["PATH"] = host("LIARS").string() + ":" + environment["PATH"];

      const test::ProcessOutcome outcome =
          run(format->unpacker, {format->unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"},
              environment);
      EXPECT_EQ(outcome.exitStatus, 1) << shown;
      EXPECT_EQ(outcome.err, std::string(format->unpacker) +
                                 ": cannot extract \"Q2.001\" from \"G0000012.034\": " +
                                 (format == &kZip ? lie.zipReason : lie.arcReason) + "\n")
          << shown;
      EXPECT_EQ(snapshot(dir.path()), before) << shown;
    }
  }
}

// An unpacker that, run in process, empties the second member it extracted once it has
// run, and a platform that tells the room on the disk as the case needs: what is said of a
// member left short is what the room says of it.
class EmptyingArchivers final : public ProgramRunner {
 public:
  EmptyingArchivers(ProgramRunner& inner, std::string victim)
      : inner_(inner), victim_(std::move(victim)) {}
  // Lets the real program run, then replaces the victim's contents with nothing, and returns the
  // program's own result. The job is thus told that all went well and has to notice the loss by
  // itself. This is done after each run, whatever program was started.
  ProgramResult runProgramWith(std::string_view name, const std::vector<std::string>& args,
                               const ProgramOptions& options) override {
    const ProgramResult result = inner_.runProgramWith(name, args, options);
    writeFile(victim_, "");
    return result;
  }
  IoError lastError() const override { return inner_.lastError(); }

 private:
  // Not owned: the wrapped runner must outlive this object, which the test ensures by declaring it
  // first. lastError() is passed through, so errors are those of the real runner.
  ProgramRunner& inner_;
  std::string victim_;
};

// A platform that works as the real one does, except that it answers the question for free space
// with a fixed value; nullopt stands for room that cannot be told. The expectation in freeSpace()
// also fixes what is asked about: the unpacker's work directory, since that is where the members
// are written.
class RoomOnTheDisk final : public FaultyPlatform {
 public:
  RoomOnTheDisk(Platform& inner, std::optional<uint64_t> room)
      : FaultyPlatform(inner), room_(room) {}
  std::optional<uint64_t> freeSpace(std::string_view dosPath) override {
    EXPECT_EQ(dosPath, "\\$\\.pkunpack");
    return room_;
  }

 private:
  std::optional<uint64_t> room_;
};

TEST_F(PackersTest, AMemberLeftShortIsSaidToMeetAFullDiskOnlyWhenTheRoomSaysSo) {
  struct Case {
    std::optional<uint64_t> room;
    const char* hint;
  };
  // The limit lies at the member's size plus 64 KiB: 3000 + 65536 = 68536 bytes. With 68535 the
  // message says "disk full", with 68536 it says nothing of the disk. With unknown room it adds a
  // question mark, as the short file alone does not prove the cause.
  const std::vector<Case> cases = {
      {std::nullopt, "; disk full?"},
      {0, "; disk full"},
      {3000 + 64 * 1024 - 1, "; disk full"},
      {3000 + 64 * 1024, ""},
      {uint64_t{1} << 40, ""},
  };
  for (const Format* format : {&kZip, &kArc}) {
    for (const Case& c : cases) {
      const std::string shown = std::string(format->label) + ", room " +
                                (c.room ? std::to_string(*c.room) : std::string("unknown"));
      fs::remove_all(host("$"));
      fs::create_directory(host("$"));
      writeFile(dir.file("G0000012.034"),
                format->archive({{"Q1.001", "first", 0x2221, 0},
                                 {"Q2.001", std::string(3000, 'x'), 0x2221, 0}}));
      // The objects are stacked by reference, so the order of declaration matters: the posix
      // platform first, then what wraps or uses it. The extraction runs through the real archiver;
      // only the answer about the disk and the emptied file are made up.
      PosixPlatform posix(dir.path());
      RoomOnTheDisk platform(posix, c.room);
      PosixProgramRunner hostPrograms(posix);
      EmptyingArchivers programs(hostPrograms, dir.file("$/.pkunpack/00000002"));
      PackerCommand command;
      std::string error;
      // In process there is no working directory set to the tree, so the names start at the
      // platform's root with a backslash. The error text repeats them in that form, unlike the
      // messages from run().
      ASSERT_TRUE(parsePackerCommand(*programFromPath(format->unpacker),
                                     {format->unpackSwitch, "\\G0000012.034", "\\$", "Q*.*"},
                                     command, error));
      EXPECT_FALSE(unpackArchive(platform, programs, command, error)) << shown;
      EXPECT_EQ(error, std::string("cannot extract \"Q2.001\" from \"\\G0000012.034\": 0 bytes "
                                   "written of 3,000") +
                           c.hint)
          << shown;
      EXPECT_TRUE(fs::is_empty(host("$"))) << shown;
    }
  }
}

// arc run out of room on a small disk ends well, and leaves the members it had no room for
// as empty files: the unpacker says so, and nothing moves. On a tmpfs of its own (a mount
// namespace of the test's own), just large enough for the bag, the unpacker's copy of it
// and the first member.
TEST_F(PackersTest, ArcOutOfRoomLetsNothingOut) {
  // A tmpfs hands out whole pages, so the sizes below are worked out in the host's page size and
  // not in a fixed 4096.
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::string bag = arcArchive({{"Q0000001.001", binaryBytes(4 * page, 5), 0x2221, 0},
                                      {"Q0000002.001", binaryBytes(1500, 6), 0x2221, 0},
                                      {"Q0000003.001", binaryBytes(1500, 7), 0x2221, 0}});
  // Rounds up to whole pages. With pages of 4096 bytes the bag holds 16384 + 1500 + 1500 bytes and
  // its headers, which is 5 pages. The tmpfs then gets 2 * 5 + 4 = 14: five for the bag, five for
  // the copy and four for the first member, with none left for the second.
  const uint64_t bagPages = (bag.size() + page - 1) / page;
  writeFile(dir.file("BAG.ARC"), bag);
  fs::create_directories(host("SMALL"));
  fs::create_directories(host("OUT"));
  writeFile(dir.file("small.sh"),
            "mount -t tmpfs -o size=" + std::to_string((2 * bagPages + 4) * page) +
                " tmpfs SMALL || exit 1\n"
                "touch OUT/MOUNTED\n"
                "cp BAG.ARC SMALL/G0000003.250 && mkdir 'SMALL/$' || exit 1\n"
                "cd SMALL\n'" +
                std::string(ZEM_BIN_DIR) +
                "/PKXARC.EXE' -r G0000003.250 '$' 'G0*.*' 'Q*.*' 2> ../OUT/ERR\n"
                "echo $? > ../OUT/STATUS\n"
                "cp -a . ../OUT/AFTER\n");
  test::ProcessSpec spec;
  spec.program = "/bin/sh";
  // The first form needs root. If it fails, the second makes a user namespace as well, in which
  // the caller counts as root and may mount. Where neither is permitted, the marker file is
  // missing and the test is skipped.
  spec.args = {"-c", "unshare -m sh small.sh || unshare -r -m sh small.sh"};
  spec.environment = test::currentEnvironment();
  spec.workingDirectory = dir.path();
  const test::ProcessOutcome ran = test::runProcess(spec);
  if (!fs::exists(host("OUT/MOUNTED"))) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (unshare -m, mount -t tmpfs): " << ran.err;
  }
  ASSERT_TRUE(ran.exited && ran.exitStatus == 0) << ran.err;

  EXPECT_EQ(readFile(dir.file("OUT/STATUS")), "1\n");
  EXPECT_EQ(readFile(dir.file("OUT/ERR")),
            "PKXARC.EXE: cannot extract \"Q0000002.001\" from \"G0000003.250\": 0 bytes written "
            "of 1,500; disk full\n");
  // "$/" with nothing below it and the untouched bag are the whole tree: neither the first member,
  // which did fit, nor the work directory may remain.
  EXPECT_EQ(snapshot(host("OUT/AFTER")),
            (std::map<std::string, std::string>{{"$/", ""}, {"G0000003.250", bag}}));
}

// ARC writers other than Debian's arc may store the members in any order. Whatever the
// order, and whether the members are stored or crunched, each name comes back once with
// the new bytes, as arc and an independent reader (unar) see it.
TEST_F(PackersTest, ArcMembersInAnyOrderComeBackOnceWithTheNewBytes) {
  for (const std::string arcMembers : {"stored", "crunched"}) {
    SCOPED_TRACE(arcMembers);
    fs::remove_all(host("SRC"));
    fs::remove(host("G0000012.250"));
    std::vector<test::ArcEntry> entries;
    // The builder stores members as they are, so the compressed variant has to come from arc
    // itself. Both are then taken apart into entries, which can be put together again in another
    // order.
    if (arcMembers == "stored") {
      entries = test::arcEntries(arcArchive({{"Q1.001", "old one", 0x2221, 0},
                                             {"Q2.001", "old two", 0x2221, 0},
                                             {"Q3.001", "old three", 0x2221, 0},
                                             {"README.TXT", "kept", 0x2221, 0}}));
    } else {
      // Text long and plain enough for arc to crunch it.
      for (const char* name : {"Q1.001", "Q2.001", "Q3.001", "README.TXT"}) {
        std::string text;
        for (int i = 0; i < 200; ++i) text += std::string("old ") + name + " line\r\n";
        writeFile(dir.file(std::string("SRC/") + name), text);
      }
      test::ProcessSpec arc;
      arc.program = *toolOnPath("arc");
      // arc runs inside SRC and gets bare file names, while the archive is given by its full path
      // and lies outside SRC.
      arc.args = {"a", dir.file("SRC.ARC"), "Q1.001", "Q2.001", "Q3.001", "README.TXT"};
      arc.environment = test::currentEnvironment();
      arc.workingDirectory = dir.file("SRC");
      ASSERT_EQ(test::runProcess(arc).exitStatus, 0);
      entries = test::arcEntries(readFile(dir.file("SRC.ARC")));
      ASSERT_EQ(entries.size(), 4u);
      // The second byte of an ARC entry tells how the data is packed, and 8 stands for crunched.
      // Without this check a text too short to be crunched would turn the second round into a
      // repetition of the first.
      EXPECT_EQ(entries[0].bytes[1], '\x08') << "arc did not crunch";
    }
    // The archive now holds README.TXT, Q3.001, Q2.001, Q1.001, against the order of the names.
    // Putting in the new files then cannot rely on members being found in ascending order.
    std::reverse(entries.begin(), entries.end());
    writeFile(dir.file("G0000012.250"), test::arcFromEntries(entries));
    for (const char* name : {"Q1.001", "Q2.001", "Q3.001"}) {
      writeFile(dir.file(std::string("$/") + name), std::string("new ") + name);
    }

    const test::ProcessOutcome packed = run("PKARC.EXE", {"-m", "G0000012.250", "$\\*.*"});
    ASSERT_EQ(packed.exitStatus, 0) << packed.err;
    EXPECT_EQ(members(kArc, "G0000012.250"),
              (std::vector<std::string>{"Q1.001", "Q2.001", "Q3.001", "README.TXT"}));

    // arc's own reading of each member, and unar's of the whole archive.
    for (const char* name : {"Q1.001", "Q2.001", "Q3.001"}) {
      test::ProcessSpec print;
      print.program = *toolOnPath("arc");
      // "p" prints the member to standard output and "n" leaves out arc's own remarks, so the
      // output is the data and the form feed.
      print.args = {"pn", dir.file("G0000012.250"), name};
      print.environment = test::currentEnvironment();
      const test::ProcessOutcome printed = test::runProcess(print);
      EXPECT_EQ(printed.exitStatus, 0);
      EXPECT_EQ(printed.out, std::string("new ") + name + "\f");  // arc ends each with a form feed
    }
    const fs::path unpacked = host("UNAR-" + arcMembers);
    test::ProcessSpec unar;
    unar.program = *toolOnPath("unar");
    // "-D" keeps unar from making a directory around the files, and "-r" makes it rename a file
    // whose name is already taken. A second member of the same name would therefore come out as a
    // fifth file and not overwrite the first, which is what the count of four relies on.
    unar.args = {"-q", "-D", "-r", "-o", unpacked.string(), dir.file("G0000012.250")};
    unar.environment = test::currentEnvironment();
    ASSERT_EQ(test::runProcess(unar).exitStatus, 0);
    std::map<std::string, std::string> read = filesIn(unpacked);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read["Q1.001"], "new Q1.001");
    EXPECT_EQ(read["Q2.001"], "new Q2.001");
    EXPECT_EQ(read["Q3.001"], "new Q3.001");
    // Four characters are enough to tell the two variants apart: the text is "kept" in the stored
    // archive and begins with "old " in the crunched one.
    EXPECT_EQ(read["README.TXT"].substr(0, 4), arcMembers == "stored" ? "kept" : "old ");
  }
}

// However many members a bag holds, the archivers are called with argument lists of a
// bounded size (arc itself breaks at some hundreds of names), and every member comes and
// goes. The archivers are wrapped to count the arguments of each call.
TEST_P(PackTest, ManyMembersGoThroughArgumentListsOfABoundedSize) {
  const Format& format = GetParam();
  const fs::path wrappers = host("WRAPPERS");
  fs::create_directory(wrappers);
  const std::string log = dir.file("ARGS.LOG");
  for (const char* tool : {"zip", "unzip", "arc"}) {
    const fs::path wrapper = wrappers / tool;
    // Each call appends its number of arguments as one line and then becomes the real tool through
    // exec, so output and exit status are those of the tool.
    writeFile(wrapper.string(),
              "#!/bin/sh\necho $# >> '" + log + "'\nexec '" + *toolOnPath(tool) + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  auto environment = test::currentEnvironment();
  environment["PATH"] = wrappers.string() + ":" + environment["PATH"];

  constexpr int kMembers = 1200;
  std::map<std::string, std::string> files;
  for (int i = 1; i <= kMembers; ++i) {
    std::string name = std::to_string(i);
    // Pads the number to seven digits: 1 becomes Q0000001.001 and 1200 becomes Q0001200.001. The
    // names are thus of the eight-plus-three form and all different.
    name = "Q" + std::string(7 - name.size(), '0') + name + ".001";
    files[name] = "bag " + name;
    writeFile(dir.file("$/" + name), files[name]);
  }
  writeFile(dir.file("G0000012.034"), format.archive({{"README.TXT", "no bag", 0x2221, 0}}));
  const test::ProcessOutcome packed =
      run(format.packer, {"-m", "G0000012.034", "$\\*.*"}, environment);
  ASSERT_EQ(packed.exitStatus, 0) << packed.err;
  EXPECT_TRUE(fs::is_empty(host("$")));
  // One more than was packed, for the README.TXT that was in the bag from the start. members()
  // looks its tool up on the test's own PATH, so this call is not in the log.
  EXPECT_EQ(members(format, "G0000012.034").size(), static_cast<size_t>(kMembers + 1));
  const test::ProcessOutcome unpacked = run(
      format.unpacker, {format.unpackSwitch, "G0000012.034", "$", "G0*.*", "Q*.*"}, environment);
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
  // README.TXT matches neither pattern and stays in the bag, so "$" must hold exactly the files
  // that were packed from it, contents included.
  EXPECT_EQ(filesIn(host("$")), files);

  std::vector<int> counts;
  std::istringstream lines(readFile(log));
  // The loop ends when no further number can be read, at the end of the log. The test for
  // emptiness after it matters, because the largest element of an empty vector must not be
  // dereferenced, and because an empty log would mean that the wrappers were not used.
  for (int count = 0; lines >> count;) counts.push_back(count);
  ASSERT_FALSE(counts.empty());
  EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 210);
}

// ---------------------------------------------------------------------------------------
// Another program writing the archive while the packer works on it, as the node's mailer
// does when it packs new mail.

// A mailer that adds a Q bag to the bag just before the packer puts its new bag in place,
// the first `times` times: the moment at which the packer's copy is most out of date.
class MailerBeforeReplace final : public FaultyPlatform {
 public:
  MailerBeforeReplace(Platform& inner, std::function<void()> mailer, int times)
      : FaultyPlatform(inner), mailer_(std::move(mailer)), times_(times) {}
  ReplaceOutcome replaceIfUnchanged(std::string_view from, std::string_view to,
                                    const std::optional<FileIdentity>& expected) override {
    // The mailer runs first and the real replacement second, with the identity the packer had
    // noted before the change. The platform then finds another file than expected and refuses,
    // which sends the packer back to begin with the new bag. Once `times_` is used up, calls go
    // straight through.
    if (times_ > 0) {
      --times_;
      mailer_();
    }
    return FaultyPlatform::replaceIfUnchanged(from, to, expected);
  }

 private:
  std::function<void()> mailer_;
  int times_;
};

class ConcurrentWriterTest : public PackersTest, public ::testing::WithParamInterface<Format> {
 protected:
  // The host tool and arguments with which a mailer adds `file` to `bag`.
  test::ProcessSpec addCommand(const std::string& bag, const std::string& file) {
    test::ProcessSpec spec;
    spec.environment = test::currentEnvironment();
    if (std::string(GetParam().label) == "Zip") {
      // "-j" stores the file under its bare name although it is given with its path. For arc the
      // same is reached by running it in the file's directory and replacing the last argument by
      // the bare name.
      spec.program = *toolOnPath("zip");
      spec.args = {"-q", "-j", bag, file};
    } else {
      spec.program = *toolOnPath("arc");
      spec.args = {"a", bag, file};
      spec.workingDirectory = fs::path(file).parent_path().string();
      spec.args.back() = fs::path(file).filename().string();
    }
    return spec;
  }

  // For use with the in-process platform, so the paths start at its root. The move form is what
  // these tests need: whether files leave "$" shows whether the packer took its job for done.
  PackerCommand packCommand() {
    PackerCommand command;
    std::string error;
    EXPECT_TRUE(parsePackerCommand(*programFromPath(GetParam().packer),
                                   {"-m", "\\G0000012.034", "\\$\\*.*"}, command, error));
    return command;
  }

  // The archive's members with their bytes, by a clean unpack.
  std::map<std::string, std::string> contents(const std::string& archive) {
    // CHECK is made new each time, since files from an earlier call would look like members of the
    // bag. No pattern is given, so everything in the bag comes out.
    fs::remove_all(host("CHECK"));
    fs::create_directory(host("CHECK"));
    EXPECT_EQ(run(GetParam().unpacker, {GetParam().unpackSwitch, archive, "CHECK"}).exitStatus, 0);
    return filesIn(host("CHECK"));
  }
};

TEST_P(ConcurrentWriterTest, AQBagAddedBeforeTheReplacementIsKeptAndThePackingDone) {
  const Format& format = GetParam();
  writeFile(dir.file("G0000012.034"), format.archive({{"Q1.001", "old q1", 0x2221, 0}}));
  writeFile(dir.file("$/Q1.001"), "new q1");
  writeFile(dir.file("MAILER/QM1.001"), "from the mailer");
  PosixPlatform posix(dir.path());
  PosixProgramRunner programs(posix);
  // `platform` wraps `posix` and counts what goes through it, while the mailer's lambda works on
  // the host files directly with the host tool, as a separate program would.
  MailerBeforeReplace platform(
      posix,
      [&] {
        EXPECT_EQ(test::runProcess(addCommand(dir.file("G0000012.034"), dir.file("MAILER/QM1.001")))
                      .exitStatus,
                  0);
      },
      1);

  std::string error;
  ASSERT_TRUE(packFiles(platform, programs, packCommand(), error)) << error;
  // The replacement counts as a rename in the faulty platform. Two of them show that the packer
  // tried again after the mailer's change, and that it did not need a third try.
  EXPECT_EQ(platform.count(FaultOp::Rename), 2u) << "one try lost to the mailer, one that took";
  EXPECT_EQ(contents("G0000012.034"), (std::map<std::string, std::string>{
                                          {"Q1.001", "new q1"}, {"QM1.001", "from the mailer"}}));
  EXPECT_TRUE(fs::is_empty(host("$")));
  EXPECT_FALSE(fs::exists(host("pk+work")));
}

TEST_P(ConcurrentWriterTest, ABagThatKeepsChangingIsLeftAsTheMailerLeftIt) {
  const Format& format = GetParam();
  writeFile(dir.file("G0000012.034"), format.archive({{"Q1.001", "old q1", 0x2221, 0}}));
  writeFile(dir.file("$/Q1.001"), "new q1");
  // Counts the mailer's calls and numbers its files, so that each try of the packer meets a bag
  // with one more member. The limit of 1000 is meant to lie beyond what the packer is ready to
  // try, so that the bag changes on each attempt.
  int added = 0;
  PosixPlatform posix(dir.path());
  PosixProgramRunner programs(posix);
  MailerBeforeReplace platform(
      posix,
      [&] {
        const std::string name = "QM" + std::to_string(++added) + ".001";
        writeFile(dir.file("MAILER/" + name), "mail " + name);
        EXPECT_EQ(test::runProcess(addCommand(dir.file("G0000012.034"), dir.file("MAILER/" + name)))
                      .exitStatus,
                  0);
      },
      1000);

  std::string error;
  EXPECT_FALSE(packFiles(platform, programs, packCommand(), error));
  EXPECT_NE(error.find("kept changing"), std::string::npos) << error;
  // More than one addition means that the packer did try again before giving up. The exact number
  // is left open, and the expected contents are built from whatever `added` came to.
  EXPECT_GT(added, 1);
  std::map<std::string, std::string> expected = {{"Q1.001", "old q1"}};
  for (int i = 1; i <= added; ++i) {
    const std::string name = "QM" + std::to_string(i) + ".001";
    expected[name] = "mail " + name;
  }
  EXPECT_EQ(contents("G0000012.034"), expected);
  // The files were not put into the bag, so they must still be in "$" for a later packing. Q1.001
  // in the bag keeps its old text for the same reason.
  EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{{"Q1.001", "new q1"}}));
  EXPECT_FALSE(fs::exists(host("pk+work")));
}

// The node's mailer sends the bag while the packer works: it takes the bag away (deletes it,
// or renames it to send it), or empties it (a flow file's "#"), just before the packer puts
// its new bag in place. The packer looks again, finds the bag gone or empty, and makes no
// new one: the Q bags in "$" went out with the bag already.
TEST_P(ConcurrentWriterTest, ABagSentMeanwhileIsNotMadeAnew) {
  const Format& format = GetParam();
  struct Case {
    const char* what;
    std::function<void()> send;
    std::map<std::string, std::string> left;  // beside "$", as the mailer left it
    std::string error;
  };
  const std::string bag = format.archive({{"Q1.001", "old q1", 0x2221, 0}});
  const std::string gone =
      "archive \"\\G0000012.034\" is gone: another program took it; nothing packed";
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove(host("G0000012.034")); }, {}, gone},
      {"renamed away",
       [&] { fs::rename(host("G0000012.034"), host("G0000012.SNT")); },
       {{"G0000012.SNT", bag}},
       gone},
      {"emptied",
       [&] { writeFile(dir.file("G0000012.034"), ""); },
       {{"G0000012.034", ""}},
       "archive \"\\G0000012.034\" is empty: another program emptied it; nothing packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole tree is emptied, as a case may leave files under other names, such as
    // G0000012.SNT. The directory itself is made again before the platform is set up on it.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    writeFile(dir.file("G0000012.034"), bag);
    writeFile(dir.file("$/Q1.001"), "new q1");
    writeFile(dir.file("$/Q2.001"), "new q2");
    PosixPlatform posix(dir.path());
    PosixProgramRunner programs(posix);
    MailerBeforeReplace platform(posix, c.send, 1);

    std::string error;
    EXPECT_FALSE(packFiles(platform, programs, packCommand(), error));
    EXPECT_EQ(error, c.error);
    // With "$" added, this is the complete list of the directory. A new bag, or a pk+work left
    // behind, would be an additional entry and fail the comparison.
    std::map<std::string, std::string> expected = c.left;
    expected["$"] = "<dir>";
    EXPECT_EQ(filesIn(dir.path()), expected);
    EXPECT_EQ(filesIn(host("$")),
              (std::map<std::string, std::string>{{"Q1.001", "new q1"}, {"Q2.001", "new q2"}}));
  }
}

// The same as the packer is asked to move files in, and while it runs its archiver: a bag
// that is not there, or empty, gets nothing and is not made; every file stays where it was.
// Found so at once, no archiver runs at all.
TEST_P(ConcurrentWriterTest, FilesAreMovedOnlyIntoABagThatIsThere) {
  const Format& format = GetParam();
  struct Case {
    const char* what;
    std::optional<std::string> bag;  // nullopt: none
    const char* whileArchiving;      // shell, run by the archiver before it works
    std::optional<std::string> left;
    const char* reason;
  };
  const std::string bag = format.archive({{"Q1.001", "old q1", 0x2221, 0}});
  const std::vector<Case> cases = {
      {"no bag", std::nullopt, "", std::nullopt, "is gone: another program took it"},
      {"an empty bag", std::string(), "", std::string(), "is empty: another program emptied it"},
      {"taken while the archiver runs", bag, "rm \"$BAG\"", std::nullopt,
       "is gone: another program took it"},
      {"emptied while the archiver runs", bag, ": > \"$BAG\"", std::string(),
       "is empty: another program emptied it"},
  };
  TempDir tools;
  for (const char* tool : {"zip", "arc"}) {
    const std::string wrapper = tools.file(tool);
    // One wrapper serves all the cases: it notes that it was run, evaluates the shell command in
    // $SEND, which may be empty, and then becomes the real archiver. The bag's path reaches the
    // command through $BAG, so the table needs no file names.
    writeFile(wrapper, "#!/bin/sh\necho \"$0\" >> \"$RUNS\"\neval \"$SEND\"\nexec '" +
                           *toolOnPath(tool) + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("$"));
    fs::remove(host("G0000012.034"));
    if (c.bag) writeFile(dir.file("G0000012.034"), *c.bag);
    writeFile(dir.file("$/Q1.001"), "new q1");
    // Not const, because the one change that the case itself makes to the bag is entered below:
    // its new contents, or its absence. The rest must stay the same, including the waiting file in
    // "$".
    auto before = snapshot(dir.path());
    auto environment = test::currentEnvironment();
    environment["PATH"] = tools.path() + ":" + environment["PATH"];
    environment["SEND"] = c.whileArchiving;
    environment["BAG"] = dir.file("G0000012.034");
    environment["RUNS"] = tools.file("RUNS");
    fs::remove(tools.file("RUNS"));

    const test::ProcessOutcome packed =
        run(format.packer, {"-m", "G0000012.034", "$\\*.*"}, environment);
    EXPECT_EQ(packed.exitStatus, 1);
    EXPECT_EQ(packed.err, std::string(format.packer) + ": archive \"G0000012.034\" " + c.reason +
                              "; nothing packed\n");
    if (c.left) {
      before["G0000012.034"] = *c.left;
    } else {
      before.erase("G0000012.034");
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    // Where nothing is to happen during archiving, the bag was missing or empty from the start,
    // and the archiver must not have been run. In the other two cases the log must exist, since
    // otherwise the bag would not have been taken in the middle of the work.
    EXPECT_EQ(fs::exists(tools.file("RUNS")), *c.whileArchiving != '\0');
  }
}

// The real thing: a mailer adds 30 Q bags, one call of zip or arc after another, while the
// packer packs the rewritten bags again and again. Every Q bag the mailer added is in the
// bag at the end; every packed one too, with its new bytes once the mailer is done.
TEST_P(ConcurrentWriterTest, NoQBagOfAMailerWritingMeanwhileIsLost) {
  const Format& format = GetParam();
  std::vector<Member> first;
  for (int i = 1; i <= 5; ++i) {
    first.push_back({"Q" + std::to_string(i) + ".001", "old " + std::to_string(i), 0x2221, 0});
  }
  writeFile(dir.file("G0000012.034"), format.archive(first));
  constexpr int kMailerBags = 30;
  // The script changes to the MAILER directory itself, because only the program and arguments of
  // addCommand() are used below, not its working directory, and arc is given bare names. "set -e"
  // does not react to a failing command in the condition of "until", so the retries are not cut
  // short.
  std::string script = "set -e\ncd '" + dir.file("MAILER") + "'\n";
  for (int i = 1; i <= kMailerBags; ++i) {
    const std::string name = "QM" + std::to_string(i) + ".001";
    writeFile(dir.file("MAILER/" + name), "mail " + name);
    const test::ProcessSpec add = addCommand(dir.file("G0000012.034"), dir.file("MAILER/" + name));
    // A mailer that finds the bag changed under it (zip reads it twice) tries again.
    std::string command = "'" + add.program + "'";
    for (const std::string& arg : add.args) command += " '" + arg + "'";
    // Each failed try leaves a line in MAILER.RETRIES, which is counted for the summary at the
    // end. The loop goes to the next bag only when the tool has reported success, so a bag missing
    // at the end was lost after it had been added.
    script += "until " + command + " >/dev/null 2>&1; do echo " + name + " >> '" +
              dir.file("MAILER.RETRIES") + "'; done\n";
  }
  script += "touch '" + dir.file("MAILER.DONE") + "'\n";
  writeFile(dir.file("mailer.sh"), script);

  test::ProcessSpec mailerSpec;
  mailerSpec.program = "/bin/sh";
  mailerSpec.args = {dir.file("mailer.sh")};
  mailerSpec.environment = test::currentEnvironment();
  test::BackgroundProcess mailer;
  ASSERT_TRUE(mailer.start(mailerSpec));

  int packs = 0;
  int failures = 0;
  int gone = 0;
  bool done = false;
  while (!done) {
    // Looked up before the packing and not after it. When it is true, the pass that follows begins
    // with the mailer finished, so its result is not disturbed any more.
    done = fs::exists(host("MAILER.DONE"));  // one more pass after the mailer's last bag
    for (int i = 1; i <= 5; ++i) {
      writeFile(dir.file("$/Q" + std::to_string(i) + ".001"),
                "new " + std::to_string(i) + " pass " + std::to_string(packs));
    }
    const test::ProcessOutcome packed = run(format.packer, {"-m", "G0000012.034", "$\\*.*"});
    ++packs;
    // A pass may fail for two known reasons, a bag that kept changing or one that was absent for a
    // moment. Any other message is an error. Setting `done` back to false forces another pass, as
    // the files of this one have not been packed.
    if (packed.exitStatus != 0) {
      ++failures;
      // Or the packer looked between the mailer's removing the bag and its renaming the new
      // one into the free name, and packed nothing into a bag that was not there.
      const bool wasGone = packed.err.find("is gone: another program took it") != std::string::npos;
      gone += wasGone ? 1 : 0;
      EXPECT_TRUE(wasGone || packed.err.find("kept changing") != std::string::npos) << packed.err;
      done = false;  // its files are still in "$": the next pass packs them
    }
    ASSERT_LT(packs, 500) << "the packer never got through";
  }
  const test::BackgroundOutcome mailed = mailer.wait(60);
  ASSERT_TRUE(mailed.exited);
  ASSERT_EQ(mailed.exitStatus, 0);

  const std::map<std::string, std::string> bag = contents("G0000012.034");
  for (int i = 1; i <= kMailerBags; ++i) {
    const std::string name = "QM" + std::to_string(i) + ".001";
    EXPECT_EQ(bag.count(name) == 1 ? bag.at(name) : "missing", "mail " + name);
  }
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "Q" + std::to_string(i) + ".001";
    // `packs` was counted up after the last pass, so that pass wrote the number packs - 1. The
    // "missing" text stands in for a name that is not there, where at() would throw and hide the
    // other results.
    EXPECT_EQ(bag.count(name) == 1 ? bag.at(name) : "missing",
              "new " + std::to_string(i) + " pass " + std::to_string(packs - 1));
  }
  EXPECT_EQ(bag.size(), static_cast<size_t>(kMailerBags + 5));
  EXPECT_TRUE(fs::is_empty(host("$")));
  const std::string retries =
      fs::exists(host("MAILER.RETRIES")) ? readFile(dir.file("MAILER.RETRIES")) : "";
  // The course of the race differs from run to run, so these numbers are printed and not checked.
  std::cout << "[ mailer ] " << packs << " packs, " << failures << " given up by the packer ("
            << gone << " with the bag gone), " << std::count(retries.begin(), retries.end(), '\n')
            << " tries again by the mailer\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentWriterTest, ::testing::Values(kZip, kArc), formatLabel);

// ---------------------------------------------------------------------------------------
// Signals: Ctrl-C on the terminal (the whole process group, the archiver included), a
// service stop or a session gone; or a signal to the stand-in alone, whose archiver then
// finishes first. The stand-in removes its work directories and ends as killed by the
// signal, the bag and the files as they were.

TEST_F(PackersTest, ASignalLeavesEverythingAsItWasAndEndsTheStandIn) {
  struct Case {
    const Format* format;
    bool unpack;
    int signal;
    bool wholeGroup;
  };
  std::vector<Case> cases;
  for (const Format* format : {&kZip, &kArc}) {
    for (const bool unpack : {false, true}) {
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        cases.push_back({format, unpack, signal, true});
      }
      cases.push_back({format, unpack, SIGTERM, false});
    }
  }
  // Each archiver is held up in a wrapper that says when it has started.
  TempDir tools;
  for (const char* tool : {"zip", "unzip", "arc"}) {
    const std::string wrapper = tools.file(tool);
    writeFile(wrapper, "#!/bin/sh\ntouch '" + tools.file("STARTED") + "'\nsleep \"$HOLD\"\nexec '" +
                           *toolOnPath(tool) + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  for (const Case& c : cases) {
    const std::string shown = std::string(c.format->label) + (c.unpack ? " unpack " : " pack ") +
                              strsignal(c.signal) + (c.wholeGroup ? " to the group" : " alone");
    fs::remove_all(host("$"));
    fs::remove(tools.file("STARTED"));
    writeFile(dir.file("G0000012.034"), c.format->archive({{"Q1.001", "in the bag", 0x2221, 0},
                                                           {"Q3.001", "also", 0x2221, 0}}));
    writeFile(dir.file("$/Q1.001"), "rewritten");
    writeFile(dir.file("$/Q2.001"), "new");
    const auto before = snapshot(dir.path());

    test::ProcessSpec spec;
    spec.program =
        std::string(ZEM_BIN_DIR) + "/" + (c.unpack ? c.format->unpacker : c.format->packer);
    spec.args = c.unpack ? std::vector<std::string>{c.format->unpackSwitch, "G0000012.034", "$",
                                                    "G0*.*", "Q*.*"}
                         : std::vector<std::string>{"-m", "G0000012.034", "$\\*.*"};
    spec.environment = test::currentEnvironment();
    spec.environment["PATH"] = tools.path() + ":" + spec.environment["PATH"];
    spec.environment["HOLD"] = c.wholeGroup ? "30" : "1";
    spec.workingDirectory = dir.path();
    test::BackgroundProcess standIn;
    ASSERT_TRUE(standIn.start(spec, "", tools.file("ERR"))) << shown;
    // Looks every 5 ms, for about 10 seconds at most. STARTED was removed at the start of the
    // round; a file left from the previous case would let the signal go out too early.
    for (int waited = 0; !fs::exists(tools.file("STARTED")) && waited < 10000; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(tools.file("STARTED"))) << shown;
    if (c.wholeGroup) {
      standIn.signalGroup(c.signal);
    } else {
      standIn.signalProcess(c.signal);
    }
    const test::BackgroundOutcome ended = standIn.wait(60);

    EXPECT_FALSE(ended.exited) << shown << ": exited with " << ended.exitStatus;
    EXPECT_EQ(ended.termSignal, c.signal) << shown;
    EXPECT_EQ(snapshot(dir.path()), before) << shown;
    const std::string err = readFile(tools.file("ERR"));
    EXPECT_EQ(
        err.rfind(std::string(c.unpack ? c.format->unpacker : c.format->packer) + ": interrupted; ",
                  0),
        0u)
        << shown << ": " << err;
  }
}

// arc makes its temporaries where ARCTEMP, else TMPDIR, points and leaves them behind when
// it is killed. The stand-in points both at its own work directory: an arc stopped in the
// middle of a packing leaves nothing in the host's temporary directory, and what it left is
// removed with the work directory, by the stand-in on SIGTERM, by the next packing after a
// SIGKILL of the whole job.
TEST_F(PackersTest, AnArcKilledMidwayLeavesNothingInTheTemporaryDirectory) {
  // Collects the files whose names have arc's form for temporaries: eleven characters, an A, six
  // more, and ".arc" from position 7 on. The walk uses error codes because arc makes and removes
  // files while it goes on; on an error it stops and returns what it has.
  const auto arcTemporaries = [](const fs::path& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 11 && name[0] == 'A' && name.substr(7) == ".arc") {
        found.push_back(it->path().string());
      }
    }
    return found;
  };
  TempDir temporaries;  // the stand-in's TMPDIR and ARCTEMP
  for (const int signal : {SIGTERM, SIGKILL}) {
    const std::string shown = strsignal(signal);
    fs::remove_all(host("$"));
    writeFile(dir.file("G0000012.034"), arcArchive({{"Q1.001", "in the bag", 0x2221, 0}}));
    // Enough for arc to crunch a while: its temporary is there all that time.
    writeFile(dir.file("$/Q2.001"), binaryBytes(20 << 20, 7));
    const auto before = snapshot(dir.path());

    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/PKARC.EXE";
    spec.args = {"-m", "G0000012.034", "$\\*.*"};
    spec.environment = test::currentEnvironment();
    spec.environment["TMPDIR"] = temporaries.path();
    spec.environment["ARCTEMP"] = temporaries.path();
    spec.workingDirectory = dir.path();
    test::BackgroundProcess standIn;
    ASSERT_TRUE(standIn.start(spec)) << shown;
    bool seen = false;
    for (int waited = 0; !seen && waited < 20000; ++waited) {
      // Looks in both places, so that a temporary in the wrong one ends the wait too and is then
      // reported by the check on the temporary directory, not as a missing temporary. It looks
      // about once a millisecond, as the file exists only while arc is at work.
      seen = !arcTemporaries(dir.path()).empty() || !arcTemporaries(temporaries.path()).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << shown << ": arc made no temporary";
    standIn.signalGroup(signal);
    const test::BackgroundOutcome ended = standIn.wait(60);
    EXPECT_EQ(ended.termSignal, signal) << shown;

    EXPECT_TRUE(fs::is_empty(temporaries.path())) << shown;
    if (signal == SIGTERM) {
      EXPECT_EQ(snapshot(dir.path()), before) << shown;
      continue;
    }
    // Makes sure that the killed job did leave something in the tree. If it had not, the cleaning
    // checked after the next run would prove nothing.
    EXPECT_FALSE(arcTemporaries(dir.path()).empty()) << shown << ": what the killed job left";
    const test::ProcessOutcome again =
        run("PKARC.EXE", {"-m", "G0000012.034", "$\\*.*"}, spec.environment);
    EXPECT_EQ(again.exitStatus, 0) << shown << ": " << again.err;
    EXPECT_EQ(members(kArc, "G0000012.034"), (std::vector<std::string>{"Q1.001", "Q2.001"}));
    EXPECT_TRUE(arcTemporaries(dir.path()).empty()) << shown;
    EXPECT_FALSE(fs::exists(host("pk+work"))) << shown;
    EXPECT_TRUE(fs::is_empty(temporaries.path())) << shown;
  }
}

// arc cannot take a directory of more than 83 bytes for its temporaries: in a tree deeper
// than that, both stand-ins work, and still leave nothing in the temporary directory.
TEST_F(PackersTest, ArcKeepsItsTemporariesInTheWorkDirectoryOfADeepTree) {
  // Two directory names of 60 characters and a slash make 121 characters, more than arc's limit
  // even before the path of the temporary directory is added in front. The DOS form is the same
  // path with backslashes, for the command lines.
  const std::string deep = std::string(60, 'D') + "/" + std::string(60, 'E');
  const std::string dosDeep = std::string(60, 'D') + "\\" + std::string(60, 'E');
  writeFile(dir.file(deep + "/G0000012.034"), arcArchive({{"Q1.001", "in the bag", 0x2221, 0}}));
  writeFile(dir.file(deep + "/$/Q2.001"), "new");
  TempDir temporaries;
  auto environment = test::currentEnvironment();
  environment["TMPDIR"] = temporaries.path();
  environment["ARCTEMP"] = temporaries.path();
  const test::ProcessOutcome unpacked =
      run("PKXARC.EXE", {"-r", dosDeep + "\\G0000012.034", dosDeep + "\\$", "G0*.*", "Q*.*"},
          environment);
  EXPECT_EQ(unpacked.exitStatus, 0) << unpacked.err;
  EXPECT_EQ(readFile(dir.file(deep + "/$/Q1.001")), "in the bag");
  const test::ProcessOutcome packed =
      run("PKARC.EXE", {"-m", dosDeep + "\\G0000012.034", dosDeep + "\\$\\*.*"}, environment);
  EXPECT_EQ(packed.exitStatus, 0) << packed.err;
  std::vector<std::string> names;
  // The names are read from the archive itself and in its order, so this also shows that the
  // member that was there stays ahead of the new one.
  for (const test::ArcEntry& entry : test::arcEntries(readFile(dir.file(deep + "/G0000012.034")))) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.001", "Q2.001"}));
  EXPECT_TRUE(fs::is_empty(temporaries.path()));
}

// ---------------------------------------------------------------------------------------
// A failure at each platform operation in turn: whatever fails, no file is lost, the bag
// is the old one or a whole new one, and the current directory is where it was.

class FaultSweepTest : public PackersTest, public ::testing::WithParamInterface<Format> {
 protected:
  // The command for either job on the same bag and the same "$", shared by the sweeps below. The
  // names start at the platform's root because the jobs run in process, where the current
  // directory belongs to the test program.
  PackerCommand command(const Format& format, bool unpack) {
    PackerCommand c;
    std::string error;
    const std::optional<PackerProgram> program =
        programFromPath(unpack ? format.unpacker : format.packer);
    const std::vector<std::string> args =
        unpack ? std::vector<std::string>{format.unpackSwitch, "\\G0000012.034", "\\$", "G0*.*",
                                          "Q*.*"}
               : std::vector<std::string>{"-m", "\\G0000012.034", "\\$\\*.*"};
    EXPECT_TRUE(parsePackerCommand(*program, args, c, error)) << error;
    return c;
  }

  // The whole contents of the bag, read back by a clean unpack.
  std::map<std::string, std::string> bagContents(const Format& format) {
    fs::remove_all(host("CHECK"));
    fs::create_directory(host("CHECK"));
    // A plain platform without faults, so that reading the bag back is not disturbed by the
    // failure just tried. The patterns are replaced by "*.*", since "G0*.*" and "Q*.*" would leave
    // out OLD.TXT. CHECK is removed again so that it does not remain for the next round.
    PosixPlatform platform(dir.path());
    PosixProgramRunner programs(platform);
    PackerCommand c = command(format, true);
    c.directory = "\\CHECK";
    c.patterns = {"*.*"};
    std::string error;
    EXPECT_TRUE(unpackArchive(platform, programs, c, error)) << error;
    auto contents = filesIn(host("CHECK"));
    fs::remove_all(host("CHECK"));
    return contents;
  }
};

TEST_P(FaultSweepTest, PackLosesNothingWhereverItFails) {
  const Format& format = GetParam();
  const std::string oldBag =
      format.archive({{"OLD.TXT", "old member", 0x2221, 0}, {"Q1.001", "old q1", 0x2221, 0}});
  const std::map<std::string, std::string> files = {{"Q1.001", "new q1"}, {"Q2.001", "new q2"}};
  std::map<std::string, std::string> fullBag = files;
  fullBag["OLD.TXT"] = "old member";
  const fs::path home = fs::current_path();

  std::map<FaultOp, uint64_t> reached;
  for (FaultOp op : kAllFaultOps) {
    // One run with the failure at the point.n-th call of `op`. The bag and "$" are set up anew,
    // since the previous run has changed them. `point.met` reports whether the failure took place
    // at all; a run with fewer such calls simply succeeds.
    const auto runAt = [&](test::FailurePoint& point) {
      fs::remove_all(host("$"));
      writeFile(dir.file("G0000012.034"), oldBag);
      for (const auto& [name, data] : files) writeFile(dir.file("$/" + name), data);

      PosixPlatform posix(dir.path());
      // The job and its programs share one faulty platform: file operations go through `platform`,
      // and `programs` reports program starts to it, so that a failing start can be swept like the
      // rest. The real work is done by `posix` and `hostPrograms` below them.
      FaultyPlatform platform(posix);
      PosixProgramRunner hostPrograms(posix);
      FaultyProgramRunner programs(hostPrograms, platform);
      platform.failAt(op, point.n);
      std::string error;
      const bool ok = packFiles(platform, programs, command(format, false), error);
      point.met = platform.faultsInjected() > 0;
      const std::string shown = std::string(faultOpName(op)) + " #" + std::to_string(point.n) +
                                (ok ? " ok" : " failed: " + error);
      // The ASSERT leaves only this lambda. ASSERT_NO_FATAL_FAILURE around the sweep notices it
      // and ends the test, because with the current directory moved the later runs would mean
      // little.
      ASSERT_EQ(fs::current_path(), home) << shown;
      EXPECT_EQ(ok, error.empty()) << shown;

      const std::map<std::string, std::string> left = filesIn(host("$"));
      // Two outcomes are permitted. If the bag is byte for byte the old one, the job must have
      // failed and both files must still be in "$". Otherwise the bag must be whole, with old and
      // new members, and files still in "$" are unchanged leftovers, as when deleting them was
      // what failed; a successful job leaves none.
      if (readFile(dir.file("G0000012.034")) == oldBag) {
        EXPECT_FALSE(ok) << shown;
        EXPECT_EQ(left, files) << shown;
      } else {
        EXPECT_EQ(bagContents(format), fullBag) << shown;
        for (const auto& [name, data] : left) EXPECT_EQ(files.at(name), data) << shown;
        if (ok) {
          EXPECT_TRUE(left.empty()) << shown;
        }
      }
      // The work copy and its directory go, unless removing them was what failed.
      if (op != FaultOp::Remove && op != FaultOp::RemoveDirectory) {
        EXPECT_FALSE(fs::exists(host("pk+work"))) << shown;
      }
    };
    ASSERT_NO_FATAL_FAILURE(reached[op] = test::sweepFailurePoints(runAt));
  }
  // The sweep means something only if the job went through the faulty platform.
  EXPECT_GT(reached[FaultOp::Write], 0u);
  EXPECT_GT(reached[FaultOp::Rename], 0u);
}

TEST_P(FaultSweepTest, UnpackLetsOutWholeMembersOrNothingWhereverItFails) {
  const Format& format = GetParam();
  const std::vector<Member> stored = {{"Q1.001", "new q1", 0x2221, 0},
                                      {"Q2.001", "new q2", 0x2221, 0},
                                      {"G0000001.001", "new g", 0x2221, 0}};
  const std::map<std::string, std::string> before = {{"Q1.001", "old q1"},
                                                     {"KEEP.TXT", "not in the bag"}};
  const fs::path home = fs::current_path();
  // Written once, before the sweep, as unpacking does not change the bag. "$" is rebuilt in each
  // run.
  writeFile(dir.file("G0000012.034"), format.archive(stored));

  std::map<FaultOp, uint64_t> reached;
  for (FaultOp op : kAllFaultOps) {
    const auto runAt = [&](test::FailurePoint& point) {
      fs::remove_all(host("$"));
      for (const auto& [name, data] : before) writeFile(dir.file("$/" + name), data);

      PosixPlatform posix(dir.path());
      FaultyPlatform platform(posix);
      PosixProgramRunner hostPrograms(posix);
      FaultyProgramRunner programs(hostPrograms, platform);
      platform.failAt(op, point.n);
      std::string error;
      const bool ok = unpackArchive(platform, programs, command(format, true), error);
      point.met = platform.faultsInjected() > 0;
      const std::string shown = std::string(faultOpName(op)) + " #" + std::to_string(point.n) +
                                (ok ? " ok" : " failed: " + error);
      ASSERT_EQ(fs::current_path(), home) << shown;
      EXPECT_EQ(ok, error.empty()) << shown;

      std::map<std::string, std::string> left = filesIn(host("$"));
      // A failed removal, or a failed directory search, can leave .pkunpack behind, so it is
      // tolerated for these operations alone. It is then erased from the map, and the checks that
      // follow see only the files.
      const bool cleanupFailed =
          op == FaultOp::Remove || op == FaultOp::RemoveDirectory || op == FaultOp::FindFiles;
      if (!cleanupFailed || !left.count(".pkunpack")) {
        EXPECT_EQ(left.count(".pkunpack"), 0u) << shown;
      }
      left.erase(".pkunpack");
      EXPECT_EQ(left.at("KEEP.TXT"), "not in the bag") << shown;
      for (const Member& m : stored) {
        const auto it = left.find(m.name);
        // A successful run must have brought out each member. After a failure some members may be
        // new and others not, since they are moved in one after another, but a file must be whole:
        // Q1.001 may read "new q1" or "old q1" and nothing in between.
        if (ok) {
          ASSERT_NE(it, left.end()) << shown << " " << m.name;
          EXPECT_EQ(it->second, m.data) << shown;
        } else if (it != left.end() && it->second != m.data) {
          EXPECT_EQ(before.at(m.name), it->second) << shown << ": a member came out cut short";
        }
      }
    };
    ASSERT_NO_FATAL_FAILURE(reached[op] = test::sweepFailurePoints(runAt));
  }
  EXPECT_GT(reached[FaultOp::Create], 0u);
  EXPECT_GT(reached[FaultOp::Write], 0u);
}

// An interrupt at each platform operation in turn (and, at a program's start, one that
// ends the program too, as Ctrl-C on the terminal does): the job stops at its next step,
// says so, and leaves everything as it was, work directories gone; or, come after the new
// bag took the old one's place, the job is done.
TEST_P(FaultSweepTest, AnInterruptAnywhereLeavesEverythingAsItWasOrTheJobDone) {
  const Format& format = GetParam();
  const std::string oldBag =
      format.archive({{"OLD.TXT", "old member", 0x2221, 0}, {"Q1.001", "old q1", 0x2221, 0}});
  // These files have the same names as the members in the bag of the unpacking case, but other
  // contents. An interrupted unpacking that had already replaced one of them would therefore be
  // noticed.
  const std::map<std::string, std::string> files = {{"Q1.001", "new q1"}, {"Q2.001", "new q2"}};
  std::map<std::string, std::string> fullBag = files;
  fullBag["OLD.TXT"] = "old member";
  const std::vector<Member> stored = {{"Q1.001", "bag q1", 0x2221, 0},
                                      {"Q2.001", "bag q2", 0x2221, 0}};

  for (const bool unpack : {false, true}) {
    uint64_t reached = 0;
    for (FaultOp op : kAllFaultOps) {
      for (const bool killsProgram : {false, true}) {
        // Ending the running program is possible only where a program is started, so for the other
        // operations the second round would repeat the first.
        if (killsProgram && op != FaultOp::ProgramStart) continue;
        const auto runAt = [&](test::FailurePoint& point) {
          fs::remove_all(host("$"));
          const std::string bag = unpack ? format.archive(stored) : oldBag;
          writeFile(dir.file("G0000012.034"), bag);
          for (const auto& [name, data] : files) writeFile(dir.file("$/" + name), data);

          PosixPlatform posix(dir.path());
          FaultyPlatform platform(posix);
          PosixProgramRunner hostPrograms(posix);
          FaultyProgramRunner programs(hostPrograms, platform);
          platform.interruptAt(op, point.n, SIGINT, killsProgram);
          std::string error;
          const bool ok = unpack ? unpackArchive(platform, programs, command(format, true), error)
                                 : packFiles(platform, programs, command(format, false), error);
          // The interrupt stays pending after the job returns, which is how the test learns that
          // the point was reached. It is passed to the sweep through `point.met`, as the injected
          // faults are in the other tests.
          const bool interrupted = platform.pendingInterrupt() != 0;
          point.met = interrupted;
          const std::string shown = std::string(unpack ? "unpack " : "pack ") + faultOpName(op) +
                                    (killsProgram ? " killing" : "") + " #" +
                                    std::to_string(point.n) + (ok ? " ok" : " failed: " + error);
          // No exception for removals here, unlike in the sweeps with failures: an interrupt does
          // not make an operation fail, so the cleaning up must go through even when it comes in
          // the middle of it.
          EXPECT_FALSE(fs::exists(host("pk+work"))) << shown;
          EXPECT_FALSE(fs::exists(host("$/.pkunpack"))) << shown;
          // Only the moving in of the result and the cleaning up come after the last step
          // at which an interrupt stops the job.
          if (ok && interrupted) {
            EXPECT_TRUE(op == FaultOp::Rename || op == FaultOp::Remove ||
                        op == FaultOp::RemoveDirectory)
                << shown;
          }
          // Nothing but the interrupt can make this job fail, and the message has to begin with
          // it. The bag is compared by its bytes and "$" by its contents, so a job that stops may
          // not have done half of its work.
          if (!ok) {
            EXPECT_TRUE(interrupted) << shown;
            EXPECT_EQ(error.rfind("interrupted; ", 0), 0u) << shown;
            EXPECT_EQ(readFile(dir.file("G0000012.034")), bag) << shown;
            EXPECT_EQ(filesIn(host("$")), files) << shown;
          } else if (unpack) {
            EXPECT_EQ(filesIn(host("$")), (std::map<std::string, std::string>{
                                              {"Q1.001", "bag q1"}, {"Q2.001", "bag q2"}}))
                << shown;
          } else {
            EXPECT_EQ(bagContents(format), fullBag) << shown;
            EXPECT_TRUE(fs::is_empty(host("$"))) << shown;
          }
        };
        // Added up over the operations, since a job need not use each of them. The check after the
        // loops only asks that interrupts did arrive in both jobs.
        reached += test::sweepFailurePoints(runAt);
      }
    }
    EXPECT_GT(reached, 0u) << (unpack ? "unpack" : "pack");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FaultSweepTest, ::testing::Values(kZip, kArc), formatLabel);

}  // namespace
}  // namespace zem
