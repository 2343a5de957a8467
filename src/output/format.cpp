/*
 * Turns printf formats and outside text into strings: formatText runs vsnprintf once and repeats
 * it only when the result outgrows a stack buffer.
 */
#include "output/format.h"

#include <cstdarg>
#include <cstdio>

namespace zem {

std::string formatText(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up `args`, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else {
    // One byte more for the terminating NUL, which the second resize takes off again.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

std::string visibleText(std::string_view text, size_t maxLength) {
  std::string shown(text.substr(0, maxLength));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = kControlStandIn;
  }
  return shown;
}

}  // namespace zem
