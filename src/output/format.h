// printf-style formatting into a std::string of any length: the program's progress texts
// are built with the formats they are documented with, and nothing is ever cut short.
#pragma once

#include <string>

namespace zem {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zem
