// What the packer programs do: the unpackers write the members of an archive that match
// DOS patterns into a directory; the packers put the files that DOS file specs find into an
// archive and, with "-m", delete them once the archive holds them. With "-m" the archive
// must be there and hold something; "-a" (or no switch) makes a new one.
//
//   int status = runPackerTool(platform, programs, argv[0], args);   // the whole program
//   unpackArchive(platform, programs, command, error);  // or one job, for a parsed command
//   packFiles(platform, programs, command, error);
//
// Unpacking takes only members stored under a plain 8.3 name (a member with a path, "../x"
// or "sub/Q1.001", is skipped, so nothing can land outside the directory) and not as a
// symbolic link (which could point anywhere, and whose target a packer would later take in),
// and matches them by DOS rules without regard to case. It refuses an archive in which a
// member to take is encrypted, or two of them are one name to DOS (the same name twice, or
// names that differ only in case), rather than let one overwrite the other. It is all or
// nothing: the members are copied out of the archive, every byte of it read through one
// open file, into a scratch directory inside the target, extracted there under names of
// the unpacker's own, and moved into the target under their stored names, byte for byte,
// only when the archiver has extracted every one of them without complaint and each file
// it wrote has the size and the checksum (ZIP's CRC-32, ARC's CRC-16) that the archive's
// directory gives the member: an archiver that ran out of room may leave a member short or
// empty and still end well, and the job then fails naming the member and what differed
// ("cannot extract "Q1.001" from "G0000012.034": 0 bytes written of 2,345; disk full").
// An archive whose ZIP members overlap in the file is refused as damaged. A moved member
// replaces the file that DOS would take for the same name, and keeps the date and time it
// was packed with.
//
// Packing makes the new archive in a work directory beside it (for ZIP by updating a copy,
// for ARC by putting the members together itself, every name once and in name order,
// whatever order the archive had) and puts it in the archive's place by one rename, only if
// the archive is still the file it was made from: when another program has replaced or
// changed the archive meanwhile, packing starts again from the archive as it is then, a few
// times at most. Only then are the files deleted. Moving files ("-m") into an archive that
// is missing or empty, when the job begins or at any later try (a mailer that sent the bag
// took it away or emptied it meanwhile), fails the job ("archive "G0000012.034" is gone:
// another program took it; nothing packed") and makes no new archive: the files went out
// with the old one, and would go out twice. A failure at any step leaves the archive as it
// was (or as another program left it) and every file where it was. Members that differ
// from a file's name only in letter case are replaced as well, as DOS names know no case.
// The archive itself is never packed into itself; specs that find nothing leave the
// archive alone.
//
// Each job works in a directory of its own, named as no DOS search lists (".pkunpack" in the
// target, "pk+work" beside the archive): whatever has that name when the job begins is
// removed as itself (a link is never followed, emptied or entered), and the directory is
// removed with all it holds when the job ends. Temporaries are always made new.
//
// The cost of either job grows with the number of members and files, not with its square,
// and no argument list grows with them.
//
// An interrupt (HostSystem::pendingInterrupt) stops either job at its next step: before the
// members move out of the scratch directory, before the new archive takes the old one's
// place. Whatever the job made is removed, everything else is as it was, and the job fails
// with "interrupted; ..."; after those points the job finishes.
//
// Errors: unpackArchive and packFiles return false with a one-line `error`; runPackerTool
// writes "<PROGRAM>: <error>" to standard error and returns non-zero.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packers/packer_command.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

// The members that an unpacker takes, as indices into `members`, in the archive's order.
std::vector<size_t> selectMembers(const std::vector<std::string>& members,
                                  const std::vector<std::string>& patterns);

bool unpackArchive(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
                   std::string& error);
bool packFiles(Platform& platform, ProgramRunner& programs, const PackerCommand& command,
               std::string& error);

int runPackerTool(Platform& platform, ProgramRunner& programs, std::string_view programPath,
                  const std::vector<std::string>& args);

}  // namespace zem
