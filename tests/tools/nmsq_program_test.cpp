// NMSQ.EXE as the node runs it: a process in a directory of bags, with DOS names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bagkit/bagkit.h"
#include "nmsq/squeeze.h"
#include "support/background_process.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::ProcessOutcome;
using test::ProcessSpec;

// Runs the NMSQ.EXE binary as a child process in a temporary directory and judges it from outside:
// by exit status, standard output and error, file contents and the names left in the directory.
// The NmsqProgram fixture owns the directory and starts the program. samples() supplies inputs for
// the round trips and for the cross-check with unar, while failures() supplies a table of bad
// inputs and command lines, each with the file name its message must quote. squeezeBytes and
// unsqueezeBytes are called inside the test process to build squeezed input, to look into results
// and to compute what the program should have written.
const std::string kNmsq = std::string(ZEM_BIN_DIR) + "/NMSQ.EXE";

// A file that cannot be opened reads as an empty string, so comparing contents with "" cannot tell
// a missing file from an empty one. The entries() checks make that difference visible.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file that is already there. The directory must exist, since a failed open or write is
// not reported here.
void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Splits PATH at the colons and returns the first regular file of that name, or nullopt when PATH
// is unset or no directory has it.
std::optional<std::string> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    // With an error code, a directory that cannot be examined counts as a miss instead of
    // throwing.
    std::error_code ec;
    // An empty element, as between the colons of "/bin::/usr/bin", has end == start and is passed
    // over; otherwise the bare program name would be tried in the current directory.
    if (end > start && fs::is_regular_file(candidate, ec)) return candidate.string();
    // After the last element end is dirs.size(), so start becomes one more than that and the loop
    // ends.
    start = end + 1;
  }
  return std::nullopt;
}

// --- Realistic bags -------------------------------------------------------------------

std::string messageBag(size_t approximateSize, uint32_t seed) {
  static const char* const words[] = {
      "the",  "echo", "mail",   "node", "bag",     "net",  "message", "route",  "is",   "and",
      "to",   "of",   "a",      "in",   "points",  "BBS",  "sysop",   "QRoute", "hub",  "zone",
      "file", "area", "please", "read", "tonight", "call", "modem",   "9600",   "baud", "GT"};
  // The seed fixes the sequence of numbers, so a given size and seed give the same bag on every
  // run and a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<std::string> messages;
  size_t total = 0;
  // The size is checked between messages, so the total may pass approximateSize by part of one
  // message. What buildBag adds is not counted.
  for (int number = 1; total < approximateSize; ++number) {
    bagkit::BagMessage m;
    m.firstLine = "Msg " + std::to_string(number) + " of the FIDO-NET area";
    m.headLines = {"\x01QRoute: 250/7 Mo12 > 250/9"};
    m.bodyStartText = "From: Sysop " + std::to_string(rng() % 500);
    // Draws the line count once, in the initializer: 5 to 34 lines. A draw in the condition would
    // change the limit on each pass.
    for (int line = 0, lines = 5 + static_cast<int>(rng() % 30); line < lines; ++line) {
      std::string text;
      // The longest words have 7 letters and a space follows each, so a line ends up 60 to 67
      // characters long.
      while (text.size() < 60) {
        text += words[rng() % (sizeof words / sizeof *words)];
        text += ' ';
      }
      m.textLines.push_back(text);
      if (rng() % 10 == 0) m.textLines.push_back(std::string(40, '-'));
    }
    m.endText = " * Origin: Some BBS (250/" + std::to_string(number % 90) + ")";
    messages.push_back(bagkit::buildMessage(m));
    total += messages.back().size();
  }
  return bagkit::buildBag({0x5A, 0xA5}, "250/9: VUVE 250/7", 1, messages);
}

// Counts up, down and up again, which gives 768 bytes with each value exactly three times. Equal
// frequencies leave a Huffman coder next to nothing to gain. At the turns 255 and then 0 stand
// twice in a row.
std::string allByteValues() {
  std::string out;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) out += static_cast<char>(round == 1 ? 255 - b : b);
  }
  return out;
}

// Letter number n occurs as often as the Fibonacci number at its place: A once, B once, C twice, D
// three times, up to Y with 75025, in all 196417 bytes. Such counts make a Huffman tree degenerate
// into a chain, so for these 25 letters alone the rarest would need codes of 24 bits.
std::string fibonacciBytes() {
  std::string out;
  uint32_t a = 1, b = 1;
  for (int symbol = 0; symbol < 25; ++symbol) {
    out += std::string(a, static_cast<char>('A' + symbol));
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  // Unshuffled, the data would be 25 blocks of one repeated letter, and packing the runs would
  // destroy the frequencies that the sample is made for.
  std::mt19937 rng(7);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

struct Sample {
  const char* what;
  std::string data;
  // True for samples that must shrink to less than three quarters of their size; the others may
  // even grow, as the empty one does by its header.
  bool text;
};

const std::vector<Sample>& samples() {
  // Built at the first call and then shared, so the large samples are generated once for all the
  // tests in the process. The runs of 70000, 300 and 1000 bytes and the run of 601 bytes of 90h
  // are all longer than a one-byte count can express, so each has to be split. 90h gets a sample
  // of its own because the format uses it to mark a run.
  static const std::vector<Sample> all = {
      {"empty", "", false},
      {"one byte", "Q", false},
      {"long runs",
       std::string(70000, '\0') + std::string(300, '=') + "\r" + std::string(1000, ' ') + "x",
       false},
      {"runs of 90h", std::string(3, '\x90') + "a" + std::string(600, '\x90') + "\x90z", false},
      {"all byte values", allByteValues(), false},
      {"a small bag", messageBag(2000, 3), true},
      {"a few MB of messages", messageBag(3 << 20, 4), true},
      {"frequencies that want deep codes", fibonacciBytes(), false},
      // Squeezed, its last 8 bytes would begin with 77h FFh but for the extra zero byte.
      {"an end like a date trailer", "aaaeefacffcbadababdfe", false},
  };
  return all;
}

// --- The program in a directory of its own ---------------------------------------------

class NmsqProgram : public ::testing::Test {
 protected:
  ProcessOutcome run(const std::string& program, const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.environment = test::currentEnvironment();
    // Names without a path in args therefore refer to files in dir_, and whatever the child leaves
    // there shows up in entries().
    spec.workingDirectory = dir_.string();
    return test::runProcess(spec);
  }
  ProcessOutcome nmsq(const std::vector<std::string>& args) { return run(kNmsq, args); }

  void write(const std::string& name, const std::string& data) { writeFile(dir_ / name, data); }
  std::string read(const std::string& name) { return readFile(dir_ / name); }

  // Every entry under the directory, by its relative path.
  std::set<std::string> entries() {
    // The set makes the result independent of the order in which the directory is read.
    // Subdirectories are listed as well as files, with forward slashes, such as "sub" and
    // "sub/zemout.tmp".
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      names.insert(fs::relative(e.path(), dir_).generic_string());
    }
    return names;
  }

  static void expectSuccess(const ProcessOutcome& o) {
    EXPECT_TRUE(o.started && o.exited);
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.err, "");
  }

  // Non-zero status and exactly one line on standard error, in the program's style.
  static void expectFailure(const ProcessOutcome& o, const std::string& namedFile) {
    EXPECT_TRUE(o.started && o.exited);
    EXPECT_NE(o.exitStatus, 0);
    EXPECT_EQ(o.out, "");
    // Guards back() and the index size() - 2 below. A failed ASSERT leaves this helper but not the
    // test that called it.
    ASSERT_GE(o.err.size(), 2u);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.back(), '\n');
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(o.err.rfind("NMSQ: ", 0), 0u) << o.err;
    // The character before the newline: messages end without a full stop.
    EXPECT_NE(o.err[o.err.size() - 2], '.') << o.err;
    if (!namedFile.empty()) {
      EXPECT_NE(o.err.find("\"" + namedFile + "\""), std::string::npos) << o.err;
    }
  }

  // Must stay declared before dir_, which is initialized from it. GoogleTest makes a new fixture
  // object for each test, so each test starts with a directory of its own.
  const TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(NmsqProgram, SqueezesAndUnsqueezesRealisticBags) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.what);
    write("ZEMOUT.TMP", s.data);
    expectSuccess(nmsq({"S", "ZEMOUT.TMP", "ZEMIN.TMP"}));
    const std::string squeezed = read("ZEMIN.TMP");
    // Holds for the empty sample too: even no data gives a file with the two signature bytes.
    EXPECT_EQ(squeezed.substr(0, 2), "\x76\xFF");
    if (s.text) {
      EXPECT_LT(squeezed.size(), s.data.size() * 3 / 4);
    }

    expectSuccess(nmsq({"U", "ZEMIN.TMP", "Q1.001"}));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, and
    // some samples are megabytes long.
    EXPECT_TRUE(read("Q1.001") == s.data);
    EXPECT_EQ(entries(), (std::set<std::string>{"Q1.001", "ZEMIN.TMP", "ZEMOUT.TMP"}));
    // Makes U create its OUT anew for each sample. ZEMIN.TMP stays, so from the second sample on S
    // has to replace an existing OUT.
    fs::remove(dir_ / "Q1.001");
  }
}

// unar, written by others, must read every file that S writes.
TEST_F(NmsqProgram, UnarReadsEverySqueezedFile) {
  const std::optional<std::string> unar = findOnPath("unar");
  if (!unar) GTEST_SKIP() << "unar is not on PATH (Debian package unar): cannot cross-check";
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.what);
    write("ZEMOUT.TMP", s.data);
    expectSuccess(nmsq({"S", "ZEMOUT.TMP", "ZEMIN.TMP"}));
    // With "-o -" unar writes the unpacked data to standard output, where it can be compared
    // without regard to the name stored in the file.
    ProcessOutcome o = run(*unar, {"-o", "-", "ZEMIN.TMP"});
    EXPECT_TRUE(o.started && o.exited);
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_TRUE(o.out == s.data) << o.out.size() << " bytes instead of " << s.data.size();
  }
}

TEST_F(NmsqProgram, CommandLettersInEitherCase) {
  const std::string bag = messageBag(5000, 5);
  for (const char* squeeze : {"S", "s"}) {
    for (const char* unsqueeze : {"U", "u"}) {
      SCOPED_TRACE(std::string(squeeze) + unsqueeze);
      write("ZEMOUT.TMP", bag);
      expectSuccess(nmsq({squeeze, "ZEMOUT.TMP", "ZEMIN.TMP"}));
      expectSuccess(nmsq({unsqueeze, "ZEMIN.TMP", "BACK.TMP"}));
      EXPECT_TRUE(read("BACK.TMP") == bag);
    }
  }
}

// The node names its files in upper case, as the DOS directory search reports them, while
// on the host they may be lower case; an existing OUT is replaced under its own name.
TEST_F(NmsqProgram, FindsLowerCaseFilesByUpperCaseNames) {
  const std::string bag = messageBag(20000, 6);
  fs::create_directories(dir_ / "sub");
  writeFile(dir_ / "sub" / "zemout.tmp", bag);
  write("zemin.tmp", "old contents");
  expectSuccess(nmsq({"S", "SUB\\ZEMOUT.TMP", "ZEMIN.TMP"}));
  // The old name "zemin.tmp" must survive and no "ZEMIN.TMP" may appear beside it.
  EXPECT_EQ(entries(), (std::set<std::string>{"sub", "sub/zemout.tmp", "zemin.tmp"}));
  const std::string squeezed = read("zemin.tmp");

  writeFile(dir_ / "sub" / "q1.001", squeezed);
  expectSuccess(nmsq({"U", "SUB\\Q1.001", "SUB\\ZEMIN.TMP"}));
  // Here sub holds no zemin.tmp, so OUT is new and takes the name as typed, while the directory
  // part still matches the lower-case "sub".
  EXPECT_TRUE(readFile(dir_ / "sub" / "ZEMIN.TMP") == bag);
}

TEST_F(NmsqProgram, StoresTheInputsBaseNameInUpperCase) {
  fs::create_directories(dir_ / "sub");
  writeFile(dir_ / "sub" / "zemout.tmp", "text\r");
  expectSuccess(nmsq({"S", "sub\\zemout.tmp", "ZEMIN.TMP"}));
  std::string data;
  UnsqueezeResult result = unsqueezeBytes(read("ZEMIN.TMP"), data);
  EXPECT_EQ(result.status, SqueezeStatus::Ok);
  EXPECT_EQ(result.storedName, "ZEMOUT.TMP");
}

// The stored name is never used for writing, whatever it says.
TEST_F(NmsqProgram, UnsqueezeWritesOnlyToOut) {
  // The last name is that of the input itself: a program that obeyed it would overwrite the bag it
  // is reading, which the comparison of Q1.001 below would show.
  for (const char* storedName : {"EVIL.TXT", "../EVIL.TXT", "Q1.001"}) {
    SCOPED_TRACE(storedName);
    std::string squeezed;
    ASSERT_EQ(squeezeBytes("the bag\r", storedName, squeezed), SqueezeStatus::Ok);
    write("Q1.001", squeezed);
    expectSuccess(nmsq({"U", "Q1.001", "ZEMIN.TMP"}));
    EXPECT_EQ(read("ZEMIN.TMP"), "the bag\r");
    EXPECT_EQ(read("Q1.001"), squeezed);
    EXPECT_EQ(entries(), (std::set<std::string>{"Q1.001", "ZEMIN.TMP"}));
  }
  // entries() does not look above dir_, so the place "../EVIL.TXT" points to is checked
  // separately.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "EVIL.TXT"));
}

// --- Failures ---------------------------------------------------------------------------

struct Failure {
  std::string what;
  // Gets an emptied directory and runs before the old OUT is written. It has to leave the file to
  // be damaged or missing in place, since the snapshot of names is taken afterwards.
  std::function<void(const fs::path&)> setUp;
  std::vector<std::string> args;
  std::string namedFile;    // the name the message must quote, empty for none
  std::string out;          // OUT as the program sees it
  bool outCanExist = true;  // whether OUT can be made beforehand
};

// Squeezes the bag once and hands out copies, so each case can damage its own.
std::string squeezedBag() {
  static const std::string file = [] {
    std::string squeezed;
    EXPECT_EQ(squeezeBytes(messageBag(60000, 8), "ZEMOUT.TMP", squeezed), SqueezeStatus::Ok);
    return squeezed;
  }();
  return file;
}

// Offsets in squeezedBag(): the stored name is 10 bytes, so the node count is at 15 and
// the nodes begin at 17.
size_t streamStart(const std::string& file) {
  // The count is stored low byte first. The casts matter where char is signed: a byte C8h would
  // otherwise count as -56 instead of 200. Each node takes 4 bytes, two for each child, so 100
  // nodes would put the code stream at 17 + 400 = 417.
  size_t nodes = static_cast<uint8_t>(file[15]) | (static_cast<uint8_t>(file[16]) << 8);
  return 17 + 4 * nodes;
}

std::vector<Failure> failures() {
  const std::string bag = squeezedBag();
  const size_t stream = streamStart(bag);
  auto badBag = [](std::string data) {
    // Captures the data by value, because the function it returns is stored in a Failure and
    // called after failures() has returned.
    return [data](const fs::path& dir) { writeFile(dir / "Q1.001", data); };
  };
  std::vector<Failure> cases;
  auto unsqueezeCase = [&](const std::string& what, std::string data) {
    cases.push_back(
        {what, badBag(std::move(data)), {"U", "Q1.001", "ZEMIN.TMP"}, "Q1.001", "ZEMIN.TMP"});
  };
  // The cuts fall in turn inside the signature, the checksum, the stored name, the node count and
  // the last node, then right after the tree with no code bits at all, in the middle of the
  // stream, and just before its end.
  for (size_t cut : {size_t{1}, size_t{3}, size_t{9}, size_t{16}, stream - 1, stream,
                     stream + (bag.size() - stream) / 2, bag.size() - 3}) {
    unsqueezeCase("truncated to " + std::to_string(cut) + " bytes", bag.substr(0, cut));
  }
  {
    std::string file = bag;
    // Low byte F0h and high byte 0 make 240. The case needs a tree of at most 240 nodes, which
    // holds because the bag's text uses few different byte values.
    file[17] = static_cast<char>(0xF0);  // node 0's child for bit 0: node 240
    file[18] = 0;
    unsqueezeCase("a child out of range", file);
    file = bag;
    file[19] = 0;  // node 0's child for bit 1: node 0 itself
    file[20] = 0;
    unsqueezeCase("a cycle in the tree", file);
    file = bag;
    // Low byte first, 1 + 256 = 257. A tree for the 256 byte values and the end mark has 257
    // leaves and so at most 256 inner nodes, making this the smallest count that is too large.
    file[15] = 0x01;
    file[16] = 0x01;  // 257 nodes
    unsqueezeCase("too many nodes", file);
  }
  for (size_t at : {stream + 1, stream + (bag.size() - stream) / 2, bag.size() - 4}) {
    std::string file = bag;
    // Flips two bits and keeps the length, so the damage must be noticed from the decoded data and
    // not from a file that ends early.
    file[at] = static_cast<char>(file[at] ^ 0x24);
    unsqueezeCase("bits flipped at " + std::to_string(at), file);
  }
  {
    std::string file = bag;
    // Tree and stream stay intact, so the error can show only after everything is decoded. This is
    // the case where a program writing straight into OUT would already have ruined it.
    file[2] = static_cast<char>(file[2] ^ 0x01);
    unsqueezeCase("a wrong checksum", file);
  }
  unsqueezeCase("plain text", messageBag(3000, 9));
  unsqueezeCase("an empty file", "");

  // Leaves the directory empty, so the named input is missing.
  auto nothing = [](const fs::path&) {};
  auto input = [](const fs::path& dir) { writeFile(dir / "ZEMOUT.TMP", "a message\r"); };
  cases.push_back(
      {"U of a missing bag", nothing, {"U", "Q9.001", "ZEMIN.TMP"}, "Q9.001", "ZEMIN.TMP"});
  cases.push_back({"S of a missing input",
                   nothing,
                   {"S", "ZEMOUT.TMP", "ZEMIN.TMP"},
                   "ZEMOUT.TMP",
                   "ZEMIN.TMP"});
  // No old OUT can be made for this case, because the directory it would stand in does not exist.
  // The message must quote OUT with its path, as typed.
  cases.push_back({"S into a missing directory",
                   input,
                   {"S", "ZEMOUT.TMP", "NODIR\\ZEMIN.TMP"},
                   "NODIR\\ZEMIN.TMP",
                   "NODIR\\ZEMIN.TMP",
                   false});
  cases.push_back({"U into a missing directory",
                   badBag(bag),
                   {"U", "Q1.001", "NODIR\\ZEMIN.TMP"},
                   "NODIR\\ZEMIN.TMP",
                   "NODIR\\ZEMIN.TMP",
                   false});
  cases.push_back({"S over a directory",
                   [](const fs::path& dir) {
                     writeFile(dir / "ZEMOUT.TMP", "a message\r");
                     // The inner directory is listed by entries(), so a run that cleared ZEMIN.TMP
                     // away to make room for its result would be noticed.
                     fs::create_directories(dir / "ZEMIN.TMP" / "inside");
                   },
                   {"S", "ZEMOUT.TMP", "ZEMIN.TMP"},
                   "ZEMIN.TMP",
                   "ZEMIN.TMP",
                   false});
  cases.push_back({"U of a directory",
                   [](const fs::path& dir) { fs::create_directories(dir / "Q1.001"); },
                   {"U", "Q1.001", "ZEMIN.TMP"},
                   "Q1.001",
                   "ZEMIN.TMP"});

  // A good Q1.001 is in place for each of these, so nothing but the command line can be the reason
  // to fail. No file name is expected in the message.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"U"},
           {"U", "Q1.001"},
           {"U", "Q1.001", "ZEMIN.TMP", "MORE"},
           {"X", "Q1.001", "ZEMIN.TMP"},
           {"US", "Q1.001", "ZEMIN.TMP"},
           {"", "Q1.001", "ZEMIN.TMP"},
       }) {
    std::string what = "command line:";
    for (const std::string& a : args) what += " [" + a + "]";
    cases.push_back({what, badBag(bag), args, "", "ZEMIN.TMP"});
  }
  return cases;
}

// Each failure: non-zero status, one line on standard error, no OUT left behind (or the
// old OUT as it was), and no temporary file either.
TEST_F(NmsqProgram, FailuresLeaveNoOutBehind) {
  for (const Failure& c : failures()) {
    for (bool outExists : {false, true}) {
      if (outExists && !c.outCanExist) continue;
      SCOPED_TRACE(c.what + (outExists ? ", OUT exists" : ""));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      c.setUp(dir_);
      if (outExists) write(c.out, "old contents");
      // Taken after setUp and the old OUT, so the one comparison below covers a new OUT, a
      // leftover temporary and a lost input alike.
      const std::set<std::string> before = entries();

      ProcessOutcome o = nmsq(c.args);
      expectFailure(o, c.namedFile);
      EXPECT_EQ(entries(), before);
      if (outExists) {
        EXPECT_EQ(read(c.out), "old contents");
      }
    }
  }
}

// Whatever has the temporary's name (left by a killed run, or a link planted to a file
// outside) is removed as itself, never written through.
TEST_F(NmsqProgram, ThePlaceOfTheTemporaryIsNeverWrittenThrough) {
  const TempDir outsideDir;
  const fs::path outside = outsideDir.path();
  for (const char* what : {"a link to a file outside", "a link to nowhere", "a leftover"}) {
    SCOPED_TRACE(what);
    writeFile(outside / "DECOY", "outside the tree");
    write("ZEMOUT.TMP", "a bag\r");
    write("ZEMIN.TMP", "old contents");
    const fs::path temporary = dir_ / "$$$$$$$$$.$$$";
    // Removes a link itself and not its target, and does nothing if the name is free.
    // create_symlink would throw if the name were still taken.
    fs::remove(temporary);
    if (std::string(what) == "a leftover") {
      write("$$$$$$$$$.$$$", "half a bag");
    } else {
      fs::create_symlink(
          std::string(what) == "a link to nowhere" ? outside / "NONE" : outside / "DECOY",
          temporary);
    }
    expectSuccess(nmsq({"S", "ZEMOUT.TMP", "ZEMIN.TMP"}));
    EXPECT_EQ(readFile(outside / "DECOY"), "outside the tree");
    // Opening a dangling link for writing would create its target, which is how writing through
    // this link would show.
    EXPECT_FALSE(fs::exists(outside / "NONE"));
    EXPECT_EQ(entries(), (std::set<std::string>{"ZEMIN.TMP", "ZEMOUT.TMP"}));
    std::string squeezed;
    // The stored name is part of the squeezed file, so the expected bytes must be made with the
    // same name that the program takes from its input.
    ASSERT_EQ(squeezeBytes("a bag\r", "ZEMOUT.TMP", squeezed), SqueezeStatus::Ok);
    EXPECT_EQ(read("ZEMIN.TMP"), squeezed);
  }
}

// SIGINT, SIGTERM or SIGHUP while the squeezed bag is being written: the temporary goes, OUT
// is as it was, and NMSQ.EXE ends as killed by the signal, so that the caller sees a
// failed program. The input is made larger until the signal comes while the temporary is
// there.
TEST_F(NmsqProgram, ASignalLeavesOutAsItWasAndEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool caught = false;
    // Tries 32, 64, 128 and 256 MiB, and stops at the first size where the signal arrives in time.
    for (size_t megabytes = 32; !caught && megabytes <= 256; megabytes *= 2) {
      std::string block;
      std::mt19937 rng(7);
      while (block.size() < 1 << 20) block += "QRoute " + std::to_string(rng() % 100000) + "\r";
      block.resize(1 << 20);
      {
        // The inner block closes the stream, so the whole input is on disk before the program
        // starts.
        std::ofstream input(dir_ / "ZEMOUT.TMP", std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < megabytes; ++i) input << block;
      }
      write("ZEMIN.TMP", "old contents");

      test::ProcessSpec spec;
      spec.program = kNmsq;
      spec.args = {"S", "ZEMOUT.TMP", "ZEMIN.TMP"};
      spec.environment = test::currentEnvironment();
      spec.workingDirectory = dir_.string();
      test::BackgroundProcess nmsq;
      ASSERT_TRUE(nmsq.start(spec));
      const fs::path temporary = dir_ / "$$$$$$$$$.$$$";
      // The temporary's appearance is the sign that writing has begun. The limit of 20000 sleeps
      // of at least 1 ms keeps the test from hanging if the temporary is never seen, for instance
      // because the program finished between two looks.
      for (int waited = 0; !fs::exists(temporary) && waited < 20000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      nmsq.signalProcess(signal);
      const test::BackgroundOutcome ended = nmsq.wait(60);
      // A status of 0 means OUT was already replaced. The next round writes "old contents" again,
      // so the later comparison still holds.
      if (ended.exited && ended.exitStatus == 0) continue;  // done before the signal: larger
      caught = true;
      // The program must die by the signal itself; turning it into an ordinary non-zero exit is
      // not enough.
      EXPECT_FALSE(ended.exited);
      EXPECT_EQ(ended.termSignal, signal);
      EXPECT_EQ(read("ZEMIN.TMP"), "old contents");
      EXPECT_EQ(entries(), (std::set<std::string>{"ZEMIN.TMP", "ZEMOUT.TMP"}));
    }
    EXPECT_TRUE(caught) << "the squeezer was always done before the signal came";
  }
}

}  // namespace
}  // namespace zem
