/*
 * Splits search paths and runs a program with the console silenced around it.
 */
#include "platform/program_runner.h"

namespace zem {

std::optional<std::string> ProgramRunner::findProgram(std::string_view name,
                                                      const ProgramOptions& options) {
  (void)name;
  (void)options;
  return std::nullopt;
}

SearchPath splitSearchPath(std::string_view text) {
  SearchPath path;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    // At the last entry colon is npos, and substr cuts the oversized length to what is left.
    // "/bin::x" puts "/bin" in searched, "" and "x" in passedOver.
    std::string entry(text.substr(start, colon - start));
    (!entry.empty() && entry[0] == '/' ? path.searched : path.passedOver)
        .push_back(std::move(entry));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return path;
}

ProgramResult runSilenced(Console& console, ProgramRunner& programs, std::string_view name,
                          const std::vector<std::string>& args) {
  // Silenced before the start because the program inherits standard output.
  console.silenceStdout();
  ProgramResult result = programs.runProgram(name, args);
  console.restoreStdout();
  return result;
}

}  // namespace zem
