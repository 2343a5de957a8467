/*
 * Builds small ZIP and ARC archives as strings, field by field, and reads such bytes back. The ZIP
 * writers grow the member bytes and the central directory side by side, because each directory
 * entry needs its member's offset, and join the two at the end. The readers step from header to
 * header by the stored lengths, and check bounds before they read a header, since the get helpers
 * do not.
 */
#include "support/archive_bytes.h"

#include <gtest/gtest.h>

namespace zem::test {

namespace {

// Bitwise CRC-32 as ZIP uses it: low bit first, the register starting as all ones and the result
// inverted, so empty data gives 0.
uint32_t crc32Of(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The CRC-16 of ARC starts at 0 and is not inverted at the end, unlike crc32Of.
uint16_t crc16Of(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Low byte first, whatever the host's byte order; bits above the 16th are dropped. 0x031E becomes
// the bytes 1E 03.
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// The caller must know that at + 1 is inside the view. The casts through unsigned char keep a byte
// such as 0x82 from being sign-extended over the high bits.
uint32_t get16(std::string_view bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}
uint32_t get32(std::string_view bytes, size_t at) {
  return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

}  // namespace

// Seven bits of years since 1980, four of month, five of day: 15 March 1997 gives 17 << 9 | 3 << 5
// | 15 = 0x226F. The fields are not range-checked, so the year must lie in 1980 to 2107.
uint16_t dosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are kept in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF, which reads
// back as 13:45:30.
uint16_t dosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::string zipArchive(const std::vector<ArchivedMember>& members) {
  std::string out;
  std::string directory;
  for (const ArchivedMember& m : members) {
    // Taken before the local header is appended, as the directory entry must point at that header.
    // After a first member with a 6-byte name and 9 bytes of data, the second starts at 30 + 6 + 9
    // = 45.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32Of(m.data);
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    const uint32_t nameSize = static_cast<uint32_t>(m.name.size());
    put32(out, 0x04034b50);
    put16(out, 10);
    put16(out, m.zipFlags);
    put16(out, 0);
    put16(out, m.fileTime);
    put16(out, m.fileDate);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, nameSize);
    put16(out, 0);
    out += m.name;
    out += m.data;

    put32(directory, 0x02014b50);
    put16(directory, m.unixMode != 0 ? 0x031E : 10);  // made on Unix, or by MS-DOS
    put16(directory, 10);
    put16(directory, m.zipFlags);
    put16(directory, 0);
    put16(directory, m.fileTime);
    put16(directory, m.fileDate);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, nameSize);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // The upper half holds the Unix mode; without one, 0x20 is the DOS archive attribute.
    put32(directory, m.unixMode != 0 ? m.unixMode << 16 : 0x20);
    put32(directory, offset);
    directory += m.name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(members.size()));
  put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

std::string zipOneMemberUnderManyNames(const std::vector<std::string>& names,
                                       const std::string& data) {
  const uint32_t crc = crc32Of(data);
  const uint32_t size = static_cast<uint32_t>(data.size());
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 10);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  // There must be at least one name: the first also goes into the local header.
  put16(out, static_cast<uint32_t>(names.front().size()));
  put16(out, 0);
  out += names.front();
  out += data;
  std::string directory;
  for (const std::string& name : names) {
    put32(directory, 0x02014b50);
    put16(directory, 10);
    put16(directory, 10);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0x20);
    put32(directory, 0);  // every entry at the one member
    directory += name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(names.size()));
  put16(out, static_cast<uint32_t>(names.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

std::string arcArchive(const std::vector<ArchivedMember>& members) {
  std::string out;
  for (const ArchivedMember& m : members) {
    out += '\x1a';
    out += '\x02';
    // At most 12 characters in a field of 13 bytes, so a null always ends the name.
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    put32(out, static_cast<uint32_t>(m.data.size()));
    put16(out, m.fileDate);
    put16(out, m.fileTime);
    put16(out, crc16Of(m.data));
    put32(out, static_cast<uint32_t>(m.data.size()));
    out += m.data;
  }
  out += '\x1a';
  out += '\0';
  return out;
}

std::vector<std::string> zipMemberNames(std::string_view archive) {
  std::vector<std::string> names;
  // The last signature is taken, as member data may hold the same four bytes.
  const size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos || end + 22 > archive.size()) {
    ADD_FAILURE() << "no end record";
    return names;
  }
  const uint32_t count = get16(archive, end + 10);
  size_t at = get32(archive, end + 16);
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > archive.size() || get32(archive, at) != 0x02014b50) {
      ADD_FAILURE() << "damaged central directory at member " << i;
      return names;
    }
    const size_t nameSize = get16(archive, at + 28);
    names.emplace_back(archive.substr(at + 46, nameSize));
    at += 46 + nameSize + get16(archive, at + 30) + get16(archive, at + 32);
  }
  return names;
}

std::vector<ArcEntry> arcEntries(std::string_view archive) {
  std::vector<ArcEntry> entries;
  size_t at = 0;
  while (at + 2 <= archive.size() && archive[at] == '\x1a' && archive[at + 1] != '\0') {
    // A method 1 header lacks the second size field, which is 4 bytes long.
    const size_t header = archive[at + 1] == '\x01' ? 25 : 29;
    if (at + header > archive.size()) break;
    const size_t size = get32(archive, at + 15);
    if (at + header + size > archive.size()) break;
    std::string name(archive.substr(at + 2, 13));
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    entries.push_back({name, std::string(archive.substr(at, header + size))});
    at += header + size;
  }
  // The loop stops both at the end marker and at bytes that are no whole entry; this test tells
  // them apart. An empty archive fails here at byte 0.
  if (at + 2 > archive.size() || archive[at] != '\x1a' || archive[at + 1] != '\0') {
    ADD_FAILURE() << "ARC archive damaged at byte " << at;
  }
  return entries;
}

// Only the bytes are used, so changing an entry's name alone changes nothing in the archive.
std::string arcFromEntries(const std::vector<ArcEntry>& entries) {
  std::string out;
  for (const ArcEntry& entry : entries) out += entry.bytes;
  out += '\x1a';
  out += '\0';
  return out;
}

std::string zipDirectoryOnly(const std::vector<std::pair<std::string, uint64_t>>& members) {
  const auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
    return out;
  };
  std::string local;
  std::string central;
  for (const auto& [name, size] : members) {
    // The central entry is built first because local.size() is still this member's offset; after
    // the append below it would be the next one's. The packed size is 0, and the claimed size is
    // cut to its low 32 bits.
    central += "PK" + le(0x0201, 2) + le(20, 2) + le(10, 2) + le(0, 8) + le(0, 4) + le(0, 4) +
               le(size, 4) + le(name.size(), 2) + le(0, 4) + le(0, 4) + le(0, 4) +
               le(local.size(), 4) + name;
    local += "PK" + le(0x0403, 2) + le(10, 2) + le(0, 8) + le(0, 4) + le(0, 4) + le(size, 4) +
             le(name.size(), 2) + le(0, 2) + name;
  }
  return local + central + "PK" + le(0x0605, 2) + le(0, 4) + le(members.size(), 2) +
         le(members.size(), 2) + le(central.size(), 4) + le(local.size(), 4) + le(0, 2);
}

}  // namespace zem::test
