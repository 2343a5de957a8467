// The two archive formats at the level of their bytes, without the archivers: the members
// of an archive as it stores them (names byte for byte, whatever writer made it), and new
// archives made of members copied whole out of others. The packers use them to hand an
// archiver exactly the members it is to extract, under names of their own choosing, and to
// put ARC archives together in one pass whatever the order of their members.
//
//   StoredArchive contents;
//   if (!readStoredArchive(ArchiveFormat::Zip, *file, contents, error)) ... damaged archive ...
//   std::vector<CopiedMember> chosen = {{file.get(), &contents.members[3], "00000001"}};
//   writeStoredArchive(ArchiveFormat::Zip, chosen, "", *target, error);
//
// ZIP: the central directory, found from the end record (also through a ZIP64 end
// record, and behind bytes put before the archive such as a self-extractor's). A member
// whose sizes or offset need ZIP64 fields is refused as too large, and so is a new archive
// of 4 GiB or more. A copied member keeps its data, method, times, attributes and extra
// fields (but for a Unicode name, which would stand for the new name), and gets the sizes
// and checksum of the central directory in its local header.
// ARC: the chain of headers from the start up to the end marker or the end of the file; an
// empty file is an archive without members. The bytes behind the end marker are the
// archive's tail, which a new archive made from it keeps.
//
// Errors: false with `error` saying in one line what is wrong ("damaged central
// directory", "cannot read: disk full"), without the archive's name, which the caller adds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packers/packer_command.h"
#include "platform/platform.h"

namespace zem {

struct StoredMember {
  std::string name;        // as the archive stores it, byte for byte
  bool encrypted = false;  // ZIP: its data is encrypted
  bool link = false;       // ZIP: stored as a symbolic link
  // Where its bytes lie in the archive's file, for copying it whole.
  int64_t offset = 0;    // ZIP: its local header; ARC: its header
  int64_t dataSize = 0;  // its packed data
  // ZIP: its central record without name and comment; ARC: its header.
  std::string record;
};

struct StoredArchive {
  std::vector<StoredMember> members;  // in the archive's order
  std::string tail;                   // ARC: the bytes behind the end marker
};

bool readStoredArchive(ArchiveFormat format, File& file, StoredArchive& contents,
                       std::string& error);

// A member of a new archive: `member` of the archive open as `source` (which readArchive
// read), stored under `name` (for ARC at most 12 bytes).
struct CopiedMember {
  File* source = nullptr;
  const StoredMember* member = nullptr;
  std::string name;
};

// Writes the whole archive to `target`, which is left open. `tail` goes behind an ARC
// archive's end marker.
bool writeStoredArchive(ArchiveFormat format, const std::vector<CopiedMember>& members,
                        std::string_view tail, File& target, std::string& error);

}  // namespace zem
