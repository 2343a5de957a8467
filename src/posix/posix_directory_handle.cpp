#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "posix/posix_host.h"
#include "posix/posix_platform.h"

// PosixPlatform: directories held open, and the work inside them relative to their
// descriptors.

namespace zem {

namespace {

using posix::fileOfDescriptor;
using posix::identityOf;
using posix::kindOf;
using posix::mapErrno;
using posix::retryOpen;
using posix::UniqueDir;
using posix::UniqueFd;

// One component: nothing that climbs out or reaches below.
bool isOneName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A descriptor of the directory `name` in `directory` (or a path from the current directory
// with AT_FDCWD), never through a link at its last name; -1 with `error` set otherwise.
int openDirectoryAt(int directory, const char* name, IoError& error) {
  const int fd = retryOpen(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, directory);
  if (fd >= 0) return fd;
  const int why = errno;
  // A link at the name gives ELOOP or, asked for a directory, ENOTDIR: look which it is.
  struct stat st;
  if ((why == ELOOP || why == ENOTDIR) &&
      ::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    error = IoError::IsALink;
  } else {
    error = mapErrno(why == ELOOP ? ENOTDIR : why);
  }
  return -1;
}

class PosixDirectoryHandle final : public DirectoryHandle {
 public:
  explicit PosixDirectoryHandle(int fd) : fd_(fd) {}

  bool list(std::vector<DirectoryItem>& items) override {
    items.clear();
    // fdopendir takes the descriptor over: give it a copy, read from the start (a copy
    // shares the position of an earlier listing).
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(errno);
    UniqueDir handle(::fdopendir(copy));
    if (!handle) {
      const int why = errno;
      ::close(copy);
      return fail(why);
    }
    ::rewinddir(handle.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(errno);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return fail(errno);
      }
      items.push_back({std::string(name), kindOf(st), identityOf(st)});
    }
    std::sort(items.begin(), items.end(),
              [](const DirectoryItem& a, const DirectoryItem& b) { return a.name < b.name; });
    return true;
  }

  std::unique_ptr<DirectoryHandle> openDirectory(std::string_view name) override {
    if (!isOneName(name)) return fail(ENOENT), nullptr;
    const std::string path(name);
    IoError error = IoError::None;
    const int fd = openDirectoryAt(fd_.get(), path.c_str(), error);
    if (fd < 0) {
      lastError_ = error;
      return nullptr;
    }
    return std::make_unique<PosixDirectoryHandle>(fd);
  }

  std::unique_ptr<File> openFile(std::string_view name) override {
    if (!isOneName(name)) return fail(ENOENT), nullptr;
    const std::string path(name);
    // Non-blocking, so that a FIFO without a writer is told at once rather than waited on.
    UniqueFd fd(
        retryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, fd_.get()));
    if (fd.get() < 0) {
      if (errno == ELOOP) {
        lastError_ = IoError::IsALink;
      } else {
        fail(errno);
      }
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(errno), nullptr;
    if (S_ISDIR(st.st_mode)) return fail(EISDIR), nullptr;
    if (!S_ISREG(st.st_mode)) {
      lastError_ = IoError::NotARegularFile;
      return nullptr;
    }
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
      return fail(errno), nullptr;
    }
    return fileOfDescriptor(fd.release());
  }

  RemoveOutcome removeEntry(std::string_view name, const FileIdentity& expected) override {
    if (!isOneName(name)) return fail(ENOENT), RemoveOutcome::Failed;
    const std::string path(name);
    struct stat st;
    if (::fstatat(fd_.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return RemoveOutcome::Changed;
      return fail(errno), RemoveOutcome::Failed;
    }
    const FileIdentity now = identityOf(st);
    const bool directory = S_ISDIR(st.st_mode);
    // Removing what a directory holds changes its times: only its device and inode count.
    const bool same =
        directory ? now.device == expected.device && now.inode == expected.inode : now == expected;
    if (!same) return RemoveOutcome::Changed;
    if (::unlinkat(fd_.get(), path.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
      if (errno == ENOENT) return RemoveOutcome::Changed;
      return fail(errno), RemoveOutcome::Failed;
    }
    return RemoveOutcome::Removed;
  }

  IoError lastError() const override { return lastError_; }

 private:
  bool fail(int error) {
    lastError_ = mapErrno(error);
    return false;
  }

  UniqueFd fd_;
  IoError lastError_ = IoError::None;
};

}  // namespace

std::unique_ptr<DirectoryHandle> PosixPlatform::openDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return nullptr;
  IoError error = IoError::None;
  const int fd = openDirectoryAt(AT_FDCWD, path->c_str(), error);
  if (fd < 0) {
    failWith(error);
    return nullptr;
  }
  return std::make_unique<PosixDirectoryHandle>(fd);
}

}  // namespace zem
