#include "posix/posix_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_rules.h"
#include "posix/posix_host.h"
#include "posix/posix_signals.h"

extern char** environ;

namespace zem {

using posix::joinHost;
using posix::UniqueFd;

namespace {

// Errors of a directory of PATH, or of a file in it, that say only that no program is
// there, as a shell takes them: it looks on in the next directory.
bool holdsNoProgram(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
         error == ENAMETOOLONG;
}

// 0 for an executable regular file; EACCES for a file without the right to run it, ENOENT
// for anything else that is no program, or the errno of a look that failed.
int lookAtProgram(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return holdsNoProgram(errno) ? ENOENT : errno;
  if (!S_ISREG(st.st_mode)) return ENOENT;
  return ::access(path.c_str(), X_OK) == 0 ? 0 : EACCES;
}

// Where a program of DOS name `name` lives: an executable file whose name matches without
// regard to case, or else the host-style spelling (lower-case base name, no extension).
// nullopt with `error` ENOENT when there is none, EACCES when one is there that may not be
// run, another errno when the directory could not be searched.
std::optional<std::string> findProgramIn(posix::NameIndex& names, const std::string& dir,
                                         const std::string& name, int& error) {
  int lookup = 0;
  std::optional<std::string> entry = names.findEntryName(dir, name, lookup);
  if (!entry && lookup != 0 && !holdsNoProgram(lookup)) {
    error = lookup;
    return std::nullopt;
  }
  error = ENOENT;
  const auto tryPath = [&error](const std::string& path) {
    const int looked = lookAtProgram(path);
    if (looked == 0) return true;
    if (looked != ENOENT) error = looked;
    return false;
  };
  if (entry) {
    const std::string path = joinHost(dir, *entry);
    if (tryPath(path)) return path;
  }
  const size_t dot = name.rfind('.');
  const std::string hostStyle = toAsciiLower(dot == std::string::npos ? name : name.substr(0, dot));
  if (!hostStyle.empty() && hostStyle != name) {
    const std::string path = joinHost(dir, hostStyle);
    if (tryPath(path)) return path;
  }
  return std::nullopt;
}

// What keeps a program from starting, as posix_spawn says it: EAGAIN there is the process
// limit, not a lock held by another.
IoError startError(int error) {
  return error == EAGAIN ? IoError::TooManyProcesses : posix::mapErrno(error);
}

// The environment for a program: this one's, with `overrides` set over it.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

void appendAvailable(int fd, std::string& out, bool& open) {
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    const size_t old = out.size();
    out.resize(old + kChunk);
    const ssize_t got = ::read(fd, &out[old], kChunk);
    out.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
    return;
  }
}

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Waits for the child, reading its captured output meanwhile and killing it at the
// deadline. True when it ended by itself (`status` then tells how).
bool waitForProgram(pid_t pid, const ProgramOptions& options, int readEnd, int& status) {
  if (readEnd < 0 && options.timeoutSeconds <= 0) {
    for (;;) {
      const pid_t rc = ::waitpid(pid, &status, 0);
      if (rc == pid) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
  }
  using Clock = std::chrono::steady_clock;
  const bool limited = options.timeoutSeconds > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool pipeOpen = readEnd >= 0;
  bool reaped = false;
  int pause = 1;  // without a pipe to wait on: short sleeps at first, for quick programs
  for (;;) {
    if (pipeOpen) appendAvailable(readEnd, *options.capturedStdout, pipeOpen);
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      reaped = true;
      break;
    }
    if (rc < 0 && errno != EINTR) break;
    int waitMs = pipeOpen ? 50 : pause;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, left));
    }
    if (pipeOpen) {
      pollfd item{readEnd, POLLIN, 0};
      ::poll(&item, 1, waitMs);
    } else {
      ::poll(nullptr, 0, waitMs);
      pause = std::min(pause * 2, 50);
    }
  }
  // A program that has ended may have left output in the pipe; a descendant that keeps the
  // pipe open is not waited for.
  if (pipeOpen) appendAvailable(readEnd, *options.capturedStdout, pipeOpen);
  return reaped;
}

// Strings held for a call that takes a null-ended array of C strings (argv, envp).
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
    pointers_.reserve(strings_.size() + 1);
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// What a child is started with besides its arguments: its standard handles and directory,
// and the pipe that captures its output.
struct ChildSetup {
  FileActions actions;
  std::string stdinPath;
  std::string workingPath;
  UniqueFd readEnd;
  UniqueFd writeEnd;  // closed as soon as the child holds its copy
};

// prepareChild's result for a DOS path of the options that does not resolve.
constexpr int kPathNotResolved = -1;

// Sets up `child` as `options` ask. 0, or the errno that keeps the program from starting, or
// kPathNotResolved with the platform's lastError() telling why. posix_spawn's own errors of
// the actions come at the start, as the actions are only kept in memory until then.
int prepareChild(Platform& host, const ProgramOptions& options, ChildSetup& child) {
  posix_spawn_file_actions_t* const actions = &child.actions.actions;
  int error = 0;
  if (options.stdinFile) {
    const std::optional<std::string> path = host.hostPath(*options.stdinFile);
    if (!path) return kPathNotResolved;
    child.stdinPath = *path;
    error = posix_spawn_file_actions_addopen(actions, 0, child.stdinPath.c_str(), O_RDONLY, 0);
  } else if (options.stdinFromNull) {
    error = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0 && options.stderrToNull) {
    error = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The child changes directory by itself, last, so that no thread of this process sees
  // another current directory and the files above are opened from this one.
  if (error == 0 && options.workingDirectory) {
    const std::optional<std::string> path = host.hostPath(*options.workingDirectory);
    if (!path) return kPathNotResolved;
    child.workingPath = *path;
    error = posix_spawn_file_actions_addchdir_np(actions, child.workingPath.c_str());
  }
  if (error != 0 || !options.capturedStdout) return error;
  options.capturedStdout->clear();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  child.readEnd.reset(fds[0]);
  child.writeEnd.reset(fds[1]);
  ::fcntl(child.readEnd.get(), F_SETFL, ::fcntl(child.readEnd.get(), F_GETFL) | O_NONBLOCK);
  return posix_spawn_file_actions_adddup2(actions, child.writeEnd.get(), 1);
}

// How the started child `pid` ended, once it has.
ProgramResult endOf(pid_t pid, const ProgramOptions& options, int readEnd) {
  ProgramResult result;
  result.started = true;
  int status = 0;
  if (waitForProgram(pid, options, readEnd, status) && WIFEXITED(status)) {
    result.exitedNormally = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

ProgramResult PosixProgramRunner::notStarted(int error) {
  lastError_ = startError(error);
  return ProgramResult{};
}

std::optional<std::string> PosixProgramRunner::findProgram(std::string_view name,
                                                           const ProgramOptions& options) {
  const std::string given(name);
  // Where to look: the directory the name carries, else PATH. Never the current directory
  // (during the walk that is MAILOUT or a "$", which hold what other nodes sent), neither
  // by an empty entry of PATH nor by a relative one.
  std::vector<std::string> directories;
  std::string baseName = given;
  const size_t cut = given.find_last_of("\\/:");
  if (cut != std::string::npos) {
    baseName = given.substr(cut + 1);
    const std::string dirPart = given.substr(0, cut + 1);
    const DosPath dirPath = splitDosPath(dirPart);
    if (dirPath.fromRoot || !dirPath.components.empty()) {
      const std::optional<std::string> dir = host_.hostPath(dirPart);
      if (!dir) {
        lastError_ = host_.lastError();
        return std::nullopt;
      }
      directories.push_back(*dir);
    } else {
      directories.emplace_back();
    }
  } else {
    std::optional<std::string> searchPath = options.searchPath;
    if (!searchPath) searchPath = host_.environment("PATH");
    if (searchPath) directories = splitSearchPath(*searchPath).searched;
  }
  if (baseName.empty()) {
    notStarted(ENOENT);
    return std::nullopt;
  }
  int notThere = ENOENT;  // EACCES once a file of the name was found that may not be run
  for (const std::string& dir : directories) {
    int error = 0;
    std::optional<std::string> program = findProgramIn(names_, dir, baseName, error);
    if (program) {
      if (program->find('/') == std::string::npos) program = "./" + *program;
      return program;
    }
    if (error == EACCES) {
      notThere = EACCES;
    } else if (error != ENOENT) {
      notStarted(error);  // a search that could not be made finds nothing further on
      return std::nullopt;
    }
  }
  notStarted(notThere);
  return std::nullopt;
}

ProgramResult PosixProgramRunner::runProgramWith(std::string_view name,
                                                 const std::vector<std::string>& args,
                                                 const ProgramOptions& options) {
  const std::optional<std::string> program = findProgram(name, options);
  if (!program) return ProgramResult{};
  ChildSetup child;
  if (const int error = prepareChild(host_, options, child); error != 0) {
    if (error != kPathNotResolved) return notStarted(error);
    lastError_ = host_.lastError();
    return ProgramResult{};
  }
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.emplace_back(name);
  arguments.insert(arguments.end(), args.begin(), args.end());
  CStringArray argv(std::move(arguments));
  std::optional<CStringArray> environment;
  if (!options.environment.empty()) environment.emplace(environmentWith(options.environment));

  // The program starts as from a shell, whatever this one does with its signals.
  SpawnAttributes attributes;
  if (!defaultSignalsForProgram(attributes.attributes)) return notStarted(EINVAL);
  keepProgramsWaitable();
  host_.flushStdout();  // what the program prints must follow what was printed before it
  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, program->c_str(), &child.actions.actions, &attributes.attributes,
                    argv.data(), environment ? environment->data() : environ);
  child.writeEnd.reset();  // the child holds its copy
  if (spawnError != 0) return notStarted(spawnError);
  return endOf(pid, options, child.readEnd.get());
}

}  // namespace zem
