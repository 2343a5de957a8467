#include "archive/member_checksum.h"

#include <array>

namespace zem {

namespace {

// Both checksums are reflected CRCs; only the polynomial and the start differ.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr uint32_t kCrc16Polynomial = 0xA001u;  // ARC's CRC-16

constexpr std::array<uint32_t, 256> crcTable(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = crcTable(kCrc32Polynomial);
constexpr std::array<uint32_t, 256> kCrc16Table = crcTable(kCrc16Polynomial);

}  // namespace

MemberChecksum::MemberChecksum(PackerKind kind)
    : arc_(kind == PackerKind::Arc), state_(arc_ ? 0 : 0xFFFFFFFFu) {}

void MemberChecksum::add(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::array<uint32_t, 256>& table = arc_ ? kCrc16Table : kCrc32Table;
  uint32_t crc = state_;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
  state_ = crc;
}

uint32_t MemberChecksum::value() const {
  return arc_ ? state_ & 0xFFFF : ~state_;
}

const char* MemberChecksum::name() const {
  return arc_ ? "CRC-16" : "CRC-32";
}

}  // namespace zem
