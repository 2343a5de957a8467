// Small text helpers that every floor of the program and its companion programs share:
// a name quoted for a message, a count grouped by thousands, ASCII case folding, the indentation of
// the progress texts, and a path with its last three characters replaced. Plain functions, no I/O,
// no errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

// A name (a path, a program, a word of the command line) as messages show it: "NAME".
std::string inQuotes(std::string_view name);

// A count with a comma between each group of three digits: "1,234,567".
std::string withThousands(uint64_t n);

// ASCII case folding: only the letters A to Z and a to z change; every other byte, those
// above 7Fh included, stays as it is.
constexpr char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);
std::string toAsciiUpper(std::string_view text);
std::string toAsciiLower(std::string_view text);

// The progress texts are indented three spaces per nesting level of the bag shown.
constexpr int kIndentPerLevel = 3;
constexpr int indentForLevel(int level) {
  return kIndentPerLevel * level;
}
// Those spaces.
inline std::string indentation(int level) {
  return std::string(static_cast<size_t>(indentForLevel(level)), ' ');
}

// `path` with its last three characters replaced by `replacement`, for a file beside it
// ("ZEMTRACK.DAT" and "$$$" make "ZEMTRACK.$$$"). A path shorter than three characters
// keeps all of them and gets `replacement` behind, so the result is still a name beside
// the file, never one elsewhere.
std::string withLastThreeReplaced(std::string_view path, std::string_view replacement);

}  // namespace zem
