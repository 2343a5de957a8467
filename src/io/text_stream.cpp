#include "io/text_stream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zem {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
constexpr size_t kMaskWidth = 64;
// Readable bytes behind the data, so that the masks below may load past its end.
constexpr size_t kBufferTail = kMaskWidth + 16;
constexpr size_t kPageSize = 4096;

// Bit i set when p[i] == c, for the 64 bytes from p (all of which must be readable).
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

class StopScanner {
 public:
  explicit StopScanner(const LineStops& stops)
      : stops_(stops), bytes_(stops.compareBytes()), scan_(lineScanInUse()) {}

  // See firstCandidates.
  size_t firstCandidatesFrom(const char* base, size_t from, size_t end, uint64_t& hits) const {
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
        return firstCandidates([this](const char* p) { return candidatesBytewise(stops_, p); },
                               base, from, end, hits);
    }
  }

 private:
  const LineStops& stops_;
  const CompareBytes& bytes_;
  LineScan scan_;
};

}  // namespace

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

TextReader::TextReader(File& file, size_t bufferSize, size_t lineViewLimit)
    : file_(file),
      buffer_(std::max<size_t>(bufferSize, 2) + kBufferTail),
      capacity_(std::max<size_t>(bufferSize, 2)),
      lineViewLimit_(std::max<size_t>(lineViewLimit, 1)) {
  // Loads that reach past the data read only bytes that are set, though what they find
  // there is never used.
  std::memset(buffer_.data() + capacity_, 0, kBufferTail);
}

size_t TextReader::nextCr(size_t from) {
  while (from < end_) {
    if (!maskValid_ || from < maskBase_ || from >= maskBase_ + kMaskWidth) {
      maskBase_ = from;
      crMask_ = byteMask(buffer_.data() + from, kCr);
      const size_t held = end_ - from;
      if (held < kMaskWidth) crMask_ &= (uint64_t{1} << held) - 1;
      maskValid_ = true;
    }
    const uint64_t ahead = crMask_ >> (from - maskBase_);
    if (ahead != 0) return from + static_cast<size_t>(__builtin_ctzll(ahead));
    from = maskBase_ + kMaskWidth;
  }
  return end_;
}

bool TextReader::fill() {
  if (sourceDone_) return false;
  flushPassed();
  maskValid_ = false;
  lastLine_ = LastLine::None;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) return false;  // cannot happen: callers leave room
  // Each read ends at a page boundary of the file, where the host's reads cost least: a
  // bag's worth of reads that do not costs a copy of it about a tenth more.
  size_t room = capacity_ - end_;
  const size_t pastPage = static_cast<size_t>((fileOffset_ + room) % kPageSize);
  if (room > pastPage) room -= pastPage;
  const int64_t got = file_.read(buffer_.data() + end_, room);
  if (got > 0) fileOffset_ += static_cast<uint64_t>(got);
  if (got < 0) {
    failed_ = true;
    sourceDone_ = true;
    return false;
  }
  if (got == 0) {
    sourceDone_ = true;
    return false;
  }
  char* fresh = buffer_.data() + end_;
  size_t count = static_cast<size_t>(got);
  if (const void* z = std::memchr(fresh, kCtrlZ, count)) {
    const size_t text = static_cast<size_t>(static_cast<const char*>(z) - fresh);
    ctrlZSeen_ = true;
    otherBytesBehindCtrlZ_ = std::find_if(fresh + text, fresh + count,
                                          [](char c) { return c != kCtrlZ; }) != fresh + count;
    count = text;
    sourceDone_ = true;
  }
  end_ += count;
  return count > 0;
}

bool TextReader::onlyCtrlZBehindText() {
  skipRestOfLine();
  if (!ctrlZSeen_) return true;
  if (otherBytesBehindCtrlZ_) return false;
  // The text is over, so the buffer is free to read the rest of the file through.
  flushPassed();
  begin_ = end_ = 0;
  maskValid_ = false;
  lastLine_ = LastLine::None;
  for (;;) {
    const int64_t got = file_.read(buffer_.data(), capacity_);
    if (got < 0) {
      failed_ = true;
      return false;
    }
    if (got == 0) return true;
    const char* const bytes = buffer_.data();
    if (std::find_if(bytes, bytes + got, [](char c) { return c != kCtrlZ; }) != bytes + got) {
      otherBytesBehindCtrlZ_ = true;
      return false;
    }
  }
}

TextReader::Stop TextReader::readTranslated(char terminator, size_t limit, bool keepTerminator,
                                            std::string& out) {
  skipRestOfLine();
  lastLine_ = LastLine::None;
  out.clear();
  for (;;) {
    if (out.size() >= limit) return Stop::Limit;
    if (begin_ == end_ && !fill()) {
      ended_ = true;
      if (!out.empty()) endedInsideLine_ = true;  // the text ends only once
      return Stop::End;
    }
    const char* start = buffer_.data() + begin_;
    const size_t available = std::min(end_ - begin_, limit - out.size());
    const char* cr = static_cast<const char*>(std::memchr(start, kCr, available));
    const size_t plainLength = cr ? static_cast<size_t>(cr - start) : available;
    if (terminator != kCr) {
      if (const void* t = std::memchr(start, terminator, plainLength)) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(t) - start);
        out.append(start, length);
        begin_ += length + 1;
        if (keepTerminator) out += terminator;
        return Stop::Terminator;
      }
    }
    out.append(start, plainLength);
    begin_ += plainLength;
    if (!cr) continue;

    // A CR: what it stands for depends on the byte behind it, which may still be unread.
    if (begin_ + 1 == end_) fill();
    const bool pair = begin_ + 1 < end_ && buffer_[begin_ + 1] == kLf;
    const char translated = pair ? kLf : kCr;
    begin_ += pair ? 2 : 1;
    if (translated == terminator) {
      if (keepTerminator) out += translated;
      return Stop::Terminator;
    }
    out += translated;
  }
}

bool TextReader::readPiece(std::string& piece) {
  readTranslated(kLf, 255, true, piece);
  return !piece.empty();
}

TextReader::LineEnd TextReader::readUntil(char terminator, std::string& line) {
  return readTranslated(terminator, std::string::npos, false, line) == Stop::Terminator
             ? LineEnd::Found
             : LineEnd::EndOfInput;
}

bool TextReader::readCrLineView(std::string_view& line) {
  skipRestOfLine();
  // Bytes from begin_ on that are known to hold no CR; they survive a fill, which only
  // moves them to the front.
  size_t scanned = 0;
  for (;;) {
    const size_t cr = nextCr(begin_ + scanned);
    if (cr < end_) {
      const char* base = buffer_.data();
      if (cr + 1 < end_ || (sourceDone_ && cr + 1 == end_)) {
        // Whether the CR stands alone is known: the next byte is held, or there is none.
        if (cr + 1 < end_ && base[cr + 1] == kLf) break;  // a CR LF pair: translate
        line = std::string_view(base + begin_, cr - begin_);
        lastLine_ = LastLine::InBuffer;
        lastLineBegin_ = begin_;
        lastLineEnd_ = cr + 1;
        begin_ = cr + 1;
        return true;
      }
      scanned = cr - begin_;  // the CR is the last byte held: look again after a fill
    } else {
      scanned = end_ - begin_;
    }
    if (begin_ == 0 && end_ == capacity_) break;  // longer than the buffer
    if (!fill()) {
      if (begin_ + scanned < end_) continue;  // a last CR, now known to end the input
      if (end_ > begin_) endedInsideLine_ = true;
      begin_ = end_;
      ended_ = true;
      return false;
    }
  }
  const Stop stop = readTranslated(kCr, lineViewLimit_, false, longLine_);
  if (stop == Stop::End) return false;
  lastLine_ = LastLine::Copied;
  cut_ = stop == Stop::Limit;
  line = longLine_;
  return true;
}

bool TextReader::readRestOfLine(std::string_view& piece) {
  piece = {};
  while (cut_) {
    if (begin_ == end_ && !fill()) {
      cut_ = false;
      ended_ = true;
      endedInsideLine_ = true;  // the line had bytes: it was cut
      break;
    }
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const char* cr = static_cast<const char*>(std::memchr(start, kCr, available));
    const size_t plainLength = cr ? static_cast<size_t>(cr - start) : available;
    if (plainLength > 0) {
      piece = std::string_view(start, plainLength);
      begin_ += plainLength;
      return true;
    }
    // A CR: what it stands for depends on the byte behind it, which may still be unread.
    if (begin_ + 1 == end_) fill();
    if (begin_ + 1 < end_ && buffer_[begin_ + 1] == kLf) {
      begin_ += 2;
      static constexpr char kTranslatedPair = kLf;
      piece = std::string_view(&kTranslatedPair, 1);
      return true;
    }
    ++begin_;
    cut_ = false;
  }
  return false;
}

void TextReader::skipRestOfLine() {
  if (!cut_) return;  // nearly always: every read begins here
  std::string_view piece;
  while (readRestOfLine(piece)) {
  }
}

void TextReader::passLine(BufferedWriter& out) {
  if (lastLine_ == LastLine::None) return;
  if (lastLine_ == LastLine::Copied) {
    // The line was translated or read in pieces: its bytes are longLine_'s, not buffer_'s.
    flushPassed();
    if (!cut_) {
      out.writeLine(longLine_, kCr);
      return;
    }
    out.write(longLine_);
    lastLine_ = LastLine::None;
    std::string_view piece;
    while (readRestOfLine(piece)) out.write(piece);
    if (!endedInsideLine_) out.put(kCr);
    return;
  }
  if (passTarget_ != &out || passEnd_ != lastLineBegin_ || passEnd_ == passBegin_) {
    flushPassed();
    passTarget_ = &out;
    passBegin_ = lastLineBegin_;
  }
  passEnd_ = lastLineEnd_;
}

void TextReader::gather(size_t from, size_t to, BufferedWriter& out) {
  if (passTarget_ != &out || passEnd_ != from || passEnd_ == passBegin_) {
    flushPassed();
    passTarget_ = &out;
    passBegin_ = from;
  }
  passEnd_ = to;
}

size_t TextReader::passLinesUntil(const LineStops& stops, BufferedWriter& out) {
  skipRestOfLine();
  lastLine_ = LastLine::None;
  const StopScanner scanner(stops);
  size_t passed = 0;
  for (;;) {
    if (end_ - begin_ < 2 && !fill() && begin_ == end_) return passed;
    const char* base = buffer_.data();
    const char* second = end_ - begin_ >= 2 ? base + begin_ + 1 : nullptr;
    if (stops.stopsAt(base[begin_], second)) return passed;

    // Every line begins right behind a lone CR. The scan looks for the first line behind
    // begin_ that stops the run, or the first CR LF pair (whose line is left to be read, as
    // the pair does not end it); the lines before it go through. Without either, every
    // line whose CR is held goes through; the others wait for more input.
    size_t found = end_;
    bool pair = false;
    for (size_t p = begin_; found == end_; p += kMaskWidth) {
      uint64_t hits = 0;
      p = scanner.firstCandidatesFrom(base, p, end_, hits);
      if (p == end_) break;
      if (p == begin_) hits &= ~uint64_t{1};  // the line in hand was looked at above
      while (hits != 0) {
        const size_t at = p + static_cast<size_t>(__builtin_ctzll(hits));
        hits &= hits - 1;
        if (base[at - 1] != kCr) continue;  // not the start of a line
        if (base[at] == kLf) {
          pair = true;
        } else if (!stops.stopsAt(base[at], at + 1 < end_ ? base + at + 1 : nullptr)) {
          continue;
        }
        found = at;
        break;
      }
    }
    // Behind the CR of the last line that goes through.
    size_t lastEnd = found;
    if (found == end_ || pair) {
      // A CR held as the last byte may be the first of a pair: only CRs before it count.
      const size_t before = found == end_ ? end_ - 1 : found - 1;
      const std::string_view held(base + begin_, before - begin_);
      const size_t cr = held.rfind(kCr);
      lastEnd = cr == std::string_view::npos ? begin_ : begin_ + cr + 1;
    }
    if (lastEnd > begin_) {
      gather(begin_, lastEnd, out);
      passed += lastEnd - begin_;
      begin_ = lastEnd;
    }
    if (found != end_) return passed;
    if (begin_ == 0 && end_ == capacity_) return passed;  // a line longer than the buffer
    if (!fill()) return passed;  // the last lines of the input are left to be read
  }
}

void TextReader::flushPassed() {
  if (passEnd_ > passBegin_ && passTarget_ != nullptr) {
    passTarget_->write(std::string_view(buffer_.data() + passBegin_, passEnd_ - passBegin_));
  }
  passBegin_ = passEnd_ = 0;
}

bool TextReader::atEnd() const {
  return ended_;
}

BufferedWriter::BufferedWriter(File& file, size_t bufferSize)
    : file_(file), buffer_(std::max<size_t>(bufferSize, 1)) {}

BufferedWriter::~BufferedWriter() {
  flush();
}

void BufferedWriter::write(std::string_view bytes) {
  if (!ok_) return;
  const size_t room = buffer_.size() - used_;
  if (bytes.size() > room) {
    // The buffer is filled before it goes out, so that every write but the last is a whole
    // buffer: on a host whose buffers are pages, writes then begin at page boundaries.
    std::memcpy(buffer_.data() + used_, bytes.data(), room);
    used_ += room;
    bytes.remove_prefix(room);
    if (!flush()) return;
    if (bytes.size() >= buffer_.size()) {
      if (!file_.write(bytes.data(), bytes.size())) ok_ = false;
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void BufferedWriter::put(char byte) {
  if (!ok_) return;
  if (used_ == buffer_.size() && !flush()) return;
  buffer_[used_++] = byte;
}

void BufferedWriter::writeLine(std::string_view bytes, char end) {
  if (ok_ && bytes.size() < buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    buffer_[used_++] = end;
    return;
  }
  write(bytes);
  put(end);
}

bool BufferedWriter::flush() {
  if (!ok_) return false;
  if (used_ > 0) {
    const size_t count = used_;
    used_ = 0;
    if (!file_.write(buffer_.data(), count)) ok_ = false;
  }
  return ok_;
}

TextWriter::TextWriter(File& file, size_t bufferSize) : out_(file, bufferSize) {}

void TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    const size_t lf = text.find(kLf);
    if (lf == std::string_view::npos) {
      out_.write(text);
      return;
    }
    out_.write(text.substr(0, lf));
    out_.write("\r\n");
    text.remove_prefix(lf + 1);
  }
}

}  // namespace zem
