#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/posix_platform.h"

// PosixPlatform: who runs the program and who owns the node's files.

namespace zem {

std::optional<uint32_t> PosixPlatform::effectiveUser() {
  return static_cast<uint32_t>(::geteuid());
}

std::optional<uint32_t> PosixPlatform::ownerOf(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return std::nullopt;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return static_cast<uint32_t>(st.st_uid);
}

std::optional<std::string> PosixPlatform::userName(uint32_t user) {
  // The reentrant call: a name looked up in a program that may run threads.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc =
        ::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

}  // namespace zem
