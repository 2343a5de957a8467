/*
 * Checks the decoding of a bag's two head lines. Bytes are un-escaped first; the header line's
 * last two decoded bytes are the key, and the text before them, like the number line, is then
 * XORed with the key bytes in turn, starting with key byte 1. The CR behind a line matters
 * throughout, because an escape in the line's last place takes it as its operand. Small literal
 * cases fix the rules; then BagHeaderDecoder, fed in pieces, is compared with a plain decoding of
 * the whole line, and bagkit's encoders are run against the decoders.
 */
#include "qbag/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bagkit/bagkit.h"

namespace zem {
namespace {

// Takes ints so that zero and values above 7Fh can be listed without a cast for each.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string hex(std::string_view data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    // Unsigned before shifting, as a negative char would index outside digits.
    auto b = static_cast<uint8_t>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// count is in raw bytes and may be larger than raw; the cases with 10 and 3 check that it is
// clipped.
struct UnescapeCase {
  std::string raw;
  size_t count;
  std::string decoded;
};

TEST(UnescapeBytes, DecodesInPlace) {
  // 10h takes the next byte as operand and yields it minus 20h, modulo 256: 21h gives 01h, 10h
  // gives F0h, 00h gives E0h. An operand of 10h is plain data and does not start another escape.
  // An escape with nothing behind it yields no byte.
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
    // The decoded bytes overwrite the front of the buffer, which keeps its size; what lies behind
    // the returned length is left over and not compared.
    EXPECT_EQ(hex(buffer.substr(0, decoded)), hex(c.decoded)) << "raw " << hex(c.raw);
  }
}

TEST(EscapedLength, CountsRawBytesOfTheFirstDecodedOnes) {
  // The length grows from n by one for every 10h within it, an operand 10h included. For 10 10 41
  // 42 and n = 2 it goes from 2 to 3 to 4, although 3 raw bytes would do. The range may therefore
  // decode to more than n bytes, and to fewer only when raw runs out.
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
  // Two bytes were asked for and three come out, so a user of the range takes the first n and
  // ignores the rest.
  EXPECT_EQ(hex(raw.substr(0, decoded)), "F0 41 42");
}

TEST(DescrambleBytes, AlternatesKeyBytesFromKeyByteOne) {
  const QBagKey key = {0x0F, 0xF0};
  std::string odd = bytes({0x00, 0x00, 0x00, 0x00, 0x00});
  // Over zero bytes the result is the key stream itself: F0h, which is key byte 1, comes first.
  descrambleBytes(key, odd, odd.size());
  EXPECT_EQ(hex(odd), "F0 0F F0 0F F0");  // odd length ends on key byte 1

  descrambleBytes(key, odd, odd.size());
  EXPECT_EQ(hex(odd), "00 00 00 00 00");  // twice restores

  std::string partial = bytes({0x11, 0x22, 0x33});
  descrambleBytes(key, partial, 2);
  // 11h ^ F0h = E1h and 22h ^ 0Fh = 2Dh; the third byte lies outside the length and stays.
  EXPECT_EQ(hex(partial), "E1 2D 33");
  descrambleBytes(key, partial, 99);  // clipped to the buffer, restarting with key byte 1
  // The alternation starts anew with each call, so the first two bytes are restored and 33h
  // becomes 33h ^ F0h = C3h.
  EXPECT_EQ(hex(partial), "11 22 C3");
}

struct HeaderCase {
  const char* name;
  std::string held;  // the line as the bag holds it, with the CR that ends it
  bool good;
  QBagKey key;
  std::string text;
};

TEST(DecodeBagHeader, KeyTextAndBadHeaders) {
  const QBagKey key = {0x5A, 0xA5};
  auto line = [&](std::string_view text) { return bagkit::encodeBagHeaderLine(key, text); };
  // A text starting with F4h is expanded: the bytes behind it are cut into four groups of three
  // and set into a fixed pattern, and bytes beyond the twelfth are ignored. Groups that the text
  // does not reach come out shorter or empty, so "1234567" gives 123, 456, 7 and nothing. A zero
  // byte ends the text before the groups are cut.
  const std::vector<HeaderCase> cases = {
      {"ordinary", line("034/012: VUVE 001/002"), true, key, "034/012: VUVE 001/002"},
      {"two bytes: key only, empty text", "AB\r", true, {'A', 'B'}, ""},
      {"escape at the end takes the CR", bytes({0x41, 0x10, 0x0D}), true, {0x41, 0xED}, ""},
      {"escaped key bytes", bytes({0x10, 0x2D, 0x10, 0x3A, 0x0D}), true, {0x0D, 0x1A}, ""},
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
      {"one byte", "A\r", false, {}, ""},
      {"empty line", "\r", false, {}, ""},
      {"escape alone decodes to one byte", bytes({0x10, 0x0D}), false, {}, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Values that no case expects, so a write to the key before the line is found bad would show.
    QBagKey decodedKey = {0x77, 0x88};
    std::string text = "untouched";
    // The length leaves out the CR, but the CR is still handed over, for an escape that needs an
    // operand.
    ASSERT_EQ(decodeBagHeader(c.held, c.held.size() - 1, decodedKey, text), c.good);
    if (c.good) {
      EXPECT_EQ(decodedKey, c.key);
      EXPECT_EQ(hex(text), hex(c.text));
    } else {
      // A bad header leaves the key and the text alone.
      EXPECT_EQ(decodedKey, (QBagKey{0x77, 0x88}));
      EXPECT_EQ(text, "untouched");
    }
  }
}

TEST(DecodeBagHeader, ReadsNoByteBeyondWhatItIsHanded) {
  // With nothing behind the line, an escape in its last place has no operand: the decoding
  // ends there, one byte short of a key.
  QBagKey key = {0x77, 0x88};
  std::string text;
  EXPECT_FALSE(decodeBagHeader(bytes({0x41, 0x10}), 2, key, text));
  // The length given ends the line, whatever is held behind it.
  EXPECT_TRUE(decodeBagHeader("ABCD\r", 2, key, text));
  EXPECT_EQ(key, (QBagKey{'A', 'B'}));
  EXPECT_EQ(text, "");
}

// The header line decoded by the design's steps over the whole line held at once: un-escape
// with the byte behind the line, key from the last two bytes, descramble, end at a zero byte.
// Texts here never begin with F4h.
bool headerByTheSteps(const std::string& line, const std::string& behind, QBagKey& key,
                      std::string& text) {
  std::string buffer = line + behind;
  // Counting only the line's own bytes means that what is behind can serve as an operand but is
  // never decoded by itself.
  const size_t decoded = unescapeBytes(buffer, line.size());
  if (decoded < 2) return false;
  key = {static_cast<uint8_t>(buffer[decoded - 2]), static_cast<uint8_t>(buffer[decoded - 1])};
  // Cuts off the key and the leftovers of the in-place decoding, so that only the text is
  // descrambled.
  buffer.resize(decoded - 2);
  descrambleBytes(key, buffer, buffer.size());
  // Without a zero byte find returns npos, and substr then takes the whole text.
  text = buffer.substr(0, buffer.find('\0'));
  return true;
}

TEST(BagHeaderDecoder, PiecesDecodeAsTheWholeLineByTheSteps) {
  // 10h is listed twice to make escapes frequent. These bytes decode to 00, 0D, 21, 41, 42, 5F,
  // 62, 7F, D0, E0, ED or F0, and no two of them XOR to F4h, so no text gets the F4h form, which
  // the plain steps do not handle. A byte added here must keep that true.
  const char alphabet[] = {0x10, 0x10, 0x00, 'A', 'b', 0x0D, '\x7F', '\xF0'};
  // A fixed start value makes every run test the same lines, so a failing round can be repeated.
  uint32_t state = 12345;
  auto next = [&state](uint32_t range) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the upper 16 are used.
    return (state >> 16) % range;
  };
  // 2000 lines of at most 12 bytes reach the cases too short for a key; the 1000 longer ones, up
  // to 700 bytes, can go past the 256 kept text bytes.
  for (int round = 0; round < 3000; ++round) {
    std::string line(1 + next(round < 2000 ? 12 : 700), 'x');
    for (char& c : line) c = alphabet[next(sizeof alphabet)];
    if (line[0] == '\xF4') line[0] = 'A';
    const std::string behind = next(4) == 0 ? "" : "\r";
    SCOPED_TRACE(hex(line) + " | behind " + hex(behind));

    QBagKey expectedKey{};
    std::string expectedText;
    const bool good = headerByTheSteps(line, behind, expectedKey, expectedText);

    BagHeaderDecoder decoder;
    for (size_t at = 0; at < line.size();) {
      const size_t piece = 1 + next(9);
      // Pieces of 1 to 9 bytes split escapes from their operands and the two key bytes from each
      // other. substr shortens the last piece.
      decoder.feed(std::string_view(line).substr(at, piece));
      at += piece;
    }
    QBagKey key = {0x77, 0x88};
    std::string text = "untouched";
    // finish gets a pointer to the byte behind the line, or null when there is none; that byte is
    // never fed.
    ASSERT_EQ(decoder.finish(behind.empty() ? nullptr : &behind[0], key, text), good);
    if (!good) continue;
    EXPECT_EQ(key, expectedKey);
    // Only the text's first 256 bytes are kept.
    EXPECT_EQ(hex(text), hex(expectedText.substr(0, 256)));
  }
}

TEST(BagHeaderDecoder, AHugeHeaderLineKeepsItsKeyAndTheStartOfItsText) {
  const QBagKey key = {0x21, 0x7E};
  const std::string text = "034/012: VUVE 001/002 " + std::string(3000000, 'H');
  const std::string line = bagkit::encodeBagHeaderLine(key, text);
  BagHeaderDecoder decoder;
  for (size_t at = 0; at + 1 < line.size(); at += 4096) {
    // The minimum stops one byte before the end, so the CR is left out here and goes to finish
    // instead.
    decoder.feed(std::string_view(line).substr(at, std::min<size_t>(4096, line.size() - 1 - at)));
  }
  QBagKey decodedKey{};
  std::string decodedText;
  ASSERT_TRUE(decoder.finish(&line.back(), decodedKey, decodedText));
  EXPECT_EQ(decodedKey, key);
  EXPECT_EQ(decodedText, text.substr(0, 256));
}

TEST(DecodeMessageNumber, FirstTwoDecodedBytesHighFirst) {
  // The high byte is the first decoded byte XORed with key byte 1, the low byte the second with
  // key byte 0; hence 44h ^ 01h and 33h ^ 02h for 258. The CR is decoded along with the line and
  // can supply either byte. A byte that is missing altogether counts as 0 and is not XORed, so the
  // empty input gives 0 despite its key.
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
    EXPECT_EQ(decodeMessageNumber(c.key, c.line), c.number) << c.name;
  }
}

TEST(BagKitRoundTrip, EveryNumberWithOneKey) {
  const QBagKey key = {0x1A, 0x0D};
  // The counter is wider than the number: a uint16_t could never exceed FFFFh, and the loop would
  // not end.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::string line = bagkit::encodeNumberLine(key, static_cast<uint16_t>(n));
    ASSERT_EQ(decodeMessageNumber(key, line), n);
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
      // Steps over the operand, so it is not checked again as a raw byte. Bytes 00h to 1Fh become
      // operands 20h to 3Fh.
      const auto operand = static_cast<uint8_t>(raw[++i]);
      EXPECT_GE(operand, 0x20);  // the operand itself stands raw
      EXPECT_LT(operand, 0x40);
    } else {
      EXPECT_GE(b, 0x20) << "raw byte " << int(b);
    }
  }
  std::string decoded = raw;
  // The decoding leaves the string at its old size, so it is cut to the returned length before
  // comparing.
  decoded.resize(unescapeBytes(decoded, decoded.size()));
  EXPECT_EQ(decoded, all);
}

}  // namespace
}  // namespace zem
