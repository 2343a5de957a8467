// The lines of an unsqueezed Q bag as the bag stream (qbag/bag_stream.h) reads and copies
// them: each line ends with a lone CR (a CR LF pair stands for an LF inside it), and lines
// are handed out as views into the reader's buffer and copied on unchanged without being
// copied in memory, one at a time or whole runs of them that the caller need not look at.
//
// Calling sequence, for a bag copied to `out`:
//   BagLineReader reader(input, bufferSize);
//   while (reader.readCrLineView(line)) {
//     reader.passLinesUntil(stops, out);     // optional: a run of lines nobody looks at
//     ... reader.passLine(out) to copy the line, or nothing to drop it ...
//     ... out.writeLine(...) for a line of one's own, behind every line passed ...
//   }
//   reader.onlyCtrlZBehindText();            // once the text has ended
//
// Lines passed one after another are gathered in the reader's buffer and written in one
// piece: when the reader refills its buffer, when a line goes to another writer, when
// anything else is written to `out` or `out` is flushed (the writer has the reader write
// them first: see HeldBytes), and when the reader goes. So the bytes reach `out` in the
// order of the calls, whoever writes them. flushPassed() writes them out at once.
//
// Errors: a failed read ends the input like its end, and failed() tells it apart; writes
// go to the BufferedWriter given, which keeps its own first failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/text_stream.h"
#include "qbag/line_scan.h"

namespace zem {

// The bytes of a CR-ended line that readCrLineView holds at least, when the line has as many.
constexpr size_t kLineViewLimit = 64 * 1024;

class BagLineReader : public TextSource, private HeldBytes {
 public:
  // lineViewLimit: see readCrLineView (at least 1).
  explicit BagLineReader(File& file, size_t bufferSize = 64 * 1024,
                         size_t lineViewLimit = kLineViewLimit);
  ~BagLineReader() override;  // writes out what it has gathered

  // The same as TextReader::readUntil('\r', ...), without copying: the line is a view into
  // the reader's buffer (or, for a line that holds a CR LF pair or outgrows the buffer,
  // into a string of the reader's) and stays valid until the next read. False at
  // EndOfInput, with the fragment that no CR ended dropped.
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
  // CR, to `out` (a cut line with all of its rest, as it is read).
  void passLine(BufferedWriter& out);
  // Passes the lines from here on to `out` as passLine would, up to the first line that
  // begins with one of `stops` (that line is left to be read), without looking at each line
  // on its own. A line that it cannot tell from its first bytes alone (one that holds a CR
  // LF pair, is longer than the buffer, or ends what has been read) is left to be read as
  // well, so it may stop before a line that is no stop. Returns the number of bytes passed.
  size_t passLinesUntil(const LineStops& stops, BufferedWriter& out);
  // Writes out the lines gathered so far.
  void flushPassed();

  // What the end of the text left out, once a read has met it: the text did not end at a
  // Ctrl-Z, or nothing but Ctrl-Z bytes follow that one to the end of the file, which it
  // reads to know; false as well when that read fails (failed() then tells).
  bool onlyCtrlZBehindText();

 private:
  void beforeFill() override;
  void writeHeld() override { flushPassed(); }
  // The first CR in [from, end_), or end_.
  size_t nextCr(size_t from);
  // Adds buffer_[from, to), bytes of whole lines with their CRs, to the passed bytes.
  void gather(size_t from, size_t to, BufferedWriter& out);
  // Reads past the rest of a cut line, if one is open.
  void skipRestOfLine();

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
};

}  // namespace zem
