// New archives made of members copied whole out of others, without the archivers, over
// the archives' own directories (archive/archive_directory.h, read here with every name
// byte for byte and each member's record). The packers use them to hand an archiver
// exactly the members it is to extract, under names of their own choosing, and to put ARC
// archives together in one pass whatever the order of their members.
//
//   StoredArchive contents;
//   if (!readStoredArchive(ArchiveFormat::Zip, *file, contents, error)) ... damaged archive ...
//   std::vector<CopiedMember> chosen = {{file.get(), &contents.members[3], "00000001"}};
//   writeStoredArchive(ArchiveFormat::Zip, chosen, "", *target, error);
//
// ZIP: a member whose sizes or offset need ZIP64 fields is refused as too large, and so is
// a new archive of 4 GiB or more. A copied member keeps its data, method, times, attributes
// and extra fields (but for a Unicode name, which would stand for the new name), and gets
// the sizes and checksum of the central directory in its local header.
// ARC: the bytes behind the end marker are the archive's tail, which a new archive made
// from it keeps.
//
// Errors: false with `error` saying in one line what is wrong ("damaged: no end of central
// directory record", "cannot read: disk full"), without the archive's name, which the
// caller adds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_directory.h"
#include "packers/packer_command.h"
#include "platform/platform.h"

namespace zem {

struct StoredArchive {
  std::vector<ArchiveMember> members;  // in the archive's order, each with its record
  std::string tail;                    // ARC: the bytes behind the end marker
};

bool readStoredArchive(ArchiveFormat format, File& file, StoredArchive& contents,
                       std::string& error);

// A member of a new archive: `member` of the archive open as `source` (which readStoredArchive
// read), stored under `name` (for ARC at most 12 bytes).
struct CopiedMember {
  File* source = nullptr;
  const ArchiveMember* member = nullptr;
  std::string name;
};

// Writes the whole archive to `target`, which is left open. `tail` goes behind an ARC
// archive's end marker.
bool writeStoredArchive(ArchiveFormat format, const std::vector<CopiedMember>& members,
                        std::string_view tail, File& target, std::string& error);

}  // namespace zem
