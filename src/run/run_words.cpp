/*
 * Words the two lock messages and settles which route history path applies.
 */
#include "run/run_words.h"

#include "common/text.h"

namespace zem {

std::string lockFailedText(std::string_view where, IoError why) {
  return "Error locking \"" + std::string(where) + "\": " + describeIoError(why);
}

std::string notWaitingText(std::string_view where) {
  return "Not waiting for another run on " + inQuotes(where) + " to end";
}

std::optional<std::string> historyPathOf(const CommandLine& commandLine, HostSystem& host) {
  // A path given but empty still wins: the environment is then not asked.
  if (commandLine.historyPath) return commandLine.historyPath;
  return host.environment("ZEMTRACK_HISTORY");
}

}  // namespace zem
