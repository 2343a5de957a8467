// Where the node's read-only companion programs (zemtrack-map, zemtrack-sample-node) find the
// project's stand-ins for the node's DOS programs: beside the companion itself, as in a build
// tree, and in the directory an installation gives the stand-ins (lib/zemtrack/bin of the
// prefix, reached from the companion's own bin directory). zemtrack itself looks along PATH
// alone.
//
// Calling sequence: options.searchPath = the PATH entries and standInDirectories(), joined
// with ':' in the order the caller wants. Nothing here fails: a directory that cannot be
// known is left out.
#pragma once

#include <string>
#include <vector>

namespace zem {

// The directory of the program that is running, as the kernel has it (links resolved);
// empty when the host does not say.
std::string runningProgramDirectory();

// `programDirectory` (when not empty) and the installed stand-in directory reached from it,
// made absolute and without "." or "..".
std::vector<std::string> standInDirectories(const std::string& programDirectory);

}  // namespace zem
