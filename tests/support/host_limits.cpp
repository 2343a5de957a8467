/*
 * Forks a child, applies a resource limit there and sends the job's text back through a pipe. The
 * two public functions supply only the limit step; textFromChild does the forking, reading and
 * waiting for both. The limit falls on the child alone, so the calling process keeps its own.
 */
#include "support/host_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace zem::test {

namespace {

constexpr int kResultHandle = 3;  // the child's only descriptor beside the standard three
constexpr uid_t kNobody = 65534;

// Runs `limit` and then `job` in a child; the text comes back through a pipe that is the
// child's descriptor 3.
std::optional<std::string> textFromChild(const std::function<bool()>& limit,
                                         const std::function<std::string()>& job) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and its own flush would print it again.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    if (::dup2(fds[1], kResultHandle) < 0) ::_exit(125);
    ::close_range(kResultHandle + 1, ~0U, 0);
    if (!limit()) ::_exit(125);
    std::string text;
    try {
      text = job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "in the limited child: %s\n", error.what());
      ::_exit(126);
    }
    for (size_t at = 0; at < text.size();) {
      const ssize_t put = ::write(kResultHandle, text.data() + at, text.size() - at);
      if (put <= 0) ::_exit(125);
      at += static_cast<size_t>(put);
    }
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Reads to end of file before waiting: a child whose text overfills the pipe blocks in write
  // until it is drained, so waiting first would hang both.
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> textWithDescriptorsLeft(int spare,
                                                   const std::function<std::string()>& job) {
  return textFromChild(
      [spare] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        // The limit is one above the highest descriptor allowed: spare 2 gives 6, so 0 to 3 are
        // taken and 4 and 5 remain.
        limit.rlim_cur = static_cast<rlim_t>(kResultHandle + 1 + spare);
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
      },
      job);
}

std::optional<std::string> textWithNoProcessesLeft(const std::function<std::string()>& job) {
  return textFromChild(
      [] {
        // The group changes first, since after setuid the process no longer has the right to
        // change it.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return false;
        const rlimit none{0, 0};
        return ::setrlimit(RLIMIT_NPROC, &none) == 0;
      },
      job);
}

}  // namespace zem::test
