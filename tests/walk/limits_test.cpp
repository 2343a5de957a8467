// The limits on what one G bag of the outbound directory may hold, and members that would
// land on one DOS name: such a bag is left exactly as it is, said once, and not tried again
// until it changes; the rest of the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "walk/walk_fixture.h"

namespace zem {
namespace {

using walktest::zipBagOf;
namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, uint64_t>>;

class LimitsTest : public WalkFixture {
 protected:
  // G0000013.034 beside the bag under test, within every limit: it is handled in any case.
  void besideIt() {
    // The size its directory gives is that of the bag that comes out (the fake packer does
    // not change the directory).
    writeFile(inMailout("G0000013.034"), zipBagOf({{"Q9.001", 6}}));
    stage("G0000013.034", "Q9.001", "beside");
  }
  // An empty MAILOUT (it stays the current directory), no stage, no records.
  void startAfresh() {
    for (const fs::directory_entry& entry : fs::directory_iterator(mailout())) {
      fs::remove_all(entry.path());
    }
    fs::remove_all(stageRoot());
    fs::remove(callLog());
    platform_.clearOutput();
    database_ = std::make_unique<BagDatabase>();
  }
  static constexpr const char* kBesideShown = "G0000013.034\n   Q9.001 - Bad bag!\n";
  static constexpr const char* kBesideUnpacked = "unpack|MAILOUT|-o G0000013.034 $ G0*.* Q*.*|";
};

TEST_F(LimitsTest, AGBagPastALimitIsLeftAsItIsAndNotTriedAgainUntilItChanges) {
  struct Case {
    const char* what;
    GBagLimits limits;
    Members outer;                                       // what G0000012.034's directory lists
    std::vector<std::pair<std::string, Members>> inner;  // staged G bags and what they list
    std::string shown;
    std::vector<std::string> unpacked;  // the unpacker's calls before the bag is given up
  };
  const std::string outerUnpacked = "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|";
  // Every bag inside is counted before any of them is handled: the bag is refused as soon as
  // it is unpacked, whatever the depth of the bag that goes past a limit.
  const Case cases[] = {
      {"nested deeper than allowed",
       {2, 20000, 1u << 30},
       {{"G0000001.001", 0}},
       {{"G0000001.001", {{"G0000002.001", 0}}}, {"G0000002.001", {{"Q1.001", 1}}}},
       "G0000012.034\n   Not unpacking \"G0000012.034\": G bags nested more than 2 deep\n",
       {outerUnpacked}},
      {"more bags than allowed, counted across the nesting",
       {8, 3, 1u << 30},
       {{"G0000001.001", 0}, {"Q1.001", 1}},
       {{"G0000001.001", {{"Q2.001", 1}, {"Q3.001", 1}}}},
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 3 bags inside\n",
       {outerUnpacked}},
      {"more unpacked bytes than allowed, counted across the nesting",
       {8, 20000, 1000},
       {{"G0000001.001", 0}, {"Q1.001", 600}},
       {{"G0000001.001", {{"Q2.001", 400}}}},
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 1000 bytes unpacked\n",
       {outerUnpacked}},
      {"more bags than allowed three deep, told by unpacking only the G bags on the way",
       {8, 5, 1u << 30},
       {{"G0000001.001", 0}},
       {{"G0000001.001", {{"G0000002.001", 0}}},
        {"G0000002.001", {{"Q1.001", 1}, {"Q2.001", 1}, {"Q3.001", 1}, {"Q4.001", 1}}}},
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 5 bags inside\n",
       {outerUnpacked, "unpack|MAILOUT|-o $\\G0000001.001 $\\$SURVEY\\00000001 G0*.*|"}},
      {"a member of 3 GB, by the limits of the program",
       GBagLimits{},
       {{"Q1.001", uint64_t{3} << 30}},
       {},
       "G0000012.034\n   Not unpacking \"G0000012.034\": more than 2048 MB unpacked\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    limits_ = c.limits;
    // From the inside out: each bag staged for the one that holds it, and each directory
    // giving a member the size of what is staged for it (a G bag's is its bytes; a member too
    // big to stage is refused before anything is unpacked).
    std::function<std::string(const std::string&, const Members&)> build =
        [&](const std::string& bag, const Members& members) {
          Members listed;
          for (const auto& [name, size] : members) {
            const auto inner = std::find_if(c.inner.begin(), c.inner.end(),
                                            [&](const auto& held) { return held.first == name; });
            if (inner != c.inner.end()) {
              const std::string bytes = build(name, inner->second);
              stage(bag, name, bytes);
              listed.emplace_back(name, bytes.size());
            } else {
              if (size < (1u << 20)) stage(bag, name, std::string(size, 'q'));
              listed.emplace_back(name, size);
            }
          }
          return zipBagOf(listed);
        };
    const std::string outer = build("G0000012.034", c.outer);
    writeFile(inMailout("G0000012.034"), outer);
    besideIt();

    const unsigned errorsBefore = alerts_.errorsSaid();
    walk();
    EXPECT_EQ(platform_.stdoutText(), c.shown + kBesideShown);
    // Refused for good and said, but nothing left for the next run: no error.
    EXPECT_EQ(alerts_.errorsSaid(), errorsBefore);
    std::vector<std::string> expectedCalls = c.unpacked;
    const std::vector<std::string> made = calls();
    ASSERT_GE(made.size(), c.unpacked.size());
    EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + c.unpacked.size()), c.unpacked);
    EXPECT_EQ(made[c.unpacked.size()], kBesideUnpacked) << "nothing packed, nothing squeezed";
    EXPECT_EQ(readFile(inMailout("G0000012.034")), outer);
    EXPECT_FALSE(fs::exists(inMailout("$")));
    const BagRecord* record = this->record("", "G0000012.034");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->fileSize, outer.size());

    nextRun();
    walk();
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034 - No change since last run\nG0000013.034 - No change since last run\n");
    EXPECT_TRUE(calls().empty());

    // Changed, it is tried again.
    nextRun();
    limits_ = GBagLimits{};
    fs::remove_all(stageRoot() + "/G0000012.034");
    // (A name of another length, so that the bag's size changes with it.)
    writeFile(inMailout("G0000012.034"), zipBagOf({{"Q10.001", 1}}));
    stage("G0000012.034", "Q10.001", "q");
    walk();
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034\n   Q10.001 - Bad bag!\nG0000013.034 - No change since last run\n");
  }
}

// What comes out of a bag counts as well, should its directory promise less: past the
// limit, the bag is given up once it is unpacked, and recorded as it is; a smaller lie is
// an unpacking that failed.
TEST_F(LimitsTest, WhatAnUnpackerWritesCountsAgainstTheLimitToo) {
  limits_ = {8, 20000, 500};
  const std::string bag = zipBagOf({{"Q1.001", 1}, {"Q2.001", 1}});
  writeFile(inMailout("G0000012.034"), bag);
  stage("G0000012.034", "Q1.001", std::string(600, 'x'));
  stage("G0000012.034", "Q2.001", "ten bytes!");
  writeFile(inMailout("G0000013.034"), zipBagOf({{"Q9.001", 400}}));
  stage("G0000013.034", "Q9.001", std::string(400, 'y'));
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            std::string("G0000012.034\n   Not unpacking \"G0000012.034\": more than 500 bytes "
                        "unpacked\n") +
                "G0000013.034\n   Q9.001 - Bad bag!\n");
  const std::vector<std::string> made = calls();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.front(), "unpack|MAILOUT|-o G0000012.034 $ G0*.* Q*.*|");
  EXPECT_EQ(made[1], kBesideUnpacked) << "nothing squeezed, nothing packed";
  EXPECT_EQ(readFile(inMailout("G0000012.034")), bag);
  EXPECT_FALSE(fs::exists(inMailout("$")));
  nextRun();
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034 - No change since last run\nG0000013.034 - No change since last run\n");

  // 300 bytes out where 2 were promised are within the limit, but not what the bag holds:
  // the unpacking failed, and the bag is left for the next run.
  nextRun();
  const std::string inner = zipBagOf({{"Q2.001", 250}});
  writeFile(inMailout("G0000015.034"), zipBagOf({{"G0000001.001", 1}, {"Q1.001", 1}}));
  stage("G0000015.034", "Q1.001", std::string(300 - inner.size(), 'x'));
  stage("G0000015.034", "G0000001.001", inner);
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034 - No change since last run\nG0000013.034 - No change since last run\n"
            "G0000015.034\n   Error unpacking \"G0000015.034\": \"G0000001.001\" came out " +
                std::to_string(inner.size()) + " bytes long, not 1\n");
  EXPECT_FALSE(fs::exists(inMailout("$")));
  nextRun();
  walk();
  EXPECT_NE(platform_.stdoutText().find("G0000015.034\n   Error unpacking"), std::string::npos);
}

// A limit is the most a bag may hold: a G bag exactly at it, counted over the bag and the
// bags inside it, is handled as any other; one bag or one byte more is not.
TEST_F(LimitsTest, AGBagExactlyAtTheLimitsIsHandled) {
  struct Case {
    const char* what;
    GBagLimits limits;
    bool handled;
  };
  // Two Q bags of 3 bytes, and a G bag that holds one more of 4: 4 bags, the G bag's bytes
  // + 10 unpacked.
  const std::string inner = zipBagOf({{"Q3.001", 4}});
  const uint64_t bytes = inner.size() + 10;
  const Case cases[] = {
      {"at both limits", {8, 4, bytes}, true},
      {"one bag over", {8, 3, bytes}, false},
      {"one byte over", {8, 4, bytes - 1}, false},
      {"nested as deep as allowed", {2, 4, bytes}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    limits_ = c.limits;
    stage("G0000012.034", "Q1.001", "qqq");
    stage("G0000012.034", "Q2.001", "qqq");
    stage("G0000012.034", "G0000001.001", inner);
    stage("G0000001.001", "Q3.001", "qqqq");
    writeFile(inMailout("G0000012.034"), gbagOf(PackerKind::Zip, "G0000012.034"));
    walk();
    EXPECT_EQ(platform_.stdoutText().find("Not unpacking") == std::string::npos, c.handled)
        << platform_.stdoutText();
    if (c.handled) {
      EXPECT_EQ(platform_.stdoutText(),
                "G0000012.034\n   G0000001.001\n      Q3.001 - Bad bag!\n   Q1.001 - Bad bag!\n"
                "   Q2.001 - Bad bag!\n");
    }
  }
}

// The limits hold for each G bag of the outbound directory on its own.
TEST_F(LimitsTest, EachGBagOfTheOutboundDirectoryHasTheWholeLimits) {
  limits_ = {8, 2, 1u << 30};
  writeFile(inMailout("G0000012.034"), zipBagOf({{"Q1.001", 1}, {"Q2.001", 1}}));
  stage("G0000012.034", "Q1.001", "q");
  stage("G0000012.034", "Q2.001", "q");
  writeFile(inMailout("G0000013.034"), zipBagOf({{"Q1.001", 1}, {"Q2.001", 1}}));
  stage("G0000013.034", "Q1.001", "q");
  stage("G0000013.034", "Q2.001", "q");
  walk();
  EXPECT_EQ(platform_.stdoutText(),
            "G0000012.034\n   Q1.001 - Bad bag!\n   Q2.001 - Bad bag!\n"
            "G0000013.034\n   Q1.001 - Bad bag!\n   Q2.001 - Bad bag!\n");
}

// Members that DOS would unpack onto one name: one of them would be lost. Such a G bag
// stays as it is, for good, until it changes; inside another it stays as it is in it, and
// the rest of the outer bag is handled and packed as always.
TEST_F(LimitsTest, MembersOfOneDosNameLeaveTheirGBagAsItIs) {
  struct Case {
    const char* what;
    Members members;
    std::string reason;
  };
  const Case cases[] = {
      {"names that differ only in case",
       {{"q0000012.001", 3}, {"NOTES.TXT", 1}, {"Q0000012.001", 3}},
       "\"q0000012.001\" and \"Q0000012.001\" differ only in case"},
      {"one name twice",
       {{"G0000001.001", 3}, {"G0000001.001", 4}},
       "\"G0000001.001\" is in it twice"},
      {"one in a path",
       {{"Q1.001", 3}, {"sub/q1.001", 3}},
       "\"Q1.001\" and \"q1.001\" differ only in case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();

    // In the outbound directory.
    const std::string bag = zipBagOf(c.members);
    writeFile(inMailout("G0000012.034"), bag);
    walk();
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034\n   Not unpacking \"G0000012.034\": " + c.reason + "\n");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(readFile(inMailout("G0000012.034")), bag);
    nextRun();
    walk();
    EXPECT_EQ(platform_.stdoutText(), "G0000012.034 - No change since last run\n");

    // Inside another G bag.
    nextRun();
    writeFile(inMailout("G0000015.034"), zipBagOf({{"G0000099.001", bag.size()}, {"Q3.001", 1}}));
    stage("G0000015.034", "G0000099.001", bag);
    stage("G0000015.034", "Q3.001", "q");
    walk();
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034 - No change since last run\nG0000015.034\n   G0000099.001\n"
              "      Not unpacking \"G0000099.001\": " +
                  c.reason + "\n   Q3.001 - Bad bag!\n");
    EXPECT_EQ(calls().front(), "unpack|MAILOUT|-o G0000015.034 $ G0*.* Q*.*|");
    EXPECT_EQ(calls().back(), "pack|MAILOUT|-m G0000015.034 $\\*.*|G0000099.001 Q3.001 ");
    nextRun();
    writeFile(inMailout("G0000015.034"), zipBagOf({{"G0000099.001", bag.size()}, {"Q40.001", 1}}));
    stage("G0000015.034", "Q40.001", "q");
    fs::remove(stageRoot() + "/G0000015.034/Q3.001");
    walk();
    EXPECT_EQ(platform_.stdoutText(),
              "G0000012.034 - No change since last run\nG0000015.034\n"
              "   G0000099.001 - No change since last run\n   Q40.001 - Bad bag!\n");
  }
}

}  // namespace
}  // namespace zem
