/*
 * Starts a child with prepared argument and environment vectors, collects its output through pipes
 * until they close or time runs out, then reaps it. A separate close-on-exec pipe tells the parent
 * whether execve succeeded. The other helpers supply an environment map and a directory of
 * archiver links for a child's PATH.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace zem::test {

namespace {

// Owns one descriptor and closes it on reset or destruction, so the early returns in runProcess
// leak no pipe ends; -1 means none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of the started program. The duplicates that dup2 puts on
  // 1 and 2 do not carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

int64_t monotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    // The split is at the first equals sign, so "A=b=c" gives A the value "b=c"; of duplicate
    // names the first is kept.
    result.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)), equals + 1);
  }
  return result;
}

std::string hostArchivers(const std::string& directory) {
  namespace fs = std::filesystem;
  fs::create_directories(directory);
  for (const char* name : {"zip", "unzip", "arc"}) {
    const fs::path link = fs::path(directory) / name;
    // symlink_status looks at the link itself, so a dangling link counts as present too;
    // create_symlink would throw on it.
    if (fs::exists(fs::symlink_status(link))) continue;
    for (const char* place : {"/usr/bin", "/bin"}) {
      const fs::path host = fs::path(place) / name;
      if (!fs::exists(host)) continue;
      fs::create_symlink(host, link);
      break;
    }
  }
  return directory;
}

ExecArguments::ExecArguments(const ProcessSpec& spec) {
  strings_.push_back(spec.program);
  strings_.insert(strings_.end(), spec.args.begin(), spec.args.end());
  const size_t argumentCount = strings_.size();
  for (const auto& [name, value] : spec.environment) strings_.push_back(name + "=" + value);
  // Pointers are taken once strings_ has stopped growing, since a reallocation would leave them
  // dangling. With a program and two arguments, indexes 0 to 2 go to argv_ and the rest to envp_.
  for (size_t i = 0; i < strings_.size(); ++i) {
    (i < argumentCount ? argv_ : envp_).push_back(strings_[i].data());
  }
  argv_.push_back(nullptr);
  envp_.push_back(nullptr);
}

ProcessOutcome runProcess(const ProcessSpec& spec) {
  ProcessOutcome outcome;
  // Everything the child needs is built before fork: after it, the child only makes
  // async-signal-safe calls.
  ExecArguments exec(spec);

  Fd outRead, outWrite, errRead, errWrite, execRead, execWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(execRead, execWrite)) return outcome;
  if (!spec.mergeStreams && !makePipe(errRead, errWrite)) return outcome;

  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    const int nullIn = ::open("/dev/null", O_RDONLY);
    if (nullIn > 0) {
      ::dup2(nullIn, 0);
      ::close(nullIn);  // the program gets no descriptor beyond its three
    }
    ::dup2(outWrite.get(), 1);
    ::dup2(spec.mergeStreams ? outWrite.get() : errWrite.get(), 2);
    int failure = 0;
    // Soft and hard limits are equal, so a program without privilege cannot raise its limit again.
    const rlimit descriptors{static_cast<rlim_t>(spec.descriptorLimit),
                             static_cast<rlim_t>(spec.descriptorLimit)};
    if (!spec.workingDirectory.empty() && ::chdir(spec.workingDirectory.c_str()) != 0) {
      failure = errno;
    } else if (spec.descriptorLimit > 0 && ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
      failure = errno;
    } else {
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      failure = errno;
    }
    // The parent learns from this pipe that the program never started.
    ssize_t ignored = ::write(execWrite.get(), &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
  }
  // The parent has to drop its write ends before reading: while it held one, the reads below would
  // never see end of file.
  outWrite.reset();
  errWrite.reset();
  execWrite.reset();

  int childErrno = 0;
  // Waits until execve closes the pipe, which reads as 0 bytes, or until the child sends its
  // errno. The timeout starts counting after this.
  const ssize_t got = ::read(execRead.get(), &childErrno, sizeof childErrno);
  outcome.started = got == 0;

  const int64_t deadline = monotonicMillis() + static_cast<int64_t>(spec.timeoutSeconds) * 1000;
  std::vector<char> buffer(64 * 1024);
  // The loop ends when both pipes are closed, not when the child exits, so a descendant that holds
  // an end open keeps it going up to the deadline.
  while (outRead.get() >= 0 || errRead.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outRead.get() >= 0) fds[count++] = {outRead.get(), POLLIN, 0};
    if (errRead.get() >= 0) fds[count++] = {errRead.get(), POLLIN, 0};
    const int64_t left = deadline - monotonicMillis();
    if (left <= 0) {
      outcome.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left));
    // After EINTR no revents are set, so the loop below reads nothing and the next round works out
    // the time left again.
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // The slot does not tell the stream: once standard output is closed, standard error moves to
      // fds[0].
      const bool isOut = fds[i].fd == outRead.get();
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (isOut ? outcome.out : outcome.err).append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (isOut ? outRead : errRead).reset();
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that could not start exits with 127; testing started keeps that apart from a program's
  // own 127.
  if (outcome.started && WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  }
  return outcome;
}

}  // namespace zem::test
