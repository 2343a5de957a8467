// Whole runs of the built program against what a hostile tree may hold: a database file of
// any shape, bag bombs (G bags nested too deep, directories that promise too many bags or
// too many bytes), members that would land on one DOS name. The bags are made with the
// node's own programs from the build, with Debian's zip, or byte by byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"
#include "e2e/bag_tools.h"
#include "support/archive_bytes.h"
#include "support/node_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace zem::e2e {
namespace {

namespace fs = std::filesystem;
using test::NodeTree;
using test::readWholeFile;

std::string record(const std::string& name, const std::string& parent) {
  std::string bytes(40, '\0');
  bytes[8] = 1;  // seen, as a saved record has it
  bytes.replace(10, name.size(), name);
  bytes.replace(23, parent.size(), parent);
  return bytes;
}

// "parent>name" of every record of a database file, in file order.
std::vector<std::string> recordsOf(const std::string& database) {
  std::vector<std::string> records;
  for (size_t at = 0; at + 40 <= database.size(); at += 40) {
    records.push_back(std::string(database.substr(at + 23, 13).c_str()) + ">" +
                      database.substr(at + 10, 13).c_str());
  }
  return records;
}

class LimitsEndToEnd : public NodeEndToEnd {
 protected:
  // Runs a host tool in `directory`.
  void tool(const fs::path& directory, const std::string& program,
            const std::vector<std::string>& args) {
    test::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.environment = environment();
    spec.workingDirectory = directory.string();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << program << ": " << outcome.err;
  }

  // The member names of a ZIP bag, as zipinfo lists them.
  std::vector<std::string> zipMembers(const fs::path& bag) {
    test::ProcessSpec spec;
    spec.program = "/usr/bin/zipinfo";
    spec.args = {"-1", bag.string()};
    spec.environment = environment();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0) << outcome.err;
    std::vector<std::string> names;
    size_t start = 0;
    while (start < outcome.out.size()) {
      const size_t end = outcome.out.find('\n', start);
      names.push_back(outcome.out.substr(start, end - start));
      start = end == std::string::npos ? outcome.out.size() : end + 1;
    }
    return names;
  }

  // An ordinary G bag beside the one under test: rewritten on the first run, whatever
  // becomes of the other.
  void ordinaryBagBeside() {
    tools_.packGBag(PackerKind::Zip, tree_.mailout() / "G0000099.001",
                    {{"Q7.001", oneMessageQBag("seven")}});
  }
  static constexpr const char* kOrdinaryShown = "G0000099.001\n   Q7.001 - 250/007: VUVE 034/012";

  // The outbound directory holds only the two bags: nothing of a scratch directory is left.
  void expectOnlyTheBags() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree_.mailout())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"G0000012.034", "G0000099.001"}));
  }
};

// 100,000 records in a parent chain or in two names that are each other's parent took
// minutes to load, on every run, since the file was never replaced. Now the run reads them,
// handles the bags, and leaves a database of the bags it met.
TEST_F(LimitsEndToEnd, ADatabaseOfAnyShapeIsReadAndReplacedByTheRun) {
  struct Case {
    const char* what;
    std::string (*recordAt)(int);
  };
  const Case cases[] = {
      {"a parent chain",
       [](int i) { return record("G" + std::to_string(i), i ? "G" + std::to_string(i - 1) : ""); }},
      {"two names each other's parent",
       [](int i) {
         return record(i % 2 ? "G0000001.001" : "G0000002.001",
                       i == 0 ? "" : (i % 2 ? "G0000002.001" : "G0000001.001"));
       }},
  };
  tools_.packGBag(PackerKind::Zip, tree_.mailout() / "G0000012.034",
                  {{"Q1.001", oneMessageQBag("one")}});
  const fs::path pristine = fs::path(dir_.path()) / "G0000012.034";
  fs::copy_file(tree_.mailout() / "G0000012.034", pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, tree_.mailout() / "G0000012.034", fs::copy_options::overwrite_existing);
    std::string database;
    for (int i = 0; i < 100000; ++i) database += c.recordAt(i);
    writeFile(tree_.databaseFile().string(), database);

    const test::ProcessOutcome first = runZemtrack();
    EXPECT_NE(first.out.find("G0000012.034\n   Q1.001 - 250/007: VUVE 034/012"), std::string::npos)
        << first.out;
    EXPECT_EQ(recordsOf(readWholeFile(tree_.databaseFile())),
              (std::vector<std::string>{">G0000012.034", "G0000012.034>Q1.001"}));
    const test::ProcessOutcome second = runZemtrack();
    EXPECT_NE(second.out.find("G0000012.034 - No change since last run\n"), std::string::npos)
        << second.out;
  }
}

// A database in an order that no run writes, as another program or a hand edit may leave
// it: the record of a Q bag inside G0000099.001 before the record of that G bag, which lies
// inside G0000012.034. When G0000012.034 has changed, the run finds G0000099.001 unchanged
// all the same: it is neither unpacked nor are its Q bags stamped again, and every record is
// saved.
TEST_F(LimitsEndToEnd, ADatabaseInAnUnusualOrderKeepsAnUnchangedInnerGBagAsItIs) {
  const fs::path outer = tree_.mailout() / "G0000012.034";
  const fs::path inner = fs::path(dir_.path()) / "G0000099.001";
  tools_.packGBag(PackerKind::Zip, inner,
                  {{"Q4.001", oneMessageQBag("four")}, {"Q6.001", oneMessageQBag("six")}});
  tools_.packGBag(PackerKind::Zip, outer,
                  {{"G0000099.001", readWholeFile(inner)}, {"Q1.001", oneMessageQBag("one")}});
  runZemtrack();
  const std::string saved = readWholeFile(tree_.databaseFile());
  ASSERT_EQ(
      recordsOf(saved),
      (std::vector<std::string>{">G0000012.034", "G0000012.034>G0000099.001", "G0000099.001>Q4.001",
                                "G0000099.001>Q6.001", "G0000012.034>Q1.001"}));
  const auto at = [&saved](size_t place) { return saved.substr(40 * place, 40); };
  writeFile(tree_.databaseFile().string(), at(0) + at(2) + at(1) + at(3) + at(4));
  const std::vector<Member> before = tools_.unpackGBag(outer);
  ASSERT_EQ(before.size(), 2u);
  tools_.packGBag(PackerKind::Zip, outer, {{"Q5.001", oneMessageQBag("five")}});

  const test::ProcessOutcome second = runZemtrack();
  EXPECT_NE(second.out.find("G0000012.034\n   G0000099.001 - No change since last run\n"
                            "   Q1.001 - No change since last run\n   Q5.001 - "),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("Q4.001"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Q6.001"), std::string::npos) << second.out;
  const std::vector<Member> after = tools_.unpackGBag(outer);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);  // G0000099.001, byte for byte
  EXPECT_EQ(after[1], before[1]);  // Q1.001
  EXPECT_EQ(after[2].name, "Q5.001");
  EXPECT_EQ(recordsOf(readWholeFile(tree_.databaseFile())),
            (std::vector<std::string>{">G0000012.034", "G0000012.034>G0000099.001",
                                      "G0000099.001>Q4.001", "G0000099.001>Q6.001",
                                      "G0000012.034>Q1.001", "G0000012.034>Q5.001"}));
}

// A ZIP archive whose directory lists `count` stored members of `size` bytes each, the
// data left out: the directory is all the run reads of a bag it does not unpack.
std::string forgedZip(uint32_t count, uint64_t size) {
  std::vector<std::pair<std::string, uint64_t>> members;
  for (uint32_t i = 0; i < count; ++i) members.emplace_back("Q" + std::to_string(i) + ".001", size);
  return test::zipDirectoryOnly(members);
}

// Bag bombs: the bag is left exactly as it is, said once, and the next run finds it
// unchanged; the bag beside it is handled as always.
TEST_F(LimitsEndToEnd, ABagBombIsLeftAsItIsAndTheRunGoesOn) {
  enum class Bomb { Nested, Wide, HugeMember, ManyMembers };
  struct Case {
    const char* what;
    Bomb bomb;
    std::string shown;
  };
  const Case cases[] = {
      {"G bags nested ten deep, made with zip", Bomb::Nested,
       "G0000012.034\n   Not unpacking \"G0000012.034\": G bags nested more than 8 deep\n"},
      // Each within every limit, together a million Q bags: refused before one is handled.
      {"sixteen G bags in each, five deep, made with zip", Bomb::Wide,
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 20000 bags inside\n"},
      {"a directory that promises a member of 3 GB", Bomb::HugeMember,
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 2048 MB unpacked\n"},
      {"a directory of 20,001 members", Bomb::ManyMembers,
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 20000 bags inside\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::directory_entry& entry : fs::directory_iterator(tree_.mailout())) {
      fs::remove_all(entry.path());
    }
    fs::remove(tree_.databaseFile());
    if (c.bomb == Bomb::Nested) {
      // G0000001.001 holds G0000002.001 and so on, each with a Q bag beside it.
      const fs::path work = fs::path(dir_.path()) / "nest";
      fs::remove_all(work);
      fs::create_directories(work);
      writeFile((work / "Q10.001").string(), oneMessageQBag("innermost"));
      tool(work, "/usr/bin/zip", {"-q", "G0000010.001", "Q10.001"});
      for (int level = 9; level >= 0; --level) {
        const std::string q = "Q" + std::to_string(level) + ".001";
        writeFile((work / q).string(), oneMessageQBag("level " + std::to_string(level)));
        const std::string inner =
            "G00000" + std::string(level + 1 < 10 ? "0" : "") + std::to_string(level + 1) + ".001";
        const std::string bag =
            level == 0 ? "G0000012.034" : "G000000" + std::to_string(level) + ".001";
        tool(work, "/usr/bin/zip", {"-q", "-m", bag, inner, q});
      }
      fs::copy_file(work / "G0000012.034", tree_.mailout() / "G0000012.034");
    } else if (c.bomb == Bomb::Wide) {
      // Sixteen copies of a bag compress to little more than one: the bomb stays small.
      const fs::path work = fs::path(dir_.path()) / "wide";
      fs::remove_all(work);
      fs::create_directories(work);
      std::vector<std::string> members;
      for (int i = 1; i <= 16; ++i) {
        const std::string q = "Q" + std::to_string(i) + ".001";
        writeFile((work / q).string(), oneMessageQBag("leaf " + std::to_string(i)));
        members.push_back(q);
      }
      for (int level = 4; level >= 0; --level) {
        const std::string bag = level == 0 ? "G0000012.034" : "G" + std::to_string(level) + ".BAG";
        std::vector<std::string> args = {"-q", "-9", "-m", bag};
        args.insert(args.end(), members.begin(), members.end());
        tool(work, "/usr/bin/zip", args);
        members.clear();
        for (int i = 1; i <= 16 && level > 0; ++i) {
          char name[16];
          std::snprintf(name, sizeof name, "G%07d.001", i);
          fs::copy_file(work / bag, work / name);
          members.push_back(name);
        }
        if (level > 0) fs::remove(work / bag);
      }
      EXPECT_LT(fs::file_size(work / "G0000012.034"), 200u << 10);
      fs::copy_file(work / "G0000012.034", tree_.mailout() / "G0000012.034");
    } else if (c.bomb == Bomb::HugeMember) {
      writeFile((tree_.mailout() / "G0000012.034").string(), forgedZip(1, uint64_t{3} << 30));
    } else {
      writeFile((tree_.mailout() / "G0000012.034").string(), forgedZip(20001, 100));
    }
    ordinaryBagBeside();
    const std::string bomb = readWholeFile(tree_.mailout() / "G0000012.034");

    const test::ProcessOutcome first = runZemtrack();
    EXPECT_NE(first.out.find(c.shown), std::string::npos) << first.out;
    // Nothing inside the bomb was handled before it was refused.
    EXPECT_EQ(first.out.rfind("QRoute: 250/7"), first.out.find("QRoute: 250/7")) << first.out;
    EXPECT_EQ(first.out.find("Not unpacking"), first.out.rfind("Not unpacking")) << "said once";
    EXPECT_NE(first.out.find(kOrdinaryShown), std::string::npos) << first.out;
    EXPECT_EQ(readWholeFile(tree_.mailout() / "G0000012.034"), bomb);
    expectOnlyTheBags();

    const test::ProcessOutcome second = runZemtrack();
    EXPECT_EQ(second.out.substr(0, second.out.find("\n\n")),
              "G0000012.034 - No change since last run\nG0000099.001 - No change since last run");
    EXPECT_EQ(readWholeFile(tree_.mailout() / "G0000012.034"), bomb);
  }
}

// Two members whose names differ only in case would be one file in "$", and one of them
// would be lost. The bag cannot be unpacked on DOS either; it stays as it is, both in it.
TEST_F(LimitsEndToEnd, MembersThatDifferOnlyInCaseLeaveTheirBagAsItIs) {
  const fs::path work = fs::path(dir_.path()) / "case";
  fs::create_directories(work);
  writeFile((work / "q0000012.001").string(), oneMessageQBag("lower"));
  writeFile((work / "Q0000012.001").string(), oneMessageQBag("upper"));
  tool(work, "/usr/bin/zip", {"-q", "G0000012.034", "q0000012.001", "Q0000012.001"});
  fs::copy_file(work / "G0000012.034", tree_.mailout() / "G0000012.034");
  ordinaryBagBeside();
  const std::string bag = readWholeFile(tree_.mailout() / "G0000012.034");

  const test::ProcessOutcome first = runZemtrack();
  EXPECT_NE(first.out.find("G0000012.034\n   Not unpacking \"G0000012.034\": \"q0000012.001\" "
                           "and \"Q0000012.001\" differ only in case\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find(kOrdinaryShown), std::string::npos) << first.out;
  EXPECT_EQ(readWholeFile(tree_.mailout() / "G0000012.034"), bag);
  EXPECT_EQ(zipMembers(tree_.mailout() / "G0000012.034"),
            (std::vector<std::string>{"q0000012.001", "Q0000012.001"}));
  expectOnlyTheBags();

  const test::ProcessOutcome second = runZemtrack();
  EXPECT_NE(second.out.find("G0000012.034 - No change since last run\n"), std::string::npos)
      << second.out;
}

}  // namespace
}  // namespace zem::e2e
