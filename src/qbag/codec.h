// The decoders of an unsqueezed Q bag's two head lines: the bag header line, which carries
// the header text and the bag's two-byte key, and the number line, which carries the number
// of the bag's first message. Head-line bytes are escaped (0x10 followed by b stands for
// b - 0x20 modulo 256) and scrambled by XOR with the key.
//
// Pure functions over bytes: reading the lines, and the byte that each decoder may find
// behind a line, are the bag stream's (qbag/bag_stream.h). A decoder is handed `held`, the
// bytes from the line's start as far as its caller holds them, and reads nothing beyond
// them: an escape in a line's last position takes the byte behind the line as its operand
// when `held` has one, and ends the decoding when it has not.
//
// Errors: decodeBagHeader returns false for a bad header (fewer than two decoded bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

// Key byte 0 and key byte 1, as the bag header line carries them.
using QBagKey = std::array<uint8_t, 2>;

// Decodes the first rawCount bytes of `buffer` in place from its start and returns the number
// of decoded bytes. An escape in the last counted position takes the byte behind the range
// as its operand; an escape with no byte behind it in the buffer ends the decoding.
size_t unescapeBytes(std::string& buffer, size_t rawCount);

// How many raw bytes from the start of `raw` hold its first n decoded bytes: bytes are
// counted until n bytes other than 0x10 are in. All of `raw` when it holds fewer.
size_t escapedLength(std::string_view raw, size_t n);

// XORs the first count bytes (at most the buffer's) with key byte 1, key byte 0, key byte 1,
// ... starting afresh with key byte 1 at every call.
void descrambleBytes(const QBagKey& key, std::string& buffer, size_t count);

// The bytes of a bag header text that the decoders keep: the design's line buffer held 258
// bytes, a line of at most 257 and a text of at most 255, so no header that it could read
// comes out differently.
constexpr size_t kMaxHeaderText = 256;

// Decodes a bag header line of `length` raw bytes, the first of `held`. On success sets `key`
// and `text` to the bag header text, taken up to its first zero byte and to kMaxHeaderText
// bytes; a text that begins with 0xF4 is reformatted to "%.3s/%.3s: VUVE %.3s/%.3s" from its
// bytes 1-3, 4-6, 7-9 and 10-12 (a group that would begin past the text's end is empty).
// Returns false for a bad header (fewer than two decoded bytes), leaving `key` and `text`
// unchanged.
bool decodeBagHeader(std::string_view held, size_t length, QBagKey& key, std::string& text);

// The same decoding over a line that comes in pieces, in memory bounded by kMaxHeaderText
// whatever the line's length: feed the line's raw bytes in order, then finish with the byte
// behind the line (its CR), or with none.
class BagHeaderDecoder {
 public:
  void feed(std::string_view raw);
  bool finish(const char* behind, QBagKey& key, std::string& text);

 private:
  void take(uint8_t decoded);

  std::string kept_;          // the first kMaxHeaderText decoded bytes
  uint8_t last_[2] = {0, 0};  // the last two decoded bytes, the later one in last_[1]
  uint64_t decoded_ = 0;
  bool escapePending_ = false;
};

// The bag's first message number from the number line: the first two decoded bytes of
// `held`, descrambled with `key`, high byte first. Where `held` decodes to fewer than two
// bytes, each byte that is not there counts as 0.
uint16_t decodeMessageNumber(const QBagKey& key, std::string_view held);

}  // namespace zem
