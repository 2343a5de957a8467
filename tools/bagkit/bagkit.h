// Builders for unsqueezed Q bags: the two escaped and scrambled head lines, messages and
// whole bags, byte for byte as the program's line codec reads them. For tests and for
// generating sample nodes; the program itself never writes head lines.
//
// Every function returns the bytes; lines come ended by their CR. Nothing here fails: any
// key, header text and number can be encoded, and the codec's decoders give back exactly
// the input (a header text up to its first zero byte, and as it is unless it begins with
// F4h, which the decoder reformats). Message lines go out as given: a line that begins
// with LF joins the line before it when read back, since CR LF reads as LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zem::bagkit {

// Key byte 0 and key byte 1 (the same layout as the codec's QBagKey).
using Key = std::array<uint8_t, 2>;

// Escapes decoded head-line bytes so that no byte below 20h (CR, LF, Ctrl-Z and the escape
// 10h among them) stands raw: such a byte b is written 10h, b + 20h.
std::string escapeHeadBytes(std::string_view decoded);

// XOR with key byte 1, key byte 0, key byte 1, ... (scrambling and descrambling are one).
std::string scrambleBytes(const Key& key, std::string_view bytes);

// Line 1: the header text scrambled, then the two key bytes, all escaped, then CR.
std::string encodeBagHeaderLine(const Key& key, std::string_view headerText);

// Line 2: the number's high and low byte scrambled, escaped, then CR.
std::string encodeNumberLine(const Key& key, uint16_t number);

// One message: its first line, the lines before its body (a route line, say), the line that
// begins with 11h (11h, then bodyStartText), the text lines, and the line that begins with
// 13h (13h, then endText). Every line ends with CR.
struct BagMessage {
  std::string firstLine;
  std::vector<std::string> headLines;
  std::string bodyStartText;
  std::vector<std::string> textLines;
  std::string endText;
};
std::string buildMessage(const BagMessage& message);

// Lines joined as they are, each ended with CR.
std::string joinLines(const std::vector<std::string>& lines);

// A whole unsqueezed bag: head lines, then the messages' bytes as given.
std::string buildBag(const Key& key, std::string_view headerText, uint16_t firstNumber,
                     const std::vector<std::string>& messages);

}  // namespace zem::bagkit
