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

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zem {

class TextReader {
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

  // True once a read has met the end of input (as feof): the last line that a terminator
  // ended leaves it false until the next read finds nothing more.
  bool atEnd() const;
  bool failed() const { return failed_; }

 private:
  enum class Stop { Terminator, End, Limit };
  // The shared loop of both readers: translated bytes into `out` until `terminator`, the
  // end of input, or `limit` bytes.
  Stop readTranslated(char terminator, size_t limit, bool keepTerminator, std::string& out);
  // Keeps the unread bytes, moved to the front, and reads more behind them; false when
  // nothing more came (end of file, Ctrl-Z already seen, read failure).
  bool fill();

  File& file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;       // a read found the end of input (Ctrl-Z, end of file or failure)
  bool failed_ = false;      // a read of the file failed
  bool sourceDone_ = false;  // nothing more will be read from the file
};

class BufferedWriter {
 public:
  explicit BufferedWriter(File& file, size_t bufferSize = 64 * 1024);
  ~BufferedWriter();  // flushes; use flush() to learn the result

  void write(std::string_view bytes);
  void put(char byte);
  bool flush();
  bool ok() const { return ok_; }

 private:
  File& file_;
  std::vector<char> buffer_;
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
