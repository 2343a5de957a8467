// How the Q bag's line reader (qbag/bag_lines.h) finds, without looking at each line on its
// own, the first line of a run that could stop it: the lines that stop a run (LineStops),
// and the scan over 64 bytes at a time that finds their candidates, byte by byte or with the
// widest compares the processor has (SSE2, AVX2, AVX-512). Plain functions of memory; no
// errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zem {

// The lines that end a run of lines that BagLineReader::passLinesUntil copies through: those that
// begin with one of firstBytes, or with pairFirst followed by one of pairSeconds (no such
// pair when pairSeconds is empty). Each of the two strings holds at most two bytes.
class LineStops {
 public:
  LineStops(std::string_view firstBytes, char pairFirst, std::string_view pairSeconds);

  // Whether a line beginning with `first`, then `second` (when held), is a stop; a line of
  // which the second byte would decide and is not held counts as one.
  bool stopsAt(char first, const char* second) const {
    const uint8_t kind = kinds_[static_cast<uint8_t>(first)];
    if (kind != kPairFirst) return kind == kStop;
    return second == nullptr || isSecond_[static_cast<uint8_t>(*second)];
  }

  // The bytes that the compares of passLinesUntil look for: two first bytes, the pair's
  // first byte and two second bytes. A repeated byte compares the same, so fewer than two
  // need no case of their own; without pairs, the pair's first byte is a first byte, whose
  // lines are candidates already, whatever follows.
  struct CompareBytes {
    char first0, first1, pairFirst, second0, second1;
  };
  const CompareBytes& compareBytes() const { return compare_; }

 private:
  enum : uint8_t { kPlain, kStop, kPairFirst };
  std::array<uint8_t, 256> kinds_{};
  std::array<bool, 256> isSecond_{};
  CompareBytes compare_;
};

// How passLinesUntil finds the lines that could stop a run: byte by byte, or 16, 32 or 64
// bytes a compare. It takes the widest the processor has; a test may choose another, to hold
// each against the others.
enum class LineScan { Bytewise, Sse2, Avx2, Avx512 };
std::vector<LineScan> lineScansAvailable();  // narrowest first
void useLineScan(LineScan scan);

// The 64 bytes that one look of the scan covers.
constexpr size_t kLineScanWidth = 64;

// Finds where, from `from` on, a line that begins there could stop a run: bit i of `hits`
// for base[at + i] being an LF (the second byte of a pair, if a CR comes before it), one of
// the stops' first bytes, or their pair's first byte followed by one of its second bytes.
// Whether a CR comes before is left to the caller; such bytes are rare in text, so the
// caller has few bits to look at. The bytes up to kLineScanWidth + 1 behind `end` must be
// readable.
class StopScanner {
 public:
  explicit StopScanner(const LineStops& stops);

  // The first block from `from` on (in steps of kLineScanWidth, up to `end`) that holds a
  // candidate, with its candidates before `end` in `hits`; `end` and none when no block does.
  size_t firstCandidatesFrom(const char* base, size_t from, size_t end, uint64_t& hits) const;

 private:
  const LineStops& stops_;
  const LineStops::CompareBytes& bytes_;
  LineScan scan_;
};

// Bit i set when p[i] == c, for the kLineScanWidth bytes from p (all of which must be
// readable).
uint64_t byteMask(const char* p, char c);

}  // namespace zem
