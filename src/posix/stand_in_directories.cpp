/*
 * Turns the running executable's link in /proc into its directory, and a program directory into
 * the list of places to search.
 */
#include "posix/stand_in_directories.h"

#include <unistd.h>

#include <filesystem>

namespace zem {

std::string runningProgramDirectory() {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  // readlink cuts a long path silently, so a result filling all 4096 bytes counts as unknown.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
  target.resize(static_cast<size_t>(length));
  return std::filesystem::path(target).parent_path().string();
}

std::vector<std::string> standInDirectories(const std::string& programDirectory) {
  if (programDirectory.empty()) return {};
  std::error_code error;
  const std::filesystem::path own = std::filesystem::absolute(programDirectory, error);
  if (error) return {};
  // Normalized as text alone: neither directory has to exist.
  return {own.lexically_normal().string(),
          (own / ZEM_TOOLDIR_FROM_BINDIR).lexically_normal().string()};
}

}  // namespace zem
