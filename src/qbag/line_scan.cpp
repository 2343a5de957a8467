#include "qbag/line_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zem {

namespace {

constexpr char kLf = '\n';
constexpr size_t kMaskWidth = kLineScanWidth;

// Bits 0 to n - 1, for n from below 0 to 64 and above.
uint64_t lowBits(int64_t n) {
  if (n <= 0) return 0;
  if (n >= 64) return ~uint64_t{0};
  return (uint64_t{1} << n) - 1;
}

// Where, among the 64 bytes from p (and the one behind them, all readable), a line that
// begins there could stop a run: bit i when p[i] is an LF (the second byte of a pair, if a
// CR comes before it), one of the stops' first bytes, or their pair's first byte followed by
// one of its second bytes. Whether a CR comes before is left to the caller; such bytes are
// rare in text, so the caller has few bits to look at.
//
// StopScanner::firstCandidatesFrom looks from one block of 64 bytes to the next for the
// first that holds any: 16 bytes a compare with SSE2, 32 with AVX2 and 64 with AVX-512 where
// the processor has them. Passing lines through is mostly this look.
using CompareBytes = LineStops::CompareBytes;

#if defined(__SSE2__)
uint64_t candidatesSse2(const CompareBytes& stops, const char* p) {
  const __m128i lf = _mm_set1_epi8(kLf);
  const __m128i first0 = _mm_set1_epi8(stops.first0);
  const __m128i first1 = _mm_set1_epi8(stops.first1);
  const __m128i pairFirst = _mm_set1_epi8(stops.pairFirst);
  const __m128i second0 = _mm_set1_epi8(stops.second0);
  const __m128i second1 = _mm_set1_epi8(stops.second1);
  uint64_t mask = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const char* q = p + 16 * lane;
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(here, first0), _mm_cmpeq_epi8(here, first1));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(here, lf));
    const __m128i second =
        _mm_or_si128(_mm_cmpeq_epi8(next, second0), _mm_cmpeq_epi8(next, second1));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(here, pairFirst), second));
    mask |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(hit))} << (16 * lane);
  }
  return mask;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t candidatesAvx2(const CompareBytes& stops, const char* p) {
  const __m256i lf = _mm256_set1_epi8(kLf);
  const __m256i first0 = _mm256_set1_epi8(stops.first0);
  const __m256i first1 = _mm256_set1_epi8(stops.first1);
  const __m256i pairFirst = _mm256_set1_epi8(stops.pairFirst);
  const __m256i second0 = _mm256_set1_epi8(stops.second0);
  const __m256i second1 = _mm256_set1_epi8(stops.second1);
  uint64_t mask = 0;
  for (int lane = 0; lane < 2; ++lane) {
    const char* q = p + 32 * lane;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(here, first0), _mm256_cmpeq_epi8(here, first1));
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(here, lf));
    const __m256i second =
        _mm256_or_si256(_mm256_cmpeq_epi8(next, second0), _mm256_cmpeq_epi8(next, second1));
    hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(here, pairFirst), second));
    mask |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hit))} << (32 * lane);
  }
  return mask;
}

__attribute__((target("avx512bw"))) uint64_t candidatesAvx512(const CompareBytes& stops,
                                                              const char* p) {
  const __m512i here = _mm512_loadu_si512(p);
  const __m512i next = _mm512_loadu_si512(p + 1);
  const uint64_t first = _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(stops.first0)) |
                         _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(stops.first1)) |
                         _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(kLf));
  const uint64_t second = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(stops.second0)) |
                          _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(stops.second1));
  return first | (_mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(stops.pairFirst)) & second);
}
#endif

uint64_t candidatesBytewise(const LineStops& stops, const char* p) {
  uint64_t mask = 0;
  for (size_t i = 0; i < kMaskWidth; ++i) {
    if (p[i] == kLf || stops.stopsAt(p[i], p + i + 1)) mask |= uint64_t{1} << i;
  }
  return mask;
}

// The first block from `from` on (in steps of kMaskWidth, up to `end`) that holds a
// candidate, with its candidates before `end` in `hits`; `end` and none when no block does.
template <class Candidates>
size_t firstCandidates(const Candidates& candidatesAt, const char* base, size_t from, size_t end,
                       uint64_t& hits) {
  for (; from + kMaskWidth <= end; from += kMaskWidth) {
    hits = candidatesAt(base + from);
    if (hits != 0) return from;
  }
  if (from < end) {
    hits = candidatesAt(base + from) & lowBits(static_cast<int64_t>(end - from));
    if (hits != 0) return from;
  }
  hits = 0;
  return end;
}

#if defined(__x86_64__)
// Flattened, so that the loop is compiled for the wider compares together with them.
__attribute__((target("avx2"), flatten)) size_t firstCandidatesAvx2(const CompareBytes& stops,
                                                                    const char* base, size_t from,
                                                                    size_t end, uint64_t& hits) {
  return firstCandidates([&stops](const char* p) { return candidatesAvx2(stops, p); }, base, from,
                         end, hits);
}

__attribute__((target("avx512bw"), flatten)) size_t firstCandidatesAvx512(const CompareBytes& stops,
                                                                          const char* base,
                                                                          size_t from, size_t end,
                                                                          uint64_t& hits) {
  return firstCandidates([&stops](const char* p) { return candidatesAvx512(stops, p); }, base, from,
                         end, hits);
}
#endif

LineScan& lineScanInUse() {
  static LineScan scan = lineScansAvailable().back();
  return scan;
}

}  // namespace

uint64_t byteMask(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    mask |= static_cast<uint64_t>(bits) << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (size_t i = 0; i < kMaskWidth; ++i) {
    if (p[i] == c) mask |= uint64_t{1} << i;
  }
  return mask;
#endif
}

StopScanner::StopScanner(const LineStops& stops)
    : stops_(stops), bytes_(stops.compareBytes()), scan_(lineScanInUse()) {}

size_t StopScanner::firstCandidatesFrom(const char* base, size_t from, size_t end,
                                        uint64_t& hits) const {
  switch (scan_) {
#if defined(__x86_64__)
    case LineScan::Avx2:
      return firstCandidatesAvx2(bytes_, base, from, end, hits);
    case LineScan::Avx512:
      return firstCandidatesAvx512(bytes_, base, from, end, hits);
#endif
#if defined(__SSE2__)
    case LineScan::Sse2:
      return firstCandidates([this](const char* p) { return candidatesSse2(bytes_, p); }, base,
                             from, end, hits);
#endif
    default:
      return firstCandidates([this](const char* p) { return candidatesBytewise(stops_, p); }, base,
                             from, end, hits);
  }
}

std::vector<LineScan> lineScansAvailable() {
  std::vector<LineScan> scans = {LineScan::Bytewise};
#if defined(__SSE2__)
  scans.push_back(LineScan::Sse2);
#endif
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) scans.push_back(LineScan::Avx2);
  if (__builtin_cpu_supports("avx512bw")) scans.push_back(LineScan::Avx512);
#endif
  return scans;
}

void useLineScan(LineScan scan) {
  lineScanInUse() = scan;
}

LineStops::LineStops(std::string_view firstBytes, char pairFirst, std::string_view pairSeconds) {
  firstBytes = firstBytes.substr(0, 2);
  pairSeconds = pairSeconds.substr(0, 2);
  if (!pairSeconds.empty()) kinds_[static_cast<uint8_t>(pairFirst)] = kPairFirst;
  for (char c : pairSeconds) isSecond_[static_cast<uint8_t>(c)] = true;
  for (char c : firstBytes) kinds_[static_cast<uint8_t>(c)] = kStop;
  const auto byteOr = [](std::string_view bytes, size_t i, char fallback) {
    if (bytes.empty()) return fallback;
    return i < bytes.size() ? bytes[i] : bytes[0];
  };
  compare_.first0 = byteOr(firstBytes, 0, kLf);
  compare_.first1 = byteOr(firstBytes, 1, kLf);
  compare_.pairFirst = pairSeconds.empty() ? compare_.first0 : pairFirst;
  compare_.second0 = byteOr(pairSeconds, 0, 0);
  compare_.second1 = byteOr(pairSeconds, 1, 0);
}

}  // namespace zem
