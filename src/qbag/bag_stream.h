// An unsqueezed Q bag as a stream of lines, read from one file and, when an output is given,
// copied into another: the one place that knows how a bag's lines are read, copied and
// decoded. Lines end with a lone CR (a CR LF pair stands for an LF inside a line); the first
// Ctrl-Z ends the text; a last piece of text without CR is no line and is never copied. The
// bag's two head lines are copied as read and then decoded with the CR that ends them
// behind them (an escape in a head line's last position takes that CR as its operand).
// Message lines go through unchanged unless the caller drops them or inserts a line of its
// own; an inserted line lands after everything passed before it.
//
// Memory stays bounded whatever the lines' lengths: lines are passed on as they are read,
// a line is shown to the caller as at least its first kLineViewLimit bytes, and of the
// header line only the start of its text is kept (kMaxHeaderText). A long line is shown
// before its end is known, so a last line without CR longer than that may have been taken
// for a line and passed on in part; textEnd() then says LineWithoutCr, and such an output
// must not take the bag's place.
//
// Calling sequence for one bag:
//   BagStream stream(input, &output, bufferSize);   // or nullptr: read only, nothing copied
//   BagHead head;
//   if (!stream.readHead(head)) ... bad header (or failed() for a failed read) ...
//   while (stream.nextLine(line)) { ... passLine() to copy it, or nothing to drop it;
//                                   insertLine(bytes) to write a line of one's own ... }
//   stream.finishOutput();                          // false when a write failed
//   stream.textEnd();                               // what the end of the text left out
//
// Errors: a failed read ends the input like its end, and failed() tells it apart; a failed
// write stops all further writes, outputOk() turns false and finishOutput() reports it (the
// output file's lastError() says why). Nothing here shows or counts anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/text_stream.h"
#include "platform/file_system.h"
#include "qbag/bag_lines.h"
#include "qbag/codec.h"

namespace zem {

// What a bag's two head lines hold.
struct BagHead {
  QBagKey key{};
  std::string headerText;           // decoded, up to its first zero byte
  bool hasNumberLine = false;       // false when the text ended right behind the header line
  uint16_t firstMessageNumber = 0;  // from the number line; 0 without one
};

// How the text of a bag ended, as far as copying it is concerned: whether a copy of its lines
// holds every byte that matters.
enum class TextEnd {
  Whole,             // at the end of the file, or at a Ctrl-Z with only Ctrl-Z bytes behind it
  BytesBehindCtrlZ,  // other bytes stand behind the Ctrl-Z that ended the text
  LineWithoutCr,     // the text ended inside a line: the last one has no CR
  ReadFailed,
};

class BagStream {
 public:
  // `output` may be null: the bag is only read. The stream buffers both files by bufferSize.
  BagStream(File& input, File* output, size_t bufferSize = 64 * 1024);
  ~BagStream();  // finishes the output, without reporting
  BagStream(const BagStream&) = delete;
  BagStream& operator=(const BagStream&) = delete;

  // Reads and copies the bag header line and the number line, and decodes both. False for a
  // bad header: no line at all, or one that decodes to fewer than two bytes (failed() tells a
  // failed read apart); nothing more is read then.
  bool readHead(BagHead& head);

  // The next message line, without its CR, as a view valid until the next call on the stream:
  // the whole line, or at least its first kLineViewLimit bytes. False at the end of the text
  // or after a failed read.
  bool nextLine(std::string_view& line);
  // Copies the line that nextLine gave last, unchanged, with its CR.
  void passLine();
  // Copies the lines from here on, as nextLine and passLine would, up to the next line that
  // begins with one of `stops`, which is left for nextLine; it may stop earlier (see
  // BagLineReader::passLinesUntil), never later.
  void passLinesUntil(const LineStops& stops);
  // Writes `bytes` and a CR as a line of its own, behind every line copied so far.
  void insertLine(std::string_view bytes);

  // True once a read has met the end of the text (the last line that a CR ended leaves it
  // false until a read finds nothing more).
  bool atEnd() const { return reader_.atEnd(); }
  bool failed() const { return reader_.failed(); }
  bool outputOk() const { return !writer_ || writer_->ok(); }

  // Writes out everything copied so far; false when a write to the output failed.
  bool finishOutput();

  // Asked once the text has ended: whether a copy would leave out bytes of the bag. Reads
  // the rest of the file behind a Ctrl-Z to know.
  TextEnd textEnd();

 private:
  // A head line copied to the output as it is read, in pieces for a long one: the start
  // that copyHeadLine gives, then the rest, fed to `decoder` when there is one, and the CR.
  // False when the text ended before the line's CR.
  bool copyHeadLine(std::string_view& line);
  bool copyRestOfHeadLine(BagHeaderDecoder* decoder);

  BagLineReader reader_;
  std::optional<BufferedWriter> writer_;
};

}  // namespace zem
