/*
 * Turns DOS text into LF-only text on reading and back on writing, through buffers over a File.
 * Both readers share one loop, which takes runs of plain bytes from the window between begin_ and
 * end_ and calls fill when the window is empty or a CR is its last byte. On the way out,
 * TextWriter cuts its text at each LF and hands the parts to a BufferedWriter, which drops
 * everything after its first failed write.
 */
#include "platform/text_stream.h"

#include <algorithm>
#include <cstring>

namespace zem {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
}  // namespace

// At least 2 bytes, so that a CR and the byte behind it fit together; with 1, a CR LF pair could
// not be recognized.
TextReader::TextReader(File& file, size_t bufferSize)
    : file_(file), buffer_(std::max<size_t>(bufferSize, 2)) {}

bool TextReader::fill() {
  if (sourceDone_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return false;  // cannot happen: callers leave room
  const int64_t got = file_.read(buffer_.data() + end_, buffer_.size() - end_);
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
  // Bytes ahead of the Ctrl-Z still count: a read of "ab", Ctrl-Z, "cd" adds 2 bytes, and
  // sourceDone_ keeps later calls from reading on.
  if (const void* z = std::memchr(fresh, kCtrlZ, count)) {
    count = static_cast<size_t>(static_cast<const char*>(z) - fresh);
    sourceDone_ = true;
  }
  end_ += count;
  return count > 0;
}

TextReader::Stop TextReader::readTranslated(char terminator, size_t limit, bool keepTerminator,
                                            std::string& out) {
  out.clear();
  for (;;) {
    if (out.size() >= limit) return Stop::Limit;
    if (begin_ == end_ && !fill()) {
      ended_ = true;
      return Stop::End;
    }
    const char* start = buffer_.data() + begin_;
    // With limit 255 and 250 bytes already in `out`, at most 5 are scanned, so the appended run
    // cannot pass the limit.
    const size_t available = std::min(end_ - begin_, limit - out.size());
    const char* cr = static_cast<const char*>(std::memchr(start, kCr, available));
    const size_t plainLength = cr ? static_cast<size_t>(cr - start) : available;
    // Only the run before the CR is searched, so a CR LF is translated before its LF can match.
    // For terminator CR the run holds none, and the test after translation decides.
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
    // If fill brought nothing, the CR is the last byte and stays a CR. fill may have moved the
    // bytes, so the index is used here, not `start` or `cr`.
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
  if (bytes.size() > buffer_.size() - used_) {
    if (!flush()) return;
    // The buffer is empty after the flush, so a block at least as large as the buffer can go
    // straight to the file without overtaking earlier bytes.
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
