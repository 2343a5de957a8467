#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_rules.h"
#include "posix/posix_host.h"
#include "posix/posix_platform.h"

// PosixPlatform: making, emptying, removing and changing directories, and the DOS directory
// search.

namespace zem {

namespace {

using posix::joinHost;
using posix::kindOf;
using posix::lookupDir;
using posix::retryOpen;
using posix::UniqueDir;
using posix::UniqueFd;

}  // namespace

bool PosixPlatform::makeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::mkdir(path->c_str(), 0777) == 0 || fail(errno);
}

bool PosixPlatform::removeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::rmdir(path->c_str()) == 0 || fail(errno);
}

namespace {

// Removes every entry of the open directory `directory`, depth first, relative to its handle
// and never through a link: a subdirectory is entered only as what it is now (O_NOFOLLOW,
// O_DIRECTORY), so a link put in its place meanwhile is removed as a link and not followed.
// Entries that vanish meanwhile are no failure. Removes all it can; false, with `error`
// holding the first failure's errno, when anything stays.
bool removeEntriesAt(int directory, int& error) {
  std::vector<std::string> names;
  bool removedAll = true;
  {
    // fdopendir takes the descriptor over: give it a copy.
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    UniqueDir handle(copy >= 0 ? ::fdopendir(copy) : nullptr);
    if (!handle) {
      error = errno;
      if (copy >= 0) ::close(copy);
      return false;
    }
    while (const dirent* item = posix::nextEntry(handle.get(), error)) {
      const std::string_view name(item->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // What was read goes all the same; the rest stays, and the failure says why.
    if (error != 0) removedAll = false;
  }
  auto failed = [&](int why) {
    if (why == ENOENT) return;
    if (removedAll) error = why;
    removedAll = false;
  };
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed(errno);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(directory, name.c_str(), 0) != 0) failed(errno);
      continue;
    }
    UniqueFd inner(
        retryOpen(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, directory));
    if (inner.get() < 0) {
      // No longer a directory (a link or a file swapped in): it goes as what it is now.
      if (errno == ELOOP || errno == ENOTDIR) {
        if (::unlinkat(directory, name.c_str(), 0) != 0) failed(errno);
      } else {
        failed(errno);
      }
      continue;
    }
    int innerError = 0;
    if (!removeEntriesAt(inner.get(), innerError)) failed(innerError);
    inner.reset();
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) failed(errno);
  }
  return removedAll;
}

}  // namespace

bool PosixPlatform::clearDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  // The directory itself is taken only as a real directory, never through a link.
  UniqueFd directory(retryOpen(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (directory.get() < 0) return fail(errno == ELOOP ? ENOTDIR : errno);
  int error = 0;
  return removeEntriesAt(directory.get(), error) || fail(error);
}

bool PosixPlatform::removeTree(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  UniqueFd directory(retryOpen(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (directory.get() < 0) {
    if (errno != ELOOP && errno != ENOTDIR) return fail(errno);
    return ::unlink(path->c_str()) == 0 || fail(errno);  // a link or a file: only it goes
  }
  int error = 0;
  const bool emptied = removeEntriesAt(directory.get(), error);
  directory.reset();
  if (::rmdir(path->c_str()) != 0) return fail(emptied ? errno : error);
  return emptied || fail(error);
}

std::optional<std::string> PosixPlatform::makeScratchDirectory(std::string_view prefix,
                                                               std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    fail(errno);
    error = "cannot make a scratch directory \"" + pattern + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  return std::string(buffer.data());
}

bool PosixPlatform::changeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::chdir(path->c_str()) == 0 || fail(errno);
}

bool PosixPlatform::enterOwnDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  UniqueFd directory(retryOpen(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (directory.get() < 0) {
    // A link at the name gives ELOOP or, asked for a directory, ENOTDIR: look which it is.
    struct stat st;
    if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(path->c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return failWith(IoError::IsALink);
    }
    return fail(errno == ELOOP ? ENOTDIR : errno);
  }
  return ::fchdir(directory.get()) == 0 || fail(errno);
}

// The token is the directory's path; its identity (device and inode) is kept here, so that
// going back reaches the same directory or nothing.
std::optional<std::string> PosixPlatform::saveCurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      break;
    }
    if (errno != ERANGE) {
      fail(errno);
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
  struct stat st;
  if (::stat(".", &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  savedDirectories_[buffer] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return buffer;
}

bool PosixPlatform::returnToDirectory(const std::string& token) {
  UniqueFd directory(retryOpen(token.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (directory.get() < 0) return fail(errno);
  struct stat st;
  if (::fstat(directory.get(), &st) != 0) return fail(errno);
  const auto saved = savedDirectories_.find(token);
  if (saved != savedDirectories_.end() &&
      saved->second !=
          std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
    return fail(ENOENT);  // another directory has its path now
  }
  return ::fchdir(directory.get()) == 0 || fail(errno);
}

std::optional<uint64_t> PosixPlatform::freeSpace(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return std::nullopt;
  struct statvfs st;
  if (::statvfs(path->c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<EntryKind> PosixPlatform::entryKind(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) {
    if (lastError_ == IoError::NotFound) return EntryKind::Missing;
    return std::nullopt;
  }
  struct stat st;
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    fail(errno);
    return std::nullopt;
  }
  return kindOf(st);
}

bool PosixPlatform::findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) {
  found.clear();
  size_t cut = dosPattern.find_last_of("\\/");
  if (cut == std::string_view::npos && dosPattern.size() >= 2 && dosPattern[1] == ':') cut = 1;
  const std::string_view directoryPart =
      cut == std::string_view::npos ? std::string_view{} : dosPattern.substr(0, cut + 1);
  std::string_view namePattern =
      cut == std::string_view::npos ? dosPattern : dosPattern.substr(cut + 1);

  std::string directory;
  const DosPath dirPath = splitDosPath(directoryPart);
  if (dirPath.fromRoot || !dirPath.components.empty()) {
    std::optional<std::string> resolved = resolve(directoryPart);
    if (!resolved) return false;
    directory = std::move(*resolved);
  }
  if (namePattern.empty()) return fail(ENOENT);

  // The entry of an ordinary file: 0, ENOENT when the name is none (anything but a file, a
  // link that leads nowhere or in a loop, an entry gone meanwhile), else the errno of a
  // look that failed. Looked at from the directory listed when there is one (`listed`).
  auto entryFor = [&](const std::string& hostName, DirEntry& entry, int listed = -1) {
    struct stat st;
    const int looked = listed >= 0 ? ::fstatat(listed, hostName.c_str(), &st, 0)
                                   : ::stat(joinHost(directory, hostName).c_str(), &st);
    if (looked != 0) {
      return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? ENOENT : errno;
    }
    if (!S_ISREG(st.st_mode)) return ENOENT;
    entry.name = toAsciiUpper(hostName);
    entry.fileSize = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    const PackedDateTime packed = packDosDateTime(localTime(st.st_mtime));
    entry.fileTime = packed.fileTime;
    entry.fileDate = packed.fileDate;
    return 0;
  };

  if (!hasDosWildcards(namePattern)) {
    while (!namePattern.empty() && namePattern.back() == '.') namePattern.remove_suffix(1);
    if (!isValid83Name(namePattern)) return fail(ENOENT);
    int error = 0;
    const std::optional<std::string> hostName =
        names_.findEntryName(directory, std::string(namePattern), error);
    if (!hostName) return fail(error != 0 ? error : ENOENT);
    if (!isValid83Name(*hostName)) return fail(ENOENT);
    DirEntry entry;
    if (const int looked = entryFor(*hostName, entry); looked != 0) return fail(looked);
    found.push_back(std::move(entry));
    return true;
  }

  UniqueDir handle(::opendir(lookupDir(directory)));
  if (!handle) return fail(errno);
  // The names that match, by their DOS name; of names that differ only in case, the one that
  // opening the DOS name reaches: the spelling in upper case, then in lower case, then the
  // first in byte order. (Sorted once: a directory of a hundred thousand bags is listed at
  // about the pace of the host's own listing.)
  struct Listed {
    std::string upper;
    std::string hostName;
    int rank;  // 0 upper case, 1 lower case, 2 any other
  };
  std::vector<Listed> names;
  int error = 0;
  while (const dirent* item = posix::nextEntry(handle.get(), error)) {
    const std::string_view hostName(item->d_name);
    if (!matchesDosPattern(namePattern, hostName)) continue;
    std::string upper = toAsciiUpper(hostName);
    const int rank = hostName == upper ? 0 : hostName == toAsciiLower(upper) ? 1 : 2;
    names.push_back({std::move(upper), std::string(hostName), rank});
  }
  if (error != 0) return fail(error);  // a part of the list would pass bags over unseen
  std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) {
    if (a.upper != b.upper) return a.upper < b.upper;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.hostName < b.hostName;
  });
  const int listed = ::dirfd(handle.get());
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i].upper == names[i - 1].upper) continue;
    DirEntry entry;
    const int looked = entryFor(names[i].hostName, entry, listed);
    if (looked == 0) {
      found.push_back(std::move(entry));
    } else if (looked != ENOENT) {
      found.clear();
      return fail(looked);
    }
  }
  if (found.empty()) return fail(ENOENT);
  return true;
}

}  // namespace zem
