// NMSQ.EXE, the node's squeezer: NMSQ.EXE U BAG OUT, NMSQ.EXE S IN OUT (see nmsq.h).
// Exit status 0 on success; otherwise 1, with one line on standard error. On SIGINT, SIGTERM
// or SIGHUP it removes its temporary and then ends as killed by that signal.
#include <string>
#include <vector>

#include "nmsq/nmsq.h"
#include "posix/interrupts.h"
#include "posix/posix_platform.h"

int main(int argc, char** argv) {
  zem::catchRunInterrupts();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 0;
  int signal = 0;
  {
    zem::PosixPlatform platform;
    std::string error;
    if (!zem::runNmsq(platform, args, error)) {
      platform.writeStderr("NMSQ: " + error + "\n");
      status = 1;
    }
    signal = platform.pendingInterrupt();
  }
  if (signal != 0) zem::endByInterrupt(signal);
  return status;
}
