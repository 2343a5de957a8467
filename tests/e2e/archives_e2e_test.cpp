// Whole runs of the built program on G bags that other writers made: a DOS packer's ZIP
// with a code-page name, an ARC whose members are not in name order, a ZIP with an
// encrypted member. The bags are written byte by byte; what the run leaves is read back
// the same way, and by the archivers.
#include <algorithm>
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
using test::ArchivedMember;
using test::readWholeFile;

class ArchivesEndToEnd : public NodeEndToEnd {
 protected:
  // Each Q bag in the G bag has had its route line written.
  void expectRewritten(const fs::path& bag, const std::vector<std::string>& names) {
    const std::vector<Member> inside = tools_.unpackGBag(bag);
    std::vector<std::string> found;
    for (const Member& member : inside) {
      found.push_back(member.name);
      EXPECT_NE(tools_.unsqueeze(member.bytes).find(" QRoute: 250/7"), std::string::npos)
          << member.name;
    }
    EXPECT_EQ(found, names);
  }
};

// The member twice would send the next node its mail twice.
TEST_F(ArchivesEndToEnd, ACodePageNameFromADosPackerComesBackOnce) {
  const std::string oem = "Q\x82\x8a\x85.001";
  const fs::path bag = tree_.mailout() / "G0000012.034";
  writeFile(bag.string(),
            test::zipArchive({{oem, oneMessageQBag("oem"), test::dosDate(1997, 3, 15), 0},
                              {"Q1.001", oneMessageQBag("plain"), test::dosDate(1997, 3, 15), 0}}));

  runZemtrack();
  std::vector<std::string> names = test::zipMemberNames(readWholeFile(bag));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.001", oem}));
  expectRewritten(bag, {"Q1.001", oem});

  const std::string after = readWholeFile(bag);
  const test::ProcessOutcome second = runZemtrack();
  EXPECT_NE(second.out.find("G0000012.034 - No change since last run"), std::string::npos)
      << second.out;
  EXPECT_EQ(readWholeFile(bag), after);
}

// Were a stale copy kept beside the new one, ARC readers would take the stale one.
TEST_F(ArchivesEndToEnd, AnArcInFallingNameOrderHoldsEachQBagOnceRewritten) {
  const fs::path bag = tree_.mailout() / "G0000012.034";
  writeFile(bag.string(), test::arcArchive({{"Q3.001", oneMessageQBag("three"), 0x2221, 0},
                                            {"Q2.001", oneMessageQBag("two"), 0x2221, 0},
                                            {"Q1.001", oneMessageQBag("one"), 0x2221, 0}}));

  runZemtrack();
  std::vector<std::string> names;
  for (const test::ArcEntry& entry : test::arcEntries(readWholeFile(bag))) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.001", "Q2.001", "Q3.001"}));
  expectRewritten(bag, {"Q1.001", "Q2.001", "Q3.001"});

  // An independent reader finds the same three, each once.
  const fs::path unpacked = fs::path(dir_.path()) / "unar";
  test::ProcessSpec unar;
  unar.program = "/usr/bin/unar";
  unar.args = {"-q", "-D", "-r", "-o", unpacked.string(), bag.string()};
  unar.environment = environment();
  ASSERT_EQ(test::runProcess(unar).exitStatus, 0);
  names.clear();
  for (const Member& member : filesIn(unpacked)) {
    names.push_back(member.name);
    EXPECT_NE(tools_.unsqueeze(member.bytes).find(" QRoute: 250/7"), std::string::npos)
        << member.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.001", "Q2.001", "Q3.001"}));
}

TEST_F(ArchivesEndToEnd, AnEncryptedMemberIsNamedAndItsBagLeftAlone) {
  const fs::path bag = tree_.mailout() / "G0000012.250";
  const std::string bytes =
      test::zipArchive({{"Q1.001", oneMessageQBag("plain"), 0x2221, 0},
                        {"Q0000012.001", "not squeezed, but encrypted", 0x2221, 0, 0, 1}});
  writeFile(bag.string(), bytes);

  const test::ProcessOutcome outcome = runZemtrack();
  EXPECT_NE(outcome.err.find("PKUNZIP.EXE: \"Q0000012.001\" in \"G0000012.250\" is encrypted\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(readWholeFile(bag), bytes);
  EXPECT_FALSE(fs::exists(tree_.mailout() / "$"));
}

// The packer's work directory planted as a link to a directory outside the node: the run
// packs as ever, and what the link points to is not emptied, entered or written.
TEST_F(ArchivesEndToEnd, APlantedWorkDirectoryLinkLeadsNowhere) {
  TempDir outside;
  writeFile(outside.file("decoy/KEEP.TXT"), "outside the node");
  writeFile(outside.file("decoy/G0000001.001"), "not the node's");
  fs::create_directory_symlink(outside.file("decoy"), tree_.mailout() / "pk+work");
  const fs::path bag = tree_.mailout() / "G0000012.034";
  tools_.packGBag(PackerKind::Zip, bag, {{"Q1.001", oneMessageQBag("one")}});

  runZemtrack();
  expectRewritten(bag, {"Q1.001"});
  EXPECT_EQ(readWholeFile(outside.file("decoy/KEEP.TXT")), "outside the node");
  EXPECT_EQ(readWholeFile(outside.file("decoy/G0000001.001")), "not the node's");
  std::vector<std::string> decoy;
  for (const auto& entry : fs::directory_iterator(outside.file("decoy"))) {
    decoy.push_back(entry.path().filename().string());
  }
  std::sort(decoy.begin(), decoy.end());
  EXPECT_EQ(decoy, (std::vector<std::string>{"G0000001.001", "KEEP.TXT"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_.mailout() / "pk+work")));
}

}  // namespace
}  // namespace zem::e2e
