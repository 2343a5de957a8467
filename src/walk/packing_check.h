// What the packer made of a G bag, held against what it was to make: another program (the
// node's mailer) may add to the bag while the packer works, and a bag that holds more than
// this run put in must not take a record that matches it.
//
// Calling sequence, around the packer in processGBag:
//   const MemberSizes before = sizesOf(members);      // the directory read before unpacking
//   const std::optional<MemberSizes> expected = expectedAfterPacking(platform, before);
//   ... the packer runs ...
//   EntryStamp stamp;
//   switch (checkPacked(platform, bagName, kind, expected, stamp)) ...
//
// Errors: a directory or a "$" that cannot be read gives nothing to hold the bag against,
// and the bag counts as changed by another program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "common/entry_stamp.h"
#include "common/packer_kind.h"
#include "platform/platform.h"

namespace zem {

// The members of a bag by name (upper case, as DOS names compare) with their unpacked
// sizes, as the archive's own directory gives them.
using MemberSizes = std::map<std::string, uint64_t>;

MemberSizes sizesOf(const std::vector<ArchiveMember>& members);

// What the bag must hold after the packing, if no other program touched it: what it held
// before, with every file of "$" put in by its name; nullopt when "$" cannot be listed.
std::optional<MemberSizes> expectedAfterPacking(FileSystem& files, const MemberSizes& before);

// What the packing left of the bag, for its record.
enum class Packed {
  AsLeft,            // the bag holds what this run packed and nothing another program put in
  ChangedByAnother,  // the bag is not as this run left it: its record must not match it
  Gone,
};

// The bag as the packing left it: its entry taken first (its stamp into `stamp`), then the
// archive's directory read and found to hold no member but those expected, each of its
// expected size, then the entry taken again and found the same. A bag that another program
// changed after it was listed (a Q bag added by the mailer, say) is ChangedByAnother, so
// that the next run takes it for changed. What a writer does after the entry is taken
// changes the entry, which the next run sees.
Packed checkPacked(Platform& platform, const std::string& bagName, PackerKind kind,
                   const std::optional<MemberSizes>& expected, EntryStamp& stamp);

}  // namespace zem
