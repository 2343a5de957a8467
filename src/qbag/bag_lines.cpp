#include "qbag/bag_lines.h"

#include <algorithm>
#include <cstring>

namespace zem {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
constexpr size_t kMaskWidth = kLineScanWidth;
}  // namespace

BagLineReader::BagLineReader(File& file, size_t bufferSize, size_t lineViewLimit)
    : TextSource(file, bufferSize), lineViewLimit_(std::max<size_t>(lineViewLimit, 1)) {
  static_assert(kMaskWidth + 16 <= kBufferTail, "the scans load past the data they look at");
}

BagLineReader::~BagLineReader() {
  flushPassed();
}

void BagLineReader::beforeFill() {
  flushPassed();
  maskValid_ = false;
  lastLine_ = LastLine::None;
}

size_t BagLineReader::nextCr(size_t from) {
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

bool BagLineReader::onlyCtrlZBehindText() {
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

bool BagLineReader::readCrLineView(std::string_view& line) {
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
  lastLine_ = LastLine::None;
  const Stop stop = readTranslated(kCr, lineViewLimit_, false, longLine_);
  if (stop == Stop::End) return false;
  lastLine_ = LastLine::Copied;
  cut_ = stop == Stop::Limit;
  line = longLine_;
  return true;
}

bool BagLineReader::readRestOfLine(std::string_view& piece) {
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

void BagLineReader::skipRestOfLine() {
  if (!cut_) return;  // nearly always: every read begins here
  std::string_view piece;
  while (readRestOfLine(piece)) {
  }
}

void BagLineReader::passLine(BufferedWriter& out) {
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
  gather(lastLineBegin_, lastLineEnd_, out);
}

void BagLineReader::gather(size_t from, size_t to, BufferedWriter& out) {
  if (passTarget_ != &out || passEnd_ != from || passEnd_ == passBegin_) {
    flushPassed();
    passTarget_ = &out;
    passBegin_ = from;
    out.hold(*this);
  }
  passEnd_ = to;
}

size_t BagLineReader::passLinesUntil(const LineStops& stops, BufferedWriter& out) {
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

void BagLineReader::flushPassed() {
  if (passTarget_ != nullptr) {
    passTarget_->release(*this);
    if (passEnd_ > passBegin_) {
      passTarget_->write(std::string_view(buffer_.data() + passBegin_, passEnd_ - passBegin_));
    }
  }
  passTarget_ = nullptr;
  passBegin_ = passEnd_ = 0;
}

}  // namespace zem
