/*
 * Checks readArchiveDirectory on ZIP and ARC archives, some forged byte by byte and some written
 * by the host's own zip and arc. Small builders put the records together, so that one field can be
 * made to lie while the rest stays right; the fixture writes the bytes into a temporary directory
 * and reads them back through a TestPlatform, which also counts and fails reads. Most tests run a
 * table of cases and compare the status, the member list and, for damage, the exact problem text.
 * The offsets expected there follow from the record lengths of the builders, so a change to a
 * builder moves them.
 */
#include "archive/archive_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "posix/posix_platform.h"
#include "support/archive_bytes.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// Low byte first, and what lies above 16 bits is dropped: 0x2A3C gives 3C 2A. The braces make a
// string of exactly two characters, even when one is zero.
std::string le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// Takes 64 bits but keeps the low 32, so a negative number cast to unsigned comes out as its two's
// complement: -1 gives FF FF FF FF.
std::string le32(uint64_t v) {
  return le16(static_cast<uint32_t>(v & 0xFFFF)) + le16(static_cast<uint32_t>((v >> 16) & 0xFFFF));
}
std::string le64(uint64_t v) {
  return le32(v & 0xFFFFFFFF) + le32(v >> 32);
}

// A ZIP archive of stored members, written field by field so that a test can forge any of
// them: the end record's fields, a member's sizes and offset, ZIP64 records.
struct ZipSpec {
  // The order of the first five fields matters: stored() fills them by position and leaves the
  // others to their defaults. As 0 stands for "derive it" in packedField and unpackedField, a
  // forged size of 0 cannot be asked for there.
  struct Member {
    std::string name;
    std::string data;
    uint64_t declaredUnpacked;     // what the central directory says
    uint32_t packedField;          // 0: the data's length
    uint32_t unpackedField;        // 0: declaredUnpacked (or 0xFFFFFFFF with a ZIP64 extra)
    bool zip64Extra = false;       // sizes in a ZIP64 extra field, the fields at 0xFFFFFFFF
    int64_t offsetChange = 0;      // added to the local header offset
    uint16_t flags = 0;            // the general purpose flags (1: encrypted)
    uint32_t unixMode = 0;         // in the high half of the external attributes
    uint16_t localExtraClaim = 0;  // the local header's extra field length, with no bytes
  };
  std::vector<Member> members;
  std::string prefix;  // bytes in front of the archive
  // The changes are added to the true values, so 0 leaves a field right and a negative number
  // makes it too small.
  int64_t entryCountChange = 0;
  int64_t centralSizeChange = 0;
  int64_t centralOffsetChange = 0;
  uint16_t disk = 0;
  bool zip64End = false;  // ZIP64 end record and locator, the end record's fields maxed
  int64_t zip64LocatorChange = 0;
  std::string comment;
  size_t cutAt = std::string::npos;  // the archive cut short there
  bool centralReversed = false;      // the central directory lists the members last first
};

ZipSpec::Member stored(const std::string& name, const std::string& data) {
  return {name, data, data.size(), 0, 0};
}

// Lays out the local headers with their data, then the central directory, then the end records.
// The fixed parts take 30 bytes for a local header, 46 for a central entry and 22 for the end
// record; the problem cases below count on these lengths.
std::string buildZip(const ZipSpec& spec) {
  std::string body;
  std::vector<std::string> entries;
  for (const ZipSpec::Member& m : spec.members) {
    // Counted from the start of the body, without the prefix, so that behind a stub the offsets in
    // the file stay as they were before the stub was put in front.
    const uint64_t offset = body.size();
    // The local header gives the data's real length and no flags, whatever the member forges:
    // apart from localExtraClaim, the lies are told in the central directory only.
    body += "PK\x03\x04" + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(m.data.size()) +
            le32(m.data.size()) + le16(m.name.size()) + le16(m.localExtraClaim) + m.name + m.data;
    const uint32_t packed = m.packedField ? m.packedField : static_cast<uint32_t>(m.data.size());
    uint32_t unpacked =
        m.unpackedField ? m.unpackedField : static_cast<uint32_t>(m.declaredUnpacked);
    std::string extra;
    if (m.zip64Extra) {
      // The value at its maximum sends the reader to the extra field, which holds 16 bytes: the
      // unpacked size first, then the packed one. The offset is not in it and stays in its 32-bit
      // field.
      unpacked = 0xFFFFFFFF;
      extra = le16(1) + le16(16) + le64(m.declaredUnpacked) + le64(m.data.size());
    }
    entries.push_back("PK\x01\x02" + le16(20) + le16(10) + le16(m.flags) + le16(0) + le32(0) +
                      le32(0) + le32(m.zip64Extra ? 0xFFFFFFFF : packed) + le32(unpacked) +
                      le16(m.name.size()) + le16(extra.size()) + le16(0) + le16(0) + le16(0) +
                      le32(static_cast<uint64_t>(m.unixMode) << 16) +
                      le32(static_cast<uint64_t>(static_cast<int64_t>(offset) + m.offsetChange)) +
                      m.name + extra);
  }
  // Only the listing is turned round; each entry keeps the offset of its own member.
  if (spec.centralReversed) std::reverse(entries.begin(), entries.end());
  std::string central;
  for (const std::string& entry : entries) central += entry;
  const uint64_t count =
      static_cast<uint64_t>(static_cast<int64_t>(spec.members.size()) + spec.entryCountChange);
  const uint64_t centralSize =
      static_cast<uint64_t>(static_cast<int64_t>(central.size()) + spec.centralSizeChange);
  const uint64_t centralOffset =
      static_cast<uint64_t>(static_cast<int64_t>(body.size()) + spec.centralOffsetChange);
  std::string archive = spec.prefix + body + central;
  if (spec.zip64End) {
    // Where the ZIP64 end record begins, again without the prefix, so that the locator counts as
    // the other offsets do.
    const uint64_t zip64At = archive.size() - spec.prefix.size();
    // The record is 56 bytes long and gives its size as 44, since its signature and the size field
    // itself, 12 bytes, are not counted.
    archive += "PK\x06\x06" + le64(44) + le16(45) + le16(45) + le32(spec.disk) + le32(spec.disk) +
               le64(count) + le64(count) + le64(centralSize) + le64(centralOffset);
    archive +=
        "PK\x06\x07" + le32(0) +
        le64(static_cast<uint64_t>(static_cast<int64_t>(zip64At) + spec.zip64LocatorChange)) +
        le32(1);
    // With these fields at their maximum, the true count, size and offset stand only in the ZIP64
    // record.
    archive += "PK\x05\x06" + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) +
               le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le16(spec.comment.size()) + spec.comment;
  } else {
    archive += "PK\x05\x06" + le16(spec.disk) + le16(spec.disk) + le16(count) + le16(count) +
               le32(centralSize) + le32(centralOffset) + le16(spec.comment.size()) + spec.comment;
  }
  return archive.substr(0, spec.cutAt);
}

// The header is 25 bytes long for type 1, which has no unpacked size, and 29 for other types. The
// date, time and checksum are fixed fillers, the same for each member.
std::string arcHeader(uint8_t type, const std::string& name, uint32_t packed, uint32_t unpacked) {
  std::string field = name;
  // Pads the name with zeros to 13 bytes. A name of 13 characters or more leaves no room for the
  // closing zero, which the case of the name without an end makes use of.
  field.resize(13, '\0');
  std::string header = std::string("\x1A", 1) + static_cast<char>(type) + field + le32(packed) +
                       le16(0x2A3C) + le16(0x4800) + le16(0x1234);
  if (type != 1) header += le32(unpacked);
  return header;
}

// The data is not really packed; type 8 only makes the header carry an unpacked size that may
// differ from the data's length.
std::string arcMember(const std::string& name, const std::string& data, uint32_t unpacked) {
  return arcHeader(8, name, static_cast<uint32_t>(data.size()), unpacked) + data;
}

// The length has to be given, because the second byte is zero and would otherwise end the string
// after the mark.
const std::string kArcEnd("\x1A\x00", 2);

using Listing = std::vector<std::pair<std::string, uint64_t>>;

class ArchiveDirectoryTest : public ::testing::Test {
 protected:
  ArchiveDirectoryTest() : posix_(dir_.path()), platform_(posix_) {}

  // Each call writes to the same file name, so one archive at a time is there. The leading
  // backslash names the root of the platform, which is the temporary directory.
  ArchiveDirectory read(const std::string& bytes, PackerKind kind, size_t maxMembers = 1000) {
    writeFile(dir_.file("G0000012.034"), bytes);
    return readArchiveDirectory(platform_, "\\G0000012.034", kind, maxMembers);
  }

  static Listing listing(const ArchiveDirectory& directory) {
    Listing out;
    for (const ArchiveMember& m : directory.members) out.emplace_back(m.name, m.unpackedSize);
    return out;
  }

  // Runs a host tool in the test's directory.
  void tool(const std::string& program, const std::vector<std::string>& args) {
    test::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.environment = test::currentEnvironment();
    spec.workingDirectory = dir_.path();
    const test::ProcessOutcome outcome = test::runProcess(spec);
    // A failed ASSERT leaves only this helper, not the test that called it, which goes on and then
    // fails on the archive that was not made.
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << program << ": " << outcome.err;
  }

  // The order of these three matters: the platform is built on the directory's path and the test
  // platform on the platform, and they are destroyed in reverse.
  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
};

TEST_F(ArchiveDirectoryTest, ReadsTheMembersOfWellMadeArchives) {
  const std::string sixty(60, 'x');
  ZipSpec two;
  two.members = {stored("Q1.001", "first"), stored("Q2.001", sixty)};
  ZipSpec commented = two;
  commented.comment = "a comment that ends the file";
  ZipSpec stub = two;
  stub.prefix = std::string(300, 'M');  // a program in front, its offsets not moved
  ZipSpec reversed = two;  // listed last first: members apart in the file, whatever the order
  reversed.centralReversed = true;
  ZipSpec big;  // a member of 5 GB unpacked, by the ZIP64 records and extra field
  big.members = {stored("Q1.001", "tiny"), stored("Q2.001", "x")};
  // 5 GB is 5,368,709,120 bytes, more than a 32-bit field can hold (4,294,967,295), so the right
  // size can come only from the extra field. The member's data is still the four bytes "tiny".
  big.members[0].declaredUnpacked = 5ull << 30;
  big.members[0].zip64Extra = true;
  big.zip64End = true;
  struct Case {
    const char* what;
    std::string bytes;
    PackerKind kind;
    Listing members;
  };
  // The edges of what still counts as whole: an empty ZIP is just its 22-byte end record; an ARC
  // may lack its end mark or have bytes behind it; a type 1 header has no unpacked size, so the
  // packed size, 3, is expected in its place; and 19 is the highest type taken as a member, 20
  // being refused among the damaged ones.
  const Case cases[] = {
      {"ZIP", buildZip(two), PackerKind::Zip, {{"Q1.001", 5}, {"Q2.001", 60}}},
      {"ZIP with a comment", buildZip(commented), PackerKind::Zip, {{"Q1.001", 5}, {"Q2.001", 60}}},
      {"ZIP behind a stub", buildZip(stub), PackerKind::Zip, {{"Q1.001", 5}, {"Q2.001", 60}}},
      {"ZIP listing its members last first",
       buildZip(reversed),
       PackerKind::Zip,
       {{"Q2.001", 60}, {"Q1.001", 5}}},
      {"ZIP64", buildZip(big), PackerKind::Zip, {{"Q1.001", 5ull << 30}, {"Q2.001", 1}}},
      {"an empty ZIP", buildZip({}), PackerKind::Zip, {}},
      {"ARC",
       arcMember("Q1.001", "crunched", 700) + arcMember("G0000001.001", "", 0) + kArcEnd,
       PackerKind::Arc,
       {{"Q1.001", 700}, {"G0000001.001", 0}}},
      {"ARC with an old header (no unpacked size)",
       arcHeader(1, "Q1.001", 3, 0) + "abc" + kArcEnd,
       PackerKind::Arc,
       {{"Q1.001", 3}}},
      {"ARC with a header of the highest member type",
       arcHeader(19, "Q1.001", 3, 9) + "abc" + kArcEnd,
       PackerKind::Arc,
       {{"Q1.001", 9}}},
      {"ARC ending without its end mark",
       arcMember("Q1.001", "abc", 9),
       PackerKind::Arc,
       {{"Q1.001", 9}}},
      {"ARC with bytes behind its end mark",
       arcMember("Q1.001", "abc", 9) + kArcEnd + "junk",
       PackerKind::Arc,
       {{"Q1.001", 9}}},
      {"an empty file as ARC", "", PackerKind::Arc, {}},
      {"an ARC end mark alone", kArcEnd, PackerKind::Arc, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory directory = read(c.bytes, c.kind);
    EXPECT_EQ(directory.status, ArchiveDirectoryStatus::Read) << directory.problem;
    EXPECT_EQ(listing(directory), c.members);
  }
}

// Archives as Debian's zip and arc make them, also zip's ZIP64 form, a member written from a
// pipe (its sizes behind its data), an encrypted one, one with a path and a long comment.
TEST_F(ArchiveDirectoryTest, ReadsWhatTheHostsArchiversWrite) {
  // 5,000 letters and "end" make the 5,003 bytes expected below.
  writeFile(dir_.file("Q1.001"), std::string(5000, 'a') + "end");
  writeFile(dir_.file("Q2.001"), "two");
  writeFile(dir_.file("sub/Q3.001"), "three");
  // A comment's length has 16 bits, so 60,000 bytes is near the longest possible and puts the end
  // record far in front of the file's end.
  writeFile(dir_.file("comment.txt"), std::string(60000, 'c'));
  tool("/usr/bin/zip", {"-q", "plain.zip", "Q1.001", "Q2.001", "sub/Q3.001"});
  tool("/usr/bin/zip", {"-q", "-fz", "zip64.zip", "Q1.001", "Q2.001"});
  tool("/usr/bin/zip", {"-q", "-P", "secret", "secret.zip", "Q1.001"});
  // The first zip reads the member from the pipe and names it "-"; the second takes the comment
  // from its own redirected input.
  tool("/bin/sh", {"-c",
                   "cat Q1.001 | /usr/bin/zip -q piped.zip - && "
                   "/usr/bin/zip -q -z piped.zip < comment.txt"});
  tool("/usr/bin/arc", {"a", "bag.arc", "Q1.001", "Q2.001"});
  const Listing three = {{"Q1.001", 5003}, {"Q2.001", 3}, {"sub/Q3.001", 5}};
  const Listing two = {{"Q1.001", 5003}, {"Q2.001", 3}};
  struct Case {
    const char* file;
    PackerKind kind;
    Listing members;
  };
  // The path in "sub/Q3.001" is expected whole, since the reader does not cut names to their base.
  // The encrypted archive is listed without its password, with the size before the encryption.
  const Case cases[] = {
      {"plain.zip", PackerKind::Zip, three},
      {"zip64.zip", PackerKind::Zip, two},
      {"secret.zip", PackerKind::Zip, {{"Q1.001", 5003}}},
      {"piped.zip", PackerKind::Zip, {{"-", 5003}}},
      {"bag.arc", PackerKind::Arc, {{"Q1.001", 5003}, {"Q2.001", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ArchiveDirectory directory =
        readArchiveDirectory(platform_, std::string("\\") + c.file, c.kind, 1000);
    EXPECT_EQ(directory.status, ArchiveDirectoryStatus::Read) << directory.problem;
    EXPECT_EQ(listing(directory), c.members);
  }
}

// What each member's checksum is, as zip (also writing from a pipe, the checksum then
// behind the data and in the central directory) and arc (crunching a long run) stored it.
TEST_F(ArchiveDirectoryTest, EachMemberHasTheChecksumItsArchiverStored) {
  // "123456789" is the usual check input for checksums: CRC-32, which ZIP stores, gives
  // 0xCBF43926, and the CRC-16 that ARC stores gives 0xBB3D.
  writeFile(dir_.file("CHECK.TXT"), "123456789");
  writeFile(dir_.file("EMPTY.TXT"), "");
  writeFile(dir_.file("LONG.TXT"), std::string(5000, 'a') + "end");
  tool("/usr/bin/zip", {"-q", "plain.zip", "CHECK.TXT", "EMPTY.TXT", "LONG.TXT"});
  tool("/bin/sh", {"-c", "/usr/bin/zip -q piped.zip - < LONG.TXT"});
  tool("/usr/bin/arc", {"a", "bag.arc", "CHECK.TXT", "EMPTY.TXT", "LONG.TXT"});
  using Checksums = std::vector<std::pair<std::string, uint32_t>>;
  struct Case {
    const char* file;
    PackerKind kind;
    Checksums checksums;
  };
  // "LONG.TXT" and "-" hold the same bytes, so both ZIP archives must give the same checksum
  // although one was written from a pipe.
  const Case cases[] = {
      {"plain.zip",
       PackerKind::Zip,
       {{"CHECK.TXT", 0xCBF43926}, {"EMPTY.TXT", 0}, {"LONG.TXT", 0x8129F707}}},
      {"piped.zip", PackerKind::Zip, {{"-", 0x8129F707}}},
      {"bag.arc", PackerKind::Arc, {{"CHECK.TXT", 0xBB3D}, {"EMPTY.TXT", 0}, {"LONG.TXT", 0xEBEB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ArchiveDirectory directory =
        readArchiveDirectory(platform_, std::string("\\") + c.file, c.kind, 1000);
    // Without a list that was read, the comparison of checksums would say nothing more, so the
    // test ends here.
    ASSERT_EQ(directory.status, ArchiveDirectoryStatus::Read) << directory.problem;
    Checksums got;
    for (const ArchiveMember& m : directory.members) got.emplace_back(m.name, m.checksum);
    EXPECT_EQ(got, c.checksums);
  }
}

TEST_F(ArchiveDirectoryTest, DamagedArchivesAreToldAsSuch) {
  std::vector<std::string> fortyNames;
  for (int i = 10; i < 50; ++i) fortyNames.push_back("Q00000" + std::to_string(i) + ".001");
  ZipSpec two;
  two.members = {stored("Q1.001", "first"), stored("Q2.001", "second")};
  // The layout the cases reckon with: Q1.001 takes 30 + 6 + 5 = 41 bytes and Q2.001 takes 42, so
  // the central directory begins at 83. Its two entries of 46 + 6 bytes end at 187, where the end
  // record of 22 bytes follows, 209 in all.
  const std::string whole = buildZip(two);
  // Each change is made to a fresh copy of the two-member archive, so no case carries over into
  // the next.
  const auto forged = [&](auto change) {
    ZipSpec spec = two;
    change(spec);
    return buildZip(spec);
  };
  ZipSpec three = two;  // the second member's data taking in the third, not the first's
  three.members.push_back(stored("Q3.001", "third"));
  // The second member's data begins at 77; 6 + 41 bytes carry it to 124, exactly the end of the
  // third member. The first ends at 41 and is not touched, so the pair reported must be 2 and 3.
  three.members[1].packedField = 6 + 41;
  struct Case {
    const char* what;
    std::string bytes;
    PackerKind kind;
    std::string problem;
  };
  // The expected text is part of each case, because many of these archives are wrong in more than
  // one way and the text shows which check told it. The ZIP cut in its central directory, for
  // instance, keeps 90 bytes and the end record, which still speaks of a directory from 83 to 187.
  const Case cases[] = {
      {"a ZIP cut short", whole.substr(0, whole.size() - 1), PackerKind::Zip,
       "no end of central directory record"},
      {"a ZIP cut in its central directory", whole.substr(0, 90) + whole.substr(whole.size() - 22),
       PackerKind::Zip, "the central directory lies outside the file"},
      {"not an archive at all", "PK but nothing more", PackerKind::Zip,
       "no end of central directory record"},
      {"a count of 65,535 members in a small file",
       forged([](ZipSpec& s) { s.entryCountChange = 65533; }), PackerKind::Zip,
       "the end record counts more members than the central directory holds"},
      {"a count and a central directory one entry larger than what is there",
       forged([](ZipSpec& s) {
         // Three entries are claimed in 104 + 46 = 150 bytes, enough for three of the shortest
         // possible (138), so the count alone does not give it away. The offset goes back from 83
         // to 37, so that the directory still ends at 187, and the first entry is looked for
         // inside the data of Q1.001.
         s.entryCountChange = 1;
         s.centralSizeChange = 46;
         s.centralOffsetChange = -46;
       }),
       PackerKind::Zip, "member 1: no central directory entry"},
      {"a central directory whose last entry runs past its end", forged([](ZipSpec& s) {
         // With the one-letter name the directory truly runs from 78 to 177. It is now said to
         // begin at 81 and hold 96 bytes: the end stays at 177, two entries of 46 bytes would
         // still fit, but the start falls three bytes into the first entry.
         s.centralSizeChange = -3;
         s.centralOffsetChange = 3;
         s.members[0].name = "Q";
       }),
       PackerKind::Zip, "member 1: no central directory entry"},
      {"a central directory larger than the file",
       forged([](ZipSpec& s) { s.centralSizeChange = 1 << 30; }), PackerKind::Zip,
       "the central directory lies outside the file"},
      {"a central directory offset past the end",
       forged([](ZipSpec& s) { s.centralOffsetChange = 1 << 20; }), PackerKind::Zip,
       "the central directory lies outside the file"},
      {"a packed size of 3 GB in a file of 200 bytes",
       forged([](ZipSpec& s) { s.members[1].packedField = 3u << 30; }), PackerKind::Zip,
       "member 2: its data lies outside the file"},
      {"a member's data said to lie past the central directory",
       forged([](ZipSpec& s) { s.members[0].offsetChange = 1 << 16; }), PackerKind::Zip,
       "member 1: its data lies outside the file"},
      {"sizes in a ZIP64 extra field that is not there",
       forged([](ZipSpec& s) { s.members[0].unpackedField = 0xFFFFFFFF; }), PackerKind::Zip,
       "member 1: its ZIP64 sizes are missing"},
      {"a ZIP64 locator pointing past the end", forged([](ZipSpec& s) {
         s.zip64End = true;
         // The ZIP64 end record lies at 187; a further 1,048,576 bytes lead far past the end of
         // this small file.
         s.zip64LocatorChange = 1 << 20;
       }),
       PackerKind::Zip, "the ZIP64 end record lies outside the file"},
      {"a ZIP64 locator pointing elsewhere", forged([](ZipSpec& s) {
         s.zip64End = true;
         // Four bytes early is 183, inside the file but within the last central entry, so the
         // place can be read and only the signature is wrong.
         s.zip64LocatorChange = -4;
       }),
       PackerKind::Zip, "no ZIP64 end record where its locator points"},
      {"an archive on two disks", forged([](ZipSpec& s) { s.disk = 1; }), PackerKind::Zip,
       "the archive spans more than one disk"},
      // Q1.001 lies at 0 to 41, Q2.001 at 41 to 83.
      {"forty entries of one member of 10 KB",
       test::zipSharingOneMember(fortyNames, std::string(10240, 'q')), PackerKind::Zip,
       "members 1 and 2 overlap in the file"},
      {"a member whose data takes in the next one",
       forged([](ZipSpec& s) { s.members[0].packedField = 5 + 42; }), PackerKind::Zip,
       "members 1 and 2 overlap in the file"},
      {"a member whose data runs one byte into the next one",
       forged([](ZipSpec& s) { s.members[0].packedField = 6; }), PackerKind::Zip,
       "members 1 and 2 overlap in the file"},
      {"a member whose data takes in the one after it, not the first", buildZip(three),
       PackerKind::Zip, "members 2 and 3 overlap in the file"},
      {"the same, listed last first", forged([](ZipSpec& s) {
         // One byte more than "first" has, so the data ends at 42 while Q2.001 begins at 41. With
         // the listing reversed, the member that lies later comes first, and the overlap must be
         // found all the same.
         s.members[0].packedField = 6;
         s.centralReversed = true;
       }),
       PackerKind::Zip, "members 1 and 2 overlap in the file"},
      {"a local extra field, longer than the central one, running into the next member",
       forged([](ZipSpec& s) { s.members[0].localExtraClaim = 1; }), PackerKind::Zip,
       "members 1 and 2 overlap in the file"},
      {"a local extra field running past the central directory",
       forged([](ZipSpec& s) { s.members[1].localExtraClaim = 1; }), PackerKind::Zip,
       "member 2: its data lies outside the file"},
      {"an entry pointing elsewhere than at a local header",
       forged([](ZipSpec& s) { s.members[1].offsetChange = -1; }), PackerKind::Zip,
       "member 2: no local header where it begins"},
      {"an ARC member's data past the end", arcHeader(8, "Q1.001", 1000, 1000) + "short",
       PackerKind::Arc, "member 1: its data lies outside the file"},
      {"an ARC header cut short",
       arcMember("Q1.001", "abc", 3) + arcHeader(8, "Q2.001", 3, 3).substr(0, 20), PackerKind::Arc,
       "member 2: the file ends inside its header"},
      {"an ARC cut after a mark", arcMember("Q1.001", "abc", 3) + "\x1A", PackerKind::Arc,
       "member 2: the file ends inside its header"},
      {"an ARC member followed by something else", arcMember("Q1.001", "abc", 3) + "PK",
       PackerKind::Arc, "member 2: no header at byte 32"},
      {"an ARC name without its end", arcHeader(8, "Q1234567.0012", 0, 0) + kArcEnd,
       PackerKind::Arc, "member 1: its name has no end"},
      {"an ARC header of an unknown type", arcHeader(30, "SUBDIR", 0, 0) + kArcEnd, PackerKind::Arc,
       "member 1: unknown header type 30"},
      {"an ARC header of the lowest type that is no member", arcHeader(20, "INFO", 0, 0) + kArcEnd,
       PackerKind::Arc, "member 1: unknown header type 20"},
  };
  // The byte numbers in the ARC problems come from the header length: a member with "abc" takes 29
  // + 3 = 32 bytes, so the next header is looked for at byte 32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory directory = read(c.bytes, c.kind);
    EXPECT_EQ(directory.status, ArchiveDirectoryStatus::Damaged);
    EXPECT_EQ(directory.problem, c.problem);
    // Damage found at a late member must not leave the earlier ones in the list: a caller gets the
    // whole directory or none of it.
    EXPECT_TRUE(directory.members.empty());
  }
}

TEST_F(ArchiveDirectoryTest, MoreMembersThanAllowedAreNotRead) {
  ZipSpec three;
  three.members = {stored("Q1.001", "1"), stored("Q2.001", "2"), stored("Q3.001", "3")};
  const std::string arc = arcMember("Q1.001", "1", 1) + arcMember("Q2.001", "2", 1) +
                          arcMember("Q3.001", "3", 1) + kArcEnd;
  for (const auto& [bytes, kind] :
       {std::pair{buildZip(three), PackerKind::Zip}, std::pair{arc, PackerKind::Arc}}) {
    SCOPED_TRACE(kind == PackerKind::Zip ? "ZIP" : "ARC");
    // The limit is inclusive: three members are too many for 2 and are read with 3. Past the limit
    // the list is empty, not cut to the first two.
    EXPECT_EQ(read(bytes, kind, 2).status, ArchiveDirectoryStatus::TooManyMembers);
    EXPECT_TRUE(read(bytes, kind, 2).members.empty());
    EXPECT_EQ(read(bytes, kind, 3).members.size(), 3u);
  }
}

TEST_F(ArchiveDirectoryTest, ABagThatCannotBeReadIsUnreadable) {
  const ArchiveDirectory missing =
      readArchiveDirectory(platform_, "\\G0000099.001", PackerKind::Zip, 10);
  EXPECT_EQ(missing.status, ArchiveDirectoryStatus::Unreadable);
  // The problem is the bare reason, without the file's name.
  EXPECT_EQ(missing.problem, "not found");

  ZipSpec one;
  one.members = {stored("Q1.001", "1")};
  writeFile(dir_.file("G0000012.034"), buildZip(one));
  // The archive on disk is whole, so only the failure set here can spoil the reading. It must come
  // back as Unreadable, not as Damaged, which would blame the archive.
  platform_.failAt(FaultOp::Read, 1);
  // Calls the reader directly, as the file was written above.
  const ArchiveDirectory failed =
      readArchiveDirectory(platform_, "\\G0000012.034", PackerKind::Zip, 10);
  EXPECT_EQ(failed.status, ArchiveDirectoryStatus::Unreadable);
  EXPECT_FALSE(failed.problem.empty());
}

// A central directory larger than the reading window (3,000 members) is read in pieces, the
// members' local headers a piece at a time too, and a member name longer than any bag's is
// kept only in part.
TEST_F(ArchiveDirectoryTest, LargeDirectoriesAreReadInPieces) {
  ZipSpec many;
  for (int i = 0; i < 3000; ++i)
    many.members.push_back(stored("Q" + std::to_string(i) + ".001", "x"));
  // The long name comes last, so its entry is read after the reader has moved through the 3,000
  // others.
  many.members.push_back(stored(std::string(1000, 'L'), "long"));
  // Sets the count back so that the limit below measures the reading of this one archive.
  platform_.resetCounts();
  const ArchiveDirectory directory = read(buildZip(many), PackerKind::Zip, 5000);
  ASSERT_EQ(directory.status, ArchiveDirectoryStatus::Read) << directory.problem;
  // The local headers too, many at a time.
  EXPECT_LT(platform_.count(FaultOp::Read), 30u);
  ASSERT_EQ(directory.members.size(), 3001u);
  EXPECT_EQ(directory.members[2999].name, "Q2999.001");
  // 255 of the 1,000 letters are kept. The size after it shows that the rest of the name was still
  // stepped over rightly.
  EXPECT_EQ(directory.members[3000].name, std::string(255, 'L'));
  EXPECT_EQ(directory.members[3000].unpackedSize, 4u);
}

// What the packer stand-ins copy members by: where each member begins in the file (behind a
// stub too), its packed length, its record as it stands, whether it is encrypted or a link,
// its name whole however long, and where an ARC archive's tail begins.
TEST_F(ArchiveDirectoryTest, EachMemberIsReadWithWhatCopyingItTakes) {
  ZipSpec zip;
  zip.prefix = std::string(300, 'M');
  zip.members = {stored("Q1.001", "first"), stored(std::string(1000, 'L'), "second")};
  // Only the flag is set; the data stays plain, as the reader is expected to go by the flag.
  zip.members[0].flags = 1;
  // In octal, 0120000 is the Unix file type of a symbolic link and 0777 its permissions; buildZip
  // puts the value in the high half of the external attributes.
  zip.members[1].unixMode = 0120777;
  const std::string zipBytes = buildZip(zip);
  const std::string arcBytes = arcMember("Q1.001", "crunched", 700) + arcHeader(1, "Q2.001", 3, 0) +
                               "abc" + kArcEnd + "tail";
  struct Expected {
    std::string name;
    uint64_t offset;
    uint64_t packedSize;
    bool encrypted;
    bool link;
    std::string record;
  };
  // The central directory begins behind the stub (300), the first member (41) and the second (30 +
  // 1000 + 6), at 1377. A record is the fixed 46 bytes of an entry without its name, so the second
  // begins 46 + 6 bytes further on.
  const std::string zipFirstCentral = zipBytes.substr(300 + 41 + 30 + 1000 + 6, 46);
  const std::string zipSecondCentral = zipBytes.substr(300 + 41 + 30 + 1000 + 6 + 46 + 6, 46);
  struct Case {
    const char* what;
    std::string bytes;
    PackerKind kind;
    std::vector<Expected> members;
    uint64_t tailOffset;
  };
  // Offsets count from the start of the file, stub included: 300, then 300 + 41 = 341. In the ARC
  // archive the first member takes 29 + 8 = 37 bytes, the second, with its shorter header, 25 + 3
  // = 28, and the end mark 2, so the tail begins at 67. Without an end mark it begins at the
  // file's end, 32.
  const Case cases[] = {
      {"ZIP behind a stub",
       zipBytes,
       PackerKind::Zip,
       {{"Q1.001", 300, 5, true, false, zipFirstCentral},
        {std::string(1000, 'L'), 341, 6, false, true, zipSecondCentral}},
       0},
      {"ARC with a tail",
       arcBytes,
       PackerKind::Arc,
       {{"Q1.001", 0, 8, false, false, arcHeader(8, "Q1.001", 8, 700)},
        {"Q2.001", 37, 3, false, false, arcHeader(1, "Q2.001", 3, 0)}},
       67},
      {"ARC without an end mark",
       arcMember("Q1.001", "abc", 9),
       PackerKind::Arc,
       {{"Q1.001", 0, 3, false, false, arcHeader(8, "Q1.001", 3, 9)}},
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_.file("G0000012.034"), c.bytes);
    std::unique_ptr<File> file =
        platform_.open("\\G0000012.034", OpenMode::Read, ShareMode::DenyNone);
    ASSERT_TRUE(file);
    ArchiveReading reading;
    reading.keepRecords = true;
    // This form takes an open file and an ArchiveReading. With keepRecords set, the record is
    // filled and the name of 1,000 letters comes back whole, where the reading by path above cut
    // it to 255.
    const ArchiveDirectory directory = readArchiveDirectory(*file, c.kind, reading);
    ASSERT_EQ(directory.status, ArchiveDirectoryStatus::Read) << directory.problem;
    // The loop indexes both lists by the expected count, so a shorter result has to end the test
    // before it.
    ASSERT_EQ(directory.members.size(), c.members.size());
    for (size_t i = 0; i < c.members.size(); ++i) {
      const ArchiveMember& got = directory.members[i];
      const Expected& want = c.members[i];
      EXPECT_EQ(got.name, want.name) << i;
      EXPECT_EQ(got.offset, want.offset) << i;
      EXPECT_EQ(got.packedSize, want.packedSize) << i;
      EXPECT_EQ(got.encrypted, want.encrypted) << i;
      EXPECT_EQ(got.link, want.link) << i;
      EXPECT_EQ(got.record, want.record) << i;
    }
    // The 0 given for the ZIP case is a filler; the tail is compared for ARC only.
    if (c.kind == PackerKind::Arc) {
      EXPECT_EQ(directory.tailOffset, c.tailOffset);
    }
  }
}

// Both slash and backslash separate, whichever comes last. A name that ends in a separator, as a
// directory's does, gives an empty base name.
TEST(MemberBaseName, IsWhatFollowsTheLastSeparator) {
  EXPECT_EQ(memberBaseName("Q1.001"), "Q1.001");
  EXPECT_EQ(memberBaseName("sub/Q1.001"), "Q1.001");
  EXPECT_EQ(memberBaseName("a\\b/Q1.001"), "Q1.001");
  EXPECT_EQ(memberBaseName("dir/"), "");
}

}  // namespace
}  // namespace zem
