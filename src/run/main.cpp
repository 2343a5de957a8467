// The program's entry: the host's platform and one run.
#include <string>
#include <vector>

#include "posix/interrupts.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // Before anything of the node is touched: an interrupt is only noted, and the run stops
  // cleanly at the next bag.
  zem::catchRunInterrupts();
  zem::PosixPlatform platform;
  zem::PosixProgramRunner programs(platform);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return zem::runZemtrack(platform, programs, args);
}
