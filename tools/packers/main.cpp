// PKUNZIP.EXE, PKXARC.EXE, PKZIP.EXE and PKARC.EXE: one program, told apart by its name.
#include <string>
#include <vector>

#include "packers/packer_jobs.h"
#include "platform/posix_platform.h"
#include "platform/posix_programs.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zem::PosixPlatform platform;
  zem::PosixProgramRunner programs(platform);
  return zem::runPackerTool(platform, programs, argc > 0 ? argv[0] : "", args);
}
