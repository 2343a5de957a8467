// The quick start's sample node: zemtrack-sample-node writes it with the node's own programs,
// zemtrack runs on it twice, --show decodes a message before and after; only earlier sample
// nodes are ever replaced, and of them only what the generator and zemtrack made is removed;
// and an installed tree holds a node that works.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "samplenode/node_writer.h"
#include "samplenode/sample_node.h"
#include "support/memory_limit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using samplenode::SampleGBag;
using samplenode::SampleQBag;
using test::readWholeFile;

using Counts = std::map<std::string, unsigned>;

// The first run on a fresh sample node: every bag is new.
const Counts kFirstRunCounts = {
    {"ZIP G Bags", 2},  // G0000012.250, G0000044.251
    {"ARC G Bags", 2},  // G0000003.250, and G0000045.251 inside G0000044.251
    {"Processed Q bags", 5},
    {"Encrypted Q Bags", 1},         // Q0000003.002
    {"Messages processed", 73},      // 75 messages, two of them encrypted
    {"QRoute lines processed", 18},  // messages 1, 6 and 11 of six Q bags
    {"Started QRoute", 5},
    {"Updated QRoute", 7},
    {"Updated QRoute (gaps)", 2},
    {"Left QRoute", 3},
    {"Changed QRoute", 1},
};

// The second run: the three G bags of MAILOUT unchanged, counted by their recorded kind;
// the G bag inside one of them is not looked at.
const Counts kSecondRunCounts = {
    {"ZIP G Bags", 2},       {"ARC G Bags", 1},         {"Processed Q bags", 0},
    {"Encrypted Q Bags", 0}, {"Messages processed", 0}, {"QRoute lines processed", 0},
    {"Started QRoute", 0},   {"Updated QRoute", 0},     {"Updated QRoute (gaps)", 0},
    {"Left QRoute", 0},      {"Changed QRoute", 0},
};

// Every "label: number" of the summary; a label met twice is recorded as missing.
Counts summaryCounts(const std::string& console) {
  static const std::regex kField(
      "(ZIP G Bags|ARC G Bags|Processed Q bags|Encrypted Q Bags|Messages processed|"
      "QRoute lines processed|Started QRoute|Updated QRoute \\(gaps\\)|Updated QRoute|"
      "Left QRoute|Changed QRoute): ([0-9]+)");
  Counts counts;
  for (auto it = std::sregex_iterator(console.begin(), console.end(), kField);
       it != std::sregex_iterator(); ++it) {
    const std::string label = (*it)[1];
    if (counts.count(label) != 0) return {{"label met twice: " + label, 0}};
    counts[label] = static_cast<unsigned>(std::stoul((*it)[2]));
  }
  return counts;
}

std::string program(const std::string& name) {
  return binDirectory() + "/" + name;
}

// A child's environment without the node's programs on PATH and without any drive of the
// caller's: what the generator needs it must find beside itself.
std::map<std::string, std::string> bareEnvironment() {
  std::map<std::string, std::string> env = test::currentEnvironment();
  env.erase("ZEMTRACK_DRIVE");
  env.erase("GTPATH");
  env["PATH"] = "/usr/bin:/bin";
  env["TZ"] = "UTC";
  env["LC_ALL"] = "C";
  return env;
}

test::ProcessOutcome runIn(const std::string& directory, const std::string& path,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = bareEnvironment()) {
  test::ProcessSpec spec;
  spec.program = path;
  spec.args = args;
  spec.environment = env;
  spec.workingDirectory = directory;
  return test::runProcess(spec);
}

// The weekday and hour that a run between the two moments stamps, in UTC.
std::string stampAt(std::time_t when) {
  static const char* const kDays[7] = {"su", "m", "tu", "w", "th", "f", "sa"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  return std::string(kDays[utc.tm_wday]) + std::to_string(utc.tm_hour);
}

std::string withStamp(const std::string& text, const std::string& stamp) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += stamp;
    } else {
      out += c;
    }
  }
  return out;
}

// Every file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = readWholeFile(entry.path());
    }
  }
  return files;
}

// Every entry below `root`, directories with a trailing "/".
std::set<std::string> entriesBelow(const fs::path& root) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return names;
}

// Every entry below `root` as it is, links not followed: a file by its bytes, a link by
// where it points, a directory as "/".
std::map<std::string, std::string> treeState(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      state[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      state[path + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      state[path] = readWholeFile(entry.path());
    } else {
      state[path] = "neither a file nor a directory";
    }
  }
  return state;
}

// What a fresh sample node holds, and nothing else.
const std::set<std::string> kFreshNode = {
    "GT/",
    "GT/GT.CNF",
    "GT/SCHEDULE.BBS",
    "GT/LOGS/",
    "MAILOUT/",
    "SAMPLE.TXT",
    "MAILOUT/G0000003.250",
    "MAILOUT/G0000012.250",
    "MAILOUT/G0000044.251",
    "MAILOUT/Q0000099.250",
    "MAILOUT/Q0000100.251",
};

class SampleNodeTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path()) / "node"; }

  test::ProcessOutcome generate(const std::vector<std::string>& args) {
    return runIn(dir_.path(), program("zemtrack-sample-node"), args);
  }
  void generateNode() {
    const test::ProcessOutcome outcome = generate({root().string()});
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  }

  struct Run {
    test::ProcessOutcome outcome;
    std::vector<std::string> stamps;  // the weekday and hour the run may have stamped
  };

  // zemtrack as the README says to run it, from a directory outside the node.
  Run runZemtrack(const std::string& bin = binDirectory()) {
    std::map<std::string, std::string> env = bareEnvironment();
    env["ZEMTRACK_DRIVE"] = root().string();
    env["GTPATH"] = "C:\\GT";
    env["PATH"] = bin + ":/usr/bin:/bin";
    Run run;
    const std::time_t before = std::time(nullptr);
    run.outcome = runIn(dir_.path(), bin + "/zemtrack", {}, env);
    const std::time_t after = std::time(nullptr);
    run.stamps.push_back(stampAt(before));
    if (stampAt(after) != stampAt(before)) run.stamps.push_back(stampAt(after));
    EXPECT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.err;
    return run;
  }

  static bool containsWithSomeStamp(const Run& run, const std::string& text,
                                    const std::string& expected) {
    for (const std::string& stamp : run.stamps) {
      if (text.find(withStamp(expected, stamp)) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
};

TEST_F(SampleNodeTest, TwoRunsRewriteEveryBagOnceAndLeaveTheLooseQBagsAlone) {
  generateNode();
  const fs::path mailout = root() / "MAILOUT";
  const std::string loose99 = readWholeFile(mailout / "Q0000099.250");
  const std::string loose100 = readWholeFile(mailout / "Q0000100.251");
  const std::map<std::string, std::string> generated = snapshot(mailout);

  const Run first = runZemtrack();
  const std::string& console = first.outcome.out;
  EXPECT_EQ(summaryCounts(console), kFirstRunCounts) << console;

  // The first message of each Q bag: its header, the outcome of its new route line, and the
  // line ("@" for the run's weekday and hour), indented by the bag's depth.
  const std::vector<std::string> shown = {
      "G0000003.250\n   Q0000003.001 - 250/007: VUVE 250/003 - Changed QRoute\n"
      "      QRoute: 250/1m14 250/7@ 250/3\n",
      "   Q0000003.002 - 250/007: VUVE 250/003\n      Encrypted!\n - Left QRoute\n"
      "      QRoute: 250/1m14 250/7@ 250/3\n",
      "G0000012.250\n   Q0000012.001 - 250/007: VUVE 250/012 - Updated QRoute\n"
      "      QRoute: 250/1m14 250/7@ 250/12\n",
      "   Q0000012.002 - 250/7: VUVE 250/12 - Updated QRoute (gaps)\n"
      "      QRoute: 250/1m14 250/5 */* 250/7@ 250/12\n",
      "G0000044.251\n   G0000045.251\n      Q0000045.001 - 250/003: VUVE 250/007 - Started QRoute\n"
      "         QRoute: */* 250/7@ 251/44\n",
      "   Q0000044.001 - 250/007: VUVE 251/044 - Started QRoute\n"
      "      QRoute: 250/7@ 251/44\n",
  };
  for (const std::string& text : shown) {
    EXPECT_TRUE(containsWithSomeStamp(first, console, text)) << "missing:\n" << text << console;
  }
  EXPECT_EQ(console.find("Q0000099"), std::string::npos);
  EXPECT_EQ(console.find("Q0000100"), std::string::npos);
  // The numbers of Q0000003.001 run on past 65535.
  EXPECT_NE(console.find("         Message no: 65535\n         Message no: 0\n"),
            std::string::npos);

  // The log holds the same progress, under one dated header.
  const std::string log = readWholeFile(root() / "GT" / "LOGS" / "ZEMTRACK.LOG");
  EXPECT_EQ(log.rfind("                   ZEMTRACK V1.61 run on ", 0), 0u) << log;
  EXPECT_NE(log.find("   Q0000012.001 - 250/007: VUVE 250/012 - Updated QRoute\r\n"),
            std::string::npos);
  EXPECT_EQ(readWholeFile(root() / "GT" / "LOGS" / "ZEMTRACK.DAT").size(), 10u * 40u)
      << "one record for each of 4 G bags and 6 Q bags";

  const std::map<std::string, std::string> afterFirst = snapshot(mailout);
  for (const char* name : {"G0000003.250", "G0000012.250", "G0000044.251"}) {
    EXPECT_NE(afterFirst.at(name), generated.at(name)) << name << " was not rewritten";
  }

  const Run second = runZemtrack();
  const std::string unchanged =
      "G0000003.250 - No change since last run\n"
      "G0000012.250 - No change since last run\n"
      "G0000044.251 - No change since last run\n"
      "\n    ZIP G Bags: ";
  EXPECT_EQ(second.outcome.out.rfind(unchanged, 0), 0u) << second.outcome.out;
  EXPECT_EQ(summaryCounts(second.outcome.out), kSecondRunCounts) << second.outcome.out;

  // Nothing but the bags in MAILOUT, the second run's exactly as the first left them.
  EXPECT_EQ(snapshot(mailout), afterFirst);
  EXPECT_EQ(readWholeFile(mailout / "Q0000099.250"), loose99);
  EXPECT_EQ(readWholeFile(mailout / "Q0000100.251"), loose100);
}

// The tree holds exactly the planned bags: each G bag of its kind with the planned members,
// and every Q bag, squeezed by NMSQ.EXE and packed by the packers, unsqueezing to the bytes
// of its plan.
TEST_F(SampleNodeTest, TheTreeHoldsThePlannedBagsOfEachKind) {
  generateNode();
  EXPECT_EQ(entriesBelow(root()), kFreshNode);
  EXPECT_EQ(readWholeFile(root() / "GT" / "SCHEDULE.BBS"), "NET=250\r\nNODE=7\r\n");
  EXPECT_EQ(readWholeFile(root() / "GT" / "GT.CNF"), "LO=C:\\GT\\LOGS\r\n");

  BagTools tools(fs::path(dir_.path()) / "scratch", bareEnvironment());
  const samplenode::SampleNode plan = samplenode::sampleNode();
  int serial = 0;
  // Checks one G bag's file against its plan, inner G bags included.
  std::function<void(const std::string&, const SampleGBag&)> expectGBag =
      [&](const std::string& bytes, const SampleGBag& bag) {
        SCOPED_TRACE(bag.name);
        ASSERT_FALSE(bytes.empty());
        if (bag.kind == PackerKind::Arc) {
          EXPECT_EQ(bytes[0], '\x1A');
        } else {
          EXPECT_EQ(bytes.substr(0, 2), "PK");
        }
        const fs::path copy = fs::path(dir_.path()) / ("bag" + std::to_string(++serial)) / bag.name;
        fs::create_directories(copy.parent_path());
        writeFile(copy.string(), bytes);
        std::map<std::string, std::string> members;
        for (const Member& m : tools.unpackGBag(copy)) members[m.name] = m.bytes;
        std::set<std::string> planned;
        for (const SampleGBag& inner : bag.gbags) planned.insert(inner.name);
        for (const SampleQBag& q : bag.qbags) planned.insert(q.name);
        std::set<std::string> found;
        for (const auto& [name, data] : members) found.insert(name);
        ASSERT_EQ(found, planned);
        for (const SampleQBag& q : bag.qbags) {
          EXPECT_EQ(tools.unsqueeze(members[q.name]), samplenode::unsqueezedBag(q)) << q.name;
        }
        for (const SampleGBag& inner : bag.gbags) expectGBag(members[inner.name], inner);
      };
  for (const SampleGBag& bag : plan.gbags) {
    expectGBag(readWholeFile(root() / "MAILOUT" / bag.name), bag);
  }
  for (const SampleQBag& q : plan.looseQBags) {
    EXPECT_EQ(tools.unsqueeze(readWholeFile(root() / "MAILOUT" / q.name)),
              samplenode::unsqueezedBag(q))
        << q.name;
  }
}

// Which directories the generator takes, and what it leaves of those it refuses.
TEST_F(SampleNodeTest, ReplacesOnlyEarlierSampleNodes) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
  };
  const std::vector<Case> accepted = {
      {"a directory whose parents are missing", [](const fs::path&) {}},
      {"an empty directory", [](const fs::path& d) { fs::create_directories(d); }},
      {"an earlier sample node after a run and an interrupted one",
       [this](const fs::path& d) {
         ASSERT_EQ(generate({d.string()}).exitStatus, 0);
         writeFile((d / "GT/LOGS/ZEMTRACK.LOG").string(), "log");
         writeFile((d / "GT/LOGS/ZEMTRACK.DAT").string(), std::string(40, 'x'));
         writeFile((d / "GT/LOGS/ZEMTRACK.NEW").string(), "");
         writeFile((d / "MAILOUT/$/ZEMIN.TMP").string(), "");
         writeFile((d / "MAILOUT/$/$/Q0000001.001").string(), "");
         writeFile((d / "SHOW/PLAIN.TMP").string(), "");
       }},
  };
  int serial = 0;
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.what);
    const fs::path target = fs::path(dir_.path()) / std::to_string(++serial) / "a" / "node";
    c.prepare(target);
    const test::ProcessOutcome outcome = generate({target.string()});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(entriesBelow(target), kFreshNode);
  }

  const std::vector<Case> refused = {
      {"a directory with a file of the user's",
       [](const fs::path& d) { writeFile((d / "notes.txt").string(), "mine"); }},
      {"a directory with a subdirectory only",
       [](const fs::path& d) { fs::create_directories(d / "MAILOUT"); }},
      {"a SAMPLE.TXT of somebody else's",
       [](const fs::path& d) { writeFile((d / "SAMPLE.TXT").string(), "my sample notes"); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const fs::path target = fs::path(dir_.path()) / std::to_string(++serial);
    c.prepare(target);
    const std::map<std::string, std::string> before = snapshot(target);
    const std::set<std::string> entries = entriesBelow(target);
    const test::ProcessOutcome outcome = generate({target.string()});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_NE(outcome.err.find("refusing to overwrite"), std::string::npos) << outcome.err;
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(entriesBelow(target), entries);
  }

  const fs::path file = fs::path(dir_.path()) / "plain-file";
  writeFile(file.string(), "not a directory");
  const test::ProcessOutcome onFile = generate({file.string()});
  EXPECT_EQ(onFile.exitStatus, 1);
  EXPECT_NE(onFile.err.find("is not a directory"), std::string::npos) << onFile.err;
  EXPECT_EQ(readWholeFile(file), "not a directory");
}

// A file that the user put in an earlier node stops the replacement, which names it, and
// keeps the directory a sample node: once the user has removed it, the next call replaces
// the node.
TEST_F(SampleNodeTest, AStrayFileStopsTheReplacementUntilItIsGone) {
  generateNode();
  const fs::path stray = root() / "MAILOUT" / "notes for the sysop.txt";
  writeFile(stray.string(), "mine");
  const test::ProcessOutcome refused = generate({root().string()});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("\"MAILOUT\\notes for the sysop.txt\" (a file); nothing was "
                             "removed: remove them by hand"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(readWholeFile(stray), "mine");
  EXPECT_EQ(readWholeFile(root() / "SAMPLE.TXT").rfind("zemtrack sample node\r\n", 0), 0u);

  fs::remove(stray);
  const test::ProcessOutcome replaced = generate({root().string()});
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(entriesBelow(root()), kFreshNode);
}

// An earlier node holding anything that neither the generator nor zemtrack's runs made, or a
// symbolic link anywhere, is refused before anything is removed: the message names what was
// found, and the node and whatever lies outside it stay byte for byte as they were.
TEST_F(SampleNodeTest, RefusesAnEarlierNodeThatHoldsWhatItDidNotMakeAndChangesNothing) {
  generateNode();
  runZemtrack();
  const fs::path made = root();

  struct Case {
    const char* what;
    std::function<void(const fs::path& node, const fs::path& outside)> prepare;
    std::vector<std::string> named;  // in standard error
  };
  const std::string earlierMarker =
      "zemtrack sample node\r\n\r\n"
      "This directory stands for the DOS drive of a sample GT Power node, 250/7, made by\r\n"
      "zemtrack-sample-node. Running that program again on this directory replaces\r\n"
      "everything here with a fresh node.\r\n\r\n"
      "  GT\\SCHEDULE.BBS   the node's address (NET=, NODE=)\r\n"
      "  GT\\GT.CNF         LO=, the directory of ZEMTRACK.LOG and ZEMTRACK.DAT\r\n"
      "  MAILOUT           the outbound echomail: G bags, and two loose Q bags\r\n";
  const std::vector<Case> cases = {
      {"GT a link to a directory outside, and a file of the user's",
       [](const fs::path& node, const fs::path& outside) {
         // Names that the node's GT holds, which a clearing that follows the link would take.
         writeFile((outside / "SCHEDULE.BBS").string(), "the user's own");
         writeFile((outside / "GT.CNF").string(), "the user's own");
         fs::remove_all(node / "GT");
         fs::create_directory_symlink(outside, node / "GT");
         writeFile((node / "NOTES.TXT").string(), "mine");
       },
       {"\"GT\" (a symbolic link)", "\"NOTES.TXT\" (a file)"}},
      {"a file of the user's at the root",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "NOTES.TXT").string(), "mine");
       },
       {"\"NOTES.TXT\" (a file)"}},
      {"a G bag of the user's beside the node's",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "MAILOUT/G0000077.250").string(), "a bag of the user's");
       },
       {"\"MAILOUT\\G0000077.250\" (a file)"}},
      {"an empty directory of the user's",
       [](const fs::path& node, const fs::path&) { fs::create_directories(node / "MAILOUT/OLD"); },
       {"\"MAILOUT\\OLD\" (a directory)"}},
      {"a file of the user's in zemtrack's scratch directory",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "MAILOUT/$/Q0000001.001").string(), "a bag a run left");
         writeFile((node / "MAILOUT/$/NOTES.TXT").string(), "mine");
       },
       {"\"MAILOUT\\$\\NOTES.TXT\" (a file)"}},
      {"a directory named as zemtrack's scratch, but not in MAILOUT",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "GT/$/Q0000001.001").string(), "the user's own");
       },
       {"\"GT\\$\" (a directory)"}},
      {"a file the node holds, changed",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "GT/GT.CNF").string(), "LO=C:\\MYLOGS\r\n");
       },
       {"\"GT\\GT.CNF\" (a file changed since zemtrack-sample-node made it)"}},
      {"a loose Q bag with one byte changed",
       [](const fs::path& node, const fs::path&) {
         std::string bag = readWholeFile(node / "MAILOUT/Q0000099.250");
         bag[bag.size() / 2] ^= 1;
         writeFile((node / "MAILOUT/Q0000099.250").string(), bag);
       },
       {"\"MAILOUT\\Q0000099.250\" (a file changed since zemtrack-sample-node made it)"}},
      {"a link at a file, to a copy of it outside",
       [](const fs::path& node, const fs::path& outside) {
         fs::copy_file(node / "MAILOUT/Q0000099.250", outside / "Q0000099.250");
         fs::remove(node / "MAILOUT/Q0000099.250");
         fs::create_symlink(outside / "Q0000099.250", node / "MAILOUT/Q0000099.250");
       },
       {"\"MAILOUT\\Q0000099.250\" (a symbolic link)"}},
      {"the log directory a link to a directory outside",
       [](const fs::path& node, const fs::path& outside) {
         writeFile((outside / "ZEMTRACK.LOG").string(), "the user's own log");
         fs::remove_all(node / "GT/LOGS");
         fs::create_directory_symlink(outside, node / "GT/LOGS");
       },
       {"\"GT\\LOGS\" (a symbolic link)"}},
      {"zemtrack's scratch directory a link to a directory outside",
       [](const fs::path& node, const fs::path& outside) {
         writeFile((outside / "Q0000001.001").string(), "the user's own");
         fs::create_directory_symlink(outside, node / "MAILOUT/$");
       },
       {"\"MAILOUT\\$\" (a symbolic link)"}},
      {"a FIFO where zemtrack's temporary would be",
       [](const fs::path& node, const fs::path&) {
         fs::create_directories(node / "MAILOUT/$");
         ASSERT_EQ(::mkfifo((node / "MAILOUT/$/ZEMIN.TMP").c_str(), 0600), 0);
       },
       {"\"MAILOUT\\$\\ZEMIN.TMP\" (neither a file nor a directory)"}},
      {"a name at the root that reads as a path of the node, on a copy of its file",
       [](const fs::path& node, const fs::path&) {
         fs::copy_file(node / "MAILOUT/Q0000099.250", node / "MAILOUT\\Q0000099.250");
       },
       {"\"MAILOUT\\Q0000099.250\" (a file)"}},
      {"SAMPLE.TXT a link to the marker, moved outside",
       [](const fs::path& node, const fs::path& outside) {
         fs::rename(node / "SAMPLE.TXT", outside / "SAMPLE.TXT");
         fs::create_symlink(outside / "SAMPLE.TXT", node / "SAMPLE.TXT");
       },
       {"\"SAMPLE.TXT\" is a symbolic link"}},
      {"SAMPLE.TXT with a note of the user's",
       [](const fs::path& node, const fs::path&) {
         writeFile((node / "SAMPLE.TXT").string(),
                   readWholeFile(node / "SAMPLE.TXT") + "my notes\r\n");
       },
       {"SAMPLE.TXT\" is not as zemtrack-sample-node wrote it", "remove the directory by hand"}},
      {"the marker of the version before, which recorded nothing",
       [&earlierMarker](const fs::path& node, const fs::path&) {
         writeFile((node / "SAMPLE.TXT").string(), earlierMarker);
       },
       {"written by an earlier zemtrack-sample-node", "remove the directory by hand"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = fs::path(dir_.path()) / ("case" + std::to_string(++serial));
    const fs::path node = base / "node";
    const fs::path outside = base / "outside";
    fs::create_directories(outside);
    writeFile((outside / "KEEP.TXT").string(), "precious");
    fs::copy(made, node, fs::copy_options::recursive);
    c.prepare(node, outside);
    const std::map<std::string, std::string> before = treeState(node);
    const std::map<std::string, std::string> outsideBefore = treeState(outside);

    const test::ProcessOutcome outcome = generate({node.string()});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err.rfind(
                  "zemtrack-sample-node: refusing to overwrite \"" + node.string() + "\": ", 0),
              0u)
        << outcome.err;
    for (const std::string& text : c.named) {
      EXPECT_NE(outcome.err.find(text), std::string::npos) << text << "\n" << outcome.err;
    }
    EXPECT_EQ(treeState(node), before);
    EXPECT_EQ(treeState(outside), outsideBefore);
  }
}

// A link given as the directory is refused, and the node it points to is left alone.
TEST_F(SampleNodeTest, RefusesALinkGivenAsTheDirectory) {
  generateNode();
  const fs::path link = fs::path(dir_.path()) / "link";
  fs::create_directory_symlink(root(), link);
  const std::map<std::string, std::string> before = treeState(root());
  const test::ProcessOutcome outcome = generate({link.string()});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_NE(outcome.err.find("refusing to overwrite \"" + link.string() +
                             "\": it is a symbolic link; give the directory itself"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(treeState(root()), before);
  EXPECT_TRUE(fs::is_symlink(link));
}

// Over a node that zemtrack has run on (its log, its database, every G bag rewritten) the
// generator writes a fresh node: zemtrack's next run finds every bag new again.
TEST_F(SampleNodeTest, RewritesANodeThatZemtrackRanOn) {
  generateNode();
  const std::map<std::string, std::string> generated = snapshot(root() / "MAILOUT");
  runZemtrack();
  ASSERT_TRUE(fs::exists(root() / "GT/LOGS/ZEMTRACK.DAT"));
  ASSERT_NE(readWholeFile(root() / "MAILOUT/G0000012.250"), generated.at("G0000012.250"));

  const test::ProcessOutcome again = generate({root().string()});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(entriesBelow(root()), kFreshNode);
  EXPECT_EQ(readWholeFile(root() / "MAILOUT/Q0000099.250"), generated.at("Q0000099.250"));
  const Run run = runZemtrack();
  EXPECT_EQ(summaryCounts(run.outcome.out), kFirstRunCounts) << run.outcome.out;
}

// Without a directory the node goes into the build directory when the program lies in its
// bin/, else into the current directory.
TEST_F(SampleNodeTest, TheDefaultDirectoryFollowsWhereTheProgramLies) {
  const fs::path tools = fs::path(dir_.path()) / "tools";
  const fs::path work = fs::path(dir_.path()) / "work";
  fs::create_directories(tools / "bin");
  fs::create_directories(work);
  fs::copy_file(program("zemtrack-sample-node"), tools / "bin" / "zemtrack-sample-node");
  std::map<std::string, std::string> env = bareEnvironment();
  env["PATH"] = binDirectory() + ":/usr/bin:/bin";  // the node's programs are not beside this copy

  const struct {
    bool buildTree;
    fs::path expected;
  } cases[] = {{false, work / "sample-node"}, {true, tools / "sample-node"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.buildTree) writeFile((tools / "CMakeCache.txt").string(), "");
    const test::ProcessOutcome outcome =
        runIn(work.string(), (tools / "bin" / "zemtrack-sample-node").string(), {}, env);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_TRUE(fs::exists(c.expected / "MAILOUT" / "G0000012.250"));
  }
}

TEST_F(SampleNodeTest, ShowDecodesOneMessageAndLeavesTheNodeAsItWas) {
  generateNode();
  const struct {
    std::vector<std::string> args;  // after --show and the directory
    std::vector<std::string> expected;
  } cases[] = {
      {{},
       {"Message 1 of 12 in Q0000012.001 (bag header \"250/007: VUVE 250/012\"), message no 1:\n",
        "  | From: ", "  |  QRoute: 250/1m14 250/7\n", "  | <11h>Hi ", "  | <13h>\n"}},
      {{"G0000003.250", "Q0000003.002", "1"},
       {"Message 1 of 12 in Q0000003.002", "message no 77:\n", "  | .EC ",
        "  |  QRoute: 250/1m14 250/7su20 250/3\n"}},
      {{"G0000003.250", "Q0000003.001", "7"}, {"message no 0:\n"}},
      {{"G0000012.250", "Q0000012.002", "6"},
       {"Message 6 of 14", "  |  Q<C7h><AAh>: 250/1m14 250/7\n"}},
  };
  const std::map<std::string, std::string> before = snapshot(root());
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--show", root().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.size() > 2 ? args[3] : "default");
    const test::ProcessOutcome outcome = generate(args);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    for (const std::string& text : c.expected) {
      EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
    }
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos) << "control bytes must be visible";
  }
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_EQ(entriesBelow(root()), kFreshNode);

  const Run run = runZemtrack();
  const test::ProcessOutcome after = generate({"--show", root().string()});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_TRUE(containsWithSomeStamp(run, after.out, "  |  QRoute: 250/1m14 250/7@ 250/12\n"))
      << after.out;
}

// A bag from elsewhere: its header text holds control bytes and runs long, and it holds four
// million messages (124 MB unsqueezed, made by a stand-in for NMSQ.EXE beside a copy of the
// generator). The header is shown as zemtrack shows it, and the bag is read through in the
// memory of one message.
TEST_F(SampleNodeTest, ShowShowsAHostileHeaderSafelyAndStreamsABagOfAnySize) {
  const fs::path refs = fs::path(dir_.path()) / "refs";
  const fs::path bin = fs::path(dir_.path()) / "bin";
  fs::create_directories(refs);
  fs::create_directories(bin);
  fs::create_directories(root() / "MAILOUT");
  const bagkit::Key key = {0x5A, 0xC3};
  const std::string hostile = "250/001: \x1B[2J\x07 \r\n" + std::string(300, 'H');
  writeFile((refs / "head").string(),
            bagkit::encodeBagHeaderLine(key, hostile) + bagkit::encodeNumberLine(key, 40));
  writeFile((bin / "NMSQ.EXE").string(),
            "#!/bin/sh\n[ \"$1\" = U ] || exit 1\nout=$(printf %s \"$3\" | tr '\\\\' /)\n"
            "cat '" +
                (refs / "head").string() +
                "' > \"$out\"\n"
                "yes \"$(printf 'ALL\\r\\021From: Sysop\\rline\\r\\023end')\" | head -n 4000000 | "
                "tr '\\n' '\\r' >> \"$out\"\n");
  fs::permissions(bin / "NMSQ.EXE", fs::perms::owner_all);
  fs::copy_file(program("zemtrack-sample-node"), bin / "zemtrack-sample-node");
  std::map<std::string, std::string> env = bareEnvironment();
  env["PATH"] = binDirectory() + ":/usr/bin:/bin";
  BagTools tools(fs::path(dir_.path()) / "scratch", env);
  tools.packGBag(PackerKind::Zip, root() / "MAILOUT" / "G0000012.034", {{"Q1.001", "q1"}});

  std::string program = (bin / "zemtrack-sample-node").string();
  std::vector<std::string> args = {"--show", root().string(), "G0000012.034", "Q1.001", "99999"};
  if (test::memoryLimitsApply()) {
    args.insert(args.begin(), {"--as=" + std::to_string(32u << 20), program});
    program = "/usr/bin/prlimit";
  }
  const test::ProcessOutcome outcome = runIn(dir_.path(), program, args, env);

  const std::string shownStart = "250/001: ?[2J? ??";
  const std::string shown = shownStart + std::string(252 - shownStart.size(), 'H');
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Message numbers count on from the number line's 40 and wrap at 65,536.
  EXPECT_EQ(outcome.out, "Message 99999 of 4000000 in Q1.001 (bag header \"" + shown +
                             "\"), message no 34502:\n"
                             "  | ALL\n  | <11h>From: Sysop\n  | line\n  | <13h>end\n");
  EXPECT_FALSE(fs::exists(root() / "SHOW"));
}

TEST_F(SampleNodeTest, CommandLinesAndShowRequestsThatFail) {
  generateNode();
  const std::string node = root().string();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error
  } cases[] = {
      {{"a", "b"}, 2, "usage:"},
      {{"--bogus"}, 2, "usage:"},
      {{"--show"}, 2, "usage:"},
      {{"--show", node, "G0000012.250"}, 2, "usage:"},
      {{"--show", node, "G0000012.250", "Q0000012.001", "0"}, 2, "bad message number \"0\""},
      {{"--show", node, "G0000012.250", "Q0000012.001", "x"}, 2, "bad message number \"x\""},
      {{"--show", node, "G0000012.250", "Q0000012.001", "13"},
       1,
       "cannot show message 13 of \"Q0000012.001\": it holds 12"},
      {{"--show", node, "G0000099.250", "Q0000012.001"},
       1,
       "cannot show \"MAILOUT\\G0000099.250\": not found"},
      {{"--show", node, "G0000012.250", "Q0000003.001"},
       1,
       "\"Q0000003.001\": it is not in \"MAILOUT\\G0000012.250\""},
      {{"--show", (fs::path(dir_.path()) / "nowhere").string()}, 1, "not found"},
  };
  const std::map<std::string, std::string> before = snapshot(root());
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const test::ProcessOutcome outcome = generate(c.args);
    EXPECT_EQ(outcome.exitStatus, c.status);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_EQ(entriesBelow(root()), kFreshNode);

  const test::ProcessOutcome help = generate({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("usage: zemtrack-sample-node", 0), 0u) << help.out;
  for (const char* option : {"--version", "-V"}) {
    const test::ProcessOutcome version = generate({option});
    EXPECT_EQ(version.exitStatus, 0) << option;
    EXPECT_EQ(version.out,
              "zemtrack-sample-node (ZEMTRACK V1.61)\n"
              "Copyright (C) 2026 the ZEMTRACK for Linux developers\n")
        << option;
    EXPECT_EQ(version.err, "") << option;
  }
}

// When the node's programs cannot be started, the generator says which and fails.
TEST_F(SampleNodeTest, AMissingProgramFailsTheGeneration) {
  const fs::path lonely = fs::path(dir_.path()) / "lonely";
  fs::create_directories(lonely);
  fs::copy_file(program("zemtrack-sample-node"), lonely / "zemtrack-sample-node");
  // Nor along PATH, where an installed copy keeps its programs.
  std::map<std::string, std::string> env = bareEnvironment();
  env["PATH"] = test::hostArchivers(dir_.file("archivers"));
  const test::ProcessOutcome outcome =
      runIn(dir_.path(), (lonely / "zemtrack-sample-node").string(), {root().string()}, env);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_NE(outcome.err.find("cannot start \"NMSQ.EXE\""), std::string::npos) << outcome.err;
  // Marked, so that the next call, with the programs at hand, replaces what was begun.
  EXPECT_EQ(generate({root().string()}).exitStatus, 0);
  EXPECT_EQ(entriesBelow(root()), kFreshNode);
}

// A squeezer that stops halfway leaves its output cut short: the record named that file
// before the squeezer ran, so the next call, with the node's own programs, removes it by
// its name and writes the node.
TEST_F(SampleNodeTest, AFileAProgramLeftCutShortIsReplacedByTheNextCall) {
  const fs::path bin = fs::path(dir_.path()) / "bin";
  fs::create_directories(bin);
  fs::copy_file(program("zemtrack-sample-node"), bin / "zemtrack-sample-node");
  writeFile((bin / "NMSQ.EXE").string(),
            "#!/bin/sh\nout=$(printf %s \"$3\" | tr '\\\\' /)\nprintf 'cut short' > \"$out\"\n"
            "exit 1\n");
  fs::permissions(bin / "NMSQ.EXE", fs::perms::owner_all);
  const test::ProcessOutcome failed =
      runIn(dir_.path(), (bin / "zemtrack-sample-node").string(), {root().string()});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE(failed.err.find("cannot squeeze \"Q0000012.001\""), std::string::npos) << failed.err;
  ASSERT_EQ(readWholeFile(root() / "WORK/Q0000012.001"), "cut short");
  EXPECT_NE(readWholeFile(root() / "SAMPLE.TXT").find("\r\nunfinished WORK\\Q0000012.001\r\n"),
            std::string::npos);

  const test::ProcessOutcome replaced = generate({root().string()});
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(entriesBelow(root()), kFreshNode);
}

bool isExecutable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// A gzip file's content, as gzip -dc gives it.
std::string gunzipped(const fs::path& path) {
  const test::ProcessOutcome out = runIn("/", "/bin/gzip", {"-dc", path.string()});
  return out.exitStatus == 0 ? out.out : std::string();
}

// `cmake --install` puts zemtrack, zemtrack-map and the generator in bin, the stand-ins under
// every name they are called by in lib/zemtrack/bin, the manual pages compressed, the units
// with ExecStart from the prefix, and the examples with PATH naming the prefix's stand-ins.
// The installed set writes a node, runs on it with the examples' PATH, and maps it with
// nothing of the build and no stand-in on PATH.
TEST(Install, PutsTheProgramsAndTheManualPageUnderThePrefix) {
  TempDir dir;
  const fs::path prefix = fs::path(dir.path()) / "prefix";
  const test::ProcessOutcome install = runIn(
      dir.path(), ZEM_CMAKE_COMMAND, {"--install", ZEM_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;

  const fs::path tools = prefix / "lib" / "zemtrack" / "bin";
  for (const char* name : {"zemtrack", "zemtrack-sample-node", "zemtrack-map"}) {
    EXPECT_TRUE(isExecutable(prefix / "bin" / name)) << name;
    EXPECT_FALSE(fs::exists(tools / name)) << name;
  }
  for (const char* name :
       {"NMSQ.EXE", "nmsq", "pktool", "PKZIP.EXE", "PKUNZIP.EXE", "PKARC.EXE", "PKXARC.EXE"}) {
    EXPECT_TRUE(isExecutable(tools / name)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / "bin" / name))) << name;
  }
  const fs::path docs = fs::path(ZEM_SOURCE_DIR) / "docs";
  for (const char* page : {"zemtrack.1", "zemtrack-map.1", "zemtrack-sample-node.1"}) {
    const fs::path manual = prefix / "share" / "man" / "man1" / (std::string(page) + ".gz");
    EXPECT_EQ(gunzipped(manual), readWholeFile(docs / page)) << page;
    EXPECT_FALSE(fs::exists(prefix / "share" / "man" / "man1" / page)) << page;
  }
  const fs::path share = prefix / "share" / "doc" / "zemtrack";
  EXPECT_EQ(readWholeFile(share / "copyright"), readWholeFile(docs / "debian" / "copyright"));
  EXPECT_EQ(gunzipped(share / "changelog.gz"), readWholeFile(docs / "debian" / "changelog"));

  const std::string binDir = (prefix / "bin").string();
  const std::string toolDir = tools.string();
  const struct {
    fs::path installed;
    const char* source;
    std::vector<std::string> lines;  // as installed
  } files[] = {
      {prefix / "lib/systemd/system/zemtrack.service",
       "zemtrack.service",
       {"ExecStart=" + binDir + "/zemtrack "}},
      {prefix / "lib/systemd/system/zemtrack@.service",
       "zemtrack@.service",
       {"ExecStart=" + binDir + "/zemtrack ", "EnvironmentFile=/etc/zemtrack/%i.env"}},
      {prefix / "lib/systemd/system/zemtrack.timer", "zemtrack.timer", {}},
      {prefix / "lib/systemd/system/zemtrack.path", "zemtrack.path", {}},
      {prefix / "lib/systemd/system/zemtrack-settle.timer", "zemtrack-settle.timer", {}},
      {prefix / "lib/systemd/system/zemtrack@.timer",
       "zemtrack@.timer",
       {"Unit=zemtrack@%i.service"}},
      {prefix / "lib/systemd/system/zemtrack@.path",
       "zemtrack@.path",
       {"Unit=zemtrack-settle@%i.timer"}},
      {prefix / "lib/systemd/system/zemtrack-settle@.timer",
       "zemtrack-settle@.timer",
       {"Unit=zemtrack@%i.service"}},
      {share / "examples/zemtrack.env", "zemtrack.env", {"\nPATH=" + toolDir + ":"}},
      {share / "examples/NODE.env", "NODE.env", {"\nPATH=" + toolDir + ":"}},
      {share / "examples/zemtrack.cron", "zemtrack.cron", {}},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.installed);
    const std::string text = readWholeFile(file.installed);
    ASSERT_FALSE(text.empty());
    for (const std::string& line : file.lines) EXPECT_NE(text.find(line), std::string::npos);
    // Nothing else differs from the source.
    std::string source = readWholeFile(docs / "examples" / file.source);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"=/usr/bin/zemtrack ", "=" + binDir + "/zemtrack "},
          {"/usr/lib/zemtrack/bin", toolDir}}) {
      for (size_t at = 0; (at = source.find(from, at)) != std::string::npos; at += to.size()) {
        source.replace(at, from.size(), to);
      }
    }
    EXPECT_EQ(text, source);
  }

  const fs::path node = fs::path(dir.path()) / "node";
  std::map<std::string, std::string> env = bareEnvironment();
  env["PATH"] = "/usr/bin:/bin";
  const test::ProcessOutcome generated =
      runIn(dir.path(), (prefix / "bin" / "zemtrack-sample-node").string(), {node.string()}, env);
  ASSERT_EQ(generated.exitStatus, 0) << generated.err;
  EXPECT_NE(generated.out.find("PATH=" + toolDir + ":$PATH zemtrack\n"), std::string::npos)
      << generated.out;
  env["ZEMTRACK_DRIVE"] = node.string();
  env["GTPATH"] = "C:\\GT";
  env["PATH"] = toolDir + ":" + binDir + ":/usr/bin:/bin";  // as the examples have it
  const test::ProcessOutcome run =
      runIn(dir.path(), (prefix / "bin" / "zemtrack").string(), {}, env);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(summaryCounts(run.out), kFirstRunCounts) << run.out;
  env["PATH"] = "/usr/bin:/bin";
  const test::ProcessOutcome map =
      runIn(node.string(), (prefix / "bin" / "zemtrack-map").string(), {"MAILOUT"}, env);
  EXPECT_EQ(map.exitStatus, 0) << map.err;
  EXPECT_NE(map.out.find("This node:       250/7\n"), std::string::npos) << map.out;
}

// Each manual page renders without a warning, through groff and through man, has the
// sections a manual page is read by, and names every option its program's --help lists.
TEST(ManualPage, EachRendersCleanlyAndNamesEveryOption) {
  const fs::path groff = "/usr/bin/groff";
  if (!fs::exists(groff)) GTEST_SKIP() << "groff is not installed (scripts/setup.sh installs it)";
  struct Case {
    const char* page;
    const char* program;
    std::vector<const char*> sections;
    std::vector<const char*> texts;  // besides the options of --help
  };
  const Case cases[] = {
      {"zemtrack.1",
       "zemtrack",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
        "RUNNING ON A SCHEDULE", "EXIT STATUS", "EXAMPLES", "SEE ALSO"},
       {"/NOLOG", "/MAXLOG:", "ZEMTRACK_DRIVE", "GTPATH", "ZEMTRACK.DAT", "zemtrack.timer",
        "zemtrack.path", "zemtrack.cron", "zemtrack-map(1)"}},
      {"zemtrack-map.1",
       "zemtrack-map",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES",
        "SEE ALSO"},
       {"SIGHUP", "TMPDIR", "unknown", "mailout/g0000003.100 > q4089602.001"}},
      {"zemtrack-sample-node.1",
       "zemtrack-sample-node",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"},
       {"250/7", "SCHEDULE.BBS", "SAMPLE.TXT"}},
  };
  std::map<std::string, std::string> env = bareEnvironment();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string page = (fs::path(ZEM_SOURCE_DIR) / "docs" / c.page).string();
    const test::ProcessOutcome checked =
        runIn(ZEM_SOURCE_DIR, groff.string(), {"-man", "-Tutf8", "-ww", "-z", page}, env);
    EXPECT_EQ(checked.exitStatus, 0);
    EXPECT_EQ(checked.err, "");
    if (fs::exists("/usr/bin/man")) {
      std::map<std::string, std::string> manEnv = env;
      manEnv["MANWIDTH"] = "80";
      const test::ProcessOutcome shown =
          runIn(ZEM_SOURCE_DIR, "/usr/bin/man", {"--warnings", "-l", page}, manEnv);
      EXPECT_EQ(shown.exitStatus, 0) << shown.err;
      EXPECT_EQ(shown.err, "");
      EXPECT_NE(shown.out.find("NAME"), std::string::npos);
    }
    // One line per paragraph and no hyphenation, so that every name can be found whole.
    const test::ProcessOutcome rendered =
        runIn(ZEM_SOURCE_DIR, groff.string(),
              {"-man", "-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0", page}, env);
    EXPECT_EQ(rendered.exitStatus, 0) << rendered.err;
    for (const char* section : c.sections) {
      EXPECT_NE(rendered.out.find(std::string("\n") + section + "\n"), std::string::npos)
          << section;
    }
    for (const char* text : c.texts) {
      EXPECT_NE(rendered.out.find(text), std::string::npos) << text;
    }
    const test::ProcessOutcome help =
        runIn(ZEM_SOURCE_DIR, (fs::path(ZEM_BIN_DIR) / c.program).string(), {"--help"}, env);
    ASSERT_EQ(help.exitStatus, 0) << help.err;
    const std::regex option(R"((^|[\s\[,(|])(--[a-z][a-z-]*[a-z]|-[a-zA-Z])\b)");
    int options = 0;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
      ++options;
      const std::string name = (*it)[2];
      EXPECT_NE(rendered.out.find(name), std::string::npos) << name << " of " << c.program;
    }
    EXPECT_GE(options, 2) << help.out;
  }
}

}  // namespace
}  // namespace zem::e2e
