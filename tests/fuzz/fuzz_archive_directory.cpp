// The archive directory reader on any file, read as ZIP and as ARC: whatever it holds, the
// reader ends, keeps within the member limit and the name length, and a directory it reads
// promises no member whose data could not lie in the file.
#include <cstddef>
#include <cstdint>
#include <string>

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
  }
  return 0;
}
