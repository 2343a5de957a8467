// The route history end to end: the built zemtrack run on a node over faked days and hours
// (faketime), with bags added between the runs, then zemtrack-map reading the history; and
// runs whose history cannot be written, whose mail must come out as without a history.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "e2e/bag_tools.h"
#include "support/small_filesystem.h"
#include "support/sqlite_file.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::SqliteRows;

constexpr char kFaketime[] = "/usr/bin/faketime";
constexpr bagkit::Key kKey = {0x5A, 0x17};

// A Q bag of plain messages, those with an old route given (by message ordinal, from 1) in
// `routes`; route lines are written into messages 1, 6, 11, ...
std::string qbag(uint16_t firstNumber, int count, const std::map<int, std::string>& routes) {
  std::vector<std::string> messages;
  for (int i = 1; i <= count; ++i) {
    std::vector<std::string> head = {"From: Sender " + std::to_string(i)};
    const auto route = routes.find(i);
    if (route != routes.end()) head.push_back(" QRoute: " + route->second);
    messages.push_back(
        bagkit::buildMessage({"ALL", head, "TEST.ECHO", {"Message " + std::to_string(i)}, ""}));
  }
  return bagkit::buildBag(kKey, "250/007: TEST", firstNumber, messages);
}

// A run's console without its duration, which may tick over between two runs.
std::string withoutDuration(const std::string& out) {
  return std::regex_replace(out, std::regex("Run duration: [0-9:]+"), "Run duration: -");
}

// The "QRoute lines processed" of a run's summary; -1 when there is none.
int qrouteLinesOf(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("QRoute lines processed: ([0-9]+)"))) return -1;
  return std::stoi(match[1]);
}

class HistoryEndToEnd : public NodeEndToEnd {
 protected:
  void SetUp() override {
    if (!fs::exists(kFaketime))
      GTEST_SKIP() << kFaketime << " is not installed (Debian package faketime)";
  }

  // zemtrack in the tree's root as if the clock said `when` (UTC).
  test::ProcessOutcome runAt(const std::string& when, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& more = {}) {
    test::ProcessSpec spec;
    spec.program = kFaketime;
    spec.args = {when, binDirectory() + "/zemtrack"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.environment = environment();
    // The files' own times stay as they are: only the run's clock is faked.
    spec.environment["NO_FAKE_STAT"] = "1";
    // A sanitizer build's runtime then comes after libfaketime, which it may.
    spec.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    for (const auto& [name, value] : more) spec.environment[name] = value;
    spec.workingDirectory = tree_.root().string();
    test::ProcessOutcome outcome = test::runProcess(spec);
    EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0) << outcome.out << outcome.err;
    return outcome;
  }

  test::ProcessOutcome runMap(const std::vector<std::string>& args) {
    test::ProcessSpec spec;
    spec.program = binDirectory() + "/zemtrack-map";
    spec.args = args;
    spec.environment = environment();
    spec.workingDirectory = tree_.root().string();
    return test::runProcess(spec);
  }

  void addQBag(const std::string& gbag, const std::string& name, const std::string& plain) {
    tools_.packGBag(PackerKind::Zip, tree_.mailout() / gbag, {{name, tools_.squeeze(plain)}});
  }

  std::string history() const { return (fs::path(dir_.path()) / "history.db").string(); }
  int64_t rows() const {
    const SqliteRows count = test::sqliteRows(history(), "SELECT count(*) FROM route");
    return count.empty() ? -1 : std::stoll(count[0][0]);
  }
};

// Four runs over eight days, two weeks: every route line a run writes is one row, a bag
// found unchanged adds none, and the map's figures are those worked out by hand below.
TEST_F(HistoryEndToEnd, RunsOverFakedDaysKeepOneRowPerRouteLineAndTheMapGivesItsFigures) {
  // Monday 9 h: three route lines for 251/12, their old routes stamped 13, 24 and 13 hours
  // before (the third with a hop of 19 hours before that).
  addQBag("G0000012.251", "Q0000001.001",
          qbag(100, 11,
               {{1, "250/1su20 250/7"}, {6, "250/1su9 250/7"}, {11, "250/20su1 250/1su20 250/7"}}));
  test::ProcessOutcome run = runAt("2026-03-02 09:00:00", {"--history", history()});
  EXPECT_EQ(qrouteLinesOf(run.out), 3);
  EXPECT_EQ(rows(), 3);

  // Tuesday 14 h: a Q bag more for 251/12 (24 and 12 hours), and a G bag for 251/44 (77).
  addQBag("G0000012.251", "Q0000002.001",
          qbag(200, 6, {{1, "250/1m14 250/7"}, {6, "250/1tu2 250/7"}}));
  addQBag("G0000044.251", "Q0000003.001", qbag(300, 1, {{1, "250/1sa9 250/7"}}));
  run = runAt("2026-03-03 14:00:00", {"--history", history()});
  EXPECT_EQ(qrouteLinesOf(run.out), 3);
  EXPECT_EQ(rows(), 6);

  // The next Monday, 10 h, through the environment: 6 and 24 hours.
  addQBag("G0000012.251", "Q0000004.001",
          qbag(400, 6, {{1, "250/1m4 250/7"}, {6, "250/1su10 250/7"}}));
  run = runAt("2026-03-09 10:00:00", {}, {{"ZEMTRACK_HISTORY", history()}});
  EXPECT_EQ(qrouteLinesOf(run.out), 2);
  EXPECT_EQ(rows(), 8);

  // An hour later nothing has changed.
  run = runAt("2026-03-09 11:00:00", {"--history", history()});
  EXPECT_NE(run.out.find("No change since last run"), std::string::npos);
  EXPECT_EQ(rows(), 8);

  EXPECT_EQ(test::sqliteRows(history(),
                             "SELECT day, hour, node, destination, gbag, qbag, message,"
                             " outcome, route FROM route ORDER BY id"),
            (SqliteRows{
                {"2026-03-02", "9", "250/7", "251/12", "G0000012.251", "Q0000001.001", "100",
                 "Updated", "250/1su20 250/7m9 251/12"},
                {"2026-03-02", "9", "250/7", "251/12", "G0000012.251", "Q0000001.001", "105",
                 "Updated", "250/1su9 250/7m9 251/12"},
                {"2026-03-02", "9", "250/7", "251/12", "G0000012.251", "Q0000001.001", "110",
                 "Updated", "250/20su1 250/1su20 250/7m9 251/12"},
                {"2026-03-03", "14", "250/7", "251/12", "G0000012.251", "Q0000002.001", "200",
                 "Updated", "250/1m14 250/7tu14 251/12"},
                {"2026-03-03", "14", "250/7", "251/12", "G0000012.251", "Q0000002.001", "205",
                 "Updated", "250/1tu2 250/7tu14 251/12"},
                {"2026-03-03", "14", "250/7", "251/44", "G0000044.251", "Q0000003.001", "300",
                 "Updated", "250/1sa9 250/7tu14 251/44"},
                {"2026-03-09", "10", "250/7", "251/12", "G0000012.251", "Q0000004.001", "400",
                 "Updated", "250/1m4 250/7m10 251/12"},
                {"2026-03-09", "10", "250/7", "251/12", "G0000012.251", "Q0000004.001", "405",
                 "Updated", "250/1su10 250/7m10 251/12"},
            }));

  // 250/1 -> 250/7: the first week 12, 13, 13, 24, 24, 77 hours; the second 6, 24. Medians
  // are the mean of the middle two; a percentile lies between the two nearest values.
  const test::ProcessOutcome map = runMap({"--json", "--history", history()});
  ASSERT_EQ(map.exitStatus, 0) << map.err;
  const std::string& json = map.out;
  for (const std::string& expected : {
           std::string(
               "{\"from\": \"250/1\", \"to\": \"250/7\", \"messages\": 8, \"timedMessages\": "
               "8, \"p10DelayHours\": 10.2, \"medianDelayHours\": 18.5, \"p90DelayHours\": "
               "39.9,\n       \"firstSeen\": \"2026-03-02\", \"lastSeen\": \"2026-03-09\",\n"
               "       \"perDay\": [3,3,0,0,0,0,0,2],"),
           std::string("{\"week\": \"2026-03-02\", \"messages\": 6, \"timedMessages\": 6, "
                       "\"p10DelayHours\": 12.5, \"medianDelayHours\": 18.5, \"p90DelayHours\": "
                       "50.5},\n        {\"week\": \"2026-03-09\", \"messages\": 2, "
                       "\"timedMessages\": 2, \"p10DelayHours\": 7.8, \"medianDelayHours\": 15, "
                       "\"p90DelayHours\": 22.2}"),
           // The hop before 250/1, once, 19 hours.
           std::string(
               "{\"from\": \"250/20\", \"to\": \"250/1\", \"messages\": 1, \"timedMessages\": "
               "1, \"p10DelayHours\": 19, \"medianDelayHours\": 19, \"p90DelayHours\": 19,"),
           std::string(
               "{\"from\": \"250/7\", \"to\": \"251/12\", \"messages\": 7, \"timedMessages\": "
               "0, \"p10DelayHours\": null,"),
           std::string(
               "\"busiest\": [{\"from\": \"250/1\", \"to\": \"250/7\"}, {\"from\": \"250/7\", "
               "\"to\": \"251/12\"}, {\"from\": \"250/7\", \"to\": \"251/44\"}, {\"from\": "
               "\"250/20\", \"to\": \"250/1\"}],\n    \"slowest\": [{\"from\": \"250/1\", "
               "\"to\": \"250/7\"}]"),
           // Mail for 251/12 reached this node in 13, 24, 32 (19 + 13), 24, 12 hours, then 6, 24.
           std::string("{\"destination\": \"251/12\", \"messages\": 7, \"timedMessages\": 7, "
                       "\"p10Hours\": 9.6, \"medianHours\": 24, \"p90Hours\": 27.2,"),
           std::string("{\"week\": \"2026-03-02\", \"messages\": 5, \"timedMessages\": 5, "
                       "\"p10Hours\": 12.4, \"medianHours\": 24, \"p90Hours\": 28.8}"),
           std::string("{\"destination\": \"251/44\", \"messages\": 1, \"timedMessages\": 1, "
                       "\"p10Hours\": 77, \"medianHours\": 77, \"p90Hours\": 77,"),
       }) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\nin\n" << json;
  }

  // Kept for three days, a run of the ninth drops the first week's lines.
  runAt("2026-03-09 12:00:00", {"--history", history(), "--history-keep", "3"});
  EXPECT_EQ(test::sqliteRows(history(), "SELECT DISTINCT day FROM route"),
            SqliteRows{{"2026-03-09"}});
}

// However the history fails, the mail comes out byte for byte as without one; the failure
// is said once on the console and in the log, and the file is left as it was.
TEST_F(HistoryEndToEnd, AHistoryThatCannotBeWrittenLeavesTheMailAsWithoutOne) {
  addQBag("G0000012.251", "Q0000001.001", qbag(100, 6, {{1, "250/1su20 250/7"}}));
  addQBag("G0000012.251", "Q0000002.001", qbag(200, 1, {}));
  addQBag("G0000044.251", "Q0000003.001", qbag(300, 11, {{6, "250/1m3 250/7"}}));
  const fs::path pristine = fs::path(dir_.path()) / "pristine";
  fs::copy(tree_.root(), pristine, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(tree_.root());
    fs::copy(pristine, tree_.root(), fs::copy_options::recursive);
  };
  // The mail of a run: every G bag's members, the Q bags byte for byte as squeezed, and
  // unsqueezed to be read in a failure. (A G bag's own bytes hold its members' dates, which
  // are those of the moment each was rewritten.)
  const auto mail = [&] {
    std::string out;
    for (const Member& bag : filesIn(tree_.mailout())) {
      out += bag.name + ":\n";
      for (const Member& member : tools_.unpackGBag(tree_.mailout() / bag.name)) {
        out += "  " + member.name + " " + member.bytes + "\n  " + tools_.unsqueeze(member.bytes) +
               "\n";
      }
    }
    return out;
  };
  const std::string when = "2026-03-02 09:00:00";
  const test::ProcessOutcome plain = runAt(when, {});
  const std::string expected = mail();
  ASSERT_NE(expected.find("250/1su20 250/7m9 251/12"), std::string::npos) << expected;

  test::SmallFileSystem disk((fs::path(dir_.path()) / "disk").string(), 256 << 10);
  struct Case {
    const char* name;
    std::string file;
    std::function<bool()> make;  // false: the case cannot be made here
    std::string reason;
    bool locked = false;  // this process holds a write transaction on it meanwhile
  };
  const std::string onDisk = disk.path() + "/history.db";
  const std::vector<Case> cases = {
      {"locked by another program", history() + ".locked", [] { return true; },
       "locked by another program", true},
      {"damaged", history() + ".damaged",
       [&] {
         writeFile(history() + ".damaged", "SQLite format 3" + std::string(5000, '\x07'));
         return true;
       },
       "damaged (file is not a database)"},
      {"on a full disk", onDisk,
       [&] {
         if (!disk.mounted()) return false;
         // A history that has room for its layout and not for a page more.
         test::sqliteExec(onDisk, "PRAGMA journal_mode = WAL");
         std::ofstream filler(disk.path() + "/filler", std::ios::binary);
         const std::string block(4096, 'F');
         while (filler.write(block.data(), block.size())) {
         }
         return true;
       },
       "disk full"},
      {"read-only", onDisk,
       [&] {
         if (!disk.mounted()) return false;
         fs::remove(disk.path() + "/filler");
         return disk.makeReadOnly();
       },
       "read-only"},
  };
  for (const Case& c : cases) {
    restore();
    if (!c.make()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << disk.whyNot() << "\n";
      continue;
    }
    const std::string before = fs::exists(c.file) ? test::readWholeFile(c.file) : "";
    // Taken after the read: a process that closes any handle on a file loses its locks on it.
    std::unique_ptr<test::SqliteWriteHold> hold;
    if (c.locked) hold = std::make_unique<test::SqliteWriteHold>(c.file);
    const test::ProcessOutcome run = runAt(when, {"--history", c.file});
    hold.reset();
    const std::string said = "Error writing route history \"" + c.file + "\": " + c.reason + "\n";
    std::string out = run.out;
    const size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << out;
    out.erase(at, said.size());
    EXPECT_EQ(out.find("route history"), std::string::npos) << c.name << ": said twice";
    EXPECT_EQ(withoutDuration(out), withoutDuration(plain.out)) << c.name;
    EXPECT_EQ(mail(), expected) << c.name;
    const std::string log = test::readWholeFile(tree_.logFile());
    EXPECT_NE(log.find("Error writing route history \"" + c.file + "\": " + c.reason + "\r\n"),
              std::string::npos)
        << c.name;
    if (c.reason != "disk full") {
      EXPECT_TRUE(test::readWholeFile(c.file) == before) << c.name << ": the file was written";
    }
  }
}

}  // namespace
}  // namespace zem::e2e
