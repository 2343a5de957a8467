#include "archive/member_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zem {
namespace {

std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// The check values of both CRCs, and the same bytes fed in pieces of every size from 1 to
// 9: a piece's end never loses the state.
TEST(MemberChecksum, GivesTheArchiversChecksumsHoweverTheBytesArrive) {
  struct Case {
    PackerKind kind;
    std::string bytes;
    uint32_t value;
  };
  const Case cases[] = {
      {PackerKind::Zip, "123456789", 0xCBF43926},
      {PackerKind::Zip, "", 0},
      {PackerKind::Zip, allBytes(), 0x29058C73},
      {PackerKind::Arc, "123456789", 0xBB3D},
      {PackerKind::Arc, "", 0},
      {PackerKind::Arc, allBytes(), 0xBAD3},
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= 9; ++piece) {
      MemberChecksum checksum(c.kind);
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        checksum.add(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
      }
      EXPECT_EQ(checksum.value(), c.value)
          << checksum.name() << " of " << c.bytes.size() << " bytes in pieces of " << piece;
    }
  }
  EXPECT_STREQ(MemberChecksum(PackerKind::Zip).name(), "CRC-32");
  EXPECT_STREQ(MemberChecksum(PackerKind::Arc).name(), "CRC-16");
}

}  // namespace
}  // namespace zem
