/*
 * Builds new strings from the input and compares text by folding both sides byte by byte.
 */
#include "common/text.h"

namespace zem {

std::string withThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to be visited:
  // 1234567 gets one at 4, then at 1, and stops.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string inQuotes(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '"';
  text += name;
  text += '"';
  return text;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string toAsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiUpper(c);
  return result;
}

std::string toAsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

std::string withLastThreeReplaced(std::string_view path, std::string_view replacement) {
  // The size is unsigned, so subtracting 3 from a shorter one would wrap; "ab" is kept whole
  // instead.
  std::string result(path.substr(0, path.size() < 3 ? path.size() : path.size() - 3));
  result += replacement;
  return result;
}

}  // namespace zem
