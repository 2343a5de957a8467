// What a program that the run starts gets of the run's signal state: the run ignores SIGPIPE
// (a console that goes away must not end it) and may have signals blocked, yet the program
// starts as from a shell, with the default SIGPIPE action and no signal blocked.
#include <signal.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

// The hexadecimal mask of a "SigXxx:" line of /proc/<pid>/status.
unsigned long long maskOf(const std::string& status, const std::string& field) {
  const size_t at = status.find(field + ":");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
}

unsigned long long bitOf(int signal) {
  return 1ull << (signal - 1);
}

TEST(ProgramSignals, AProgramStartsWithTheDefaultSigpipeActionAndNothingBlocked) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigset_t oldMask;
  ::sigprocmask(SIG_BLOCK, &blocked, &oldMask);

  TempDir dir;
  PosixPlatform platform(dir.path());
  PosixProgramRunner programs(platform);
  std::string status;
  ProgramOptions options;
  options.searchPath = "/bin:/usr/bin";
  options.capturedStdout = &status;
  const ProgramResult result = programs.runProgramWith("cat", {"/proc/self/status"}, options);

  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);

  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(maskOf(status, "SigIgn") & bitOf(SIGPIPE), 0u) << status;
  EXPECT_EQ(maskOf(status, "SigBlk"), 0u) << status;
}

}  // namespace
}  // namespace zem
