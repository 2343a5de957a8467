#include "run/path_hint.h"

#include <optional>

#include "common/text.h"
#include "platform/dos_rules.h"

namespace zem {

namespace {

constexpr std::string_view kMailout = "\\MAILOUT";

// The path without a drive prefix: "C:GT", like "GT", is taken from the current directory.
std::string_view withoutDrive(std::string_view dosPath) {
  const bool drive = dosPath.size() >= 2 && dosPath[1] == ':' && asciiUpper(dosPath[0]) >= 'A' &&
                     asciiUpper(dosPath[0]) <= 'Z';
  return drive ? dosPath.substr(2) : dosPath;
}

bool startsAtRoot(std::string_view dosPath) {
  return !dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/');
}

// Where the drive root came from, as the platform reads ZEMTRACK_DRIVE: unset and empty
// both give "/".
std::string driveOrigin(HostSystem& host) {
  const std::optional<std::string> drive = host.environment("ZEMTRACK_DRIVE");
  if (!drive) return "ZEMTRACK_DRIVE is not set, so the drive is /";
  if (drive->empty()) return "ZEMTRACK_DRIVE is empty, so the drive is /";
  return "ZEMTRACK_DRIVE is " + inQuotes(*drive);
}

}  // namespace

std::string hostPathAsFarAsItExists(FileSystem& files, std::string_view dosPath,
                                    std::string_view currentDirectory) {
  std::string path(dosPath);
  if (!startsAtRoot(withoutDrive(path))) path = joinDosPath(currentDirectory, withoutDrive(path));
  std::string missing;
  for (;;) {
    if (const std::optional<std::string> host = files.hostPath(path)) return *host + missing;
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

std::string gtPathAdvice(HostSystem& host) {
  const std::string gtPath = host.environment("GTPATH").value_or("");
  // GTPATH=C:\GT unquoted reaches the program as "C:GT": the shell took the backslash.
  if (gtPath.empty() || gtPath.find_first_of("\\/") != std::string::npos) return "";
  return "GTPATH holds no backslash: a shell drops one that is not quoted, so quote the value "
         "(GTPATH='C:\\GT')";
}

std::string scheduleHint(Platform& platform, std::string_view schedulePath, IoError error) {
  const std::string gtPath = platform.environment("GTPATH").value_or("");
  const std::string advice = gtPathAdvice(platform);
  return "zemtrack: cannot open " +
         inQuotes(hostPathAsFarAsItExists(platform, schedulePath, kMailout)) + ": " +
         describeIoError(error) + " (GTPATH is " + inQuotes(gtPath) + ", " + driveOrigin(platform) +
         ")" + (advice.empty() ? "" : "; " + advice) + "\n";
}

}  // namespace zem
