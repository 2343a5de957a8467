// The directory lock of PosixPlatform: a flock on a descriptor of the directory itself. The
// kernel holds it for the open file description, so it goes with the process however the
// process ends (a SIGKILL leaves no stale lock), nothing is created in the directory that a
// DOS program could see, and the descriptor is close-on-exec, so no program the run starts
// holds the lock on after it. Waiting polls, so that a pending interrupt ends the wait, and
// a bounded wait ends at its time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "posix/posix_platform.h"

namespace zem {

namespace {

constexpr std::chrono::nanoseconds::rep kLockPollNanoseconds = 50L * 1000 * 1000;

class PosixDirectoryLock final : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override { ::close(fd_); }  // releases the lock
  PosixDirectoryLock(const PosixDirectoryLock&) = delete;
  PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;

 private:
  int fd_;
};

int tryLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

std::unique_ptr<DirectoryLock> PosixPlatform::lockDirectory(std::string_view dosPath,
                                                            LockWait wait) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return nullptr;
  int fd;
  do {
    fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait.milliseconds);
  for (;;) {
    const int error = tryLock(fd);
    if (error == 0) return std::make_unique<PosixDirectoryLock>(fd);
    std::chrono::nanoseconds pause{kLockPollNanoseconds};
    if (wait.milliseconds > 0) {
      // The last pause ends at the deadline; past it, the lock is given up.
      pause = std::min(
          pause, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()));
    }
    if (error != EWOULDBLOCK || wait.milliseconds == 0 || pause.count() <= 0 ||
        pendingInterrupt() != 0) {
      ::close(fd);
      fail(error);
      return nullptr;
    }
    // A signal cuts the pause short; the loop then sees the interrupt.
    const timespec sleep{0, static_cast<long>(pause.count())};
    ::nanosleep(&sleep, nullptr);
  }
}

}  // namespace zem
