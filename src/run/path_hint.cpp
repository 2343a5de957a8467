#include "run/path_hint.h"

#include <optional>

#include "common/text.h"
#include "platform/dos_rules.h"

namespace zem {

namespace {

constexpr std::string_view kMailout = "\\MAILOUT";

bool startsAtRoot(std::string_view dosPath) {
  return (!dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/')) ||
         (dosPath.size() >= 2 && dosPath[1] == ':');
}

// Where the drive root came from, as the platform reads ZEMTRACK_DRIVE: unset and empty
// both give "/".
std::string driveOrigin(Platform& platform) {
  const std::optional<std::string> drive = platform.environment("ZEMTRACK_DRIVE");
  if (!drive) return "ZEMTRACK_DRIVE is not set, so the drive is /";
  if (drive->empty()) return "ZEMTRACK_DRIVE is empty, so the drive is /";
  return "ZEMTRACK_DRIVE is " + inQuotes(*drive);
}

}  // namespace

std::string hostPathAsFarAsItExists(Platform& platform, std::string_view dosPath,
                                    std::string_view currentDirectory) {
  std::string path(dosPath);
  if (!startsAtRoot(path)) path = joinDosPath(currentDirectory, path);
  std::string missing;
  for (;;) {
    if (const std::optional<std::string> host = platform.hostPath(path)) return *host + missing;
    // Only a directory on the way can be missing, so a shorter path resolves at the latest
    // with one component below the root.
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return path + missing;
    missing = "/" + path.substr(cut + 1) + missing;
    path.erase(cut);
  }
}

std::string mailoutHint(Platform& platform, IoError error) {
  return "zemtrack: cannot enter " + inQuotes(hostPathAsFarAsItExists(platform, kMailout, "\\")) +
         ": " + describeIoError(error) + " (" + driveOrigin(platform) + ")\n";
}

std::string scheduleHint(Platform& platform, std::string_view schedulePath, IoError error) {
  const std::string gtPath = platform.environment("GTPATH").value_or("");
  return "zemtrack: cannot open " +
         inQuotes(hostPathAsFarAsItExists(platform, schedulePath, kMailout)) + ": " +
         describeIoError(error) + " (GTPATH is " + inQuotes(gtPath) + ", " + driveOrigin(platform) +
         ")\n";
}

}  // namespace zem
