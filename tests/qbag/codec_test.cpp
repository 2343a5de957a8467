#include "qbag/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "support/memory_file.h"

namespace zem {
namespace {

using test::MemoryFile;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string hex(std::string_view data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    auto b = static_cast<uint8_t>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One bag's input and output, as the rewrite cycle sets them up.
struct BagPipe {
  explicit BagPipe(std::string input, size_t readChunk = 1 << 20, size_t readerBuffer = 64 * 1024)
      : in(std::move(input), readChunk), reader(in, readerBuffer), writer(out) {
    bag.qbagInput = &reader;
    bag.qbagOutput = &writer;
  }
  // Every line up to the end of input, each written back as it came.
  std::vector<std::string> copyAll() {
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
      int64_t length = readBagLine(bag, line);
      if (length < 0) break;
      EXPECT_EQ(static_cast<size_t>(length), line.size());
      lines.push_back(line);
      writeBagLine(bag, line);
    }
    writer.flush();
    return lines;
  }
  MemoryFile in;
  MemoryFile out;
  TextReader reader;
  BufferedWriter writer;
  QBagState bag;
};

struct CopyCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::string copied;
};

const std::vector<CopyCase>& copyCases() {
  static const std::vector<CopyCase> cases = {
      {"plain lines", "abc\rdef\r", {"abc", "def"}, "abc\rdef\r"},
      {"empty lines", "\r\r", {"", ""}, "\r\r"},
      {"CR LF is a LF inside the line", "abc\r\ndef\r", {"abc\ndef"}, "abc\ndef\r"},
      {"lone LF and control bytes are line bytes",
       bytes({'a', 0, 0x0A, 0xFF, 0x11, 0x0D}),
       {bytes({'a', 0, 0x0A, 0xFF, 0x11})},
       bytes({'a', 0, 0x0A, 0xFF, 0x11, 0x0D})},
      {"Ctrl-Z before any CR drops the line",
       "ab\x1A"
       "cd\r",
       {},
       ""},
      {"nothing behind Ctrl-Z is read",
       "ab\rcd\x1A"
       "ef\r",
       {"ab"},
       "ab\r"},
      {"last fragment without CR is dropped", "ab\rcd", {"ab"}, "ab\r"},
      {"CR CR LF: the pair after the line end is a dropped LF fragment",
       "ab\r\r\n",
       {"ab"},
       "ab\r"},
      {"CR LF CR", "ab\r\n\r", {"ab\n"}, "ab\n\r"},
      {"empty input", "", {}, ""},
      {"no CR at all", "abcdef", {}, ""},
      {"long line kept whole",
       std::string(100000, 'x') + "\r" + std::string(300, 'y') + "\r",
       {std::string(100000, 'x'), std::string(300, 'y')},
       std::string(100000, 'x') + "\r" + std::string(300, 'y') + "\r"},
  };
  return cases;
}

TEST(BagLineCopy, LinesAndCopyFollowTheTextRules) {
  // Small read pieces and a small reader buffer put every CR and LF across a boundary.
  for (const CopyCase& c : copyCases()) {
    for (auto [chunk, buffer] :
         {std::pair<size_t, size_t>{1 << 20, 64 * 1024}, {1, 2}, {3, 5}, {7, 4}}) {
      SCOPED_TRACE(std::string(c.name) + ", read chunk " + std::to_string(chunk) +
                   ", reader buffer " + std::to_string(buffer));
      BagPipe pipe(c.input, chunk, buffer);
      EXPECT_EQ(pipe.copyAll(), c.lines);
      EXPECT_EQ(hex(pipe.out.content()), hex(c.copied));
    }
  }
}

TEST(BagLineCopy, EndOfInputStaysEnded) {
  BagPipe pipe("ab\rcd");
  std::string line = "stale";
  EXPECT_EQ(readBagLine(pipe.bag, line), 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readBagLine(pipe.bag, line), -1);
    EXPECT_TRUE(line.empty());
  }
}

TEST(BagLineCopy, FailedReadEndsTheBag) {
  BagPipe pipe("ab\rcd\ref\r", 2);
  pipe.in.failReadsAt(4);  // "ab\rc" arrives, then the read fails
  EXPECT_EQ(pipe.copyAll(), std::vector<std::string>{"ab"});
  EXPECT_TRUE(pipe.reader.failed());
  std::string line;
  EXPECT_EQ(readBagLine(pipe.bag, line), -1);
}

TEST(BagLineCopy, WriteLeavesTheCrBehindTheLine) {
  BagPipe pipe("");
  std::string line = "abc";
  writeBagLine(pipe.bag, line);
  EXPECT_EQ(line, "abc\r");
  pipe.writer.flush();
  EXPECT_EQ(pipe.out.content(), "abc\r");
}

TEST(BagLineCopy, CopiesWithoutASystemCallPerLine) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i) + "\r";
  BagPipe pipe(input);
  EXPECT_EQ(pipe.copyAll().size(), 5000u);
  EXPECT_EQ(pipe.out.content(), input);
  EXPECT_LE(pipe.in.readCalls(), 3u);
  EXPECT_LE(pipe.out.writeCalls(), 2u);
}

struct UnescapeCase {
  std::string raw;
  size_t count;
  std::string decoded;
};

TEST(UnescapeBytes, DecodesInPlace) {
  const std::vector<UnescapeCase> cases = {
      {"AB", 2, "AB"},
      {bytes({0x10, 0x21, 'A'}), 3, bytes({0x01, 'A'})},
      {bytes({0x10, 0x3F}), 2, bytes({0x1F})},
      {bytes({0x10, 0x10}), 2, bytes({0xF0})},
      {bytes({0x10, 0x00}), 2, bytes({0xE0})},
      {bytes({0x10, 0x10, 0x41, 0x42}), 4, bytes({0xF0, 0x41, 0x42})},
      // An escape in the last counted place takes the byte behind the range.
      {bytes({'A', 0x10, 0x0D}), 2, bytes({'A', 0xED})},
      {bytes({'A', 0x10, 0x0D, 'Z'}), 2, bytes({'A', 0xED})},
      // ... but never a byte the buffer does not hold.
      {bytes({'A', 0x10}), 2, "A"},
      {"ABC", 2, "AB"},
      {"ABC", 0, ""},
      {"ABC", 10, "ABC"},
      {"", 3, ""},
  };
  for (const UnescapeCase& c : cases) {
    std::string buffer = c.raw;
    size_t decoded = unescapeBytes(buffer, c.count);
    ASSERT_LE(decoded, buffer.size()) << hex(c.raw);
    EXPECT_EQ(hex(buffer.substr(0, decoded)), hex(c.decoded)) << "raw " << hex(c.raw);
  }
}

TEST(EscapedLength, CountsRawBytesOfTheFirstDecodedOnes) {
  const struct {
    std::string raw;
    size_t n;
    size_t expected;
  } cases[] = {
      {bytes({0x10, 0x10, 0x41, 0x42}), 2, 4},
      {bytes({0x10, 0x10, 0x41, 0x42}), 1, 3},
      {bytes({0x10, 0x21, 0x10, 0x22, 'X'}), 2, 4},
      {"ABCD", 2, 2},
      {"ABCD", 0, 0},
      {"", 0, 0},
      {"A", 2, 1},  // the raw bytes run out
      {bytes({0x10, 0x10, 0x10}), 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedLength(c.raw, c.n), c.expected) << hex(c.raw) << " n " << c.n;
  }
  // Decoding the counted range yields the first n decoded bytes first.
  std::string raw = bytes({0x10, 0x10, 0x41, 0x42});
  size_t decoded = unescapeBytes(raw, escapedLength(raw, 2));
  EXPECT_EQ(hex(raw.substr(0, decoded)), "F0 41 42");
}

TEST(DescrambleBytes, AlternatesKeyBytesFromKeyByteOne) {
  const QBagKey key = {0x0F, 0xF0};
  std::string odd = bytes({0x00, 0x00, 0x00, 0x00, 0x00});
  descrambleBytes(key, odd, odd.size());
  EXPECT_EQ(hex(odd), "F0 0F F0 0F F0");  // odd length ends on key byte 1

  descrambleBytes(key, odd, odd.size());
  EXPECT_EQ(hex(odd), "00 00 00 00 00");  // twice restores

  std::string partial = bytes({0x11, 0x22, 0x33});
  descrambleBytes(key, partial, 2);
  EXPECT_EQ(hex(partial), "E1 2D 33");
  descrambleBytes(key, partial, 99);  // clipped to the buffer, restarting with key byte 1
  EXPECT_EQ(hex(partial), "11 22 C3");
}

struct HeaderCase {
  const char* name;
  std::string rawLine;  // as read, without its CR
  bool good;
  QBagKey key;
  std::string text;
};

TEST(DecodeBagHeader, KeyTextAndBadHeaders) {
  const QBagKey key = {0x5A, 0xA5};
  auto line = [&](std::string_view text) {
    std::string encoded = bagkit::encodeBagHeaderLine(key, text);
    encoded.pop_back();  // the CR, which readBagLine does not deliver
    return encoded;
  };
  const std::vector<HeaderCase> cases = {
      {"ordinary", line("034/012: VUVE 001/002"), true, key, "034/012: VUVE 001/002"},
      {"two bytes: key only, empty text", "AB", true, {'A', 'B'}, ""},
      {"escape at the end takes the CR", bytes({0x41, 0x10}), true, {0x41, 0xED}, ""},
      {"escaped key bytes", bytes({0x10, 0x2D, 0x10, 0x3A}), true, {0x0D, 0x1A}, ""},
      {"text ends at its zero byte", line(std::string("034/012\0junk", 12)), true, key, "034/012"},
      {"0xF4 form",
       line("\xF4"
            "123456789ABC"),
       true, key, "123/456: VUVE 789/ABC"},
      {"0xF4 form, longer text",
       line("\xF4"
            "123456789ABCDEF"),
       true, key, "123/456: VUVE 789/ABC"},
      {"0xF4 form, groups end at the text's end",
       line("\xF4"
            "1234567"),
       true, key, "123/456: VUVE 7/"},
      {"0xF4 form, short text gives empty groups",
       line("\xF4"
            "12"),
       true, key, "12/: VUVE /"},
      {"0xF4 alone", line("\xF4"), true, key, "/: VUVE /"},
      {"0xF4 form cut by a zero byte",
       line(std::string("\xF4"
                        "12\0"
                        "456789ABC",
                        13)),
       true, key, "12/: VUVE /"},
      {"one byte", "A", false, {}, ""},
      {"empty line", "", false, {}, ""},
      {"escape alone decodes to one byte", bytes({0x10}), false, {}, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    QBagState bag;
    bag.qbagKey = {0x77, 0x88};
    std::string buffer = c.rawLine;
    const auto length = static_cast<int64_t>(buffer.size());
    buffer.push_back('\r');  // as writeBagLine leaves it
    ASSERT_EQ(decodeBagHeader(bag, buffer, length), c.good);
    if (c.good) {
      EXPECT_EQ(bag.qbagKey, c.key);
      EXPECT_EQ(hex(buffer), hex(c.text));
    } else {
      EXPECT_EQ(bag.qbagKey, (QBagKey{0x77, 0x88}));  // a bad header leaves the key alone
    }
  }
}

TEST(DecodeBagHeader, NoLineIsABadHeader) {
  QBagState bag;
  std::string buffer;
  EXPECT_FALSE(decodeBagHeader(bag, buffer, -1));
}

TEST(DecodeMessageNumber, FirstTwoDecodedBytesHighFirst) {
  const struct {
    const char* name;
    QBagKey key;
    std::string line;  // with its CR
    uint16_t number;
  } cases[] = {
      {"258", {0x00, 0x00}, bytes({0x10, 0x21, 0x10, 0x22, 0x0D}), 258},
      {"258 scrambled", {0x33, 0x44}, bytes({0x44 ^ 0x01, 0x33 ^ 0x02, 0x0D}), 258},
      {"rest of the line ignored", {0x00, 0x00}, bytes({'A', 'B', 'C', 0x10, 0x0D}), 0x4142},
      {"0x10 0x10 is 0xF0", {0x00, 0x00}, bytes({0x10, 0x10, 0x41, 0x42, 0x0D}), 0xF041},
      {"high byte first, unsigned", {0x00, 0x00}, bytes({0xFF, 0xFE, 0x0D}), 0xFFFE},
      // Fewer than two bytes: the CR is the line's last decoded byte, nothing else is there.
      {"one byte and the CR", {0x00, 0x00}, bytes({'A', 0x0D}), 0x410D},
      {"empty line: the CR alone", {0x00, 0x00}, bytes({0x0D}), 0x0D00},
      {"escape taking the CR", {0x00, 0x00}, bytes({0x10, 0x0D}), 0xED00},
      {"nothing at all", {0x12, 0x34}, "", 0},
  };
  for (const auto& c : cases) {
    QBagState bag;
    bag.qbagKey = c.key;
    EXPECT_EQ(decodeMessageNumber(bag, c.line), c.number) << c.name;
  }
}

// A whole bag built by the kit comes back through the codec exactly.
TEST(BagKitRoundTrip, HeadLinesDecodeToWhatWasEncoded) {
  const std::vector<QBagKey> keys = {{0x5A, 0xA5}, {0x00, 0x00}, {0x0D, 0x1A}, {0x10, 0xF0},
                                     {0xED, 0x10}, {0x0A, 0x0D}, {0xFF, 0x20}};
  const std::vector<std::string> texts = {"034/012: VUVE 001/002", "", "1/1",
                                          std::string("\x01\x0D\x0A\x1A\x10\xF0\xED\xF4", 8)};
  const std::string message =
      bagkit::buildMessage({"From: somebody", {" QRoute: 1/2m3 4/5"}, "body", {"text"}, "end"});
  for (const QBagKey& key : keys) {
    for (const std::string& text : texts) {
      for (uint16_t number : {0, 1, 258, 0x0D0A, 0x1A10, 0xF0ED, 65535}) {
        SCOPED_TRACE(hex(std::string(key.begin(), key.end())) + " / " + hex(text) + " / " +
                     std::to_string(number));
        const std::string input = bagkit::buildBag(key, text, number, {message, message});
        BagPipe pipe(input, 3, 4);
        std::string line;
        const int64_t length = readBagLine(pipe.bag, line);
        writeBagLine(pipe.bag, line);
        ASSERT_TRUE(decodeBagHeader(pipe.bag, line, length));
        EXPECT_EQ(pipe.bag.qbagKey, key);
        EXPECT_EQ(hex(line), hex(text));
        ASSERT_GE(readBagLine(pipe.bag, line), 0);
        writeBagLine(pipe.bag, line);
        EXPECT_EQ(decodeMessageNumber(pipe.bag, line), number);
        pipe.copyAll();
        EXPECT_EQ(hex(pipe.out.content()), hex(input));  // copied byte for byte
      }
    }
  }
}

TEST(BagKitRoundTrip, EveryNumberWithOneKey) {
  const QBagKey key = {0x1A, 0x0D};
  QBagState bag;
  bag.qbagKey = key;
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::string line = bagkit::encodeNumberLine(key, static_cast<uint16_t>(n));
    ASSERT_EQ(decodeMessageNumber(bag, line), n);
  }
}

TEST(BagKit, EscapesEveryByteThatCannotStandRaw) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string raw = bagkit::escapeHeadBytes(all);
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<uint8_t>(raw[i]);
    if (b == 0x10) {
      ASSERT_LT(i + 1, raw.size());
      const auto operand = static_cast<uint8_t>(raw[++i]);
      EXPECT_GE(operand, 0x20);  // the operand itself stands raw
      EXPECT_LT(operand, 0x40);
    } else {
      EXPECT_GE(b, 0x20) << "raw byte " << int(b);
    }
  }
  std::string decoded = raw;
  decoded.resize(unescapeBytes(decoded, decoded.size()));
  EXPECT_EQ(decoded, all);
}

}  // namespace
}  // namespace zem
