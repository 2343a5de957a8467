// The sample node's record in SAMPLE.TXT: the SHA-256 its files are recorded with, and the
// record read back only when it is exactly as written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samplenode/node_record.h"
#include "samplenode/sha256.h"
#include "support/memory_file.h"

namespace zem::samplenode {
namespace {

// FIPS 180-2's examples, and messages whose padding ends just before, at and after a block
// boundary (digests from sha256sum).
TEST(Sha256, GivesTheStandardDigests) {
  // A message is padded with one 0x80 byte, zeros and an 8-byte length, to a multiple of 64 bytes.
  // 55 + 1 + 8 = 64 is therefore the longest message that fits a single block, and 56 is the
  // shortest that needs a second. At 63 the 0x80 byte takes the last place of the block, at 64 the
  // whole padding lies in a block of its own, and at 65 one message byte goes before it.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const auto& c : cases) {
    // The length tells the runs of the letter a apart in a failure, where the digests alone would
    // not.
    EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Sha256, GivesTheSameDigestWhateverPiecesTheBytesComeIn) {
  const std::string million(1000000, 'a');
  const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  Sha256 pieces;
  // 1000000 is 7 * 142857 + 1, so the last piece is a single byte and must be cut to what is left.
  // As 7 and 64 share no factor, the cuts fall at every offset within a 64-byte block before the
  // pattern repeats after 448 bytes.
  for (size_t at = 0; at < million.size(); at += 7) {
    pieces.add(million.data() + at, std::min<size_t>(7, million.size() - at));
  }
  EXPECT_EQ(pieces.finishHex(), expected);

  test::MemoryFile file(million, 1000);
  std::string hex;
  uint64_t size = 0;
  // An assertion that ends the test, because the digest and the size mean nothing when the reading
  // failed.
  ASSERT_TRUE(digestOfFile(file, hex, size));
  EXPECT_EQ(hex, expected);
  EXPECT_EQ(size, million.size());
}

// Leaves five entries: two directories, two finished files and one unfinished file. Both tests
// below rely on this exact content, so a change here has to be carried into their expected texts
// and replacements.
NodeRecord recordOfEveryKind() {
  NodeRecord record;
  record.addDirectory("GT");
  record.beginFile("GT\\GT.CNF");
  record.finishFile("GT\\GT.CNF", 15,
                    "02a963c3d75e34ba2a0e59a19b6a92db4a04605fccaaafc2359e850260a29947");
  record.addDirectory("WORK");
  // Never finished, so this entry stays in the record as an unfinished one.
  record.beginFile("WORK\\Q0000012.001");
  // Finished without having been begun: it gets a new entry at the end, whereas GT.CNF above takes
  // over the entry it was begun with.
  record.finishFile("MAILOUT\\G0000012.250", 4627,
                    "6ca1fa794ff0ce1f54d45a357afa554cb12b754c09d8cf157e31e5b4d35fdabe");
  record.addDirectory("GONE");
  // Forgetting takes the entry out altogether; no trace of the name may be left in the text.
  record.forget("GONE");
  return record;
}

TEST(NodeRecord, ReadsBackWhatItWrote) {
  const NodeRecord record = recordOfEveryKind();
  const std::string text = record.markerText();
  // A search backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("zemtrack sample node\r\n", 0), 0u);
  // Each entry a line of its own, in the order made, a file finished in its first place.
  EXPECT_NE(text.find("\r\ndirectory GT\r\n"
                      "file GT\\GT.CNF 15 "
                      "02a963c3d75e34ba2a0e59a19b6a92db4a04605fccaaafc2359e850260a29947\r\n"
                      "directory WORK\r\n"
                      "unfinished WORK\\Q0000012.001\r\n"
                      "file MAILOUT\\G0000012.250 4627 "
                      "6ca1fa794ff0ce1f54d45a357afa554cb12b754c09d8cf157e31e5b4d35fdabe\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("GONE"), std::string::npos);

  const MarkerReading reading = readMarker(text);
  ASSERT_EQ(reading.kind, MarkerReading::Kind::Ours);
  ASSERT_EQ(reading.record.entries().size(), 5u);
  const RecordEntry* bag = reading.record.find("MAILOUT\\G0000012.250");
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(bag->kind, RecordEntry::Kind::File);
  EXPECT_EQ(bag->size, 4627u);
  EXPECT_EQ(reading.record.find("WORK\\Q0000012.001")->kind, RecordEntry::Kind::Unfinished);
  EXPECT_EQ(reading.record.find("WORK")->kind, RecordEntry::Kind::Directory);
  // Writing the read record again also covers what is not compared singly above, such as the
  // digests and the order of the entries.
  EXPECT_EQ(reading.record.markerText(), text);

  // A record without entries is still a valid one, not an altered or foreign text.
  EXPECT_EQ(readMarker(NodeRecord().markerText()).kind, MarkerReading::Kind::Ours);
}

// Anything that is not byte for byte what the record writes is no record: the generator
// must not take an edited list for its own.
TEST(NodeRecord, TellsOtherTextsFromTheRecord) {
  const std::string text = recordOfEveryKind().markerText();
  const std::string hash = "6ca1fa794ff0ce1f54d45a357afa554cb12b754c09d8cf157e31e5b4d35fdabe";
  // Changes only the first occurrence, in a copy, so each case starts from the intact text. A
  // pattern that is not found fails the test, since the case would otherwise try the unaltered
  // record; the early return then keeps replace from throwing on npos. ASSERT_NE cannot be used
  // here because the lambda returns a value.
  auto replaced = [&text](const std::string& from, const std::string& to) {
    std::string changed = text;
    const size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
  };
  // The marker that the version before wrote, which named nothing it made.
  const std::string earlier =
      "zemtrack sample node\r\n"
      "\r\n"
      "This directory stands for the DOS drive of a sample GT Power node, 250/7, made by\r\n"
      "zemtrack-sample-node. Running that program again on this directory replaces\r\n"
      "everything here with a fresh node.\r\n"
      "\r\n"
      "  GT\\SCHEDULE.BBS   the node's address (NET=, NODE=)\r\n"
      "  GT\\GT.CNF         LO=, the directory of ZEMTRACK.LOG and ZEMTRACK.DAT\r\n"
      "  MAILOUT           the outbound echomail: G bags, and two loose Q bags\r\n";
  // The first line separates Foreign from the rest: one changed letter there makes the text
  // another's, while damage further down gives Altered. Values that mean the same do not pass
  // either: 04627 is the number 4627 and 6CA1FA the same digits as 6ca1fa, but the record never
  // writes them so.
  const struct {
    const char* what;
    std::string text;
    MarkerReading::Kind kind;
  } cases[] = {
      {"the version before's marker", earlier, MarkerReading::Kind::Earlier},
      {"another's file", "my sample notes\r\n", MarkerReading::Kind::Foreign},
      {"a signature in lower case", replaced("zemtrack sample node", "Zemtrack sample node"),
       MarkerReading::Kind::Foreign},
      {"a line of notes behind the record", text + "remember the milk\r\n",
       MarkerReading::Kind::Altered},
      {"the last line cut short", text.substr(0, text.size() - 2), MarkerReading::Kind::Altered},
      {"LF line ends", replaced("directory WORK\r\n", "directory WORK\n"),
       MarkerReading::Kind::Altered},
      {"a word of the description changed", replaced("removes only", "removes all"),
       MarkerReading::Kind::Altered},
      {"a file without its digest", replaced(" 4627 " + hash, " 4627"),
       MarkerReading::Kind::Altered},
      {"a digest in upper case", replaced("6ca1fa", "6CA1FA"), MarkerReading::Kind::Altered},
      {"a digest one digit short", replaced(hash, hash.substr(1)), MarkerReading::Kind::Altered},
      {"a size that is no number", replaced(" 4627 ", " 46x7 "), MarkerReading::Kind::Altered},
      {"a size with a leading zero", replaced(" 4627 ", " 04627 "), MarkerReading::Kind::Altered},
      {"an entry of no kind", replaced("directory WORK", "folder WORK"),
       MarkerReading::Kind::Altered},
      {"an entry without a path", replaced("directory WORK", "directory "),
       MarkerReading::Kind::Altered},
      {"one path twice", text + "directory GT\r\n", MarkerReading::Kind::Altered},
      {"a path that climbs out", replaced("directory WORK", "directory ..\\WORK"),
       MarkerReading::Kind::Altered},
      {"a path with an empty name", replaced("directory WORK", "directory WORK\\"),
       MarkerReading::Kind::Altered},
  };
  for (const auto& c : cases) {
    const MarkerReading reading = readMarker(c.text);
    EXPECT_EQ(reading.kind, c.kind) << c.what;
    if (c.kind != MarkerReading::Kind::Ours) {
      // A text that is refused must give no entries at all, even those read before the fault. With
      // the line of notes at the end, five good entries come first and none of them may be left
      // for a caller to act on.
      EXPECT_TRUE(reading.record.entries().empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace zem::samplenode
