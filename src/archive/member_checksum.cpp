#include "archive/member_checksum.h"

#include <array>

#include "archive/directory_reading.h"

namespace zem {

namespace {

// Both checksums are reflected CRCs; only the polynomial and the start differ.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr uint32_t kCrc16Polynomial = 0xA001u;  // ARC's CRC-16

// Eight bytes at a time ("slicing by eight"): table k gives the checksum of a byte followed
// by k zero bytes, so that eight lookups stand for eight steps. A G bag of 100 MB is
// checked several times faster than a byte at a time would.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables crcTables(uint32_t polynomial) {
  CrcTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    tables[0][byte] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kCrc32Tables = crcTables(kCrc32Polynomial);
constexpr CrcTables kCrc16Tables = crcTables(kCrc16Polynomial);

}  // namespace

MemberChecksum::MemberChecksum(PackerKind kind)
    : arc_(kind == PackerKind::Arc), state_(arc_ ? 0 : 0xFFFFFFFFu) {}

void MemberChecksum::add(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const CrcTables& t = arc_ ? kCrc16Tables : kCrc32Tables;
  uint32_t crc = state_;
  for (; size >= 8; size -= 8, bytes += 8) {
    const uint32_t low = crc ^ directory_reading::le32(bytes);
    const uint32_t high = directory_reading::le32(bytes + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; size > 0; --size, ++bytes) crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF];
  state_ = crc;
}

uint32_t MemberChecksum::value() const {
  return arc_ ? state_ & 0xFFFF : ~state_;
}

const char* MemberChecksum::name() const {
  return arc_ ? "CRC-16" : "CRC-32";
}

}  // namespace zem
