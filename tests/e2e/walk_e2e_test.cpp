// Whole runs of the built program on node trees, with the node's real programs: the G bags
// are packed by the stand-in packers from Q bags squeezed by NMSQ.EXE, and what a run leaves
// is unpacked and unsqueezed again to be compared byte for byte.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::NodeTreeOptions;
using test::readWholeFile;

// This node is 250/7 (the tree's SCHEDULE.BBS).
constexpr char kOwnHeader[] = "250/007: VUVE 034/012";

// One message of a test bag: its route line on the way in, and the route line that the run
// must write in its place ("@" standing for the run's weekday and hour), or none.
struct MessageSpec {
  // Opens the message. Two specs start with ".EC" or "ECHO", and the ".EC" one sits in the bag
  // that the run counts as encrypted.
  std::string firstLine;
  // A whole head line with its " QRoute:" prefix, whereas newHops holds just what follows the
  // prefix. An old line without newHops means that the run must remove it.
  std::optional<std::string> oldRouteLine;
  std::optional<std::string> newHops;  // what follows " QRoute:"
};

// One spec yields the squeezed input, the expected bag and the expected console text, so a change
// to a spec moves all three together.
struct QBagSpec {
  std::string name;
  // Both the input and the expected bag are built with this key, so a run that changed it would
  // fail the byte comparison.
  bagkit::Key key;
  std::string header;
  // Messages count up from here without gaps: 101 with twelve messages gives 101 to 112, in the
  // bag as on the console.
  uint16_t firstNumber;
  std::vector<MessageSpec> messages;
  std::string firstLabel;  // the outcome shown for the first message's new route
};

// Puts the stamp in for each "@": " 250/7@ 34/12" with the stamp "m14" becomes " 250/7m14 34/12".
std::string withStamp(const std::string& hops, const std::string& stamp) {
  std::string out;
  for (char c : hops) {
    if (c == '@') {
      out += stamp;
    } else {
      out += c;
    }
  }
  return out;
}

// The index goes into the body start, the text and the end, so messages that were swapped or cut
// would not compare equal. Input and expected bytes differ in nothing but the route line, which
// makes the comparison cover everything that a run must leave alone.
std::string messageBytes(const MessageSpec& m, size_t index,
                         const std::optional<std::string>& routeLine) {
  bagkit::BagMessage message;
  message.firstLine = m.firstLine;
  if (routeLine) message.headLines.push_back(*routeLine);
  message.bodyStartText = "From: Sysop " + std::to_string(index);
  message.textLines = {"Hello from message " + std::to_string(index) + ".", "", "--- GT Power",
                       " * Origin: a test node"};
  message.endText = "end " + std::to_string(index);
  return bagkit::buildMessage(message);
}

// The bag as it stands before a run, with the old route lines in it. Indexes start at 1 here and
// in unsqueezedExpected, and must stay the same in both for the message texts to match.
std::string unsqueezedInput(const QBagSpec& bag) {
  std::vector<std::string> messages;
  for (size_t i = 0; i < bag.messages.size(); ++i) {
    messages.push_back(messageBytes(bag.messages[i], i + 1, bag.messages[i].oldRouteLine));
  }
  return bagkit::buildBag(bag.key, bag.header, bag.firstNumber, messages);
}

// The bag as it must stand after a run. The route line comes from newHops alone and does not fall
// back on the old one, so a message whose old line is dropped is expected with none.
std::string unsqueezedExpected(const QBagSpec& bag, const std::string& stamp) {
  std::vector<std::string> messages;
  for (size_t i = 0; i < bag.messages.size(); ++i) {
    std::optional<std::string> route;
    if (bag.messages[i].newHops) route = " QRoute:" + withStamp(*bag.messages[i].newHops, stamp);
    messages.push_back(messageBytes(bag.messages[i], i + 1, route));
  }
  return bagkit::buildBag(bag.key, bag.header, bag.firstNumber, messages);
}

std::string spaces(size_t n) {
  return std::string(n, ' ');
}

// The console text of a rewritten Q bag listed at `level`.
std::string consoleOf(const QBagSpec& bag, int level, const std::string& stamp) {
  // The bag's own line is indented by 3 spaces a level, its route by one step more and its message
  // numbers by two. At level 1 that is 3, 6 and 9 spaces, at level 2 it is 6, 9 and 12.
  const size_t depth = static_cast<size_t>(level) + 1;
  std::string out = spaces(3 * static_cast<size_t>(level)) + bag.name + " - " + bag.header;
  // The console shows the route of the first message alone: the new routes of messages 6 and 11 of
  // Q1.001 are checked in the bag, not here. The line break after the header also comes from this
  // branch, so the first message of a spec needs newHops.
  if (!bag.messages.empty() && bag.messages[0].newHops) {
    out += " - " + bag.firstLabel + "\n" + spaces(3 * depth) +
           "QRoute:" + withStamp(*bag.messages[0].newHops, stamp) + "\n";
  }
  for (size_t i = 0; i < bag.messages.size(); ++i) {
    out += spaces(3 * depth + 3) + "Message no: " + std::to_string(bag.firstNumber + i) + "\n";
  }
  return out;
}

// Expected totals of one run. All start at zero, so a test sets just the ones that it expects to
// be counted.
struct Counts {
  unsigned zip = 0, processed = 0, messages = 0, arc = 0, encrypted = 0, lines = 0;
  unsigned started = 0, updated = 0, gaps = 0, left = 0, changed = 0;
};

// The column widths are part of what is compared. The duration is written as "MM:SS" because
// normalised() puts that same text into the real output.
std::string summaryOf(const Counts& c) {
  std::array<char, 512> text{};
  std::snprintf(text.data(), text.size(),
                "\n    ZIP G Bags: %-4u     Processed Q bags: %-4u Messages processed: %u\n"
                "    ARC G Bags: %-4u     Encrypted Q Bags: %-4u QRoute lines processed: %u\n"
                "    Started QRoute: %-4u Updated QRoute: %-4u   Updated QRoute (gaps): %u\n"
                "    Left QRoute: %-4u    Changed QRoute: %-4u   Run duration: MM:SS\n\n",
                c.zip, c.processed, c.messages, c.arc, c.encrypted, c.lines, c.started, c.updated,
                c.gaps, c.left, c.changed);
  return text.data();
}

// Takes out whole lines, with their indent and line break, because the log is expected without
// them.
std::string withoutMessageNumbers(const std::string& console) {
  return std::regex_replace(console, std::regex(" *Message no: [0-9]+\n"), "");
}

// Turns each LF into CR LF, the line ends expected in the log file.
std::string dosText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The clock varies: the duration, and the date and time in each log header.
std::string normalised(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("Run duration: [0-9]{2,}:[0-9]{2}"),
                                       "Run duration: MM:SS");
  return std::regex_replace(
      out, std::regex("ZEMTRACK V1\\.61 run on [0-9]{2}-[0-9]{2}-[0-9]{2} at [0-9]{1,2}:[0-9]{2}"),
      "ZEMTRACK V1.61 run on DATE");
}

// The log text of one run whose normalised console text is given. The message numbers must go
// before the line ends are converted, since their pattern wants the line break right after the
// digits. The blocks of several runs can be joined, as the log grows by one block a run.
std::string logBlockOf(const std::string& console) {
  return dosText(spaces(19) + "ZEMTRACK V1.61 run on DATE\n\n" + withoutMessageNumbers(console));
}

// Lists the database as "parent>name" in file order. A bag that lies directly in MAILOUT has an
// empty parent, so its entry starts with ">".
std::vector<std::string> recordsOf(const std::string& database) {
  std::vector<std::string> records;
  // Steps through records of 40 bytes; a shorter rest at the end of the file is not listed.
  for (size_t at = 0; at + 40 <= database.size(); at += 40) {
    // The name takes 13 bytes, enough for "G0000012.034" and its closing NUL. Going through
    // c_str() cuts the text at the first NUL, so bytes after it do not get into the comparison.
    const std::string name = database.substr(at + 10, 13).c_str();
    const std::string parent = database.substr(at + 23, 13).c_str();
    records.push_back(parent + ">" + name);
  }
  return records;
}

// The bags of the sample node.
QBagSpec twelveMessages() {
  // The route cases below use indexes from 0 while the texts count from 1, so messages[2] is "ECHO
  // message 3".
  QBagSpec bag{"Q1.001", {0x5A, 0xC3}, kOwnHeader, 101, {}, "Started QRoute"};
  for (int i = 1; i <= 12; ++i) {
    bag.messages.push_back({"ECHO message " + std::to_string(i), std::nullopt, std::nullopt});
  }
  // No old route: one is started with this node, stamped, and the node that the bag goes to.
  bag.messages[0].newHops = " 250/7@ 34/12";
  bag.messages[2].oldRouteLine = " QRoute: 1/1m1 250/7tu3 34/12";  // dropped, none written
  // The old route ends at this node without a stamp, so the node gets its stamp and 34/12 is added
  // after it. This is the plain "Updated" case.
  bag.messages[5].oldRouteLine = " QRoute: 100/1m14 250/7";
  bag.messages[5].newHops = " 100/1m14 250/7@ 34/12";
  bag.messages[10].oldRouteLine = " QRoute: 100/1m14 100/5";
  bag.messages[10].newHops = " 100/1m14 100/5 */* 250/7@ 34/12";
  return bag;
}

// The old route already names this node and the right next one, 34/12. The stamp su20 gives way to
// that of the run and the hops stay, which is shown as "Left".
QBagSpec threeMessages() {
  QBagSpec bag{"Q2.001", {0x01, 0x7F}, kOwnHeader, 7, {}, "Left QRoute"};
  bag.messages.push_back(
      {"ECHO left", std::string(" QRoute: 100/1m14 250/7su20 34/12"), " 100/1m14 250/7@ 34/12"});
  bag.messages.push_back({"ECHO two", std::nullopt, std::nullopt});
  bag.messages.push_back({"ECHO three", std::nullopt, std::nullopt});
  return bag;
}

QBagSpec fromAnotherNode() {
  QBagSpec bag{"Q3.001", {0x33, 0x99}, "077/001: VUVE 250/007", 40, {}, "Started QRoute"};
  bag.messages.push_back({"ECHO gap", std::nullopt, " */* 250/7@ 34/15"});
  bag.messages.push_back({"ECHO gap 2", std::nullopt, std::nullopt});
  return bag;
}

// Inside the G bag inside G0000015.034: routed to the top-level bag's node.
QBagSpec deepInside() {
  // The header says 034/012, yet the route must end in 34/15, after the outermost bag
  // G0000015.034. The old route ends in 99/99, so its last hop is replaced, which is shown as
  // "Changed" and not as "Left".
  QBagSpec bag{"Q4.001", {0xE0, 0x11}, kOwnHeader, 500, {}, "Changed QRoute"};
  bag.messages.push_back(
      {"ECHO deep", std::string(" QRoute: 100/1m14 250/7su20 99/99"), " 100/1m14 250/7@ 34/15"});
  // This message makes the whole bag count as encrypted and not as processed. It is still listed
  // on the console with its number.
  bag.messages.push_back({".EC encrypted", std::nullopt, std::nullopt});
  return bag;
}

// Packed into a G bag that has already been handled. Its route ends at this node without a stamp,
// as that of message 6 in Q1.001 does.
QBagSpec addedLater() {
  QBagSpec bag{"Q5.001", {0x42, 0x24}, kOwnHeader, 900, {}, "Updated QRoute"};
  bag.messages.push_back(
      {"ECHO new", std::string(" QRoute: 100/1m14 250/7"), " 100/1m14 250/7@ 34/12"});
  return bag;
}

// The weekday and the hour in UTC, with no leading zero: Tuesday 03:20 gives "tu3" and Monday
// 14:05 gives "m14". The run gets TZ=UTC, so that both clocks agree.
std::string stampAt(std::time_t when) {
  static const char* const kDays[7] = {"su", "m", "tu", "w", "th", "f", "sa"};
  const std::tm* utc = std::gmtime(&when);
  return std::string(kDays[utc->tm_wday]) + std::to_string(utc->tm_hour);
}

// There are two stamps when the hour turned while the program ran, otherwise one; the list is not
// empty.
struct RunResult {
  test::ProcessOutcome outcome;
  std::vector<std::string> stamps;  // the weekday and hour the run may have stamped
};

// Each test calls makeNode first, since the other helpers use tree_ and tools_. It then puts bags
// into MAILOUT, runs the program once or more, and compares console text, log, database and
// unpacked bags with what the specs give.
class WalkEndToEnd : public ::testing::Test {
 protected:
  void makeNode(const NodeTreeOptions& options = {}) {
    // Kept for hostName, which every path and member name made later goes through.
    lowerCase_ = options.lowerCase;
    tree_ = std::make_unique<NodeTree>(fs::path(dir_.path()) / "node", options);
    // Must come after tree_ is set, because environment() reads the tree's own variables.
    tools_ = std::make_unique<BagTools>(fs::path(dir_.path()) / "scratch", environment());
  }

  // PATH holds `bin` and the host's archivers alone: a program that a test leaves out of
  // `bin` is not found in an installed copy either.
  std::map<std::string, std::string> environment(const std::string& bin = binDirectory()) const {
    std::map<std::string, std::string> env = tree_->environment();
    env["PATH"] = bin + ":" + test::hostArchivers(dir_.file("archivers"));
    env["TZ"] = "UTC";
    return env;
  }

  // The name as it stands on disk. Tests write names in upper case, as the console shows them, and
  // convert them here for a lower-case tree.
  std::string hostName(const std::string& upper) const {
    if (!lowerCase_) return upper;
    std::string lower = upper;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  fs::path inMailout(const std::string& upper) const { return tree_->mailout() / hostName(upper); }

  // Squeezes the input form of the bag, with the old routes. The squeezer therefore has to be at
  // hand while a test sets up its node, also when the run is to go without it.
  Member squeezed(const QBagSpec& bag) const {
    return {hostName(bag.name), tools_->squeeze(unsqueezedInput(bag))};
  }

  // MAILOUT: a ZIP G bag of two Q bags; an ARC G bag holding a ZIP G bag and a Q bag; a Q bag
  // beside them; a "$" left over from an interrupted run.
  void fillMailout() {
    tools_->packGBag(PackerKind::Zip, inMailout("G0000012.034"),
                     {squeezed(twelveMessages()), squeezed(threeMessages())});
    // The inner bag is packed outside MAILOUT and read back as bytes, so that it gets there just
    // as a member of the ARC bag.
    const fs::path inner = fs::path(dir_.path()) / "scratch" / hostName("G0000099.001");
    tools_->packGBag(PackerKind::Zip, inner, {squeezed(deepInside())});
    tools_->packGBag(
        PackerKind::Arc, inMailout("G0000015.034"),
        {{hostName("G0000099.001"), readWholeFile(inner)}, squeezed(fromAnotherNode())});
    // Has the messages of Q1.001, some of which a run would rewrite inside a G bag. Lying loose in
    // MAILOUT it must stay byte for byte the same.
    writeFile(inMailout("Q9.001").string(), tools_->squeeze(unsqueezedInput(twelveMessages())));
    writeFile((tree_->mailout() / "$" / "JUNK.TXT").string(), "left from an interrupted run");
    writeFile((tree_->mailout() / "$" / "Q7.001").string(), "left as well");
  }

  // A directory of the node's programs from the build, all but `missing`.
  fs::path programsWithout(const std::string& missing) const {
    // One directory for the whole test: a second call would throw, as the links are there already.
    const fs::path bin = fs::path(dir_.path()) / "bin";
    fs::create_directories(bin);
    for (const char* program :
         {"zemtrack", "NMSQ.EXE", "PKUNZIP.EXE", "PKZIP.EXE", "PKARC.EXE", "PKXARC.EXE"}) {
      if (program != missing) fs::create_symlink(fs::path(binDirectory()) / program, bin / program);
    }
    return bin;
  }

  RunResult run(const std::vector<std::string>& args = {},
                const std::string& bin = binDirectory()) {
    test::ProcessSpec spec;
    // The program is started by its full path from the build, whatever `bin` is. `bin` changes
    // just the PATH on which the run looks for its packers and the squeezer.
    spec.program = binDirectory() + "/zemtrack";
    spec.args = args;
    spec.environment = environment(bin);
    spec.workingDirectory = tree_->root().string();
    RunResult result;
    const std::time_t before = std::time(nullptr);
    result.outcome = test::runProcess(spec);
    const std::time_t after = std::time(nullptr);
    result.stamps.push_back(stampAt(before));
    // Two stamps are enough as long as a run takes less than an hour.
    if (stampAt(after) != stampAt(before)) result.stamps.push_back(stampAt(after));
    // EXPECT and not ASSERT, as an ASSERT cannot stand in a function that returns a value. A
    // failed run still returns its result and the test goes on with it.
    EXPECT_TRUE(result.outcome.exited);
    EXPECT_EQ(result.outcome.exitStatus, 0) << result.outcome.err;
    return result;
  }

  // The stamp of the run under which `expected(stamp)` equals `actual`, or the first one.
  template <typename Expect>
  std::string stampMatching(const RunResult& run, const std::string& actual, Expect expected) {
    for (const std::string& stamp : run.stamps) {
      if (expected(stamp) == actual) return stamp;
    }
    // With no match the caller gets a usable stamp, and its own comparison then fails and shows
    // the difference.
    return run.stamps.front();
  }

  // What the first run prints for the node of fillMailout.
  static std::string firstRunConsole(const std::string& stamp) {
    // Depth first, in the order of the members: the Q bag of the inner G0000099.001 is listed at
    // level 2 before Q3.001 at level 1.
    return "G0000012.034\n" + consoleOf(twelveMessages(), 1, stamp) +
           consoleOf(threeMessages(), 1, stamp) + "G0000015.034\n" + "   G0000099.001\n" +
           consoleOf(deepInside(), 2, stamp) + consoleOf(fromAnotherNode(), 1, stamp);
  }
  static Counts firstRunCounts() {
    Counts c;
    c.zip = 2;  // G0000012.034 and the inner G0000099.001
    c.arc = 1;
    c.processed = 3;
    c.encrypted = 1;  // Q4.001
    // Q1.001, Q2.001, Q3.001 and Q4.001 in turn. The last holds two messages but adds one, as its
    // ".EC" message is not counted.
    c.messages = 12 + 3 + 2 + 1;
    // In the same order. Q1.001 adds 3, for messages 1, 6 and 11; message 3, which loses its line,
    // is not counted. The sum of 6 equals the five outcome counts below: 2 + 1 + 1 + 1 + 1.
    c.lines = 3 + 1 + 1 + 1;
    c.started = 2;
    c.updated = 1;
    c.gaps = 1;
    c.left = 1;
    c.changed = 1;
    return c;
  }

  // What a run prints for the node of fillMailout once both G bags are done.
  static std::string unchangedRunConsole() {
    Counts unchanged;
    // One and not two as in the first run: the inner G0000099.001 is not reached when its outer
    // bag is skipped.
    unchanged.zip = 1;
    unchanged.arc = 1;
    return "G0000012.034 - No change since last run\n"
           "G0000015.034 - No change since last run\n" +
           summaryOf(unchanged);
  }

  // The rewritten bags inside the G bags, unsqueezed, against what the stamp makes of them.
  void expectRewrittenBags(const std::string& stamp) {
    const std::vector<Member> outer = tools_->unpackGBag(inMailout("G0000012.034"));
    // A failed ASSERT leaves just this helper, and the calling test goes on after it.
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].name, hostName("Q1.001"));
    EXPECT_EQ(tools_->unsqueeze(outer[0].bytes), unsqueezedExpected(twelveMessages(), stamp));
    EXPECT_EQ(outer[1].name, hostName("Q2.001"));
    EXPECT_EQ(tools_->unsqueeze(outer[1].bytes), unsqueezedExpected(threeMessages(), stamp));

    const std::vector<Member> arc = tools_->unpackGBag(inMailout("G0000015.034"));
    ASSERT_EQ(arc.size(), 2u);
    EXPECT_EQ(arc[0].name, hostName("G0000099.001"));
    EXPECT_EQ(arc[1].name, hostName("Q3.001"));
    EXPECT_EQ(tools_->unsqueeze(arc[1].bytes), unsqueezedExpected(fromAnotherNode(), stamp));
    // Written back to a file because the unpacker takes a path. The name differs from that of the
    // bag that fillMailout packed in the same directory, so it is the rewritten bag that gets
    // opened.
    const fs::path inner = fs::path(dir_.path()) / "scratch" / "G0000099.BAG";
    writeFile(inner.string(), arc[0].bytes);
    const std::vector<Member> deep = tools_->unpackGBag(inner);
    ASSERT_EQ(deep.size(), 1u);
    EXPECT_EQ(deep[0].name, hostName("Q4.001"));
    EXPECT_EQ(tools_->unsqueeze(deep[0].bytes), unsqueezedExpected(deepInside(), stamp));
  }

  // Nothing of the run's own is left in the outbound directory but the bags.
  void expectOnlyBagsInMailout() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree_->mailout())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is read in no set order. A "$" that was left behind would show up as an extra
    // name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{hostName("G0000012.034"), hostName("G0000015.034"),
                                               hostName("Q9.001")}));
  }

  // Declared first and so destroyed last, after tree_ and tools_, whose directories lie inside it.
  TempDir dir_;
  bool lowerCase_ = false;
  std::unique_ptr<NodeTree> tree_;
  std::unique_ptr<BagTools> tools_;
};

TEST_F(WalkEndToEnd, AFirstRunRewritesEveryBagAndTheNextSkipsThemAll) {
  makeNode();
  fillMailout();
  // Kept to show that neither run touches the loose Q bag.
  const std::string q9 = readWholeFile(inMailout("Q9.001"));

  const RunResult first = run();
  const std::string console = normalised(first.outcome.out);
  const std::string stamp = stampMatching(first, console, [](const std::string& s) {
    return firstRunConsole(s) + summaryOf(firstRunCounts());
  });
  EXPECT_EQ(console, firstRunConsole(stamp) + summaryOf(firstRunCounts()));
  EXPECT_EQ(first.outcome.err,
            "\nZEMTRACK V1.61 Copyright (C) 2026 the ZEMTRACK for Linux developers\n\n");
  const std::string firstLog = logBlockOf(firstRunConsole(stamp) + summaryOf(firstRunCounts()));
  EXPECT_EQ(normalised(readWholeFile(tree_->logFile())), firstLog);
  expectRewrittenBags(stamp);
  EXPECT_EQ(readWholeFile(inMailout("Q9.001")), q9);
  expectOnlyBagsInMailout();
  // Each G bag comes before its members, and those of an inner bag before the next member of the
  // outer one. Q9.001 has no record.
  EXPECT_EQ(recordsOf(readWholeFile(tree_->databaseFile())),
            (std::vector<std::string>{">G0000012.034", "G0000012.034>Q1.001", "G0000012.034>Q2.001",
                                      ">G0000015.034", "G0000015.034>G0000099.001",
                                      "G0000099.001>Q4.001", "G0000015.034>Q3.001"}));

  // Whole files are compared after the second run, since a bag that was repacked with equal
  // contents would also count as a failure here.
  const std::string zipAfterFirst = readWholeFile(inMailout("G0000012.034"));
  const std::string arcAfterFirst = readWholeFile(inMailout("G0000015.034"));
  const std::string databaseAfterFirst = readWholeFile(tree_->databaseFile());
  const RunResult second = run();
  const std::string secondConsole = unchangedRunConsole();
  EXPECT_EQ(normalised(second.outcome.out), secondConsole);
  // The second block follows the first, so the log must be appended to and not written anew.
  EXPECT_EQ(normalised(readWholeFile(tree_->logFile())), firstLog + logBlockOf(secondConsole));
  EXPECT_EQ(readWholeFile(inMailout("G0000012.034")), zipAfterFirst);
  EXPECT_EQ(readWholeFile(inMailout("G0000015.034")), arcAfterFirst);
  EXPECT_EQ(readWholeFile(inMailout("Q9.001")), q9);
  // The records inside the unchanged bags were kept, though their bags were not opened.
  EXPECT_EQ(readWholeFile(tree_->databaseFile()), databaseAfterFirst);
}

// A run killed inside a G bag leaves "$" with copies of its Q bags. When the mailer has sent
// that bag since, the next run has no bag to handle; the "$" goes all the same, and nothing
// else changes. A "$" that is a link is not the run's own and stays.
TEST_F(WalkEndToEnd, AScratchDirectoryLeftByAKilledRunGoesAlsoWhenNoBagChanged) {
  makeNode();
  fillMailout();
  // Gives both G bags their records, so that the later runs find no change. It also clears away
  // the "$" of fillMailout, and the one below is new.
  ASSERT_EQ(run().outcome.exitStatus, 0);
  const std::string zip = readWholeFile(inMailout("G0000012.034"));
  const std::string arc = readWholeFile(inMailout("G0000015.034"));
  const std::string database = readWholeFile(tree_->databaseFile());
  writeFile((tree_->mailout() / "$" / hostName("Q1.001")).string(), "a copy from the killed run");
  // A directory within "$" makes sure that the whole tree is removed, not just the files at its
  // top.
  fs::create_directories(tree_->mailout() / "$" / "DEEPER");
  writeFile((tree_->mailout() / "$" / "DEEPER" / "JUNK.TXT").string(), "and below");

  const RunResult second = run();
  EXPECT_EQ(second.outcome.exitStatus, 0);
  EXPECT_EQ(normalised(second.outcome.out), unchangedRunConsole());
  expectOnlyBagsInMailout();
  EXPECT_EQ(readWholeFile(inMailout("G0000012.034")), zip);
  EXPECT_EQ(readWholeFile(inMailout("G0000015.034")), arc);
  EXPECT_EQ(readWholeFile(tree_->databaseFile()), database);

  const fs::path elsewhere = fs::path(dir_.path()) / "not-the-runs";
  fs::create_directories(elsewhere);
  writeFile((elsewhere / "KEEP.TXT").string(), "another program's");
  // Works because the second run removed the real "$"; the link could not be made while that was
  // there.
  fs::create_directory_symlink(elsewhere, tree_->mailout() / "$");
  const RunResult third = run();
  EXPECT_EQ(third.outcome.exitStatus, 0);
  EXPECT_EQ(normalised(third.outcome.out), normalised(second.outcome.out));
  EXPECT_TRUE(fs::is_symlink(tree_->mailout() / "$"));
  // The link must not be followed either: the file behind it has to survive along with the link.
  EXPECT_EQ(readWholeFile(elsewhere / "KEEP.TXT"), "another program's");
}

TEST_F(WalkEndToEnd, AQBagAddedToAGBagIsTheOnlyOneRewritten) {
  makeNode();
  fillMailout();
  const RunResult first = run();
  const std::vector<Member> before = tools_->unpackGBag(inMailout("G0000012.034"));

  // Packing into a G bag that exists adds to it, so the bag now holds three members, the first two
  // already rewritten.
  tools_->packGBag(PackerKind::Zip, inMailout("G0000012.034"), {squeezed(addedLater())});
  const RunResult second = run();
  Counts counts;
  counts.zip = 1;
  counts.arc = 1;  // G0000015.034, unchanged, by its recorded kind
  counts.processed = 1;
  counts.messages = 1;
  counts.lines = 1;
  counts.updated = 1;
  // The G bag is opened again because it changed, but its Q bags are judged one by one: the two
  // with records are skipped and Q5.001 alone is handled.
  const auto expected = [&counts](const std::string& stamp) {
    return "G0000012.034\n"
           "   Q1.001 - No change since last run\n"
           "   Q2.001 - No change since last run\n" +
           consoleOf(addedLater(), 1, stamp) + "G0000015.034 - No change since last run\n" +
           summaryOf(counts);
  };
  const std::string console = normalised(second.outcome.out);
  const std::string stamp = stampMatching(second, console, expected);
  EXPECT_EQ(console, expected(stamp));

  const std::vector<Member> after = tools_->unpackGBag(inMailout("G0000012.034"));
  ASSERT_EQ(after.size(), 3u);
  // Both the names and the squeezed bytes have to match, so the old members must come through the
  // repacking as they were.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2].name, "Q5.001");
  EXPECT_EQ(tools_->unsqueeze(after[2].bytes), unsqueezedExpected(addedLater(), stamp));
}

TEST_F(WalkEndToEnd, AMissingUnpackerLeavesTheBagForTheNextRun) {
  makeNode();
  tools_->packGBag(PackerKind::Zip, inMailout("G0000012.034"),
                   {squeezed(twelveMessages()), squeezed(threeMessages())});
  const std::string bag = readWholeFile(inMailout("G0000012.034"));
  const fs::path bin = programsWithout("PKUNZIP.EXE");

  const RunResult first = run({}, bin.string());
  Counts counted;
  // The G bag counts as a ZIP bag although it could not be opened.
  counted.zip = 1;
  EXPECT_EQ(normalised(first.outcome.out),
            "G0000012.034\n   Error executing PKUNZIP.EXE\n" + summaryOf(counted));
  // The bag stays as it was, and the scratch directory goes also after a failure.
  EXPECT_EQ(readWholeFile(inMailout("G0000012.034")), bag);
  EXPECT_FALSE(fs::exists(tree_->mailout() / "$"));

  // With all programs on PATH the bag must be handled as new. Had the failed run recorded it as
  // done, this run would print "No change since last run".
  const RunResult second = run();
  Counts counts;
  counts.zip = 1;
  counts.processed = 2;
  // 12 messages of Q1.001 and 3 of Q2.001; the 4 route lines are 3 and 1.
  counts.messages = 15;
  counts.lines = 4;
  counts.started = 1;
  counts.updated = 1;
  counts.gaps = 1;
  counts.left = 1;
  const auto expected = [&counts](const std::string& stamp) {
    return "G0000012.034\n" + consoleOf(twelveMessages(), 1, stamp) +
           consoleOf(threeMessages(), 1, stamp) + summaryOf(counts);
  };
  const std::string console = normalised(second.outcome.out);
  const std::string stamp = stampMatching(second, console, expected);
  EXPECT_EQ(console, expected(stamp));
  const std::vector<Member> inside = tools_->unpackGBag(inMailout("G0000012.034"));
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(tools_->unsqueeze(inside[0].bytes), unsqueezedExpected(twelveMessages(), stamp));
}

TEST_F(WalkEndToEnd, AMissingSqueezerLeavesTheQBagsAndTheirGBagForTheNextRun) {
  makeNode();
  tools_->packGBag(PackerKind::Zip, inMailout("G0000012.034"),
                   {squeezed(twelveMessages()), squeezed(threeMessages())});
  // Taken as members rather than as file bytes, because the run packs the G bag again and the
  // archive itself may differ.
  const std::vector<Member> packed = tools_->unpackGBag(inMailout("G0000012.034"));
  const fs::path bin = programsWithout("NMSQ.EXE");

  const RunResult first = run({}, bin.string());
  Counts counted;
  counted.zip = 1;
  EXPECT_EQ(normalised(first.outcome.out),
            "G0000012.034\n"
            "   Q1.001\nError executing NMSQ.EXE\n"
            "   Q2.001\nError executing NMSQ.EXE\n" +
                summaryOf(counted));
  EXPECT_EQ(tools_->unpackGBag(inMailout("G0000012.034")), packed);

  // Repacked, the G bag has a new entry, and so would match a record made from it; the next
  // run must handle it and its Q bags all the same.
  const RunResult second = run();
  const std::string console = normalised(second.outcome.out);
  // rfind with position 0 looks at the start of the text alone, so this checks that the console
  // begins with these words.
  EXPECT_EQ(console.rfind("G0000012.034\n   Q1.001 - " + std::string(kOwnHeader), 0), 0u)
      << console;
  EXPECT_NE(console.find("   Q2.001 - " + std::string(kOwnHeader) + " - Left QRoute\n"),
            std::string::npos)
      << console;
  const std::vector<Member> inside = tools_->unpackGBag(inMailout("G0000012.034"));
  ASSERT_EQ(inside.size(), 2u);
  // Here the stamp is found from the unsqueezed Q2.001, not from the console, which this test
  // checks just in parts.
  const std::string stamp =
      stampMatching(second, tools_->unsqueeze(inside[1].bytes),
                    [](const std::string& s) { return unsqueezedExpected(threeMessages(), s); });
  EXPECT_EQ(tools_->unsqueeze(inside[1].bytes), unsqueezedExpected(threeMessages(), stamp));
}

TEST_F(WalkEndToEnd, ALowerCaseTreeIsWalkedAsTheDosNamesSayAndKeepsItsNames) {
  NodeTreeOptions options;
  options.lowerCase = true;
  options.gtCnf = "LO=\\GT\\LOGS\\\n";
  makeNode(options);
  fillMailout();
  const std::string q9 = readWholeFile(inMailout("Q9.001"));

  const RunResult first = run();
  const std::string console = normalised(first.outcome.out);
  const std::string stamp = stampMatching(first, console, [](const std::string& s) {
    return firstRunConsole(s) + summaryOf(firstRunCounts());
  });
  // The console shows the names in upper case, though the files on disk are in lower case.
  EXPECT_EQ(console, firstRunConsole(stamp) + summaryOf(firstRunCounts()));
  // Checks through hostName that the members inside the repacked bags have kept their lower-case
  // names.
  expectRewrittenBags(stamp);
  EXPECT_EQ(readWholeFile(inMailout("Q9.001")), q9);
  expectOnlyBagsInMailout();

  // The records of the first run must be found again for the lower-case files, or the bags would
  // be handled twice.
  const RunResult second = run();
  EXPECT_EQ(normalised(second.outcome.out), unchangedRunConsole());
}

}  // namespace
}  // namespace zem::e2e
