#include "bagdb/bagdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "posix/posix_platform.h"
#include "support/memory_platform.h"
#include "support/reference_bag_list.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

BagRecord bag(const std::string& name, const std::string& parentName, uint32_t id = 0) {
  BagRecord record;
  EXPECT_TRUE(assignBagName(record.name, name)) << name;
  EXPECT_TRUE(assignBagName(record.parentName, parentName)) << parentName;
  record.fileSize = id;
  return record;
}

// "parent/name" of every record in list order.
std::vector<std::string> listing(const BagDatabase& database) {
  std::vector<std::string> out;
  for (const BagRecord* record : database.records()) {
    out.push_back(std::string(bagNameText(record->parentName)) + "/" +
                  std::string(bagNameText(record->name)));
  }
  return out;
}

std::vector<uint32_t> ids(const BagDatabase& database) {
  std::vector<uint32_t> out;
  for (const BagRecord* record : database.records()) out.push_back(record->fileSize);
  return out;
}

std::string bytesOf(const BagRecord& record) {
  const auto bytes = encodeBagRecord(record);
  return std::string(bytes.begin(), bytes.end());
}

// What findBag finds, its file size or its packer's kind, or nullopt when it finds nothing:
// a lookup that fails is a failed check, not a crash of the test.
std::optional<uint32_t> foundSize(BagDatabase& database, const std::string& name,
                                  const std::string& parentName) {
  const BagRecord* record = database.findBag(name, parentName);
  if (record == nullptr) return std::nullopt;
  return record->fileSize;
}

std::optional<PackerKind> foundKind(BagDatabase& database, const std::string& name,
                                    const std::string& parentName) {
  const BagRecord* record = database.findBag(name, parentName);
  if (record == nullptr) return std::nullopt;
  return record->packerKind;
}

std::set<uint32_t> seenIds(const BagDatabase& database) {
  std::set<uint32_t> out;
  for (const BagRecord* record : database.records()) {
    if (record->seen) out.insert(record->fileSize);
  }
  return out;
}

TEST(BagDatabaseOrder, ParentFirstDepthFirstInInsertionOrder) {
  struct Insert {
    const char* name;
    const char* parentName;
  };
  struct Case {
    const char* what;
    std::vector<Insert> inserts;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"roots in insertion order",
       {{"G0000012.034", ""}, {"G0000001.001", ""}, {"G0000099.002", ""}},
       {"/G0000012.034", "/G0000001.001", "/G0000099.002"}},
      {"children directly behind their parent, before the next root",
       {{"G1", ""}, {"G2", ""}, {"Q1.001", "G1"}, {"Q2.001", "G1"}},
       {"/G1", "G1/Q1.001", "G1/Q2.001", "/G2"}},
      {"a parent with children and grandchildren",
       {{"G1", ""},
        {"G2", ""},
        {"Q1", "G1"},
        {"GA", "G1"},
        {"Q2", "G1"},
        {"QA1", "GA"},
        {"QB", "G2"},
        {"QA2", "GA"},
        {"Q3", "G1"},
        {"GB", "GA"},
        {"QB1", "GB"},
        {"QA3", "GA"}},
       {"/G1", "G1/Q1", "G1/GA", "GA/QA1", "GA/QA2", "GA/GB", "GB/QB1", "GA/QA3", "G1/Q2", "G1/Q3",
        "/G2", "G2/QB"}},
      {"two records named like the parent: the first in list order takes the child",
       {{"GX", ""}, {"GY", ""}, {"GX", "GY"}, {"Q1", "GX"}},
       {"/GX", "GX/Q1", "/GY", "GY/GX"}},
      {"two records named like the parent, the inner one first",
       {{"GY", ""}, {"GX", "GY"}, {"GX", ""}, {"Q1", "GX"}, {"Q2", "GY"}},
       {"/GY", "GY/GX", "GX/Q1", "GY/Q2", "/GX"}},
      {"a parent without a record: the end of the list",
       {{"G1", ""}, {"Q0", "G1"}, {"G2", ""}, {"Q1", "GZ"}, {"Q2", "G1"}, {"Q3", "GZ"}},
       {"/G1", "G1/Q0", "G1/Q2", "/G2", "GZ/Q1", "GZ/Q3"}},
      {"names that differ only in case are different",
       {{"g1", ""}, {"G1", ""}, {"Q1", "G1"}, {"Q2", "g1"}},
       {"/g1", "g1/Q2", "/G1", "G1/Q1"}},
      {"the same bag name in different G bags",
       {{"G1", ""}, {"G2", ""}, {"Q1.001", "G2"}, {"Q1.001", "G1"}, {"Q1.001", ""}},
       {"/G1", "G1/Q1.001", "/G2", "G2/Q1.001", "/Q1.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BagDatabase database;
    for (const Insert& insert : c.inserts) {
      BagRecord* record = database.insertBag(bag(insert.name, insert.parentName));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(bagNameText(record->name), insert.name);
    }
    EXPECT_EQ(listing(database), c.order);
  }
}

TEST(BagDatabaseOrder, RecordsStayPutWhileOthersAreInserted) {
  BagDatabase database;
  BagRecord* outer = database.insertBag(bag("G0000012.034", "", 1));
  outer->seen = 1;
  std::vector<BagRecord*> inner;
  for (uint32_t i = 0; i < 5000; ++i) {
    inner.push_back(
        database.insertBag(bag("Q" + std::to_string(i) + ".001", "G0000012.034", i + 2)));
  }
  outer->packerKind = PackerKind::Zip;
  EXPECT_EQ(database.records().front(), outer);
  EXPECT_EQ(database.records().front()->packerKind, PackerKind::Zip);
  for (uint32_t i = 0; i < inner.size(); ++i) ASSERT_EQ(inner[i]->fileSize, i + 2);
}

TEST(BagDatabaseOrder, InsertBagCopiesTheRecordUnmarked) {
  BagDatabase database;
  BagRecord given = bag("G0000012.034", "", 77);
  given.seen = 1;
  given.fileTime = 0x1234;
  given.fileDate = 0x2345;
  given.packerKind = PackerKind::Arc;
  BagRecord* stored = database.insertBag(given);
  EXPECT_NE(stored, &given);
  EXPECT_EQ(stored->seen, 0);
  EXPECT_EQ(stored->fileTime, 0x1234);
  EXPECT_EQ(stored->fileDate, 0x2345);
  EXPECT_EQ(stored->fileSize, 77u);
  EXPECT_EQ(stored->packerKind, PackerKind::Arc);
  EXPECT_EQ(given.seen, 1);
}

TEST(BagDatabaseLookup, FindsTheFirstRecordOfNameAndParentAndMarksIt) {
  BagDatabase database;
  database.insertBag(bag("G1", "", 1));
  database.insertBag(bag("G2", "", 2));
  database.insertBag(bag("Q1.001", "G1", 3));
  database.insertBag(bag("Q1.001", "G2", 4));
  database.insertBag(bag("Q1.001", "", 5));
  database.insertBag(bag("q1.001", "G1", 6));
  struct Case {
    const char* name;
    const char* parentName;
    int64_t id;  // -1: no record
  };
  const Case cases[] = {
      {"Q1.001", "G1", 3},
      {"Q1.001", "G2", 4},
      {"Q1.001", "", 5},
      {"q1.001", "G1", 6},
      {"q1.001", "G2", -1},
      {"Q1.001", "g1", -1},
      {"G1", "", 1},
      {"G1", "G1", -1},
      {"Q1.00", "G1", -1},
      {"Q1.001 ", "G1", -1},
      {"Q1.001", "G1234567.8901", -1},
      {"GTOOLONGNAME.EXT", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parentName) + "/" + c.name);
    BagRecord* found = database.findBag(c.name, c.parentName);
    if (c.id < 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fileSize, static_cast<uint32_t>(c.id));
    EXPECT_EQ(found->seen, 1);
  }
  EXPECT_EQ(seenIds(database), (std::set<uint32_t>{1, 3, 4, 5, 6}));
}

TEST(BagDatabaseLookup, OfTwoEqualRecordsTheFirstInListOrderIsFound) {
  // A file may hold the same bag twice; the second copy, loaded later, may also come to
  // stand in front of the first when its parent's first record lies earlier in the list.
  BagDatabase database;
  database.insertBag(bag("G1", "", 1));
  database.insertBag(bag("Q1", "G1", 2));
  database.insertBag(bag("Q1", "G1", 3));
  EXPECT_EQ(foundSize(database, "Q1", "G1"), 2u);

  BagDatabase later;
  later.insertBag(bag("GY", "", 1));
  later.insertBag(bag("GX", "", 2));
  later.insertBag(bag("Q1", "GX", 3));  // behind the root GX
  later.insertBag(bag("GX", "GY", 4));  // a second GX, earlier in the list
  later.insertBag(bag("Q1", "GX", 5));  // goes under the earlier GX
  EXPECT_EQ(ids(later), (std::vector<uint32_t>{1, 4, 5, 2, 3}));
  EXPECT_EQ(foundSize(later, "Q1", "GX"), 5u);
  EXPECT_EQ(foundSize(later, "GX", ""), 2u);
}

TEST(BagDatabaseMarking, MarksTheSubtreeDescendingIntoGBagsOnly) {
  // G1 holds Q1, a record that names the Q bag Q1 as its parent, GA (holding QA and GB
  // with QB), Q2 and the empty G bag GC; G2 holding Q9 follows. In list order (ids):
  // G1 1, Q1 3, X 9, GA 4, QA 5, GB 6, QB 7, Q2 8, GC 11, G2 2, Q9 10.
  const std::vector<std::pair<std::string, std::string>> inserts = {
      {"G1", ""},   {"G2", ""},   {"Q1", "G1"}, {"GA", "G1"}, {"QA", "GA"}, {"GB", "GA"},
      {"QB", "GB"}, {"Q2", "G1"}, {"X", "Q1"},  {"Q9", "G2"}, {"GC", "G1"},
  };
  struct Case {
    const char* what;
    uint32_t start;  // id = position in `inserts` + 1
    std::set<uint32_t> marked;
    int64_t behind;  // id of the record returned, -1 for none
  };
  const Case cases[] = {
      {"a Q bag without children", 8, {}, 11},
      {"a G bag without children", 11, {}, 2},
      {"the last record", 10, {}, -1},
      {"nested G bags", 4, {5, 6, 7}, 8},
      {"an inner G bag", 6, {7}, 8},
      {"a Q bag with a record naming it as parent", 3, {9}, 4},
      {"a root whose Q child has a record of its own behind it", 1, {3}, 9},
      {"the last root", 2, {10}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BagDatabase database;
    ReferenceList reference;
    for (size_t i = 0; i < inserts.size(); ++i) {
      const uint32_t id = static_cast<uint32_t>(i + 1);
      database.insertBag(bag(inserts[i].first, inserts[i].second, id));
      reference.insert(inserts[i].first, inserts[i].second, id);
    }
    ASSERT_EQ(ids(database), reference.ids());
    BagRecord* start = nullptr;
    for (const BagRecord* record : database.records()) {
      if (record->fileSize == c.start) start = const_cast<BagRecord*>(record);
    }
    ASSERT_NE(start, nullptr);
    const BagRecord* behind = database.markSubtreeSeen(*start);
    EXPECT_EQ(seenIds(database), c.marked);
    EXPECT_EQ(behind ? static_cast<int64_t>(behind->fileSize) : -1, c.behind);
    EXPECT_EQ(reference.markSubtreeSeen(c.start), c.behind);
    EXPECT_EQ(reference.seenIds(), c.marked);
  }
}

// Random insertion sequences through the database and through the reference list: the
// orders, the lookups and the subtree marking must agree after every sequence.
TEST(BagDatabaseOrder, AgreesWithTheListWalkOnRandomSequences) {
  struct Mix {
    const char* what;
    bool uniqueGNames;  // every G bag name occurs once: the tree never gives up
    int gNamePool;      // G names drawn from this many when not unique
    int qNamePool;
    int missingParents;  // per 100 inserts, a parent name without a record
    int emptyNames;      // per 1000 inserts, a record without a name
    bool duplicates;     // insert a (name, parent) pair that has a record already
    int length;          // inserts per sequence at most
    uint32_t seeds;
  };
  const Mix mixes[] = {
      {"walk-like, G bags named once", true, 0, 12, 0, 0, false, 270, 60},
      {"walk-like, with parents missing", true, 0, 12, 5, 0, false, 270, 60},
      {"G bag names repeating in many places", false, 40, 12, 3, 0, false, 270, 60},
      {"a tiny alphabet of names, duplicates as a file may hold them", false, 4, 3, 10, 0, true,
       270, 60},
      {"records without a name", false, 8, 4, 5, 20, true, 270, 60},
      // Long runs of insertions at the same places wear out the position labels.
      {"thousands of bags in a few G bags", false, 6, 3000, 0, 0, false, 3000, 3},
      {"thousands of bags in G bags named once", true, 0, 3000, 0, 0, false, 3000, 3},
  };
  int regrouped = 0;
  for (const Mix& mix : mixes) {
    for (uint32_t seed = 1; seed <= mix.seeds; ++seed) {
      SCOPED_TRACE(std::string(mix.what) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      // Every other sequence with searches that leap at once, so that short ones leap too.
      BagDatabase database(seed % 2 ? 1 : 64);
      ReferenceList reference;
      std::vector<std::string> gNames;  // parents available
      std::set<std::pair<std::string, std::string>> keys;
      const int count = mix.length / 2 + static_cast<int>(random() % (mix.length / 2));
      int nextG = 0;
      for (int i = 0; i < count; ++i) {
        std::string parentName;
        const int roll = static_cast<int>(random() % 100);
        if (roll < mix.missingParents) {
          parentName = "GM" + std::to_string(random() % 5);
        } else if (!gNames.empty() && roll < 85) {
          parentName = gNames[random() % gNames.size()];
        }
        std::string name;
        if (static_cast<int>(random() % 1000) < mix.emptyNames) {
          name = "";
        } else if (random() % 3 == 0) {
          name = mix.uniqueGNames ? "G" + std::to_string(nextG++)
                                  : "G" + std::to_string(random() % mix.gNamePool);
          if (mix.missingParents > 0 && random() % 10 == 0) {
            name = "GM" + std::to_string(random() % 5);  // an orphan's parent turns up
          }
        } else {
          name = "Q" + std::to_string(random() % mix.qNamePool) + ".001";
        }
        if (!mix.duplicates && !keys.insert({name, parentName}).second) continue;
        if (!name.empty() && name[0] == 'G') gNames.push_back(name);
        const uint32_t id = static_cast<uint32_t>(i + 1);
        database.insertBag(bag(name, parentName, id));
        reference.insert(name, parentName, id);
        ASSERT_EQ(ids(database), reference.ids())
            << "after inserting " << parentName << "/" << name;
      }
      // With every parent inserted before its bags and G bag names once, the names never
      // move a record; the other mixes do, somewhere.
      if (mix.uniqueGNames && mix.missingParents == 0) {
        EXPECT_EQ(database.regroupings(), 0u);
      }
      if (database.regroupings() > 0) ++regrouped;

      // Marking first, while nothing is marked yet.
      const std::vector<uint32_t> order = reference.ids();
      const uint32_t start = order[random() % order.size()];
      BagRecord* startRecord = nullptr;
      for (const BagRecord* record : database.records()) {
        if (record->fileSize == start) startRecord = const_cast<BagRecord*>(record);
      }
      const BagRecord* behind = database.markSubtreeSeen(*startRecord);
      EXPECT_EQ(behind ? static_cast<int64_t>(behind->fileSize) : -1,
                reference.markSubtreeSeen(start));
      EXPECT_EQ(seenIds(database), reference.seenIds());

      for (int probe = 0; probe < 40; ++probe) {
        const BagRecord* sample = database.records()[random() % database.size()];
        const std::string name(bagNameText(sample->name));
        const std::string parentName(bagNameText(sample->parentName));
        const BagRecord* found = database.findBag(name, parentName);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->fileSize, reference.find(name, parentName));
      }
    }
  }
  // Insertions in front of records that then take them for their parent do happen.
  EXPECT_GT(regrouped, 0);
}

TEST(BagDatabaseOrder, ManyBagsInOneGBagInsertQuickly) {
  // 100,000 bags in the first of two G bags: a walk from the head for every insertion or
  // lookup would take billions of steps.
  const auto begin = std::chrono::steady_clock::now();
  BagDatabase database;
  database.insertBag(bag("G0000001.001", "", 0));
  database.insertBag(bag("G0000002.001", "", 1));
  constexpr uint32_t kBags = 100000;
  for (uint32_t i = 0; i < kBags; ++i) {
    const std::string name = "Q" + std::to_string(i % 9000000) + "." + std::to_string(i % 7);
    database.insertBag(bag(name.substr(0, 12), i % 2 ? "G0000001.001" : "G0000002.001", i + 2));
  }
  for (uint32_t i = 0; i < kBags; i += 7) {
    const std::string name = "Q" + std::to_string(i) + "." + std::to_string(i % 7);
    const BagRecord* found = database.findBag(name, i % 2 ? "G0000001.001" : "G0000002.001");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->fileSize, i + 2);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const std::vector<const BagRecord*> records = database.records();
  ASSERT_EQ(records.size(), kBags + 2);
  EXPECT_EQ(records[0]->fileSize, 0u);
  EXPECT_EQ(records[1]->fileSize, 3u);              // the first bag of G0000001.001
  EXPECT_EQ(records[kBags / 2 + 1]->fileSize, 1u);  // then G0000002.001
  EXPECT_EQ(records[kBags / 2 + 2]->fileSize, 2u);
  EXPECT_LT(seconds, 20.0);
}

TEST(BagRecordFormat, FortyLittleEndianBytes) {
  BagRecord record;
  record.fileTime = 0x4A62;
  record.fileDate = 0x2395;
  record.fileSize = 0x01020304;
  record.seen = 1;
  record.packerKind = PackerKind::Arc;
  ASSERT_TRUE(assignBagName(record.name, "G0000012.034"));
  ASSERT_TRUE(assignBagName(record.parentName, "G0001234.5"));
  const std::string expected = std::string("\x62\x4A\x95\x23\x04\x03\x02\x01\x01\x02", 10) +
                               std::string("G0000012.034\0", 13) +
                               std::string("G0001234.5\0\0\0", 13) + std::string(4, '\0');
  EXPECT_EQ(bytesOf(record), expected);
  ASSERT_EQ(bytesOf(record).size(), 40u);
}

TEST(BagRecordFormat, DecodingKeepsTheBytesBehindTheNames) {
  const std::string bytes = std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF\x07\x01", 10) +
                            std::string("Q1.001\0ABCDEF", 13) + std::string("\0XXXXXXXXXXXX", 13) +
                            std::string("\xDE\xAD\xBE\xEF", 4);
  const BagRecord record = decodeBagRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(record.fileTime, 0x0201);
  EXPECT_EQ(record.fileDate, 0x0403);
  EXPECT_EQ(record.fileSize, 0xFFFFFFFFu);
  EXPECT_EQ(record.seen, 7);
  EXPECT_EQ(record.packerKind, PackerKind::Zip);
  EXPECT_EQ(bagNameText(record.name), "Q1.001");
  EXPECT_EQ(bagNameText(record.parentName), "");
  // Encoded again: the same bytes, the link written as zero.
  EXPECT_EQ(bytesOf(record), bytes.substr(0, 36) + std::string(4, '\0'));
}

TEST(BagRecordFormat, NameFields) {
  struct Case {
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"", true},
      {"Q1.001", true},
      {"G0000012.034", true},
      {"G0000012.0345", false},
      {std::string("Q1\0X", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BagName field;
    field.fill('#');
    EXPECT_EQ(assignBagName(field, c.text), c.fits);
    if (c.fits) {
      EXPECT_EQ(bagNameText(field), c.text);
      // The name is NUL-padded to the field's 13 bytes.
      EXPECT_EQ(std::string(field.data() + c.text.size(), 13 - c.text.size()),
                std::string(13 - c.text.size(), '\0'));
    } else {
      EXPECT_EQ(std::string(field.data(), field.size()), std::string(13, '#'));
    }
  }
  BagName full;
  full.fill('N');  // a field without a NUL, as a damaged file may hold it
  EXPECT_EQ(bagNameText(full), std::string(13, 'N'));
}

class BagDatabaseFileTest : public ::testing::Test {
 protected:
  BagDatabaseFileTest() : posix_(dir_.path()), platform_(posix_) {
    fs::create_directories(dir_.file("GT"));
  }

  std::string databaseFile() const { return dir_.file("GT/ZEMTRACK.DAT"); }

  std::set<std::string> gtDirectory() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.file("GT"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static BagRecord stored(const std::string& name, const std::string& parentName, uint32_t id,
                          uint8_t seen = 1) {
    BagRecord record = bag(name, parentName, id);
    record.seen = seen;
    record.fileTime = static_cast<uint16_t>(0x4000 + id);
    record.fileDate = static_cast<uint16_t>(0x2300 + id);
    return record;
  }

  static constexpr const char* kPath = "\\GT\\ZEMTRACK.DAT";
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

TEST_F(BagDatabaseFileTest, LoadsWholeRecordsOnly) {
  const std::string three =
      bytesOf(stored("G1", "", 1)) + bytesOf(stored("Q1", "G1", 2)) + bytesOf(stored("G2", "", 3));
  struct Case {
    const char* what;
    std::string file;
    std::vector<uint32_t> loaded;
  };
  const Case cases[] = {
      {"an empty file", "", {}},
      {"less than one record", three.substr(0, 39), {}},
      {"one record", three.substr(0, 40), {1}},
      {"one record and a part", three.substr(0, 79), {1}},
      {"three records", three, {1, 2, 3}},
      {"two records and 17 bytes", three.substr(0, 97), {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(databaseFile(), c.file);
    BagDatabase database;
    database.loadBagDatabase(platform_, kPath);
    EXPECT_EQ(ids(database), c.loaded);
  }
  BagDatabase none;
  fs::remove(databaseFile());
  none.loadBagDatabase(platform_, kPath);
  EXPECT_TRUE(none.empty());
}

// A file that is there but cannot be read whole is told apart from one that is not there:
// the run must not save over it, or the records it could not read would be forgotten.
TEST_F(BagDatabaseFileTest, AFileThatCannotBeReadWholeIsSaid) {
  const std::string three =
      bytesOf(stored("G1", "", 1)) + bytesOf(stored("Q1", "G1", 2)) + bytesOf(stored("G2", "", 3));
  struct Case {
    const char* what;
    FaultOp op;
    IoError error;
    bool read;
    IoError said;
  };
  const Case cases[] = {
      {"read whole", FaultOp::FindFiles, IoError::None, true, IoError::None},
      {"cannot be opened", FaultOp::Open, IoError::TooManyOpenFiles, false,
       IoError::TooManyOpenFiles},
      {"a read fails", FaultOp::Read, IoError::InputOutput, false, IoError::InputOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(databaseFile(), three);
    platform_.clearFaults();
    platform_.resetCounts();
    if (c.error != IoError::None) platform_.failAt(c.op, 1, false, c.error);
    BagDatabase database;
    IoError why = IoError::None;
    EXPECT_EQ(database.loadBagDatabase(platform_, kPath, &why), c.read);
    EXPECT_EQ(why, c.said);
  }
  platform_.clearFaults();
  fs::remove(databaseFile());
  BagDatabase none;
  IoError why = IoError::None;
  EXPECT_TRUE(none.loadBagDatabase(platform_, kPath, &why)) << "no file is no failure";
}

TEST_F(BagDatabaseFileTest, SavesTheMetRecordsInListOrder) {
  // The file's seen bytes say nothing about this run; the link bytes are noise.
  BagRecord g1 = stored("G1", "", 1, 0x01);
  BagRecord q1 = stored("Q1", "G1", 2, 0xFF);
  BagRecord g2 = stored("G2", "", 3, 0x00);
  BagRecord q2 = stored("Q2", "G2", 4, 0x01);
  g1.packerKind = PackerKind::Zip;
  g2.packerKind = PackerKind::Arc;
  std::string file;
  for (const BagRecord& record : {g1, q1, g2, q2}) {
    std::string bytes = bytesOf(record);
    bytes.replace(36, 4, "\x11\x22\x33\x44");
    file += bytes;
  }
  writeFile(databaseFile(), file);

  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  EXPECT_EQ(listing(database), (std::vector<std::string>{"/G1", "G1/Q1", "/G2", "G2/Q2"}));
  EXPECT_TRUE(seenIds(database).empty());

  ASSERT_NE(database.findBag("G2", ""), nullptr);
  ASSERT_NE(database.findBag("Q2", "G2"), nullptr);
  BagRecord* g1Loaded = database.findBag("G1", "");
  ASSERT_NE(g1Loaded, nullptr);
  g1Loaded->fileSize = 999;
  database.insertBag(stored("Q3", "G1", 5))->seen = 1;
  database.saveBagDatabase(platform_, kPath);

  BagRecord g1Saved = g1;
  g1Saved.fileSize = 999;
  BagRecord g2Saved = g2;
  g2Saved.seen = 1;
  BagRecord q3 = stored("Q3", "G1", 5);
  EXPECT_EQ(readFile(databaseFile()),
            bytesOf(g1Saved) + bytesOf(q3) + bytesOf(g2Saved) + bytesOf(q2));
  EXPECT_EQ(gtDirectory(), std::set<std::string>{"ZEMTRACK.DAT"});

  // And the next run reads back what was saved, the kinds included.
  BagDatabase next;
  next.loadBagDatabase(platform_, kPath);
  EXPECT_EQ(listing(next), (std::vector<std::string>{"/G1", "G1/Q3", "/G2", "G2/Q2"}));
  EXPECT_EQ(foundKind(next, "G1", ""), PackerKind::Zip);
  EXPECT_EQ(foundKind(next, "G2", ""), PackerKind::Arc);
  EXPECT_EQ(foundKind(next, "Q2", "G2"), PackerKind::None);
}

TEST_F(BagDatabaseFileTest, BytesBehindTheNamesCarryThroughLoadAndSave) {
  std::string file = std::string("\x10\x20\x30\x40\x05\x00\x00\x00\x01\x02", 10) +
                     std::string("G0000012.034\0", 13) + std::string("\0JUNK\xFFJUNKJUN", 13) +
                     std::string("\xAA\xBB\xCC\xDD", 4);
  file += std::string("\x11\x21\x31\x41\x06\x00\x00\x00\x00\x00", 10) +
          std::string("Q1.001\0garbag", 13) + std::string("G0000012.034\0", 13) +
          std::string("\x01\x02\x03\x04", 4);
  writeFile(databaseFile(), file);

  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  BagRecord* outer = database.findBag("G0000012.034", "");
  ASSERT_NE(outer, nullptr);
  database.markSubtreeSeen(*outer);
  database.saveBagDatabase(platform_, kPath);

  std::string expected = file;
  expected.replace(36, 4, std::string(4, '\0'));
  expected.replace(48, 1, "\x01");  // the second record's seen byte
  expected.replace(76, 4, std::string(4, '\0'));
  EXPECT_EQ(readFile(databaseFile()), expected);
}

TEST_F(BagDatabaseFileTest, TheFileIsDeletedWhenNoRecordIsWritten) {
  const std::string old = bytesOf(stored("G1", "", 1)) + bytesOf(stored("Q1", "G1", 2));
  struct Case {
    const char* what;
    std::string file;  // what ZEMTRACK.DAT holds when the run starts
  };
  const Case cases[] = {
      {"records loaded, none met", old},
      {"an empty list", ""},
      {"an empty list from a partial record", old.substr(0, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(databaseFile(), c.file);
    BagDatabase database;
    database.loadBagDatabase(platform_, kPath);
    database.saveBagDatabase(platform_, kPath);
    EXPECT_TRUE(gtDirectory().empty());
  }
  // Without any file before: nothing is left behind either.
  BagDatabase empty;
  empty.saveBagDatabase(platform_, kPath);
  EXPECT_TRUE(gtDirectory().empty());
}

// A failed save keeps the old file and says why, naming the file that failed.
TEST_F(BagDatabaseFileTest, AFailedSaveKeepsTheOldFile) {
  const std::string old = bytesOf(stored("G1", "", 1)) + bytesOf(stored("Q1", "G1", 2));
  struct Case {
    const char* what;
    FaultOp op;
    uint64_t n;
    bool diskFull;
    IoError error;  // when not diskFull
    const char* reason;
  };
  const Case cases[] = {
      {"the disk is full", FaultOp::Write, 1, true, IoError::None,
       "cannot write \"\\GT\\ZEMTRACK.$$$\": disk full"},
      {"the disk fills on a later write", FaultOp::Write, 2, true, IoError::None,
       "cannot write \"\\GT\\ZEMTRACK.$$$\": disk full"},
      {"a write fails", FaultOp::Write, 1, false, IoError::InputOutput,
       "cannot write \"\\GT\\ZEMTRACK.$$$\": input/output error"},
      {"closing fails", FaultOp::Close, 1, false, IoError::QuotaExceeded,
       "cannot write \"\\GT\\ZEMTRACK.$$$\": quota exceeded"},
      {"the rename fails", FaultOp::Rename, 1, false, IoError::AccessDenied,
       "cannot rename \"\\GT\\ZEMTRACK.$$$\" to \"\\GT\\ZEMTRACK.DAT\": access denied"},
      {"the temporary file cannot be created", FaultOp::Create, 1, false, IoError::TooManyOpenFiles,
       "cannot create \"\\GT\\ZEMTRACK.$$$\": too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(databaseFile(), old);
    BagDatabase database;
    database.loadBagDatabase(platform_, kPath);
    database.findBag("G1", "");
    for (uint32_t i = 0; i < 3000; ++i) {  // enough for several writes of the buffer
      database.insertBag(stored("Q" + std::to_string(i), "G1", 10 + i))->seen = 1;
    }
    platform_.clearFaults();
    const uint64_t faultsBefore = platform_.faultsInjected();
    if (c.diskFull) {
      platform_.failWritesAsDiskFull(c.n);
    } else {
      platform_.failAt(c.op, c.n, false, c.error);
    }
    std::string reason;
    EXPECT_FALSE(database.saveBagDatabase(platform_, kPath, &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(platform_.faultsInjected() - faultsBefore, 1u);
    EXPECT_EQ(readFile(databaseFile()), old);
    EXPECT_EQ(gtDirectory(), std::set<std::string>{"ZEMTRACK.DAT"});

    platform_.clearFaults();
    EXPECT_TRUE(database.saveBagDatabase(platform_, kPath, &reason));
    EXPECT_EQ(readFile(databaseFile()).size(), (1 + 3000) * 40u);
  }

  // What the host leaves in the temporary's way is named the same way; the database's own
  // name as a link is said by the reason alone.
  fs::create_directories(dir_.file("GT/ZEMTRACK.$$$"));
  BagDatabase database;
  database.insertBag(stored("G1", "", 1))->seen = 1;
  std::string reason;
  EXPECT_FALSE(database.saveBagDatabase(platform_, kPath, &reason));
  EXPECT_EQ(reason, "cannot create \"\\GT\\ZEMTRACK.$$$\": is a directory");
  fs::remove(dir_.file("GT/ZEMTRACK.$$$"));
  fs::remove(databaseFile());
  fs::create_symlink(dir_.file("elsewhere"), databaseFile());
  EXPECT_FALSE(database.saveBagDatabase(platform_, kPath, &reason));
  EXPECT_EQ(reason, "is a symbolic link");
}

// Files that no run of this program writes: a parent chain that never ends, two names that
// are each other's parent, bags before the G bag that holds them, subtrees interleaved, a
// file in reverse. Every record loads, where the list walk puts it inserted in file order.
TEST_F(BagDatabaseFileTest, KeepsEveryRecordWhereTheListWalkPutsIt) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  Records chain;  // G0 in the outbound directory, G1 inside it, G2 inside G1, ...
  for (int i = 0; i < 100; ++i) {
    chain.push_back({"G" + std::to_string(i), i == 0 ? "" : "G" + std::to_string(i - 1)});
  }
  Records cycle;  // GA, GB inside it, GA inside that, GB inside that, ...
  for (int i = 0; i < 200; ++i) {
    cycle.push_back({i % 2 ? "GB" : "GA", i == 0 ? "" : (i % 2 ? "GA" : "GB")});
  }
  Records nested;  // as a run leaves G bags packed eight deep, with a Q bag in each
  for (int i = 0; i < 9; ++i) {
    nested.push_back({"G" + std::to_string(i), i == 0 ? "" : "G" + std::to_string(i - 1)});
    nested.push_back({"Q" + std::to_string(i), "G" + std::to_string(i)});
  }
  nested.push_back({"G9", ""});
  const auto inFileOrder = [](size_t count) {
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= count; ++id) ids.push_back(id);
    return ids;
  };

  struct Case {
    const char* what;
    Records records;
    std::vector<uint32_t> loaded;  // ids (places in the file, from 1) in list order
  };
  const Case cases[] = {
      {"a parent chain 100 deep", chain, inFileOrder(100)},
      {"two names each other's parent, 200 deep", cycle, inFileOrder(200)},
      {"a walk's file, nine deep", nested, inFileOrder(19)},
      {"a Q bag before the G bag that holds it inside another, and one behind",
       {{"G1", ""}, {"Q1", "GX"}, {"GX", "G1"}, {"Q2", "GX"}},
       {1, 3, 2, 4}},
      {"a bag of a G bag not yet met, and a bag behind both",
       {{"G1", ""}, {"Q1", "GZ"}, {"GZ", "G1"}, {"Q2", "G1"}, {"Q3", "GZ"}},
       {1, 3, 2, 5, 4}},
      {"the bags of two G bags interleaved",
       {{"G1", ""}, {"G2", ""}, {"Q1", "G1"}, {"Q1", "G2"}, {"Q2", "G1"}, {"Q2", "G2"}},
       {1, 3, 5, 2, 4, 6}},
      {"inner G bags after their bags, one inside the other",
       {{"G1", ""},
        {"Q1", "G1"},
        {"QA", "GA"},
        {"QB", "GB"},
        {"GB", "GA"},
        {"GA", "G1"},
        {"Q2", "G1"}},
       {1, 2, 6, 3, 7, 4, 5}},
      {"two names each other's parent, out of order",
       {{"GA", ""}, {"GA", "GB"}, {"GB", "GA"}, {"Q1", "GB"}, {"Q2", "GA"}},
       {1, 3, 2, 4, 5}},
      {"a walk's file in reverse: every parent behind its bags",
       {{"Q2", "G2"}, {"G2", ""}, {"QI", "GI"}, {"GI", "G1"}, {"Q1", "G1"}, {"G1", ""}},
       inFileOrder(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file;
    ReferenceList reference;
    for (size_t i = 0; i < c.records.size(); ++i) {
      const auto id = static_cast<uint32_t>(i + 1);
      file += bytesOf(stored(c.records[i].first, c.records[i].second, id));
      reference.insert(c.records[i].first, c.records[i].second, id);
    }
    writeFile(databaseFile(), file);
    BagDatabase database;
    database.loadBagDatabase(platform_, kPath);
    EXPECT_EQ(ids(database), c.loaded);
    EXPECT_EQ(reference.ids(), c.loaded);
  }

  // The bag that came before its G bag is found, and marked with it: the G bag inside G1
  // is not unpacked again for want of its record, nor its Q bag rewritten.
  writeFile(databaseFile(), bytesOf(stored("G1", "", 1)) + bytesOf(stored("Q1", "GX", 2)) +
                                bytesOf(stored("GX", "G1", 3)) + bytesOf(stored("Q2", "GX", 4)));
  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  BagRecord* inner = database.findBag("GX", "G1");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->fileSize, 3u);
  EXPECT_EQ(database.markSubtreeSeen(*inner), nullptr);
  EXPECT_EQ(seenIds(database), (std::set<uint32_t>{2, 3, 4}));
  EXPECT_EQ(foundSize(database, "Q2", "GX"), 4u);
}

// The database against the list walk, both holding the same records under the same ids:
// the order, the record found for every name and parent (the names of the records and
// `more`), and what the marking from every record marks and where it stops.
void expectAsTheListWalk(BagDatabase& database, ReferenceList& reference,
                         const std::set<std::string>& more) {
  ASSERT_EQ(ids(database), reference.ids());
  std::set<std::string> names = more;
  for (const BagRecord* record : database.records()) {
    names.insert(std::string(bagNameText(record->name)));
    names.insert(std::string(bagNameText(record->parentName)));
  }
  for (const std::string& name : names) {
    for (const std::string& parentName : names) {
      const int64_t expected = reference.find(name, parentName);
      EXPECT_EQ(foundSize(database, name, parentName),
                expected < 0 ? std::nullopt : std::optional<uint32_t>(expected))
          << parentName << "/" << name;
    }
  }
  for (const BagRecord* start : database.records()) {
    for (const BagRecord* record : database.records()) const_cast<BagRecord*>(record)->seen = 0;
    reference.clearSeen();
    const BagRecord* behind = database.markSubtreeSeen(*const_cast<BagRecord*>(start));
    EXPECT_EQ(behind ? static_cast<int64_t>(behind->fileSize) : -1,
              reference.markSubtreeSeen(start->fileSize))
        << "behind " << start->fileSize;
    EXPECT_EQ(seenIds(database), reference.seenIds()) << "from " << start->fileSize;
  }
}

// Files in any order, their names drawn from a few so that clashes, cycles, repeats and
// records named like their ancestors are common, and a walk's file shuffled: what loads is
// what the list walk makes of the records inserted in file order, and the walk's own
// insertions into it keep it so.
TEST(BagDatabaseLoad, AgreesWithTheListWalkOnFilesInAnyOrder) {
  using Names = std::vector<std::string>;
  struct Mix {
    const char* what;
    Names names;    // a record's name is one of these, its parent's another or ""
    bool walkFile;  // instead: the records a walk leaves of a random tree, shuffled
    int length;
    uint32_t seeds;
  };
  const Mix mixes[] = {
      {"five names", {"GA", "GB", "GC", "Q1", "Q2"}, false, 60, 300},
      {"two names", {"GA", "Q1"}, false, 80, 200},
      {"bag names, now and then an empty one",
       {"G0000001.001", "G0000002.001", "Q1.001", "Q2.001", "", "g0000001.001"},
       false,
       60,
       200},
      {"a walk's file shuffled", {}, true, 70, 200},
      // Long runs of records named like their parents: chains far deeper than the searches
      // for a parent's name walk before they leap.
      {"two names, each mostly its own parent",
       {"GA", "GA", "GA", "Q1", "Q1", "Q1"},
       false,
       1500,
       12},
  };
  MemoryPlatform platform;
  size_t regroupedLoads = 0;
  for (const Mix& mix : mixes) {
    for (uint32_t seed = 1; seed <= mix.seeds; ++seed) {
      SCOPED_TRACE(std::string(mix.what) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      std::vector<std::pair<std::string, std::string>> records;
      const int count = 1 + static_cast<int>(random() % mix.length);
      if (mix.walkFile) {
        // G bags holding Q bags and G bags, four deep at most, as a run saves them.
        std::vector<std::pair<std::string, int>> gbags;  // name, depth
        for (int i = 0; i < count; ++i) {
          const auto [parent, depth] = gbags.empty() || random() % 4 == 0
                                           ? std::make_pair(std::string(), 0)
                                           : gbags[random() % gbags.size()];
          if (depth < 4 && random() % 3 == 0) {
            const std::string name = "G" + std::to_string(1000000 + i) + ".001";
            gbags.push_back({name, depth + 1});
            records.push_back({name, parent});
          } else if (!parent.empty()) {
            records.push_back({"Q" + std::to_string(random() % 4) + ".001", parent});
          }
        }
        std::shuffle(records.begin(), records.end(), random);
      } else {
        for (int i = 0; i < count; ++i) {
          const std::string& name = mix.names[random() % mix.names.size()];
          const size_t parent = random() % (mix.names.size() + 1);
          records.push_back({name, parent < mix.names.size() ? mix.names[parent] : ""});
        }
      }
      std::string file;
      for (size_t i = 0; i < records.size(); ++i) {
        file += bytesOf(bag(records[i].first, records[i].second, static_cast<uint32_t>(i + 1)));
      }
      platform.putFile("\\ZEMTRACK.DAT", file);
      // Searches that leap at once take every way of them on these small lists.
      for (const int walkedSteps : {64, 1}) {
        SCOPED_TRACE(std::to_string(walkedSteps) + " steps before a leap");
        ReferenceList reference;
        for (size_t i = 0; i < records.size(); ++i) {
          reference.insert(records[i].first, records[i].second, static_cast<uint32_t>(i + 1));
        }
        BagDatabase database(walkedSteps);
        database.loadBagDatabase(platform, "\\ZEMTRACK.DAT");
        ASSERT_EQ(database.size(), records.size());
        if (database.regroupings() > 0) ++regroupedLoads;
        expectAsTheListWalk(database, reference, {"QX.001"});
        if (HasFailure()) return;

        // As the walk inserts: a bag of a name met, inside a G bag met or in the outbound
        // directory.
        const std::vector<const BagRecord*> loaded = database.records();
        std::mt19937 walk(seed);
        for (uint32_t i = 0; i < 20 && !loaded.empty(); ++i) {
          const std::string parentName(
              walk() % 4 == 0 ? "" : bagNameText(loaded[walk() % loaded.size()]->name));
          const std::string name(bagNameText(loaded[walk() % loaded.size()]->name));
          const uint32_t id = 100000 + i;
          database.insertBag(bag(name, parentName, id));
          reference.insert(name, parentName, id);
          ASSERT_EQ(ids(database), reference.ids()) << "inserting " << parentName << "/" << name;
        }
        expectAsTheListWalk(database, reference, {});
        if (HasFailure()) return;
      }
    }
  }
  // Many of these files have records loaded in front of others that take them for their
  // parent.
  EXPECT_GT(regroupedLoads, 100u);
}

// A file of any shape loads, and then serves a walk that looks up every record and adds a
// bag inside each, about as fast as one of the same size that a walk left, at 10,000
// records and at 40,000; an insertion that walked the records before it would make that a
// hundred times as long at 10,000 and four hundred times at 40,000. The shapes out of list
// order are those whose records land inside the list, take records behind them into their
// subtrees, or search far up for their parents' names.
TEST_F(BagDatabaseFileTest, AnyShapeLoadsAndServesTheWalkAsFastAsAnOrdinaryFile) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  const auto walkLeft = [](uint32_t count) {  // G bags of nine Q bags
    Records records;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string gbag = "G" + std::to_string(i / 10);
      records.push_back(i % 10 ? std::make_pair("Q" + std::to_string(i % 10), gbag)
                               : std::make_pair(gbag, std::string()));
    }
    return records;
  };
  const auto chain = [](uint32_t count) {
    Records records;
    for (uint32_t i = 0; i < count; ++i) {
      records.push_back({"G" + std::to_string(i), i ? "G" + std::to_string(i - 1) : ""});
    }
    return records;
  };
  const auto shuffled = [](Records records) {
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    return records;
  };
  using Shape = std::function<Records(uint32_t)>;
  const std::pair<const char*, Shape> shapes[] = {
      {"G bags of nine Q bags, as a walk leaves them", walkLeft},
      {"a parent chain", chain},
      {"two names each other's parent",
       [](uint32_t count) {
         Records records;
         for (uint32_t i = 0; i < count; ++i) {
           records.push_back({i % 2 ? "GB" : "GA", i == 0 ? "" : (i % 2 ? "GA" : "GB")});
         }
         return records;
       }},
      {"every bag in one G bag",
       [](uint32_t count) {
         Records records{{"G0", ""}};
         for (uint32_t i = 1; i < count; ++i) records.push_back({"Q" + std::to_string(i), "G0"});
         return records;
       }},
      {"bags of parents never met",
       [](uint32_t count) {
         Records records;
         for (uint32_t i = 0; i < count; ++i) {
           records.push_back({"Q" + std::to_string(i), "G" + std::to_string(i % 100)});
         }
         return records;
       }},
      {"a walk's file in random order", [&](uint32_t count) { return shuffled(walkLeft(count)); }},
      {"a parent chain in random order", [&](uint32_t count) { return shuffled(chain(count)); }},
      {"the bags of a hundred G bags interleaved",
       [](uint32_t count) {
         Records records;
         for (uint32_t i = 0; i < count; ++i) {
           records.push_back(
               i < 100 ? std::make_pair("G" + std::to_string(i), std::string())
                       : std::make_pair("Q" + std::to_string(i), "G" + std::to_string(i % 100)));
         }
         return records;
       }},
      {"in each G bag, a Q bag before the G bag that holds it",
       [](uint32_t count) {
         Records records;
         for (uint32_t i = 0; records.size() < count; ++i) {
           const std::string outer = "G" + std::to_string(i);
           const std::string inner = "GX" + std::to_string(i);
           records.insert(records.end(),
                          {{outer, ""}, {"Q1", inner}, {inner, outer}, {"Q2", inner}});
         }
         records.resize(count);
         return records;
       }},
      {"each G bag taken into the one loaded after it",
       [](uint32_t count) {
         // A1 ... Am lie in G bags not yet met, N1 ... Nm; then Nj comes, inside Aj+1.
         Records records;
         const uint32_t half = count / 2;
         for (uint32_t j = half; j >= 1; --j) {
           records.push_back({"A" + std::to_string(j), "N" + std::to_string(j)});
         }
         records.push_back({"X", "A1"});
         for (uint32_t j = 1; records.size() < count; ++j) {
           records.push_back({"N" + std::to_string(j), "A" + std::to_string(j + 1)});
         }
         return records;
       }},
      {"two names, each mostly its own parent",
       [](uint32_t count) {
         // Long runs of one name, which the search for the other's name passes again and
         // again.
         std::mt19937 random(13);
         Records records;
         for (uint32_t i = 0; i < count; ++i) {
           const std::string name = random() % 2 ? "G0" : "Q1";
           records.push_back({name, random() % 5 < 3 ? name : (random() % 2 ? "G0" : "Q1")});
         }
         return records;
       }},
      {"five names, any of them the parent of any",
       [](uint32_t count) {
         const char* const names[] = {"", "GA", "GB", "GC", "Q1", "Q2"};
         std::mt19937 random(11);
         Records records;
         for (uint32_t i = 0; i < count; ++i) {
           records.push_back({names[1 + random() % 5], names[random() % 6]});
         }
         return records;
       }},
  };
  for (const uint32_t count : {10000u, 40000u}) {
    double ordinary = 0;
    for (const auto& [what, shape] : shapes) {
      SCOPED_TRACE(std::string(what) + ", " + std::to_string(count) + " records");
      const Records records = shape(count);
      ASSERT_EQ(records.size(), count);
      std::string file;
      for (uint32_t i = 0; i < count; ++i) {
        file += bytesOf(stored(records[i].first, records[i].second, i));
      }
      writeFile(databaseFile(), file);
      double best = -1;
      for (int run = 0; run < 5; ++run) {
        const auto begin = std::chrono::steady_clock::now();
        BagDatabase database;
        database.loadBagDatabase(platform_, kPath);
        for (uint32_t i = 0; i < count; ++i) {
          const auto& [name, parent] = records[i];
          if (database.findBag(name, parent) != nullptr) {
            database.insertBag(bag("QNEW.001", name, i))->seen = 1;
          }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (best < 0 || seconds < best) best = seconds;
        ASSERT_EQ(database.size(), 2 * size_t{count});
      }
      if (ordinary == 0) ordinary = best;
      EXPECT_LT(best, 4 * ordinary) << best << " s against " << ordinary << " s";
    }
  }
}

// A parent chain of a million records loads whole and takes bags into G bags along it, each
// where the list walk puts it: behind the chain, in front of the bags taken into G bags
// higher up, which lie outside the deeper G bags' subtrees.
TEST_F(BagDatabaseFileTest, AMillionRecordChainLoadsWhole) {
  constexpr uint32_t kRecords = 1000000;
  constexpr uint32_t kEvery = 100003;
  const auto nameAt = [](uint32_t i) { return "G" + std::to_string(i); };
  std::string file;
  file.reserve(size_t{kRecords} * kBagRecordSize);
  for (uint32_t i = 0; i < kRecords; ++i) {
    file += bytesOf(stored(nameAt(i), i ? nameAt(i - 1) : "", i));
  }
  writeFile(databaseFile(), file);
  file.clear();

  const auto begin = std::chrono::steady_clock::now();
  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  ASSERT_EQ(database.size(), kRecords);
  std::vector<uint32_t> inserted;
  for (uint32_t i = 0; i < kRecords; i += kEvery) {
    ASSERT_EQ(foundSize(database, nameAt(i), i ? nameAt(i - 1) : ""), i);
    ASSERT_NE(database.insertBag(bag("Q1.001", nameAt(i), kRecords + i)), nullptr);
    inserted.push_back(kRecords + i);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 30.0);

  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kRecords; ++i) expected.push_back(i);
  expected.insert(expected.end(), inserted.rbegin(), inserted.rend());
  EXPECT_EQ(ids(database), expected);
  for (uint32_t i = 0; i < kRecords; i += kEvery) {
    EXPECT_EQ(foundSize(database, "Q1.001", nameAt(i)), kRecords + i);
  }
}

TEST_F(BagDatabaseFileTest, LoadsInLargeReads) {
  std::string file;
  for (uint32_t i = 0; i < 5000; ++i) file += bytesOf(stored("Q" + std::to_string(i), "", i));
  writeFile(databaseFile(), file);
  platform_.resetCounts();
  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  EXPECT_EQ(database.size(), 5000u);
  EXPECT_LE(platform_.count(FaultOp::Read), 6u);  // 200,000 bytes
}

TEST_F(BagDatabaseFileTest, AReadFailureKeepsTheRecordsBeforeIt) {
  std::string file;
  for (uint32_t i = 0; i < 5000; ++i) file += bytesOf(stored("Q" + std::to_string(i), "", i));
  writeFile(databaseFile(), file);
  platform_.failAt(FaultOp::Read, 2);
  BagDatabase database;
  database.loadBagDatabase(platform_, kPath);
  const std::vector<uint32_t> loaded = ids(database);
  ASSERT_GT(loaded.size(), 0u);
  ASSERT_LT(loaded.size(), 5000u);
  for (uint32_t i = 0; i < loaded.size(); ++i) ASSERT_EQ(loaded[i], i);
}

}  // namespace
}  // namespace zem
