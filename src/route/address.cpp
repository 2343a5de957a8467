#include "route/address.h"

namespace zem {

namespace {

constexpr bool isAddressDelimiter(char c) {
  return c == '/' || c == 's' || c == 'm' || c == 't' || c == 'w' || c == 'f';
}

}  // namespace

NetAddress parseNetAddress(std::string_view text) {
  // Callers may hand over a buffer that still holds its terminator and more behind it.
  text = text.substr(0, text.find('\0'));

  size_t netStart = 0;
  while (netStart < text.size() && isAddressDelimiter(text[netStart])) ++netStart;
  if (netStart == text.size()) return 0;

  size_t delimiter = netStart;
  while (delimiter < text.size() && !isAddressDelimiter(text[delimiter])) ++delimiter;
  if (delimiter == text.size()) return 0;

  std::string_view net = text.substr(netStart, delimiter - netStart);
  std::string_view node = text.substr(delimiter + 1);
  if (node.empty()) return 0;
  return composeNetAddress(readDecimal(net), readDecimal(node));
}

}  // namespace zem
