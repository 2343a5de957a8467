// DOS text and binary streams over a File, buffered so that no system call is made per
// byte or per line.
//
// TextReader gives the bytes of a DOS text stream: a CR directly followed by LF is
// delivered as the LF alone, any other CR as CR, and the first Ctrl-Z (1Ah) ends the text;
// after the end every read reports end of input. A failed read of the file also ends the
// input, and failed() then tells it apart from a clean end. The buffering and translation
// are TextSource's, which the Q bag's line reader (qbag/bag_lines.h) shares.
//
// BufferedWriter writes bytes unchanged; TextWriter writes text with every LF as CR LF.
// Both remember the first failure: once a write has failed, nothing more reaches the file,
// and ok() stays false. Bytes that a reader holds for a writer (HeldBytes) go out before
// anything else the writer writes, and at every flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zem {

class BufferedWriter;

// A buffer of bytes that are not set when it is made: a stream's buffer is large and most of
// it is never touched when the file is small, and so it is never cleared or even mapped.
class ByteBuffer {
 public:
  explicit ByteBuffer(size_t size) : data_(new char[size]), size_(size) {}
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  char& operator[](size_t i) { return data_[i]; }
  char operator[](size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// The buffered reading and translation of a DOS text stream, for the readers built on it.
// The buffer holds the bytes [begin_, end_) read and not yet taken, all of them text (the
// Ctrl-Z that ends the text and whatever follows it are never put in), and kBufferTail
// readable bytes behind its capacity, so that a compare of many bytes at once may load past
// the data.
class TextSource {
 public:
  // True once a read has met the end of input (as feof): the last line that a terminator
  // ended leaves it false until the next read finds nothing more.
  bool atEnd() const { return ended_; }
  bool failed() const { return failed_; }
  // Once a read has met the end: whether bytes followed the last line end.
  bool endedInsideLine() const { return endedInsideLine_; }

 protected:
  static constexpr size_t kBufferTail = 80;

  TextSource(File& file, size_t bufferSize);
  virtual ~TextSource() = default;
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  enum class Stop { Terminator, End, Limit };
  // Translated bytes into `out` (replaced) until `terminator`, the end of input, or `limit`
  // bytes.
  Stop readTranslated(char terminator, size_t limit, bool keepTerminator, std::string& out);
  // Keeps the unread bytes, moved to the front, and reads more behind them; false when
  // nothing more came (end of file, Ctrl-Z already seen, read failure).
  bool fill();
  // Called before a fill moves the unread bytes: views into the buffer end there.
  virtual void beforeFill() {}

  File& file_;
  ByteBuffer buffer_;  // capacity_ bytes of data and kBufferTail behind them
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;       // a read found the end of input (Ctrl-Z, end of file or failure)
  bool failed_ = false;      // a read of the file failed
  bool sourceDone_ = false;  // nothing more will be read from the file
  uint64_t fileOffset_ = 0;  // bytes read from the file so far
  bool endedInsideLine_ = false;
  bool ctrlZSeen_ = false;              // the text ended at a Ctrl-Z
  bool otherBytesBehindCtrlZ_ = false;  // among the bytes read with it
};

class TextReader : public TextSource {
 public:
  explicit TextReader(File& file, size_t bufferSize = 64 * 1024);

  // Like fgets with a 256-byte buffer: at most 255 characters, ending after a newline.
  // Returns false, with `piece` empty, at end of input.
  bool readPiece(std::string& piece);

  enum class LineEnd { Found, EndOfInput };
  // The translated bytes up to `terminator`, which is consumed but not stored; `line` is
  // replaced. At EndOfInput `line` holds the fragment that no terminator ended (possibly
  // empty). A CR LF pair counts as one LF, so terminator '\r' finds only lone CRs.
  LineEnd readUntil(char terminator, std::string& line);
};

// Bytes that a reader holds for a writer without having copied them: the writer has them
// written (writeHeld) before anything else it writes, and at a flush.
class HeldBytes {
 public:
  virtual void writeHeld() = 0;

 protected:
  ~HeldBytes() = default;
};

class BufferedWriter {
 public:
  explicit BufferedWriter(File& file, size_t bufferSize = 64 * 1024);
  ~BufferedWriter();  // flushes; use flush() to learn the result

  void write(std::string_view bytes);
  void put(char byte);
  // bytes, then `end`: a line and its terminator in one step.
  void writeLine(std::string_view bytes, char end);
  bool flush();
  bool ok() const { return ok_; }

  // `held` holds bytes for this writer from now on (one holder at a time; another takes its
  // place once the first has written its bytes); release() when they are written or gone.
  void hold(HeldBytes& held) { held_ = &held; }
  void release(const HeldBytes& held) {
    if (held_ == &held) held_ = nullptr;
  }

 private:
  void writeHeldFirst() {
    if (held_ != nullptr) held_->writeHeld();
  }

  File& file_;
  ByteBuffer buffer_;
  size_t used_ = 0;
  bool ok_ = true;
  HeldBytes* held_ = nullptr;
};

class TextWriter {
 public:
  explicit TextWriter(File& file, size_t bufferSize = 64 * 1024);
  void write(std::string_view text);  // LF written as CR LF
  bool flush() { return out_.flush(); }
  bool ok() const { return out_.ok(); }

 private:
  BufferedWriter out_;
};

}  // namespace zem
