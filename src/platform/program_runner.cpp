#include "platform/program_runner.h"

namespace zem {

std::optional<std::string> ProgramRunner::findProgram(std::string_view name,
                                                      const ProgramOptions& options) {
  (void)name;
  (void)options;
  return std::nullopt;
}

}  // namespace zem
