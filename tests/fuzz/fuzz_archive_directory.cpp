// The archive directory reader on any file, read as ZIP and as ARC: whatever it holds, the
// reader ends, keeps within the member limit and the name length, and a directory it reads
// promises no member whose data could not lie in the file, nor two members that share bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "fuzz/fuzz_check.h"
#include "support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zem::MemoryPlatform platform;
  platform.putFile("\\G0000012.034", std::string(reinterpret_cast<const char*>(data), size));
  constexpr size_t kMaxMembers = 64;
  for (const zem::PackerKind kind : {zem::PackerKind::Zip, zem::PackerKind::Arc}) {
    const zem::ArchiveDirectory directory =
        zem::readArchiveDirectory(platform, "\\G0000012.034", kind, kMaxMembers);
    if (directory.status != zem::ArchiveDirectoryStatus::Read) {
      ZEM_FUZZ_CHECK(directory.members.empty());
      ZEM_FUZZ_CHECK(directory.status == zem::ArchiveDirectoryStatus::TooManyMembers ||
                     !directory.problem.empty());
      continue;
    }
    ZEM_FUZZ_CHECK(directory.members.size() <= kMaxMembers);
    // Each member has a header of its own in the file: an entry of 46 bytes in the ZIP
    // central directory, 25 bytes at least in an ARC.
    ZEM_FUZZ_CHECK(directory.members.size() * (kind == zem::PackerKind::Zip ? 46 : 25) <= size);
    for (const zem::ArchiveMember& member : directory.members) {
      ZEM_FUZZ_CHECK(member.name.size() <= zem::kMaxKeptMemberName);
    }
    // In the order of their place, each member's header (30 bytes at least in a ZIP, 25 in
    // an ARC) and data end where the next begins at the latest, the last within the file.
    const uint64_t header = kind == zem::PackerKind::Zip ? 30 : 25;
    std::vector<const zem::ArchiveMember*> placed;
    for (const zem::ArchiveMember& member : directory.members) placed.push_back(&member);
    std::sort(placed.begin(), placed.end(),
              [](const auto* a, const auto* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < placed.size(); ++i) {
      const uint64_t limit = i + 1 < placed.size() ? placed[i + 1]->offset : size;
      ZEM_FUZZ_CHECK(placed[i]->offset <= limit && header <= limit - placed[i]->offset &&
                     placed[i]->packedSize <= limit - placed[i]->offset - header);
    }
  }
  return 0;
}
