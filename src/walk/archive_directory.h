// What a G bag holds, as its archive's own directory tells it, read before anything is
// unpacked: the name and unpacked size of every member. So a bag whose contents would be
// too many or too big, or would not come out whole on a DOS file system, is known while it
// is still whole, and the bags a packer took in can be named afterwards.
//
// ZIP: the end of central directory record (its ZIP64 form when there is one) and the
// central directory it points to. ARC: the member headers in sequence, each followed by
// its packed data. Reads are of bounded size (the directory is read a piece at a time), and
// every count, size and offset is checked against the file before it is used: a directory
// that says more than the file can hold is damaged.
//
// Calling sequence:
//   ArchiveDirectory directory = readArchiveDirectory(platform, "G0000012.034", kind, 20000);
//   if (directory.status == ArchiveDirectoryStatus::Read) ... directory.members ...
//
// Errors are results: Unreadable (the bag cannot be opened or read; `problem` is the
// platform's text), Damaged (`problem` says what does not hold together, e.g. "the central
// directory lies outside the file"), TooManyMembers (more than the caller allows; nothing
// else is read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/packer_kind.h"
#include "platform/platform.h"

namespace zem {

// A member's name is kept up to this many bytes: far longer than any name a bag can have.
constexpr size_t kMaxKeptMemberName = 255;

struct ArchiveMember {
  std::string name;           // as stored (a ZIP name may carry a path), cut to kMaxKeptMemberName
  uint64_t unpackedSize = 0;  // as the directory gives it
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
};

// The directory of the bag at `path`, read as the archive `kind` (Zip or Arc). An archive of
// more than `maxMembers` members is TooManyMembers.
ArchiveDirectory readArchiveDirectory(Platform& platform, std::string_view path, PackerKind kind,
                                      size_t maxMembers);

// The part of a member name after its last "/" or "\": what lands in the directory that
// the member is unpacked into.
std::string_view memberBaseName(std::string_view name);

}  // namespace zem
