/*
 * Runs a child in a process group of its own and tracks it by pid_, which is positive from a
 * successful start() until wait() has reaped the child. Signalling, waiting and the destructor
 * test pid_ first, so before start() or after such a wait() they do nothing. start() cannot see a
 * failed exec: the child then exits with status 127, which wait() reports.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zem::test {

namespace {

int openOutput(const std::string& path) {
  return path.empty() ? ::open("/dev/null", O_WRONLY)
                      : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Repeated when a signal breaks it off, or the killed child could stay behind as a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool BackgroundProcess::start(const ProcessSpec& spec, const std::string& outPath,
                              const std::string& errPath) {
  ExecArguments exec(spec);

  const int out = openOutput(outPath);
  const int err = openOutput(errPath);
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    ::close(err);
    return false;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // As a shell starts a job, whatever the test's own signal state is.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(signal, SIG_DFL);
    // Like an ignored signal, a blocked one would stay so across the exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int nullIn = ::open("/dev/null", O_RDONLY);
    if (nullIn >= 0) ::dup2(nullIn, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The output files were opened before this, so relative paths for them start at the test's
    // directory, while a relative program path starts at the new one.
    if (!spec.workingDirectory.empty() && ::chdir(spec.workingDirectory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that a signal right after start reaches the group
  ::close(out);
  ::close(err);
  pid_ = pid;
  return true;
}

// Without the check, a pid_ of -1 would make kill signal every process the test has the right to
// signal.
bool BackgroundProcess::signalProcess(int signal) {
  return pid_ > 0 && ::kill(pid_, signal) == 0;
}

bool BackgroundProcess::signalGroup(int signal) {
  return pid_ > 0 && ::kill(-pid_, signal) == 0;
}

namespace {

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    // The arguments in cmdline are separated by nulls.
    if (c == '\0') c = ' ';
  }
  return text.substr(0, text.find('\n'));
}

// Every process of the group, from /proc.
std::string processesOfGroup(pid_t group) {
  std::string found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process that has ended since it was listed gives -1 here and is skipped.
    if (::getpgid(pid) != group) continue;
    found += "  " + name + " " + firstLineOf(entry.path().string() + "/cmdline") + " (waiting in " +
             firstLineOf(entry.path().string() + "/wchan") + ")\n";
  }
  return found;
}

}  // namespace

BackgroundOutcome BackgroundProcess::wait(int timeoutSeconds) {
  BackgroundOutcome outcome;
  if (pid_ <= 0) return outcome;
  int status = 0;
  // Counts pauses of 10 ms, not clock time: a timeout of 30 allows 3000 of them, and a timeout of
  // 0 polls once before the kill.
  for (int waited = 0;; waited += 10) {
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) break;
    if (rc < 0 && errno != EINTR) return outcome;
    if (waited >= timeoutSeconds * 1000) {
      outcome.timedOut = true;
      outcome.stillRunning = processesOfGroup(pid_);
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  // The system may reuse the pid of a reaped child, so no later signal may go to it.
  pid_ = -1;
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.termSignal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace zem::test
