// PKUNZIP.EXE, PKXARC.EXE, PKZIP.EXE and PKARC.EXE: one program, told apart by its name.
// On SIGINT, SIGTERM or SIGHUP it stops at its next step (an archiver that it is running,
// and that the same signal did not end, is waited for), removes its work directories, and
// then ends as killed by that signal.
#include <string>
#include <vector>

#include "packers/packer_jobs.h"
#include "posix/interrupts.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"

int main(int argc, char** argv) {
  zem::catchRunInterrupts();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 0;
  int signal = 0;
  {
    zem::PosixPlatform platform;
    zem::PosixProgramRunner programs(platform);
    status = zem::runPackerTool(platform, programs, argc > 0 ? argv[0] : "", args);
    signal = platform.pendingInterrupt();
  }
  if (signal != 0) zem::endByInterrupt(signal);
  return status;
}
