// Reading an ARC archive's directory: the member headers in sequence, each followed by its
// packed data, up to the end mark or the end of the file. Apart from ZIP, whose directory
// shares nothing with it but the reading of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "archive/directory_reading.h"
#include "common/packer_kind.h"

namespace zem::directory_reading {

namespace {

constexpr size_t kArcNameField = 13;
constexpr size_t kArcOldHeaderSize = 25;  // header type 1: no unpacked size
constexpr size_t kArcHeaderSize = 29;
constexpr uint8_t kArcLastMemberType = 19;  // 20 and up: archive information, not members

}  // namespace

ArchiveDirectory readArcDirectory(WindowReader& reader, const ArchiveReading& reading) {
  ArchiveDirectory directory;
  directory.tailOffset = reader.size();
  uint64_t at = 0;
  for (uint64_t n = 1;; ++n) {
    const std::string which = memberText(n);
    // The end of the file where a header would begin ends the archive as its end mark does.
    if (at == reader.size()) break;
    const uint8_t* mark = reader.at(at, std::min<uint64_t>(2, reader.size() - at));
    if (mark == nullptr) return unreadable(reader.file());
    if (mark[0] != kArcMark) {
      return damaged(which + "no header at byte " + std::to_string(at));
    }
    if (at + 1 == reader.size()) return damaged(which + "the file ends inside its header");
    const uint8_t type = mark[1];
    if (type == 0) {
      directory.tailOffset = at + 2;
      break;
    }
    if (type > kArcLastMemberType) {
      return damaged(which + "unknown header type " + std::to_string(type));
    }
    const size_t headerSize = type == 1 ? kArcOldHeaderSize : kArcHeaderSize;
    const uint8_t* header = reader.at(at, headerSize);
    if (header == nullptr) {
      if (reader.failed()) return unreadable(reader.file());
      return damaged(which + "the file ends inside its header");
    }
    const uint8_t* name = header + 2;
    const uint8_t* nameEnd = std::find(name, name + kArcNameField, uint8_t{0});
    if (nameEnd == name + kArcNameField) return damaged(which + "its name has no end");
    const uint32_t packed = le32(header + 15);
    if (!within(at + headerSize, packed, reader.size())) {
      return damaged(which + "its data lies outside the file");
    }
    if (directory.members.size() == reading.maxMembers) return tooMany();
    ArchiveMember member;
    member.name =
        bytesText(name, std::min(static_cast<size_t>(nameEnd - name), reading.maxNameLength));
    member.unpackedSize = type == 1 ? packed : le32(header + 25);
    member.packedSize = packed;
    member.offset = at;
    member.checksum = le16(header + 23);
    if (reading.keepRecords) member.record = bytesText(header, headerSize);
    directory.members.push_back(std::move(member));
    at += headerSize + packed;
  }
  directory.status = ArchiveDirectoryStatus::Read;
  return directory;
}

}  // namespace zem::directory_reading
