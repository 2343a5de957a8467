// Network addresses of the echomail network: a net number in the high 16 bits and a node
// number in the low 16 bits of one unsigned 32-bit value, 0 standing for no address.
//
// readDecimal is the one decimal reading rule of the program: the host files' NET= and
// NODE= values, the /MAXLOG: number and both halves of an address text are read by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

using NetAddress = uint32_t;

constexpr uint16_t netOf(NetAddress address) {
  return static_cast<uint16_t>(address >> 16);
}
constexpr uint16_t nodeOf(NetAddress address) {
  return static_cast<uint16_t>(address & 0xFFFFu);
}

// The net's low 16 bits go into the high half; the node is added as a whole 32-bit value,
// so a node outside 0..65535 carries into or borrows from the net half.
constexpr NetAddress composeNetAddress(int32_t net, int32_t node) {
  return (static_cast<uint32_t>(net) & 0xFFFFu) * 65536u + static_cast<uint32_t>(node);
}

// Skips leading spaces and tabs, takes one optional sign, then decimal digits up to the
// first non-digit. Accumulates in 32 bits with wrap-around; no digits read as 0.
inline int32_t readDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// "%d/%d": each half as a signed 16-bit decimal number.
inline std::string formatNetAddress(NetAddress address) {
  return std::to_string(static_cast<int16_t>(netOf(address))) + "/" +
         std::to_string(static_cast<int16_t>(nodeOf(address)));
}

}  // namespace zem
