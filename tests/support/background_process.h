// A child program that a test starts, signals while it runs, and then waits for: for tests
// of what a program does when it is interrupted. The child runs in a process group of its
// own (as a job of a shell would), with standard input on /dev/null, the default action for
// every signal and none blocked, and its standard output and standard error written to the
// host files given (or discarded).
//
//   BackgroundProcess child;
//   ASSERT_TRUE(child.start(spec, dir.file("out"), dir.file("err")));
//   child.signalGroup(SIGINT);           // as Ctrl-C on a terminal: the child and its children
//   BackgroundOutcome end = child.wait(30);
//
// A child still running when the BackgroundProcess goes out of scope is killed and reaped.
#pragma once

#include <string>

#include "support/subprocess.h"

namespace zem::test {

struct BackgroundOutcome {
  bool exited = false;  // ended by exit
  int exitStatus = -1;
  int termSignal = 0;  // the signal that ended it, when it did not exit
  bool timedOut = false;
  // On a timeout, what was still running in the group before it was killed, one line a
  // process: its pid, its command line and where it waited in the kernel.
  std::string stillRunning;
};

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // spec.mergeStreams and spec.timeoutSeconds are not used here. An empty path discards.
  bool start(const ProcessSpec& spec, const std::string& outPath = "",
             const std::string& errPath = "");
  bool signalProcess(int signal);  // the child alone
  bool signalGroup(int signal);    // the child and every process it started
  // Waits at most timeoutSeconds; on timeout the group is killed.
  BackgroundOutcome wait(int timeoutSeconds);

 private:
  int pid_ = -1;
};

}  // namespace zem::test
