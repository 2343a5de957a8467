// printf-style formatting into a std::string of any length: the program's progress texts
// are built with the formats they are documented with, and nothing is ever cut short.
// Text that comes from a bag goes through visibleText first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The stand-in shown for a control byte of outside text.
constexpr char kControlStandIn = '?';

// Outside text made fit to show on the console and in the log: its first maxLength bytes,
// with every byte below 20h and 7Fh shown as kControlStandIn, so that it can neither
// steer the terminal nor end a line of the log. Bytes 80h-FFh (CP437 text) stay.
std::string visibleText(std::string_view text, size_t maxLength = std::string_view::npos);

}  // namespace zem
