// Running a program as a child process for a test: given arguments, a whole environment
// and a working directory; standard input on /dev/null; standard output and standard error
// captured apart, or together in one stream when their relative order is what is tested.
//
// runProcess waits for the child (killing it after the timeout) and reports how it ended.
// A program that could not be started is told apart from one that exited with a status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zem::test {

struct ProcessSpec {
  std::string program;                             // a path; not looked up along PATH
  std::vector<std::string> args;                   // after argv[0], which is `program`
  std::map<std::string, std::string> environment;  // the child's entire environment
  std::string workingDirectory;                    // empty: the test's own
  bool mergeStreams = false;  // standard error into the same pipe as standard output
  int timeoutSeconds = 120;
  // > 0: the child may hold at most this many descriptors (RLIMIT_NOFILE), the standard
  // three included, as on a host that is running short of them.
  int descriptorLimit = 0;
};

struct ProcessOutcome {
  bool started = false;
  bool exited = false;  // ended by exit, not by a signal or the timeout
  int exitStatus = -1;
  bool timedOut = false;
  std::string out;  // standard output (both streams with mergeStreams)
  std::string err;  // standard error; empty with mergeStreams
};

ProcessOutcome runProcess(const ProcessSpec& spec);

// The argument and environment vectors of a spec in execve's form, built before a fork so
// that the child has nothing left to allocate.
class ExecArguments {
 public:
  explicit ExecArguments(const ProcessSpec& spec);
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// PATH, HOME and the like of the test itself, to build a child's environment from.
std::map<std::string, std::string> currentEnvironment();

// The host's archivers that the node's stand-ins run (zip, unzip, arc), each linked into
// `directory` (made when missing), for a PATH of a test's own. /usr/bin may also hold an
// installed zemtrack and its stand-ins, which must not take the place of a program that the
// test leaves out: a PATH of this directory behind the programs the test means holds
// nothing else. Returns the directory.
std::string hostArchivers(const std::string& directory);

}  // namespace zem::test
