/*
 * Checks the nmsq reader and writer from both sides. HandTree turns a symbol list into a code tree
 * and HandFile packs the tree and a bit string into file bytes, so the decoding tests feed
 * unsqueeze input that the squeezer never touched. In the other direction, parse, symbolsOf and
 * maxDepth read squeezed output without using the library's own reader, which keeps a mistake
 * shared by writer and reader from hiding itself. Squeezing takes two passes over the same data: a
 * Squeezer first counts the bytes, then writeSqueezed reads them again and codes them. Failing
 * sources and sinks, and varied piece sizes, cover the streaming edges.
 */
#include "nmsq/squeeze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zem {
namespace {

// Takes numbers so that zero bytes survive: bytes({0, 0}) is two bytes long, while a std::string
// made from the literal "\0\0" would be empty.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string repeated(int byte, size_t count) {
  return std::string(count, static_cast<char>(byte));
}

// The first value past the byte range, so symbols run from 0 to 256 and the end symbol can't
// collide with data.
constexpr int kEnd = 256;
// Introduces a repeat when a count follows it, and stands for a literal 90h when 0 follows it. A
// run is therefore three symbols: the byte, the mark and the count.
constexpr int kMark = 0x90;
// A node's child is either a node index, zero or above, or a leaf, which has to be negative. The
// extra -1 keeps symbol 0 apart from node 0: leaf(0) is -1 and leaf(256) is -257.
int leaf(int symbol) {
  return -symbol - 1;
}

// Low byte first. Negative leaves come out in two's complement: -257 is FEFFh and is written as
// FFh FEh.
void put16(std::string& out, int value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// A squeezed file put together by hand, bit by bit.
struct HandFile {
  uint16_t checksum = 0;
  std::string name = "Q1.001";
  std::vector<std::array<int, 2>> nodes;
  std::string bits;   // '0' and '1' in stream order
  std::string after;  // bytes behind the stream

  // Everything in front of the coded stream: signature, checksum, zero-terminated name, node count
  // and two 16-bit children per node. The fields are written as they stand, with no checks, so a
  // case can store a wrong checksum or a broken tree.
  std::string header() const {
    std::string out = bytes({0x76, 0xFF});
    put16(out, checksum);
    out += name;
    // Has to be a char: appending the literal "\0" would add nothing, and the name would run on
    // into the node count.
    out += '\0';
    put16(out, static_cast<int>(nodes.size()));
    for (const auto& node : nodes) {
      put16(out, node[0]);
      put16(out, node[1]);
    }
    return out;
  }
  std::string file() const {
    std::string out = header();
    // Character i + b of the text becomes bit b of its byte, lowest first, so "1001101" sets bits
    // 0, 3, 4 and 6 and gives 59h. A last group of fewer than eight leaves zero bits at the top of
    // its byte.
    for (size_t i = 0; i < bits.size(); i += 8) {
      int byte = 0;
      for (size_t b = 0; b < 8 && i + b < bits.size(); ++b) {
        if (bits[i + b] == '1') byte |= 1 << b;
      }
      out += static_cast<char>(byte);
    }
    return out + after;
  }
};

// A balanced tree over the given symbols, node 0 the root, and the code of each symbol.
struct HandTree {
  std::vector<std::array<int, 2>> nodes;
  std::map<int, std::string> codes;

  // Needs at least one symbol, since build can't reach a leaf from an empty range. Symbols should
  // be distinct, because codes keeps one path for each.
  explicit HandTree(const std::vector<int>& symbols) {
    if (symbols.size() == 1) {
      // A lone symbol would make the root itself a leaf, which the format can't express. One node
      // with the same leaf on both sides gives it a code of one bit.
      nodes.push_back({leaf(symbols[0]), leaf(symbols[0])});
      codes[symbols[0]] = "0";
    } else {
      build(symbols, 0, symbols.size(), "");
    }
  }
  // Throws from at() when the stream uses a symbol that is not in the tree, so a mistyped case
  // can't pass unnoticed.
  std::string bitsFor(const std::vector<int>& symbols) const {
    std::string out;
    for (int s : symbols) out += codes.at(s);
    return out;
  }

 private:
  // Splits the range in half and returns what the parent has to store: a leaf value or a node
  // index. For {A, B, end} the middle is 1, so A gets "0", B "10" and the end symbol "11".
  int build(const std::vector<int>& symbols, size_t from, size_t to, const std::string& path) {
    if (to - from == 1) {
      codes[symbols[from]] = path;
      return leaf(symbols[from]);
    }
    int index = static_cast<int>(nodes.size());
    // The place is taken before the children are built, which makes the root node 0, where
    // decoding starts. The children are filled in through the index afterwards, as the recursive
    // calls can move the vector's storage.
    nodes.push_back({0, 0});
    size_t middle = from + (to - from) / 2;
    int zero = build(symbols, from, middle, path + "0");
    int one = build(symbols, middle, to, path + "1");
    nodes[index] = {zero, one};
    return index;
  }
};

uint16_t sumOf(const std::string& data) {
  uint32_t sum = 0;
  // The cast matters where char is signed: 90h would otherwise add -112 instead of 144.
  for (char c : data) sum += static_cast<uint8_t>(c);
  return static_cast<uint16_t>(sum);
}

// A file over `symbols` that codes `stream` (which should end with kEnd), with the right
// checksum for `expected`.
HandFile codedFile(const std::vector<int>& symbols, const std::vector<int>& stream,
                   const std::string& expected) {
  HandTree tree(symbols);
  HandFile file;
  file.nodes = tree.nodes;
  file.bits = tree.bitsFor(stream);
  file.checksum = sumOf(expected);
  return file;
}

// Sources and sinks that fail.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string data, size_t failAt) : data_(std::move(data)), failAt_(failAt) {}
  // Hands out bytes up to failAt_, with a short read just before it, and returns -1 on the calls
  // after that. The caller thus gets good data first and the failure later; failAt 0 fails the
  // very first read. With failAt_ beyond the data, reads return 0 at the end.
  int64_t read(uint8_t* out, size_t size) override {
    if (offset_ >= failAt_) return -1;
    size_t take = std::min({size, failAt_ - offset_, data_.size() - offset_});
    std::copy(data_.begin() + static_cast<ptrdiff_t>(offset_),
              data_.begin() + static_cast<ptrdiff_t>(offset_ + take), out);
    offset_ += take;
    return static_cast<int64_t>(take);
  }

 private:
  std::string data_;
  size_t failAt_;
  size_t offset_ = 0;
};

class FullSink : public ByteSink {
 public:
  explicit FullSink(size_t room) : room_(room) {}
  // Takes a write whole or refuses it whole; a refused write leaves the room as it was.
  bool write(const uint8_t*, size_t size) override {
    if (size > room_) return false;
    room_ -= size;
    return true;
  }

 private:
  size_t room_;
};

// Stores whatever reached the sink in data, also after a failure, so callers check the status
// before they compare the data.
UnsqueezeResult unsqueezeInPieces(const std::string& file, size_t piece, std::string& data) {
  MemorySource source(file, piece);
  StringSink sink;
  UnsqueezeResult result = unsqueeze(source, sink);
  data = sink.bytes;
  return result;
}

// -------------------------------------------------------------------------------------
// Reading files made by hand

struct DecodeCase {
  const char* what;
  std::string file;
  SqueezeStatus status;
  // Left empty in the failing cases, because output written before an error was noticed is not
  // compared.
  std::string data;  // expected when status is Ok
};

std::vector<DecodeCase> decodeCases() {
  std::vector<DecodeCase> cases;
  const std::string x = "x";
  {
    // Codes C = 1, A = 00, EOF = 01: read lowest bit first, C A C C is 1 00 1 1 01.
    HandFile f;
    // Node 0 goes to node 1 on a 0 bit and to the leaf C on a 1 bit; node 1 holds A and the end
    // symbol.
    f.nodes = {{1, leaf('C')}, {leaf('A'), leaf(kEnd)}};
    f.bits = "1001101";
    f.checksum = sumOf("CACC");
    cases.push_back({"bits are taken lowest first", f.file(), SqueezeStatus::Ok, "CACC"});
  }
  cases.push_back(
      {"one byte", codedFile({'A', kEnd}, {'A', kEnd}, "A").file(), SqueezeStatus::Ok, "A"});
  {
    // A default HandFile has no nodes, no stream and checksum 0, which matches the sum of no
    // bytes. Any other checksum, such as the 5 below, has to be refused even though there is
    // nothing to decode.
    HandFile f;
    cases.push_back({"no nodes: no data", f.file(), SqueezeStatus::Ok, ""});
    f.checksum = 5;
    cases.push_back({"no nodes with a checksum", f.file(), SqueezeStatus::BadChecksum, ""});
  }
  cases.push_back(
      {"only the end symbol", codedFile({kEnd}, {kEnd}, "").file(), SqueezeStatus::Ok, ""});
  // Counts travel through the tree like any other byte, so each count used below needs its own
  // leaf. Eight symbols give a code of three bits each, for example 000 for x, 001 for the mark
  // and 111 for the end.
  const std::vector<int> runSymbols = {'x', kMark, 0, 1, 2, 4, 5, kEnd};
  cases.push_back({"a literal 90h", codedFile(runSymbols, {kMark, 0, kEnd}, "\x90").file(),
                   SqueezeStatus::Ok, "\x90"});
  cases.push_back({"a repeat after a literal 90h repeats 90h",
                   codedFile(runSymbols, {kMark, 0, kMark, 5, kEnd}, repeated(0x90, 5)).file(),
                   SqueezeStatus::Ok, repeated(0x90, 5)});
  cases.push_back({"a repeat of four", codedFile(runSymbols, {'x', kMark, 4, kEnd}, "xxxx").file(),
                   SqueezeStatus::Ok, "xxxx"});
  // The count is the length of the whole run, including the byte already written, so it adds count
  // - 1 bytes. Here x with count 1 stays x, and x with count 2 becomes xx, three in all.
  cases.push_back({"repeat counts 1 and 2 add none and one",
                   codedFile(runSymbols, {'x', kMark, 1, 'x', kMark, 2, kEnd}, "xxx").file(),
                   SqueezeStatus::Ok, "xxx"});
  // The previous byte stays available after a repeat: count 4 makes xxxx and count 2 then adds one
  // more x.
  cases.push_back({"a repeat right after another",
                   codedFile(runSymbols, {'x', kMark, 4, kMark, 2, kEnd}, "xxxxx").file(),
                   SqueezeStatus::Ok, "xxxxx"});
  cases.push_back({"a repeat before any byte",
                   codedFile(runSymbols, {kMark, 4, 'x', kEnd}, "xxxx").file(),
                   SqueezeStatus::CorruptData, ""});
  cases.push_back({"a repeat mark right before the end",
                   codedFile(runSymbols, {'x', kMark, kEnd}, "x").file(),
                   SqueezeStatus::CorruptData, ""});
  {
    // 0FFh is both the byte and the count: 2 x 255 bytes of 0FFh sum to 130050, which the
    // 16-bit checksum holds as 64514.
    std::string data = repeated(0xFF, 510);
    HandFile f = codedFile({0xFF, kMark, kEnd}, {0xFF, kMark, 0xFF, 0xFF, kMark, 0xFF, kEnd}, data);
    EXPECT_EQ(f.checksum, 64514);
    cases.push_back({"the checksum is taken modulo 65536", f.file(), SqueezeStatus::Ok, data});
    f.checksum = 64515;
    cases.push_back({"a wrong checksum", f.file(), SqueezeStatus::BadChecksum, ""});
  }
  {
    HandFile f = codedFile({'A', 'B', kEnd}, {'A', 'B', kEnd}, "AB");
    f.after = "garbage \x76\xFF behind the end";
    cases.push_back({"bytes behind the end are ignored", f.file(), SqueezeStatus::Ok, "AB"});
  }
  {
    // The codes 0, 10, 0, 10 fill six bits, and the two zero bits of padding read as two further
    // A's. Only then do the bytes run out, so the expected status is Truncated and not a checksum
    // error.
    HandFile f = codedFile({'A', 'B', kEnd}, {'A', 'B', 'A', 'B'}, "ABAB");
    cases.push_back(
        {"the stream ends without the end symbol", f.file(), SqueezeStatus::Truncated, ""});
  }
  {
    // The stream stops at a byte's end; the zero bits a reader may put behind it would
    // make the end code.
    HandFile f;
    f.nodes = {{leaf(kEnd), leaf('A')}};
    f.bits = "11111111";
    f.checksum = sumOf("AAAAAAAA");
    cases.push_back(
        {"the end code lies in the missing bytes", f.file(), SqueezeStatus::Truncated, ""});
  }
  {
    // Every byte of a file but the last: cut in the header, the tree or the stream.
    HandFile f = codedFile({'A', 'B', 'C', kEnd}, {'A', 'B', 'C', 'C', 'B', 'A', kEnd}, "ABCCBA");
    const std::string whole = f.file();
    const size_t headerSize = f.header().size();
    // With three nodes the header is 25 bytes and the file 27. The cuts fall after the signature,
    // inside the checksum, before, inside and at the end of the name, after its zero, inside the
    // node count, inside the last node, before the stream and between its two bytes. Fewer than 2
    // bytes is a different status, tested below.
    const size_t cuts[] = {2, 3, 4, 7, 10, 11, 12, headerSize - 1, headerSize, whole.size() - 1};
    for (size_t cut : cuts) {
      cases.push_back({"cut short", whole.substr(0, cut), SqueezeStatus::Truncated, ""});
    }
  }
  cases.push_back({"an empty file", "", SqueezeStatus::NotSqueezed, ""});
  cases.push_back({"one byte of the signature", bytes({0x76}), SqueezeStatus::NotSqueezed, ""});
  cases.push_back({"plain text", "From: All\r", SqueezeStatus::NotSqueezed, ""});
  {
    HandFile f = codedFile({'A', kEnd}, {'A', kEnd}, "A");
    std::string file = f.file();
    file[1] = '\x77';
    cases.push_back({"another signature", file, SqueezeStatus::NotSqueezed, ""});
  }
  {
    HandFile f;
    // 257 symbols need at most 256 nodes, so one more is refused. Each node is sound by itself and
    // the added byte 01h would decode to the end symbol at once, which leaves the count as the
    // only thing wrong.
    f.nodes.assign(257, {leaf('A'), leaf(kEnd)});
    cases.push_back({"257 nodes", f.file() + "\x01", SqueezeStatus::CorruptTree, ""});
    f.nodes = {{1, leaf(kEnd)}};
    // Stays in place for the broken trees that follow. In each of them a 1 bit at the root is the
    // end symbol, so decoding would finish without meeting the bad child; the tree has to be
    // checked as a whole before the stream is read.
    f.bits = "1";
    cases.push_back({"a child beyond the nodes", f.file(), SqueezeStatus::CorruptTree, ""});
    f.nodes = {{leaf(257), leaf(kEnd)}};
    cases.push_back({"a leaf beyond the end symbol", f.file(), SqueezeStatus::CorruptTree, ""});
    f.nodes = {{0, leaf(kEnd)}};
    cases.push_back({"a node that is its own child", f.file(), SqueezeStatus::CorruptTree, ""});
    f.nodes = {{1, leaf(kEnd)}, {leaf('A'), 2}, {leaf('B'), 0}};
    cases.push_back({"a cycle through three nodes", f.file(), SqueezeStatus::CorruptTree, ""});
    // Both sides of the root lead to node 1, so 00 is A and 01 is the end. A check that refuses
    // any node seen twice, and not just one on the current path, would fail here.
    f.nodes = {{1, 1}, {leaf('A'), leaf(kEnd)}};
    f.bits = "0001";
    f.checksum = 'A';
    cases.push_back({"two ways to one node is no cycle", f.file(), SqueezeStatus::Ok, "A"});
  }
  return cases;
}

TEST(NmsqUnsqueeze, FilesMadeByHand) {
  for (const DecodeCase& c : decodeCases()) {
    // One byte at a time puts a piece boundary at every position of header, tree and stream; 1 <<
    // 20 exceeds each of these files, so it brings them in one piece.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      std::string data;
      UnsqueezeResult result = unsqueezeInPieces(c.file, piece, data);
      EXPECT_EQ(result.status, c.status) << describeSqueezeStatus(result.status);
      if (c.status == SqueezeStatus::Ok) {
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(result.size, c.data.size());
      }
    }
  }
}

TEST(NmsqUnsqueeze, ReportsTheStoredNameAndChecksum) {
  HandFile f = codedFile({'A', kEnd}, {'A', kEnd}, "A");
  f.name = "ZEMOUT.TMP";
  std::string data;
  UnsqueezeResult result = unsqueezeBytes(f.file(), data);
  ASSERT_EQ(result.status, SqueezeStatus::Ok);
  EXPECT_EQ(result.storedName, "ZEMOUT.TMP");
  EXPECT_EQ(result.checksum, 'A');
}

// A chain: node i has symbol i on bit 0 and node i + 1 on bit 1; the end symbol is 256
// ones. Codes far longer than any lookup table, across many refills of the bit word.
TEST(NmsqUnsqueeze, CodesUpTo256BitsLong) {
  HandFile f;
  for (int i = 0; i < 256; ++i) f.nodes.push_back({leaf(i), i == 255 ? leaf(kEnd) : i + 1});
  // Symbol s is s ones and a zero: 'A' takes 66 bits, and 255 takes 256 bits, as long as the end
  // symbol.
  auto code = [](int symbol) {
    return symbol == kEnd ? std::string(256, '1') : std::string(symbol, '1') + "0";
  };
  // Must not contain 90h (144), which would be read as a repeat mark and not as data.
  const std::vector<int> stream = {'A', 11, 12, 13, 200, 255, 0, 254, 'z', 1};
  std::string expected;
  for (int s : stream) {
    f.bits += code(s);
    expected += static_cast<char>(s);
  }
  f.bits += code(kEnd);
  f.checksum = sumOf(expected);
  const std::string whole = f.file();
  for (size_t piece : {size_t{1}, size_t{5}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    std::string data;
    EXPECT_EQ(unsqueezeInPieces(whole, piece, data).status, SqueezeStatus::Ok);
    EXPECT_EQ(data, expected);
  }
  // Cut inside the end symbol's 256 bits.
  std::string data;
  // Ten bytes are at most 80 bits, padding included, well inside the 256 ones that close the
  // stream.
  EXPECT_EQ(unsqueezeBytes(whole.substr(0, whole.size() - 10), data).status,
            SqueezeStatus::Truncated);
}

TEST(NmsqUnsqueeze, ReadAndWriteFailures) {
  std::string file;
  // The long runs make a small file that unpacks to 301005 bytes, so a sink with room for 100000
  // has to refuse part of the output.
  ASSERT_EQ(squeezeBytes(repeated('a', 1000) + "text " + repeated('b', 300000), "Q", file),
            SqueezeStatus::Ok);
  // The failures come at the first read, inside the header and halfway through the file. None of
  // them may be mistaken for a file that was cut short, which is Truncated.
  for (size_t failAt : {size_t{0}, size_t{5}, file.size() / 2}) {
    SCOPED_TRACE(failAt);
    FailingSource source(file, failAt);
    StringSink sink;
    EXPECT_EQ(unsqueeze(source, sink).status, SqueezeStatus::ReadFailed);
  }
  for (size_t room : {size_t{0}, size_t{100000}}) {
    SCOPED_TRACE(room);
    MemorySource source(file);
    FullSink sink(room);
    EXPECT_EQ(unsqueeze(source, sink).status, SqueezeStatus::WriteFailed);
  }
}

// -------------------------------------------------------------------------------------
// Squeezing, checked through an independent reading of the file

struct ParsedFile {
  bool ok = false;
  uint16_t checksum = 0;
  std::string name;
  std::vector<std::array<int, 2>> nodes;
  size_t streamStart = 0;
};

// Checks every length before it reads, and leaves ok false when the header or tree doesn't fit. It
// doesn't check whether the children make a sound tree.
ParsedFile parse(const std::string& file) {
  ParsedFile p;
  auto at = [&](size_t i) { return static_cast<uint8_t>(file[i]); };
  if (file.size() < 4 || at(0) != 0x76 || at(1) != 0xFF) return p;
  p.checksum = static_cast<uint16_t>(at(2) | (at(3) << 8));
  size_t i = 4;
  while (i < file.size() && file[i] != '\0') p.name += file[i++];
  // Room for the name's zero and the two count bytes. A name without a zero stops at the end of
  // the file and is refused here as well.
  if (i + 3 > file.size()) return p;
  size_t count = at(i + 1) | (at(i + 2) << 8);
  i += 3;
  if (i + 4 * count > file.size()) return p;
  for (size_t n = 0; n < count; ++n, i += 4) {
    // The cast to int16_t brings the sign back: FFh FEh reads as 65279 and becomes -257, the end
    // leaf.
    p.nodes.push_back({static_cast<int16_t>(at(i) | (at(i + 1) << 8)),
                       static_cast<int16_t>(at(i + 2) | (at(i + 3) << 8))});
  }
  p.streamStart = i;
  p.ok = true;
  return p;
}

// The symbols of the stream, walking the tree bit by bit; empty when it goes wrong.
std::vector<int> symbolsOf(const std::string& file, const ParsedFile& p) {
  std::vector<int> symbols;
  // Counted from the start of the file, so bit / 8 is the byte and bit % 8 the place within it,
  // lowest first.
  size_t bit = p.streamStart * 8;
  for (;;) {
    int node = 0;
    for (;;) {
      if (bit / 8 >= file.size()) return {};
      int b = (static_cast<uint8_t>(file[bit / 8]) >> (bit % 8)) & 1;
      ++bit;
      int child = p.nodes.at(static_cast<size_t>(node)).at(static_cast<size_t>(b));
      if (child < 0) {
        symbols.push_back(-child - 1);
        break;
      }
      node = child;
    }
    if (symbols.back() == kEnd) return symbols;
  }
}

// Length of the longest code: a leaf directly under the root counts as 1. The recursion relies on
// a tree without cycles.
unsigned maxDepth(const ParsedFile& p, int node = 0, unsigned depth = 0) {
  unsigned deepest = 0;
  for (int child : p.nodes.at(static_cast<size_t>(node))) {
    deepest = std::max(deepest, child < 0 ? depth + 1 : maxDepth(p, child, depth + 1));
  }
  return deepest;
}

// Runs both passes with a piece size for each. The counting pass must see all the data before
// writeSqueezed starts, because the codes come from its counts. countPiece must not be 0, or the
// loop would stand still.
std::string squeezeInPieces(const std::string& data, size_t countPiece, size_t codePiece,
                            const std::string& name = "Q1.001") {
  Squeezer squeezer;
  for (size_t i = 0; i < data.size(); i += countPiece) {
    size_t n = std::min(countPiece, data.size() - i);
    squeezer.countBytes(reinterpret_cast<const uint8_t*>(data.data() + i), n);
  }
  MemorySource source(data, codePiece);
  StringSink sink;
  EXPECT_EQ(squeezer.writeSqueezed(source, name, sink), SqueezeStatus::Ok);
  return sink.bytes;
}

std::string messageText(size_t size) {
  static const char* const words[] = {"the", "node", "echo", "mail", "bag",    "route", "of",
                                      "and", "to",   "net",  "is",   "QRoute", "a",     "250/7"};
  std::mt19937 rng(42);
  std::string text;
  while (text.size() < size) {
    // The literal is split because a hex escape takes every hex digit that follows: in "\x11From"
    // the F would become part of the escape.
    text +=
        "\x11"
        "From: Sysop\r";
    for (int line = 0; line < 12 && text.size() < size; ++line) {
      for (int w = 0; w < 10; ++w) {
        text += words[rng() % (sizeof words / sizeof *words)];
        text += ' ';
      }
      text += '\r';
    }
    text += "\x13 * Origin: the BBS (250/7)\r\r";
  }
  // The last message usually runs past the wanted size and is cut, so the length is exact.
  text.resize(size);
  return text;
}

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Byte b occurs Fibonacci(b) times, shuffled: an unlimited code would be 24 bits deep.
std::string fibonacciBytes() {
  std::string out;
  uint32_t a = 1, b = 1;
  for (int symbol = 0; symbol < 25; ++symbol) {
    out += repeated('A' + symbol, a);
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::mt19937 rng(7);
  // In order, the equal bytes would turn into repeats and the steep byte counts would be lost. The
  // shuffled order may differ between standard libraries, but the counts of the 196417 bytes do
  // not.
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// First each value once, then runs of one to five going down, which lie on both sides of the
// length at which a run becomes a repeat. 90h is among them with a run of five.
std::string allByteValues() {
  std::string out;
  for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  for (int b = 255; b >= 0; --b) out += repeated(b, static_cast<size_t>(b % 5 + 1));
  return out;
}

struct Sample {
  const char* what;
  std::string data;
};

// The runs from 255 to 258 leave 0, 1, 2 and 3 bytes behind a full repeat, since a count must fit
// in one byte.
std::vector<Sample> samples() {
  return {
      {"empty", ""},
      {"one byte", "A"},
      {"one 90h", "\x90"},
      {"two equal bytes", "AA"},
      {"a run of three", "AAA"},
      {"a run of 255", repeated('A', 255)},
      {"a run of 256", repeated('A', 256)},
      {"a run of 257", repeated('A', 257)},
      {"a run of 258", repeated('A', 258)},
      {"a run of 1000 zero bytes", repeated(0, 1000)},
      {"runs of 90h", repeated(0x90, 2) + "-" + repeated(0x90, 3) + "-" + repeated(0x90, 300)},
      {"a run right after a literal 90h", "A\x90" + repeated('B', 7) +
                                              "\x90\x90"
                                              "C"},
      {"runs of the count byte", repeated(5, 5) + repeated(0x90, 5) + repeated(5, 4)},
      {"all byte values", allByteValues()},
      {"random bytes", randomBytes(100000, 1)},
      {"message text", messageText(300000)},
      {"frequencies that want deep codes", fibonacciBytes()},
  };
}

TEST(NmsqSqueeze, RoundTripsAndIsWellFormed) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.what);
    // One more than the size puts the whole input in a single piece and still gives the empty
    // sample a piece size above zero.
    std::string file = squeezeInPieces(s.data, s.data.size() + 1, s.data.size() + 1);
    ParsedFile p = parse(file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.checksum, sumOf(s.data));
    EXPECT_EQ(p.name, "Q1.001");
    // Empty input has a tree too, because the end symbol needs a code.
    ASSERT_GE(p.nodes.size(), 1u);
    EXPECT_LE(p.nodes.size(), 256u);
    EXPECT_LE(maxDepth(p), 16u);
    ASSERT_GE(file.size(), 8u);
    // The eighth and seventh bytes from the end are where a date trailer would begin with 77h FFh.
    EXPECT_FALSE(static_cast<uint8_t>(file[file.size() - 8]) == 0x77 &&
                 static_cast<uint8_t>(file[file.size() - 7]) == 0xFF);
    EXPECT_EQ(file.back(), '\0');
    EXPECT_FALSE(symbolsOf(file, p).empty());

    std::string back;
    UnsqueezeResult result = unsqueezeBytes(file, back);
    EXPECT_EQ(result.status, SqueezeStatus::Ok) << describeSqueezeStatus(result.status);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both strings, which can be
    // hundreds of thousands of bytes long.
    EXPECT_TRUE(back == s.data);
  }
}

// The file does not depend on how the input is cut into pieces for either pass (runs and
// 90h pairs cross the cuts).
TEST(NmsqSqueeze, SameFileWhateverThePieces) {
  for (const Sample& s : samples()) {
    // Leaves out the random, message and Fibonacci samples, as each sample is squeezed twelve more
    // times below.
    if (s.data.size() > 20000) continue;
    SCOPED_TRACE(s.what);
    const std::string whole = squeezeInPieces(s.data, s.data.size() + 1, s.data.size() + 1);
    for (size_t count : {size_t{1}, size_t{2}, size_t{255}, size_t{256}}) {
      for (size_t code : {size_t{1}, size_t{3}, size_t{254}}) {
        SCOPED_TRACE(std::to_string(count) + "/" + std::to_string(code));
        EXPECT_TRUE(squeezeInPieces(s.data, count, code) == whole);
      }
    }
  }
}

// Two equal bytes stay as they are and three become a repeat. A run is closed at 255 and the rest
// starts afresh: 258 is 255 and then 3, which is again a repeat. A 90h is first written as mark
// and 0, then repeated with the full count, so five of them give mark, 0, mark, 5.
TEST(NmsqSqueeze, RunLengthSymbols) {
  const int A = 'A';
  struct Case {
    std::string data;
    std::vector<int> symbols;
  } cases[] = {
      {"AB", {A, 'B', kEnd}},
      {"AAB", {A, A, 'B', kEnd}},
      {"AAAB", {A, kMark, 3, 'B', kEnd}},
      {repeated(A, 255), {A, kMark, 255, kEnd}},
      {repeated(A, 256), {A, kMark, 255, A, kEnd}},
      {repeated(A, 257), {A, kMark, 255, A, A, kEnd}},
      {repeated(A, 258), {A, kMark, 255, A, kMark, 3, kEnd}},
      {"\x90", {kMark, 0, kEnd}},
      {"\x90\x90", {kMark, 0, kMark, 0, kEnd}},
      {repeated(0x90, 5), {kMark, 0, kMark, 5, kEnd}},
      {"\x90" + repeated(A, 4), {kMark, 0, A, kMark, 4, kEnd}},
      {repeated(0x90, 256), {kMark, 0, kMark, 255, kMark, 0, kEnd}},
      {"", {kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size() > 8 ? std::to_string(c.data.size()) + " bytes" : c.data);
    std::string file;
    ASSERT_EQ(squeezeBytes(c.data, "Q", file), SqueezeStatus::Ok);
    EXPECT_EQ(symbolsOf(file, parse(file)), c.symbols);
  }
}

TEST(NmsqSqueeze, TextBecomesSmaller) {
  const std::string text = messageText(1 << 20);
  std::string file;
  ASSERT_EQ(squeezeBytes(text, "Q", file), SqueezeStatus::Ok);
  EXPECT_LT(file.size(), text.size() * 3 / 4);
}

// Squeezed, this input's last 8 bytes would begin with 77h FFh, which readers take for a
// date trailer: a second zero byte keeps them off.
TEST(NmsqSqueeze, EndNeverLooksLikeADateTrailer) {
  // Whether this input reaches the case depends on the exact codes the squeezer assigns. If that
  // assignment changes, the checks for 77h and FFh below can fail on a perfectly good file, and
  // another input has to be found.
  const std::string data = "aaaeefacffcbadababdfe";
  std::string file;
  ASSERT_EQ(squeezeBytes(data, "Q", file), SqueezeStatus::Ok);
  ASSERT_GE(file.size(), 9u);
  // The input still reaches the case: the byte before the two zeros ends the stream.
  EXPECT_EQ(file.substr(file.size() - 2), bytes({0, 0}));
  EXPECT_EQ(static_cast<uint8_t>(file[file.size() - 9]), 0x77);
  EXPECT_EQ(static_cast<uint8_t>(file[file.size() - 8]), 0xFF);
  std::string back;
  EXPECT_EQ(unsqueezeBytes(file, back).status, SqueezeStatus::Ok);
  EXPECT_EQ(back, data);
}

// The codes and the checksum in the header come from the first pass, so a differing second pass
// must not end in Ok. A new byte or run can lack a code, as with Z or the mark and 3 in AAAB. ABCC
// has the length and symbols of ABAC, but sums to 265 instead of 263.
TEST(NmsqSqueeze, SecondPassMustBringTheSameBytes) {
  struct Case {
    const char* what;
    std::string first;
    std::string second;
  } cases[] = {
      {"a byte the first pass never saw", "AAAA BBBB", "AAAA BBBZ"},
      {"shorter", "ABCDEF", "ABCDE"},
      {"longer", "ABCDEF", "ABCDEFA"},
      {"same symbols, another sum", "ABAC", "ABCC"},
      {"a run where there was none", "ABAB", "AAAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Squeezer squeezer;
    squeezer.countBytes(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size());
    MemorySource source(c.second);
    StringSink sink;
    EXPECT_EQ(squeezer.writeSqueezed(source, "Q", sink), SqueezeStatus::InputChanged);
  }
}

TEST(NmsqSqueeze, ReadAndWriteFailures) {
  const std::string data = messageText(600000);
  {
    FailingSource source(data, 300000);
    Squeezer squeezer;
    EXPECT_EQ(squeezer.countFrom(source), SqueezeStatus::ReadFailed);
  }
  for (size_t failAt : {size_t{0}, size_t{300000}}) {
    SCOPED_TRACE(failAt);
    Squeezer squeezer;
    MemorySource first(data);
    ASSERT_EQ(squeezer.countFrom(first), SqueezeStatus::Ok);
    FailingSource second(data, failAt);
    StringSink sink;
    EXPECT_EQ(squeezer.writeSqueezed(second, "Q", sink), SqueezeStatus::ReadFailed);
  }
  // Room 0 refuses the first bytes. With the name "Q", 8 bytes precede the nodes, so 10 is too
  // little for even one node. The last value only works while the squeezed text is larger than
  // 200000 bytes, so the input can't be shortened freely.
  for (size_t room : {size_t{0}, size_t{10}, size_t{200000}}) {
    SCOPED_TRACE(room);
    Squeezer squeezer;
    MemorySource first(data);
    ASSERT_EQ(squeezer.countFrom(first), SqueezeStatus::Ok);
    MemorySource second(data);
    FullSink sink(room);
    EXPECT_EQ(squeezer.writeSqueezed(second, "Q", sink), SqueezeStatus::WriteFailed);
  }
}

// Keeps what follows the last backslash, slash or colon, in upper case. An empty rest, a control
// character or a byte outside ASCII gives the fixed name QBAG.
TEST(NmsqSqueeze, StoredNameForAnInputPath) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"zemout.tmp", "ZEMOUT.TMP"},
      {"ZEMOUT.TMP", "ZEMOUT.TMP"},
      {"C:\\MAILOUT\\$\\q1.001", "Q1.001"},
      {"sub/dir/q2.a01", "Q2.A01"},
      {"C:q3.001", "Q3.001"},
      {"", "QBAG"},
      {"dir\\", "QBAG"},
      {"bad\x01name", "QBAG"},
      {"caf\xc3\xa9", "QBAG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(storedNameFor(c.path), c.name);
  }
}

}  // namespace
}  // namespace zem
