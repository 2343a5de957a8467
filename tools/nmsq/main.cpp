// NMSQ.EXE, the node's squeezer: NMSQ.EXE U BAG OUT, NMSQ.EXE S IN OUT (see nmsq.h).
// Exit status 0 on success; otherwise 1, with one line on standard error.
#include <string>
#include <vector>

#include "nmsq/nmsq.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  zem::PosixPlatform platform;
  std::string error;
  if (zem::runNmsq(platform, args, error)) return 0;
  platform.writeStderr("NMSQ: " + error + "\n");
  return 1;
}
