// The real program on node trees that try to lead it out of the node or hold it up: links
// named "$" or like its temporaries, links at the log and the database, ".." in GTPATH and
// LO=, a packer planted in MAILOUT, FIFOs and endless devices where files should be. Beside
// each tree lies a decoy outside it that must come through untouched, and every run ends.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/node_kit.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::reliability {
namespace {

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class HostileTreeTest : public ::testing::Test {
 protected:
  HostileTreeTest() : tree_(fs::path(dir_.path()) / "node") {
    plan_.gbags.push_back(
        {"G0000012.034", PackerKind::Zip, {plannedQBag("Q1.001", 0x11, 100, 6)}, {}});
    plan_.looseQBags.push_back(plannedQBag("Q7.001", 0x22, 300, 2));
    std::string error;
    EXPECT_TRUE(writeNode(plan_, tree_.mailout(), work(), error)) << error;
    fs::create_directories(decoy());
    writeFile((decoy() / "KEEP.TXT").string(), "the decoy's own file");
  }

  fs::path work() const { return fs::path(dir_.path()) / "work"; }
  fs::path mailout() const { return tree_.mailout(); }
  // A directory outside the node's drive, beside it.
  fs::path decoy() const { return fs::path(dir_.path()) / "outside"; }

  test::ProcessOutcome run(const std::vector<std::string>& args = {},
                           const std::map<std::string, std::string>& extra = {}) {
    test::ProcessSpec spec;
    spec.program = std::string(ZEM_BIN_DIR) + "/zemtrack";
    spec.args = args;
    spec.environment = tree_.environment(ZEM_BIN_DIR);
    for (const auto& [name, value] : extra) spec.environment[name] = value;
    spec.workingDirectory = tree_.root().string();
    spec.timeoutSeconds = 60;
    const test::ProcessOutcome outcome = test::runProcess(spec);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.exited) << outcome.err;
    return outcome;
  }

  void expectDecoyUntouched() {
    EXPECT_EQ(namesIn(decoy()), std::set<std::string>{"KEEP.TXT"});
    EXPECT_EQ(test::readWholeFile(decoy() / "KEEP.TXT"), "the decoy's own file");
  }

  void expectPlannedBagsDone() {
    const TreeContents tree =
        readTree(mailout(), fs::path(dir_.path()) / ("read" + std::to_string(++serial_)));
    EXPECT_EQ(joined(checkMessages(plan_, tree)), "");
    EXPECT_EQ(joined(checkTraced(tree, "250/7")), "");
  }

  TempDir dir_;
  test::NodeTree tree_;
  NodePlan plan_;
  int serial_ = 0;
};

// "$" as a link, to MAILOUT itself or to a directory elsewhere: never followed, emptied or
// entered; the G bag is left as it is, and so is everything in MAILOUT and in the decoy.
TEST_F(HostileTreeTest, AScratchDirectoryThatIsALinkIsNeverFollowed) {
  const std::string bag = test::readWholeFile(mailout() / "G0000012.034");
  const std::string loose = test::readWholeFile(mailout() / "Q7.001");
  for (const fs::path& target : {fs::path("."), decoy()}) {
    SCOPED_TRACE(target.string());
    fs::create_directory_symlink(target, mailout() / "$");
    const test::ProcessOutcome outcome = run();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(outcome.out.find("G0000012.034\n   Error making directory \"$\": is a symbolic "
                               "link\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(test::readWholeFile(mailout() / "G0000012.034"), bag);
    EXPECT_EQ(test::readWholeFile(mailout() / "Q7.001"), loose);
    EXPECT_TRUE(fs::is_symlink(mailout() / "$"));
    expectDecoyUntouched();
    fs::remove(mailout() / "$");
  }
  EXPECT_EQ(run().exitStatus, 0);
  expectPlannedBagsDone();
}

// A link planted at the database's temporary or at the log's new file: the run writes its
// own new file and never writes through the link.
TEST_F(HostileTreeTest, LinksAtTheTemporariesAreNeverWrittenThrough) {
  for (const char* name : {"ZEMTRACK.$$$", "ZEMTRACK.NEW"}) {
    fs::create_symlink(decoy() / "KEEP.TXT", tree_.logDirectory() / name);
  }
  // A log above the limit, so that the trim runs through ZEMTRACK.NEW.
  writeFile(tree_.logFile().string(), std::string(3000, 'x') + "\r\n");
  const test::ProcessOutcome outcome = run({"/MAXLOG:1"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
  expectDecoyUntouched();
  EXPECT_EQ(namesIn(tree_.logDirectory()), (std::set<std::string>{"ZEMTRACK.DAT", "ZEMTRACK.LOG"}));
  EXPECT_EQ(joined(checkDatabase(tree_.databaseFile())), "");
  EXPECT_LE(fs::file_size(tree_.logFile()), 1024u);
  expectPlannedBagsDone();
}

// A directory planted at the database's temporary or at the log's new file is neither
// emptied nor taken for the file: the run says which file it could not make, the old log
// stays uncut, and the run after the directories have gone saves and cuts as ever.
TEST_F(HostileTreeTest, DirectoriesAtTheTemporariesAreNamedAndLeftAlone) {
  for (const char* name : {"ZEMTRACK.$$$", "ZEMTRACK.NEW"}) {
    writeFile((tree_.logDirectory() / name / "KEEP.TXT").string(), "planted");
  }
  const std::string log = std::string(3000, 'x') + "\r\n";
  writeFile(tree_.logFile().string(), log);

  const test::ProcessOutcome outcome = run({"/MAXLOG:1"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.out.find("Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": cannot "
                             "create \"\\GT\\LOGS\\ZEMTRACK.$$$\": is a directory\n"),
            std::string::npos)
      << outcome.out;
  const std::string logDirectory = tree_.logDirectory().string();
  EXPECT_NE(outcome.err.find("zemtrack: cannot cut the activity log \"" + logDirectory +
                             "/ZEMTRACK.LOG\": cannot create \"" + logDirectory +
                             "/ZEMTRACK.NEW\": is a directory\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(test::readWholeFile(tree_.logFile()).substr(0, log.size()), log);
  EXPECT_GT(fs::file_size(tree_.logFile()), log.size());  // this run's lines, not cut
  EXPECT_FALSE(fs::exists(tree_.databaseFile()));
  for (const char* name : {"ZEMTRACK.$$$", "ZEMTRACK.NEW"}) {
    EXPECT_EQ(namesIn(tree_.logDirectory() / name), std::set<std::string>{"KEEP.TXT"});
    fs::remove_all(tree_.logDirectory() / name);
  }

  const test::ProcessOutcome after = run({"/MAXLOG:1"});
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_EQ(after.out.find("Error"), std::string::npos) << after.out;
  EXPECT_EQ(after.err.find("zemtrack:"), std::string::npos) << after.err;
  EXPECT_EQ(namesIn(tree_.logDirectory()), (std::set<std::string>{"ZEMTRACK.DAT", "ZEMTRACK.LOG"}));
  EXPECT_EQ(joined(checkDatabase(tree_.databaseFile())), "");
  EXPECT_LE(fs::file_size(tree_.logFile()), 1024u);
  expectPlannedBagsDone();
}

// A link at ZEMTRACK.LOG or ZEMTRACK.DAT is refused as a file that cannot be opened, and
// said: the link stays a link, and the file it leads to is never read, written or replaced.
TEST_F(HostileTreeTest, LinksAtTheLogAndTheDatabaseAreRefused) {
  const fs::path logTarget = decoy() / "zemtrack.log";
  const fs::path databaseTarget = decoy() / "zemtrack.dat";
  writeFile(logTarget.string(), "the sysop's log\r\n");
  writeFile(databaseTarget.string(), std::string(40, '\0'));
  fs::create_symlink(logTarget, tree_.logFile());
  fs::create_symlink(databaseTarget, tree_.databaseFile());

  const test::ProcessOutcome outcome = run({"/MAXLOG:1"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.err.find("cannot open the activity log"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(": is a symbolic link; the run keeps no log\n"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.out.find("Error saving bag database \"\\GT\\LOGS\\ZEMTRACK.DAT\": is a "
                             "symbolic link\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_TRUE(fs::is_symlink(tree_.logFile()));
  EXPECT_TRUE(fs::is_symlink(tree_.databaseFile()));
  EXPECT_EQ(test::readWholeFile(logTarget), "the sysop's log\r\n");
  EXPECT_EQ(test::readWholeFile(databaseTarget), std::string(40, '\0'));
  EXPECT_EQ(namesIn(tree_.logDirectory()), (std::set<std::string>{"ZEMTRACK.DAT", "ZEMTRACK.LOG"}));
  expectPlannedBagsDone();
}

// ".." in GTPATH and LO= goes no higher than the drive root, as on DOS: the host files are
// the node's own, and the log and the database land inside the drive, never beside it.
TEST_F(HostileTreeTest, DotDotStaysAtTheDriveRoot) {
  fs::create_directories(decoy() / "GT");
  writeFile((decoy() / "GT" / "SCHEDULE.BBS").string(), "NET=999\r\nNODE=9\r\n");
  tree_.writeGtCnf("LO=C:\\..\\..\\outside\n");
  fs::create_directories(tree_.root() / "outside");

  const test::ProcessOutcome outcome = run({}, {{"GTPATH", "\\..\\GT"}});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
  EXPECT_EQ(namesIn(decoy()), (std::set<std::string>{"GT", "KEEP.TXT"}));
  EXPECT_EQ(namesIn(decoy() / "GT"), std::set<std::string>{"SCHEDULE.BBS"});
  EXPECT_EQ(namesIn(tree_.root() / "outside"),
            (std::set<std::string>{"ZEMTRACK.DAT", "ZEMTRACK.LOG"}));
  expectPlannedBagsDone();  // traced as 250/7, the node's own address
}

// A program dropped into MAILOUT (the current directory during the walk) is never run: the
// packers come from PATH.
TEST_F(HostileTreeTest, ProgramsInMailoutAreNeverRun) {
  const fs::path marker = decoy() / "RAN.TXT";
  for (const char* name : {"PKUNZIP.EXE", "pkunzip", "PKZIP.EXE", "NMSQ.EXE"}) {
    const fs::path program = mailout() / name;
    writeFile(program.string(), "#!/bin/sh\necho ran >> '" + marker.string() + "'\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  const test::ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
  EXPECT_FALSE(fs::exists(marker));
  expectPlannedBagsDone();
}

// Host files, the database and the log as FIFOs or as links to an endless device: each is
// taken as a file that cannot be opened, and the run ends as the design has it then. A FIFO
// named like a bag is passed over by the directory search.
TEST_F(HostileTreeTest, WhatIsNoRegularFileIsNeverReadOrWaitedOn) {
  struct Case {
    const char* what;
    std::function<fs::path(const test::NodeTree&)> place;
    bool fifo;   // else a link to /dev/zero
    bool stays;  // the FIFO or link is there after the run (a database's is replaced)
    int status;
    const char* shown;  // on standard output; nullptr: the bags are done
  };
  const Case cases[] = {
      {"a FIFO at SCHEDULE.BBS",
       [](const test::NodeTree& t) { return t.gtDirectory() / "SCHEDULE.BBS"; }, true, true, 1,
       "\\GT\\SCHEDULE.BBS not found\n"},
      {"/dev/zero at SCHEDULE.BBS",
       [](const test::NodeTree& t) { return t.gtDirectory() / "SCHEDULE.BBS"; }, false, true, 1,
       "\\GT\\SCHEDULE.BBS not found\n"},
      {"a FIFO at GT.CNF", [](const test::NodeTree& t) { return t.gtDirectory() / "GT.CNF"; }, true,
       true, 0, nullptr},
      {"/dev/zero at GT.CNF", [](const test::NodeTree& t) { return t.gtDirectory() / "GT.CNF"; },
       false, true, 0, nullptr},
      {"a FIFO at ZEMTRACK.DAT", [](const test::NodeTree& t) { return t.databaseFile(); }, true,
       false, 0, nullptr},
      {"/dev/zero at ZEMTRACK.DAT", [](const test::NodeTree& t) { return t.databaseFile(); }, false,
       true, 0, nullptr},
      {"a FIFO at ZEMTRACK.LOG", [](const test::NodeTree& t) { return t.logFile(); }, true, true, 0,
       nullptr},
      {"a FIFO named like a G bag",
       [](const test::NodeTree& t) { return t.mailout() / "G0000099.001"; }, true, true, 0,
       nullptr},
  };
  const fs::path pristine = fs::path(dir_.path()) / "pristine";
  test::copyTree(tree_.root(), pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_.root());
    test::copyTree(pristine, tree_.root());
    const fs::path place = c.place(tree_);
    fs::remove(place);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", place);
    }
    const test::ProcessOutcome outcome = run();
    EXPECT_EQ(outcome.exitStatus, c.status) << outcome.out;
    if (c.shown) {
      EXPECT_NE(outcome.out.find(c.shown), std::string::npos) << outcome.out;
    } else {
      expectPlannedBagsDone();
    }
    const fs::file_status left = fs::symlink_status(place);
    EXPECT_EQ(c.fifo ? fs::is_fifo(left) : fs::is_symlink(left), c.stays);
  }
}

}  // namespace
}  // namespace zem::reliability
