// DOS text and binary streams over a File, buffered so that no system call is made per
// byte or per line.
//
// TextReader gives the bytes of a DOS text stream: a CR directly followed by LF is
// delivered as the LF alone, any other CR as CR, and the first Ctrl-Z (1Ah) ends the text;
// after the end every read reports end of input. A failed read of the file also ends the
// input, and failed() then tells it apart from a clean end.
//
// BufferedWriter writes bytes unchanged; TextWriter writes text with every LF as CR LF.
// Both remember the first failure: once a write has failed, nothing more reaches the file,
// and ok() stays false.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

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

// The lines that end a run of lines that TextReader::passLinesUntil copies through: those that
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

// The bytes of a CR-ended line that readCrLineView holds at least, when the line has as many.
constexpr size_t kLineViewLimit = 64 * 1024;

class TextReader {
 public:
  // lineViewLimit: see readCrLineView (at least 1).
  explicit TextReader(File& file, size_t bufferSize = 64 * 1024,
                      size_t lineViewLimit = kLineViewLimit);

  // Like fgets with a 256-byte buffer: at most 255 characters, ending after a newline.
  // Returns false, with `piece` empty, at end of input.
  bool readPiece(std::string& piece);

  enum class LineEnd { Found, EndOfInput };
  // The translated bytes up to `terminator`, which is consumed but not stored; `line` is
  // replaced. At EndOfInput `line` holds the fragment that no terminator ended (possibly
  // empty). A CR LF pair counts as one LF, so terminator '\r' finds only lone CRs.
  LineEnd readUntil(char terminator, std::string& line);

  // The lines of an unsqueezed Q bag, for the bag stream (qbag/bag_stream.h), which keeps
  // the rules of their use in one place: readCrLineView, passLine, passLinesUntil,
  // flushPassed, endedInsideLine and onlyCtrlZBehindText.
  //
  // The same as readUntil('\r', ...), without copying: the line is a view into the
  // reader's buffer (or, for a line that holds a CR LF pair or outgrows the buffer, into a
  // string of the reader's) and stays valid until the next read. False at EndOfInput, with
  // the fragment that no CR ended dropped.
  //
  // Memory stays bounded whatever the line's length: a line that would have to be copied
  // and is longer than lineViewLimit comes cut. `line` then holds its first lineViewLimit
  // bytes (or one more), lineCut() is true, and the rest is read with readRestOfLine,
  // passed with passLine, or skipped by the next read. Such a line is given before its end
  // is known: it may turn out to be the last fragment, which no CR ends (endedInsideLine()
  // then tells).
  bool readCrLineView(std::string_view& line);
  bool lineCut() const { return cut_; }
  // The next piece of the rest of a cut line, translated as readUntil translates (a view
  // valid until the next read); false at its end, once the CR that ends it is consumed or
  // the text has ended.
  bool readRestOfLine(std::string_view& piece);

  // Copying lines through unchanged: writes the line that readCrLineView gave last, and its
  // CR, to `out` (a cut line with all of its rest, as it is read). Lines passed one after
  // another are gathered and written in one piece when the reader refills its buffer, when
  // a line goes to another writer, or at flushPassed; so flushPassed must come before
  // anything else is written to `out`, and before `out` is flushed or destroyed.
  void passLine(BufferedWriter& out);
  void flushPassed();

  // Passes the lines from here on to `out` as passLine would, up to the first line that
  // begins with one of `stops` (that line is left to be read), without looking at each line
  // on its own. A line that it cannot tell from its first bytes alone (one that holds a CR
  // LF pair, is longer than the buffer, or ends what has been read) is left to be read as
  // well, so it may stop before a line that is no stop. Returns the number of bytes passed.
  size_t passLinesUntil(const LineStops& stops, BufferedWriter& out);

  // True once a read has met the end of input (as feof): the last line that a terminator
  // ended leaves it false until the next read finds nothing more.
  bool atEnd() const;
  bool failed() const { return failed_; }

  // What the end of the text left out, once a read has met it. endedInsideLine: the bytes
  // after the last line end (the fragment that readUntil hands back and readCrLineView
  // drops) were not empty. onlyCtrlZBehindText: the text did not end at a Ctrl-Z, or
  // nothing but Ctrl-Z bytes follow that one to the end of the file, which it reads to
  // know; false as well when that read fails (failed() then tells).
  bool endedInsideLine() const { return endedInsideLine_; }
  bool onlyCtrlZBehindText();

 private:
  enum class Stop { Terminator, End, Limit };
  // The shared loop of both readers: translated bytes into `out` until `terminator`, the
  // end of input, or `limit` bytes.
  Stop readTranslated(char terminator, size_t limit, bool keepTerminator, std::string& out);
  // Keeps the unread bytes, moved to the front, and reads more behind them; false when
  // nothing more came (end of file, Ctrl-Z already seen, read failure).
  bool fill();
  // The first CR in [from, end_), or end_.
  size_t nextCr(size_t from);
  // Adds buffer_[from, to), bytes of whole lines with their CRs, to the passed bytes.
  void gather(size_t from, size_t to, BufferedWriter& out);
  // Reads past the rest of a cut line, if one is open.
  void skipRestOfLine();

  File& file_;
  ByteBuffer buffer_;  // capacity_ bytes of data and a tail for whole-word loads
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;

  // CR positions of buffer_[maskBase_, maskBase_ + 64) up to end_, bit i for byte
  // maskBase_ + i; valid until the next fill moves the bytes.
  uint64_t crMask_ = 0;
  size_t maskBase_ = 0;
  bool maskValid_ = false;

  size_t lineViewLimit_;
  std::string longLine_;  // readCrLineView's line when it cannot be a view of buffer_
  bool cut_ = false;      // the rest of longLine_'s line is still unread
  // Where readCrLineView's last line lies; for InBuffer, its raw bytes with its CR.
  enum class LastLine : uint8_t { None, InBuffer, Copied };
  LastLine lastLine_ = LastLine::None;
  size_t lastLineBegin_ = 0;
  size_t lastLineEnd_ = 0;
  // Passed lines not yet written: buffer_[passBegin_, passEnd_), bound for passTarget_.
  BufferedWriter* passTarget_ = nullptr;
  size_t passBegin_ = 0;
  size_t passEnd_ = 0;

  bool ended_ = false;       // a read found the end of input (Ctrl-Z, end of file or failure)
  bool failed_ = false;      // a read of the file failed
  bool sourceDone_ = false;  // nothing more will be read from the file
  uint64_t fileOffset_ = 0;  // bytes read from the file so far
  bool endedInsideLine_ = false;
  bool ctrlZSeen_ = false;              // the text ended at a Ctrl-Z
  bool otherBytesBehindCtrlZ_ = false;  // among the bytes read with it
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

 private:
  File& file_;
  ByteBuffer buffer_;
  size_t used_ = 0;
  bool ok_ = true;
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
