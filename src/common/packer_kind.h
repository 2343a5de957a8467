// The kind of archive a G bag is, as recorded in the bag database: 0 for every Q bag and for
// a G bag that has never been unpacked; and how the kind is told from the bag's first byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace zem {

enum class PackerKind : uint8_t { None = 0, Zip = 1, Arc = 2 };

// The first byte of every ARC archive.
constexpr unsigned char kArcMark = 0x1A;

// The kind of G bag whose file begins with `firstBytes`: ARC when its first byte is 1Ah or
// when it has none (an empty file), ZIP for any other first byte.
constexpr PackerKind gbagKindOfFirstBytes(std::string_view firstBytes) {
  if (firstBytes.empty() || static_cast<unsigned char>(firstBytes[0]) == kArcMark) {
    return PackerKind::Arc;
  }
  return PackerKind::Zip;
}

}  // namespace zem
