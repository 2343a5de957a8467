// What an archive holds, as its own directory tells it, read without any archiver and
// before anything is unpacked: the name (byte for byte), sizes and place of every member.
// The walk reads a G bag's directory so that a bag whose contents would be too many or too
// big, or would not come out whole on a DOS file system, is known while it is still whole,
// and the bags a packer took in can be named afterwards. The packer stand-ins read it to
// hand an archiver exactly the members it is to extract, and to put ARC archives together
// from members copied whole, whatever order they stand in.
//
// ZIP: the end of central directory record (its ZIP64 form when there is one) and the
// central directory it points to, also behind bytes put in front of the archive (a
// self-extractor's), whose length then shifts every offset. ARC: the member headers in
// sequence, each followed by its packed data, up to the end mark or the end of the file;
// an empty file is an archive without members. Reads are of bounded size (the directory is
// read a piece at a time), and every count, size and offset is checked against the file
// before it is used: a directory that says more than the file can hold is damaged, and so
// is a ZIP directory whose members overlap (a member's local header and data lying inside
// another's), which would bring one stretch of the file out many times.
//
// Calling sequence:
//   ArchiveDirectory directory = readArchiveDirectory(files, "G0000012.034", kind, 20000);
//   if (directory.status == ArchiveDirectoryStatus::Read) ... directory.members ...
// or, on an open file, with whole names and each member's record for copying it:
//   ArchiveReading reading;
//   reading.keepRecords = true;
//   ArchiveDirectory stored = readArchiveDirectory(*file, PackerKind::Arc, reading);
//
// Errors are results: Unreadable (the archive cannot be opened or read; `problem` is the
// platform's text), Damaged (`problem` says what does not hold together, e.g. "the central
// directory lies outside the file", "members 1 and 2 overlap in the file"), TooManyMembers (more
// than the caller allows; nothing else is read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/packer_kind.h"
#include "platform/file_system.h"

namespace zem {

// A member's name is kept up to this many bytes when a bag is read by its path: far longer
// than any name a bag can have.
constexpr size_t kMaxKeptMemberName = 255;

struct ArchiveMember {
  std::string name;           // as stored, byte for byte (a ZIP name may carry a path)
  uint64_t unpackedSize = 0;  // as the directory gives it
  uint64_t packedSize = 0;    // the length of its packed data
  uint64_t offset = 0;        // where it begins in the file: ZIP its local header, ARC its header
  // Of its unpacked bytes, as the directory gives it: ZIP the CRC-32 of its central
  // directory entry, ARC the CRC-16 of its header.
  uint32_t checksum = 0;
  bool encrypted = false;  // ZIP: its data is encrypted
  bool link = false;       // ZIP: stored as a symbolic link
  // Only when asked for: ZIP its central directory entry without name and comment, ARC its
  // header.
  std::string record;
};

enum class ArchiveDirectoryStatus {
  Read,            // `members` holds every member in the archive's order
  TooManyMembers,  // the archive holds more members than were allowed
  Unreadable,
  Damaged,
};

struct ArchiveDirectory {
  ArchiveDirectoryStatus status = ArchiveDirectoryStatus::Damaged;
  std::vector<ArchiveMember> members;
  std::string problem;  // for Unreadable and Damaged
  // ARC: where the bytes behind the end mark begin; the file's length when there are none.
  uint64_t tailOffset = 0;
};

// How much of a directory is kept.
struct ArchiveReading {
  size_t maxMembers = std::numeric_limits<size_t>::max();     // more: TooManyMembers
  size_t maxNameLength = std::numeric_limits<size_t>::max();  // longer names are cut
  bool keepRecords = false;                                   // fills ArchiveMember::record
};

// The directory of the archive open as `file`, read as `kind` (Zip or Arc). The file's
// position is left anywhere.
ArchiveDirectory readArchiveDirectory(File& file, PackerKind kind, const ArchiveReading& reading);

// The directory of the bag at `path`, names cut to kMaxKeptMemberName. A bag of more than
// `maxMembers` members is TooManyMembers.
ArchiveDirectory readArchiveDirectory(FileSystem& files, std::string_view path, PackerKind kind,
                                      size_t maxMembers);

// The part of a member name after its last "/" or "\": what lands in the directory that
// the member is unpacked into.
std::string_view memberBaseName(std::string_view name);

}  // namespace zem
