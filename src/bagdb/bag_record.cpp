// A record's 40 bytes as ZEMTRACK.DAT holds them, and the text of its name fields: the
// file's format alone, apart from how the records are held and ordered in memory.
#include <algorithm>
#include <cstring>

#include "bagdb/bagdb.h"

namespace zem {

namespace {

// Converts between a BagRecord and its 40-byte little-endian image, shifting bytes so the result
// doesn't depend on the host's byte order. The encoder and decoder must agree on every offset, and
// both copy name fields whole. Text enters a name field through assignBagName and is read back
// through bagNameText.
void putLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t getLe16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint32_t getLe32(const uint8_t* in) {
  uint32_t value = 0;
  // Starts at the top byte: 34 12 00 00 gives 0, 0, 0x12, then 0x1234.
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

std::string_view bagNameText(const BagName& field) {
  // The search is bounded because a decoded field may fill all 13 bytes without a NUL.
  const void* nul = std::memchr(field.data(), '\0', field.size());
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - field.data()) : field.size();
  return std::string_view(field.data(), length);
}

bool assignBagName(BagName& field, std::string_view text) {
  // Twelve characters pass and thirteen fail, which leaves room for the NUL.
  if (text.size() >= kBagNameSize || text.find('\0') != std::string_view::npos) return false;
  // Clears before copying, so `text` must not view this same field.
  field.fill('\0');
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

std::array<uint8_t, kBagRecordSize> encodeBagRecord(const BagRecord& record) {
  std::array<uint8_t, kBagRecordSize> bytes{};
  putLe16(&bytes[0], record.fileTime);
  putLe16(&bytes[2], record.fileDate);
  putLe32(&bytes[4], record.fileSize);
  bytes[8] = record.seen;
  bytes[9] = static_cast<uint8_t>(record.packerKind);
  std::memcpy(&bytes[10], record.name.data(), kBagNameSize);
  std::memcpy(&bytes[23], record.parentName.data(), kBagNameSize);
  return bytes;  // bytes 36-39, the link, stay 0
}

BagRecord decodeBagRecord(const uint8_t* bytes) {
  BagRecord record;
  record.fileTime = getLe16(&bytes[0]);
  record.fileDate = getLe16(&bytes[2]);
  record.fileSize = getLe32(&bytes[4]);
  // Kept as stored; insertBag clears it in its copy.
  record.seen = bytes[8];
  record.packerKind = static_cast<PackerKind>(bytes[9]);
  std::memcpy(record.name.data(), &bytes[10], kBagNameSize);
  std::memcpy(record.parentName.data(), &bytes[23], kBagNameSize);
  return record;
}

}  // namespace zem
