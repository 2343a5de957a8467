#include "io/text_stream.h"

#include <algorithm>
#include <cstring>

namespace zem {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
constexpr size_t kPageSize = 4096;
}  // namespace

TextSource::TextSource(File& file, size_t bufferSize)
    : file_(file),
      buffer_(std::max<size_t>(bufferSize, 2) + kBufferTail),
      capacity_(std::max<size_t>(bufferSize, 2)) {
  // Loads that reach past the data read only bytes that are set, though what they find
  // there is never used.
  std::memset(buffer_.data() + capacity_, 0, kBufferTail);
}

bool TextSource::fill() {
  if (sourceDone_) return false;
  beforeFill();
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

TextSource::Stop TextSource::readTranslated(char terminator, size_t limit, bool keepTerminator,
                                            std::string& out) {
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

TextReader::TextReader(File& file, size_t bufferSize) : TextSource(file, bufferSize) {}

bool TextReader::readPiece(std::string& piece) {
  readTranslated(kLf, 255, true, piece);
  return !piece.empty();
}

TextReader::LineEnd TextReader::readUntil(char terminator, std::string& line) {
  return readTranslated(terminator, std::string::npos, false, line) == Stop::Terminator
             ? LineEnd::Found
             : LineEnd::EndOfInput;
}

BufferedWriter::BufferedWriter(File& file, size_t bufferSize)
    : file_(file), buffer_(std::max<size_t>(bufferSize, 1)) {}

BufferedWriter::~BufferedWriter() {
  flush();
}

void BufferedWriter::write(std::string_view bytes) {
  writeHeldFirst();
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
  writeHeldFirst();
  if (!ok_) return;
  if (used_ == buffer_.size() && !flush()) return;
  buffer_[used_++] = byte;
}

void BufferedWriter::writeLine(std::string_view bytes, char end) {
  writeHeldFirst();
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
  writeHeldFirst();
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
