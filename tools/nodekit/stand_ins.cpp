/*
 * Runs a node command inside this process by calling the squeezer's or packers' code directly.
 * Each call builds its own platform rooted at the job directory, rewrites the command's paths to
 * start at that root, and picks the code by program name.
 */
#include "nodekit/stand_ins.h"

#include <optional>
#include <vector>

#include "nmsq/nmsq.h"
#include "packers/packer_command.h"
#include "packers/packer_jobs.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "qbag/cycle.h"

namespace zem::nodekit {

bool StandInsInProcess::run(const std::string& directory, const NodeCommand& command,
                            std::string& why) {
  PosixPlatform platform(directory.empty() ? "/" : directory);
  const auto inDirectory = [&directory](const std::string& path) {
    // With a directory given, "Q1.001" becomes "\Q1.001", the root of the platform made above.
    return directory.empty() ? path : "\\" + path;
  };
  if (command.program == kSqueezerName) {
    std::vector<std::string> args = command.args;
    // Starts at 1 because the first argument is the S or U letter, not a path.
    for (size_t i = 1; i < args.size(); ++i) args[i] = inDirectory(args[i]);
    return runNmsq(platform, args, why);
  }
  const std::optional<PackerProgram> program = programFromPath(command.program);
  if (!program) {
    why = "no stand-in for " + command.program;
    return false;
  }
  PackerCommand parsed;
  if (!parsePackerCommand(*program, command.args, parsed, why)) return false;
  parsed.archive = inDirectory(parsed.archive);
  PosixProgramRunner archivers(platform);
  if (isUnpacker(*program)) {
    parsed.directory = inDirectory(parsed.directory);
    // The patterns stay as given here, whereas the packer's name files to read and need the root.
    return unpackArchive(platform, archivers, parsed, why);
  }
  for (std::string& spec : parsed.patterns) spec = inDirectory(spec);
  return packFiles(platform, archivers, parsed, why);
}

}  // namespace zem::nodekit
