// zemtrack-map: see map/map_command.h.
#include <string>
#include <vector>

#include "map/map_command.h"
#include "posix/posix_platform.h"
#include "posix/stand_in_directories.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zem::PosixPlatform host("/");  // paths on the command line are host paths
  zem::PosixPlatform drive;      // the node's drive, for GTPATH's SCHEDULE.BBS
  return zem::map::runMap(host, drive, args,
                          zem::standInDirectories(zem::runningProgramDirectory()));
}
