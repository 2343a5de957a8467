// The checksum that an archive's directory keeps of each member's unpacked bytes (ZIP:
// CRC-32; ARC: its CRC-16), taken over bytes as they stream past, so that what an
// archiver wrote can be held against what the archive says it holds.
//
//   MemberChecksum checksum(PackerKind::Zip);
//   while (... a piece of the file ...) checksum.add(piece, size);
//   if (checksum.value() != member.checksum) ... not the member's bytes ...
//
// No errors: any bytes give a value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/packer_kind.h"

namespace zem {

class MemberChecksum {
 public:
  explicit MemberChecksum(PackerKind kind);

  void add(const void* data, size_t size);
  // The checksum of every byte added so far, as the directory gives it (ARC's in the low
  // 16 bits).
  uint32_t value() const;
  // "CRC-32" or "CRC-16", for messages.
  const char* name() const;

 private:
  bool arc_;
  uint32_t state_;
};

}  // namespace zem
