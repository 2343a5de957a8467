// Running the node's external programs (the packers, the squeezer) and waiting for them,
// apart from the file system of file_system.h, so that a test can replace either alone.
//
// Calling sequence: construct the host's runner once (PosixProgramRunner, posix/posix_programs.h)
// over the run's Platform and hand it down as ProgramRunner&; each runProgram starts one
// program and returns when it has ended. Programs run one at a time; standard output is
// silenced around them by the caller (runSilenced, below). A program runs in the
// current directory, or in the directory its options name: callers that run programs from
// several threads at once, each with a runner and a Platform of its own, name it, as the
// current directory is the whole process's.
//
// Errors: a program that could not be started comes back with started=false and lastError()
// telling why: NotFound when no directory searched holds it, AccessDenied when one holds a
// file of the name that may not be run, and the host's reason when the search or the start
// itself failed (TooManyOpenFiles, OutOfMemory, TooManyProcesses, ...). One that started and
// failed comes back with how it ended. The two are never confused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zem {

// How to run a program: where to look for it, and what to do with its standard handles.
struct ProgramOptions {
  bool stdinFromNull = false;             // standard input on the null device
  int timeoutSeconds = 0;                 // > 0: killed after that long (ends abnormally)
  std::string* capturedStdout = nullptr;  // when set, receives the program's standard output
  bool stderrToNull = false;              // standard error on the null device
  // When set, a DOS path: standard input reads this file (stdinFromNull then does nothing).
  std::optional<std::string> stdinFile;
  // When set, the directories to search instead of the environment's PATH (same form).
  std::optional<std::string> searchPath;
  // When set, a DOS path: the directory the program runs in, from which its relative
  // arguments (and a program named with a relative directory) are taken; this process's
  // current directory stays as it is.
  std::optional<std::string> workingDirectory;
  // Variables set for the program alone, over what it inherits: name and value, the value
  // as the host takes it (a host path, say).
  std::vector<std::pair<std::string, std::string>> environment;
};

// What became of a program run: it may not have started at all (not found, not
// executable), or it started and ended, normally with a status or abnormally.
struct ProgramResult {
  bool started = false;
  bool exitedNormally = false;
  int exitStatus = -1;
  bool succeeded() const { return started && exitedNormally && exitStatus == 0; }
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  // Runs a program by its DOS name ("NMSQ.EXE"), looked up along PATH only (its absolute
  // directories; never the current directory), also by its host-style name (lower-case base
  // name, "nmsq"); a name with a directory part ("\BIN\NMSQ.EXE") is taken from there.
  // argv[0] is `name`; `args` follow. No shell is involved. Waits for the program to end.
  virtual ProgramResult runProgramWith(std::string_view name, const std::vector<std::string>& args,
                                       const ProgramOptions& options) = 0;
  ProgramResult runProgram(std::string_view name, const std::vector<std::string>& args) {
    return runProgramWith(name, args, ProgramOptions{});
  }

  // Where runProgramWith would find the program (its host path), without running it;
  // nullopt, with lastError() as for a program that did not start, when it would not find
  // one. Only the directories of the name and of `options` are used. The default (for test
  // doubles) finds none.
  virtual std::optional<std::string> findProgram(std::string_view name,
                                                 const ProgramOptions& options);

  // Why the last program did not start.
  virtual IoError lastError() const = 0;
};

// The entries of a PATH text, split at ':', as a program search takes them: the absolute
// directories in order, and the others (relative or empty, which would mean the current
// directory), which are passed over.
struct SearchPath {
  std::vector<std::string> searched;
  std::vector<std::string> passedOver;
};
SearchPath splitSearchPath(std::string_view text);

// Runs a node program with handle 1 at the null device and back: what the program prints is
// not the run's console.
ProgramResult runSilenced(Console& console, ProgramRunner& programs, std::string_view name,
                          const std::vector<std::string>& args);

}  // namespace zem
