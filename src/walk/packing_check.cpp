/*
 * Predicts a bag's members after packing and compares the bag on disk with that prediction. Both
 * sides get their keys through toAsciiUpper, so names match whatever their letter case. The check
 * reads the archive's directory between two looks at the bag's entry, so that a stamp changed
 * meanwhile shows.
 */
#include "walk/packing_check.h"

#include <limits>

#include "common/text.h"
#include "walk/scratch.h"

namespace zem {

namespace {

// nullopt when the directory cannot be read.
std::optional<MemberSizes> memberSizesOf(Platform& platform, const std::string& bagName,
                                         PackerKind kind) {
  // No member limit here: a reading stopped by one would count as unread.
  const ArchiveDirectory directory =
      readArchiveDirectory(platform, bagName, kind, std::numeric_limits<size_t>::max());
  if (directory.status != ArchiveDirectoryStatus::Read) return std::nullopt;
  return sizesOf(directory.members);
}

}  // namespace

MemberSizes sizesOf(const std::vector<ArchiveMember>& members) {
  MemberSizes sizes;
  for (const ArchiveMember& member : members)
    sizes[toAsciiUpper(member.name)] = member.unpackedSize;
  return sizes;
}

std::optional<MemberSizes> expectedAfterPacking(FileSystem& files, const MemberSizes& before) {
  MemberSizes expected = before;
  std::vector<DirEntry> scratch;
  // NotFound means an empty "$", which leaves the expectation equal to what the bag held before.
  if (!files.findFiles(kScratchFiles, scratch) && files.lastError() != IoError::NotFound) {
    return std::nullopt;
  }
  // A file replaces the member of its name: 100 bytes before and 250 in "$" gives 250.
  for (const DirEntry& file : scratch) expected[toAsciiUpper(file.name)] = file.fileSize;
  return expected;
}

Packed checkPacked(Platform& platform, const std::string& bagName, PackerKind kind,
                   const std::optional<MemberSizes>& expected, EntryStamp& stamp) {
  const std::optional<DirEntry> first = findEntry(platform, bagName);
  if (!first) return Packed::Gone;
  stamp = first->stamp();
  // The stamp is already set, so the caller has it for ChangedByAnother too.
  if (!expected) return Packed::ChangedByAnother;
  const std::optional<MemberSizes> after = memberSizesOf(platform, bagName, kind);
  if (!after) return Packed::ChangedByAnother;
  for (const auto& [name, size] : *after) {
    const auto known = expected->find(name);
    if (known == expected->end() || known->second != size) return Packed::ChangedByAnother;
  }
  const std::optional<DirEntry> again = findEntry(platform, bagName);
  if (!again || again->stamp() != stamp) return Packed::ChangedByAnother;
  return Packed::AsLeft;
}

}  // namespace zem
