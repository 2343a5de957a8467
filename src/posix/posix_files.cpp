#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <limits>

#include "posix/posix_host.h"
#include "posix/posix_platform.h"

// PosixPlatform: opening, removing and renaming files, and their access.

namespace zem {

namespace {

using posix::identityOf;
using posix::mapErrno;
using posix::retryOpen;
using posix::UniqueFd;

// A descriptor of a file made new at `path`, or -1 with errno set. An entry already there
// is removed (a link or FIFO as itself, never followed) and the creation tried again; a
// regular file that another handle holds with DenyWrite stays, as the sharing rules ask.
int createNewFile(const std::string& path, bool denyWrite) {
  constexpr int kAttempts = 4;  // an entry that keeps coming back is not fought for ever
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd =
        retryOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    UniqueFd held;
    if (denyWrite && S_ISREG(st.st_mode)) {
      // A file whose lock cannot be looked at because it is unreadable or no longer a file
      // goes; one that the host has no descriptor or memory to open may be held, and stays.
      held.reset(retryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
      if (held.get() < 0 && errno != ENOENT && errno != ELOOP && errno != EACCES &&
          errno != EPERM) {
        return -1;
      }
      if (held.get() >= 0 && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t read(void* data, size_t size) override {
    if (fd_ < 0) return failWith(EBADF), -1;
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got >= 0) return got;
      if (errno != EINTR) return failWith(errno), -1;
    }
  }

  bool write(const void* data, size_t size) override {
    if (fd_ < 0) return failWith(EBADF);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = ::write(fd_, bytes, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return failWith(errno);
      }
      if (put == 0) return failWith(ENOSPC);
      bytes += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  bool seek(uint64_t offset) override {
    if (fd_ < 0) return failWith(EBADF);
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return failWith(EINVAL);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failWith(errno);
    return true;
  }

  int64_t size() override {
    if (fd_ < 0) return failWith(EBADF), -1;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failWith(errno), -1;
    return st.st_size;
  }

  std::optional<FileIdentity> identity() override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      failWith(fd_ < 0 ? EBADF : errno);
      return std::nullopt;
    }
    return identityOf(st);
  }

  bool close() override {
    if (fd_ < 0) return failWith(EBADF);
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error: never retry.
    if (::close(fd) != 0 && errno != EINTR) return failWith(errno);
    return true;
  }

  IoError lastError() const override { return lastError_; }

 private:
  bool failWith(int error) {
    lastError_ = mapErrno(error);
    return false;
  }

  int fd_;
  IoError lastError_ = IoError::None;
};

}  // namespace

std::unique_ptr<File> posix::fileOfDescriptor(int fd) {
  return std::make_unique<PosixFile>(fd);
}

std::unique_ptr<File> PosixPlatform::open(std::string_view dosPath, OpenMode mode, ShareMode share,
                                          FileRule rule) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return nullptr;
  const bool denyWrite = share == ShareMode::DenyWrite;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    // Emptying waits for the lock, so that a file another copy holds stays intact.
    case OpenMode::CreateTruncate:
      flags |= O_WRONLY | O_CREAT | (denyWrite ? 0 : O_TRUNC);
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::CreateNew:
      break;
  }
  // Only a file will do: nothing that could block the open (a FIFO without a writer) or
  // never end (a device), and for the rule that asks it no link at the name.
  const bool fileOnly = rule != FileRule::Any;
  if (fileOnly) flags |= O_NONBLOCK;
  if (rule == FileRule::RegularFileNoLink) flags |= O_NOFOLLOW;
  UniqueFd fd(mode == OpenMode::CreateNew ? createNewFile(*path, denyWrite)
                                          : retryOpen(path->c_str(), flags, 0666));
  if (fd.get() < 0) {
    if (rule == FileRule::RegularFileNoLink && errno == ELOOP)
      failWith(IoError::IsALink);
    else if (fileOnly && errno == ENXIO)
      failWith(IoError::NotARegularFile);  // a FIFO
    else
      fail(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(EISDIR);
    return nullptr;
  }
  if (fileOnly && !S_ISREG(st.st_mode)) {
    failWith(IoError::NotARegularFile);
    return nullptr;
  }
  if (fileOnly && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    fail(errno);
    return nullptr;
  }
  if (denyWrite) {
    const int operation = (mode == OpenMode::Read ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do {
      rc = ::flock(fd.get(), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      fail(errno);
      return nullptr;
    }
    if (mode == OpenMode::CreateTruncate && ::ftruncate(fd.get(), 0) != 0) {
      fail(errno);
      return nullptr;
    }
  }
  return std::make_unique<PosixFile>(fd.release());
}

bool PosixPlatform::remove(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::unlink(path->c_str()) == 0 || fail(errno);
}

bool PosixPlatform::rename(std::string_view from, std::string_view to) {
  const std::optional<std::string> source = resolve(from);
  if (!source) return false;
  const std::optional<std::string> target = resolve(to);
  if (!target) return false;
  return ::rename(source->c_str(), target->c_str()) == 0 || fail(errno);
}

ReplaceOutcome PosixPlatform::replaceIfUnchanged(std::string_view from, std::string_view to,
                                                 const std::optional<FileIdentity>& expected) {
  const std::optional<std::string> source = resolve(from);
  if (!source) return ReplaceOutcome::Failed;
  const std::optional<std::string> target = resolve(to);
  if (!target) return ReplaceOutcome::Failed;
  const auto failed = [this](int error) {
    fail(error);
    return ReplaceOutcome::Failed;
  };
  // A file system that can neither exchange nor refuse to replace: the check and the
  // rename are then two steps, a few microseconds apart.
  const auto unsupported = [](int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
  };
  struct stat st;
  if (!expected) {
    if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) == 0) {
      return ReplaceOutcome::Replaced;
    }
    if (errno == EEXIST) return ReplaceOutcome::Changed;
    if (!unsupported(errno)) return failed(errno);
    if (::lstat(target->c_str(), &st) == 0) return ReplaceOutcome::Changed;
    if (errno != ENOENT) return failed(errno);
    return ::rename(source->c_str(), target->c_str()) == 0 ? ReplaceOutcome::Replaced
                                                           : failed(errno);
  }
  if (::stat(target->c_str(), &st) != 0) {
    return errno == ENOENT ? ReplaceOutcome::Changed : failed(errno);
  }
  if (identityOf(st) != *expected) return ReplaceOutcome::Changed;
  // Exchanged rather than renamed over: the file taken out of `to` is not gone yet and is
  // looked at once more, so that what another program renamed into `to` after the check
  // above, or wrote into it before, goes back instead of being lost.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_EXCHANGE) != 0) {
    // Gone since the check: another program is putting its own in its place.
    if (errno == ENOENT) return ReplaceOutcome::Changed;
    if (!unsupported(errno)) return failed(errno);
    return ::rename(source->c_str(), target->c_str()) == 0 ? ReplaceOutcome::Replaced
                                                           : failed(errno);
  }
  // The exchange itself gave the file a new change time.
  FileIdentity displaced;
  if (::stat(source->c_str(), &st) == 0) {
    displaced = identityOf(st);
    displaced.changedNanoseconds = expected->changedNanoseconds;
  }
  if (displaced == *expected) {
    ::unlink(source->c_str());  // were it left, it would go with the caller's work directory
    return ReplaceOutcome::Replaced;
  }
  // Back where it was. Should another program have taken the new file out of `to`
  // meanwhile (to put its own there, as programs that remove a file before renaming its
  // replacement do), the displaced one goes back only while `to` is empty: what the other
  // program puts there is newer.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_EXCHANGE) != 0 &&
      (errno != ENOENT ||
       (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST))) {
    return failed(errno);
  }
  return ReplaceOutcome::Changed;
}

bool PosixPlatform::linkFile(std::string_view existing, std::string_view link) {
  const std::optional<std::string> source = resolve(existing);
  if (!source) return false;
  const std::optional<std::string> target = resolve(link);
  if (!target) return false;
  return ::link(source->c_str(), target->c_str()) == 0 || fail(errno);
}

bool PosixPlatform::setNewFileAccess(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  // The mask can only be read by setting it; this program has one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return ::chmod(path->c_str(), 0666 & ~mask) == 0 || fail(errno);
}

}  // namespace zem
