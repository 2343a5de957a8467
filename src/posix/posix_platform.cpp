#include "posix/posix_platform.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos_rules.h"
#include "posix/posix_host.h"

// The parts of PosixPlatform: here construction and the resolution of DOS paths;
// posix_files.cpp the files, posix_directories.cpp the directories and the directory search,
// posix_console.cpp the console, the environment, the clock and the country settings,
// posix_node_lock.cpp and posix_signals.cpp the node lock and the interrupts.

namespace zem {

namespace {

// `climbs` times "..", for the host to take.
std::string upward(size_t climbs) {
  std::string path;
  for (size_t i = 0; i < climbs; ++i) path += i == 0 ? ".." : "/..";
  return path;
}

using posix::joinHost;
using posix::mapErrno;

// The root is fixed at construction: a relative one is taken from the directory current
// then, so that a later change of directory does not move the drive.
std::string normalizeRoot(const std::string& given) {
  std::string root = given.empty() ? std::string("/") : given;
  if (root[0] != '/') {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
      cwd.resize(cwd.size() * 2);
    cwd.resize(std::strlen(cwd.c_str()));
    if (!cwd.empty()) root = joinHost(cwd, root);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string driveRootFromEnvironment() {
  const char* value = std::getenv("ZEMTRACK_DRIVE");
  return value && *value ? value : "/";
}

}  // namespace

PosixPlatform::PosixPlatform() : PosixPlatform(driveRootFromEnvironment()) {}

PosixPlatform::PosixPlatform(std::string driveRoot)
    : driveRoot_(normalizeRoot(std::move(driveRoot))), stdoutIsTerminal_(::isatty(1) == 1) {
  stdoutBuffer_.reserve(kStdoutBufferSize);
}

PosixPlatform::~PosixPlatform() {
  flushStdout();
  if (savedStdout_ >= 0) {
    ::dup2(savedStdout_, 1);
    ::close(savedStdout_);
  }
  if (nulHandle_ >= 0) ::close(nulHandle_);
}

bool PosixPlatform::failWith(IoError error) {
  lastError_ = error;
  return false;
}

bool PosixPlatform::fail(int error) {
  lastError_ = mapErrno(error);
  return false;
}

std::optional<std::string> PosixPlatform::resolve(std::string_view dosPath) {
  const DosPath given = splitDosPath(dosPath);
  if (!given.fromRoot && given.components.empty()) {
    fail(ENOENT);
    return std::nullopt;
  }
  size_t climbs = 0;
  const DosPath path = withoutDotComponents(given, climbs);
  std::string host;
  if (path.fromRoot) {
    host = driveRoot_;
  } else if (climbs > 0) {
    host = climbFromCurrentDirectory(climbs);
  } else if (path.components.empty()) {
    host = ".";
  }
  for (size_t i = 0; i < path.components.size(); ++i) {
    const std::string& component = path.components[i];
    int error = 0;
    std::optional<std::string> existing = names_.findEntryName(host, component, error);
    if (!existing && (error != 0 || i + 1 < path.components.size())) {
      fail(error != 0 ? error : ENOENT);
      return std::nullopt;
    }
    host = joinHost(host, existing ? *existing : component);
  }
  return host;
}

// `climbs` directories up from the current one, as DOS goes: never above the drive root.
// A current directory outside the drive has no root to stop at; the climb is left to the
// host there.
std::string PosixPlatform::climbFromCurrentDirectory(size_t climbs) const {
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return upward(climbs);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  const bool rootIsSlash = driveRoot_ == "/";
  if (!rootIsSlash && cwd != driveRoot_ && cwd.rfind(driveRoot_ + "/", 0) != 0) {
    return upward(climbs);
  }
  std::string host = cwd;
  const size_t rootLength = rootIsSlash ? 1 : driveRoot_.size();
  for (; climbs > 0 && host.size() > rootLength; --climbs) {
    host.resize(std::max(host.find_last_of('/'), rootLength));
  }
  return host;
}

std::optional<std::string> PosixPlatform::hostPath(std::string_view dosPath) {
  return resolve(dosPath);
}

std::optional<std::string> PosixPlatform::absoluteHostPath(std::string_view dosPath) {
  std::optional<std::string> host = resolve(dosPath);
  if (!host || host->front() == '/') return host;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      fail(errno);
      return std::nullopt;
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return *host == "." ? cwd : joinHost(cwd, *host);
}

}  // namespace zem
