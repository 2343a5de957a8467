// The line codec of an unsqueezed Q bag: CR-ended lines read through the DOS text layer and
// written back in binary, and the decoding of the bag's two head lines (the bag header
// line, which carries the header text and the bag's two-byte key, and the number line,
// which carries the number of the bag's first message). Head-line bytes are escaped (0x10
// followed by b stands for b - 0x20 modulo 256) and scrambled by XOR with the key.
//
// Calling sequence for one bag: the owner fills qbagInput and qbagOutput, then
//   readBagLine, writeBagLine, decodeBagHeader      (line 1)
//   readBagLine, writeBagLine, decodeMessageNumber  (line 2)
//   readBagLine / writeBagLine for every message line until readBagLine gives -1.
// A head line is written before it is decoded: writeBagLine leaves the line's CR in the
// string, and an escape byte in the line's last position takes that CR as its operand.
//
// Errors: readBagLine gives -1 for the end of input and for a failed read alike;
// decodeBagHeader returns false for a bad header; writeBagLine reports nothing (the
// BufferedWriter remembers a failed write for the owner to look at). No decoder reads past
// the bytes of the string it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "platform/text_stream.h"

namespace zem {

// Key byte 0 and key byte 1, as the bag header line carries them.
using QBagKey = std::array<uint8_t, 2>;

// The current Q bag, owned by the rewrite cycle for one bag and shared with the tracer.
struct QBagState {
  QBagKey qbagKey{};  // set by each bag header that decodes
  NetAddress qbagHeaderAddress = 0;
  uint16_t qbagMessageCount = 0;  // messages of the bag begun so far
  bool qbagEncrypted = false;     // a message of the bag begins with ".EC "
  TextReader* qbagInput = nullptr;
  BufferedWriter* qbagOutput = nullptr;

  // Working strings reused for every line of the bag, so that copying a bag allocates only
  // when a line longer than all before it comes along.
  std::string line;
  std::string routeText;
  std::string consoleText;
};

// The next CR-ended line into `line` (CR not stored). Returns its length, or -1 at the end
// of input or after a failed read; a last fragment that no CR ends is dropped.
int64_t readBagLine(QBagState& bag, std::string& line);

// Appends the CR to `line` (it stays there) and writes the line with it, unchanged.
void writeBagLine(QBagState& bag, std::string& line);

// The same pair for message lines, without copying. readBagLineView gives the next line as a
// view into the input's buffer, valid until the next read. passBagLine writes the line it
// gave last, unchanged, with its CR; lines passed one after another are gathered and
// written in pieces, so flushBagLines must come before anything else is written to
// qbagOutput and before the output is flushed.
int64_t readBagLineView(QBagState& bag, std::string_view& line);
void passBagLine(QBagState& bag);
void flushBagLines(QBagState& bag);
// Passes the message lines from here on, as passBagLine would, up to the next line that
// begins with one of `stops`, or earlier (see TextReader::passLinesUntil).
void passBagLinesUntil(QBagState& bag, const LineStops& stops);

// Decodes the first rawCount bytes of `buffer` in place from its start and returns the number
// of decoded bytes. An escape in the last counted position takes the byte behind the range
// as its operand; an escape with no byte behind it in the buffer ends the decoding.
size_t unescapeBytes(std::string& buffer, size_t rawCount);

// How many raw bytes from the start of `raw` hold its first n decoded bytes: bytes are
// counted until n bytes other than 0x10 are in. All of `raw` when it holds fewer.
size_t escapedLength(std::string_view raw, size_t n);

// XORs the first count bytes (at most the buffer's) with key byte 1, key byte 0, key byte 1,
// ... starting afresh with key byte 1 at every call.
void descrambleBytes(const QBagKey& key, std::string& buffer, size_t count);

// Decodes line 1, as read (length is what readBagLine returned for it) and with the CR that
// writeBagLine put behind it. On success sets bag.qbagKey and leaves the bag header text in
// `line`, taken up to its first zero byte; a text that begins with 0xF4 is reformatted to
// "%.3s/%.3s: VUVE %.3s/%.3s" from its bytes 1-3, 4-6, 7-9 and 10-12 (a group that would begin
// past the text's end is empty). Returns false for a bad header (length -1, or fewer than two
// decoded bytes), leaving qbagKey unchanged.
bool decodeBagHeader(QBagState& bag, std::string& line, int64_t length);

// The bag's first message number from line 2 (as written back, with its CR): the first two
// decoded bytes, descrambled with bag.qbagKey, high byte first. A line that decodes to fewer
// than two bytes, CR included, gives 0 for each byte that is not there.
uint16_t decodeMessageNumber(const QBagState& bag, std::string_view line);

}  // namespace zem
