// What the packer programs do: the unpackers write the members of an archive that match
// DOS patterns into a directory; the packers put the files that DOS file specs find into an
// archive and, with "-m", delete them once the archive holds them.
//
//   int status = runPackerTool(platform, programs, argv[0], args);   // the whole program
//   unpackArchive(platform, programs, command, error);  // or one job, for a parsed command
//   packFiles(platform, programs, command, error);
//
// Unpacking takes only members stored under a plain 8.3 name (a member with a path, "../x"
// or "sub/Q1.001", is skipped, so nothing can land outside the directory) and not as a
// symbolic link (which could point anywhere, and whose target a packer would later take in),
// matches them by DOS rules without regard to case, and is all or nothing: the members come
// out into a scratch directory inside the target first and are moved into the target only
// when the archiver has extracted every one of them without complaint. A moved member
// replaces the file that DOS would take for the same name, and keeps the date and time it
// was packed with.
//
// Packing works on a copy of the archive beside it and puts the copy in the archive's place
// by one rename; only then are the files deleted. A failure at any step leaves the archive
// as it was and every file where it was. Members that differ from a file's name only in
// letter case are replaced as well, as DOS names know no case. The archive itself is never
// packed into itself; specs that find nothing leave the archive alone.
//
// Errors: unpackArchive and packFiles return false with a one-line `error`; runPackerTool
// writes "<PROGRAM>: <error>" to standard error and returns non-zero.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packers/packer_command.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

// The members that an unpacker takes, in the archive's order, each name once.
std::vector<std::string> selectMembers(const std::vector<std::string>& members,
                                       const std::vector<std::string>& patterns);

bool unpackArchive(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                   std::string& error);
bool packFiles(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
               std::string& error);

int runPackerTool(Platform& platform, ProgramRunner& programs, std::string_view programPath,
                  const std::vector<std::string>& args);

}  // namespace zem
