// Reading a ZIP archive's directory: the end of central directory record and its ZIP64
// form, the central directory's entries, and the check of where the members lie. Apart from
// ARC, whose directory shares nothing with it but the reading of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "archive/directory_reading.h"

namespace zem::directory_reading {

namespace {

// A header is read with the next one only when that lies this close behind it: the bytes
// between are cheaper read than a read of their own.
constexpr uint64_t kCloseHeaders = 4096;

constexpr uint32_t kEndOfCentralDirectory = 0x06054B50;  // "PK\5\6"
constexpr uint32_t kZip64EndLocator = 0x07064B50;        // "PK\6\7"
constexpr uint32_t kZip64End = 0x06064B50;               // "PK\6\6"
constexpr uint32_t kCentralHeader = 0x02014B50;          // "PK\1\2"
constexpr uint32_t kLocalHeader = 0x04034B50;            // "PK\3\4"
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxZipComment = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kZipEncryptedFlag = 0x0001;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixLinkType = 0120000;

// Where the central directory lies and how many entries it holds.
struct CentralDirectory {
  uint64_t start = 0;  // offset of its first entry in the file
  uint64_t size = 0;   // bytes
  uint64_t entries = 0;
  uint64_t dataShift = 0;  // bytes of something else in front of the archive (a stub)
};

// The end of central directory record: the last one in the file's final 64 KiB whose
// comment reaches the end of the file exactly, or failing that the last whose comment
// fits in the file (some writers pad the file behind it).
bool findEndRecord(WindowReader& reader, uint64_t& endAt) {
  const uint64_t size = reader.size();
  if (size < kEndRecordSize) return false;
  const uint64_t tail = std::min<uint64_t>(size, kEndRecordSize + kMaxZipComment);
  const uint8_t* bytes = reader.at(size - tail, static_cast<size_t>(tail));
  if (bytes == nullptr) return false;
  bool found = false;
  for (uint64_t i = tail - kEndRecordSize + 1; i-- > 0;) {
    if (le32(bytes + i) != kEndOfCentralDirectory) continue;
    const uint64_t commentEnd = i + kEndRecordSize + le16(bytes + i + 20);
    if (commentEnd > tail) continue;
    if (!found || commentEnd == tail) endAt = size - tail + i;
    found = true;
    if (commentEnd == tail) return true;
  }
  return found;
}

// Fills `central` from the end record at `endAt` (and the ZIP64 records before it); a
// damaged directory sets `problem`.
bool locateCentralDirectory(WindowReader& reader, uint64_t endAt, CentralDirectory& central,
                            std::string& problem) {
  const uint8_t* end = reader.at(endAt, kEndRecordSize);
  if (end == nullptr) return false;
  uint32_t disk = le16(end + 4);
  uint32_t centralDisk = le16(end + 6);
  uint64_t entriesHere = le16(end + 8);
  central.entries = le16(end + 10);
  central.size = le32(end + 12);
  uint64_t offset = le32(end + 16);
  // The central directory ends where the records that point to it begin.
  uint64_t limit = endAt;

  const uint8_t* locator = endAt >= kZip64LocatorSize
                               ? reader.at(endAt - kZip64LocatorSize, kZip64LocatorSize)
                               : nullptr;
  if (locator != nullptr && le32(locator) == kZip64EndLocator) {
    const uint64_t zip64At = le64(locator + 8);
    if (le32(locator + 16) > 1) {
      problem = "the archive spans more than one disk";
      return false;
    }
    if (!within(zip64At, kZip64EndSize, endAt - kZip64LocatorSize)) {
      problem = "the ZIP64 end record lies outside the file";
      return false;
    }
    const uint8_t* zip64 = reader.at(zip64At, kZip64EndSize);
    if (zip64 == nullptr) return false;
    if (le32(zip64) != kZip64End) {
      problem = "no ZIP64 end record where its locator points";
      return false;
    }
    disk = le32(zip64 + 16);
    centralDisk = le32(zip64 + 20);
    entriesHere = le64(zip64 + 24);
    central.entries = le64(zip64 + 32);
    central.size = le64(zip64 + 40);
    offset = le64(zip64 + 48);
    limit = zip64At;
  }
  if (disk != 0 || centralDisk != 0 || entriesHere != central.entries) {
    problem = "the archive spans more than one disk";
    return false;
  }
  if (central.size > limit) {
    problem = "the central directory lies outside the file";
    return false;
  }
  // Where the directory must begin, right in front of the end records. An archive behind
  // something else (a stub) has all its offsets short by that something's length.
  central.start = limit - central.size;
  if (offset > central.start) {
    problem = "the central directory lies outside the file";
    return false;
  }
  central.dataShift = central.start - offset;
  if (central.entries > central.size / kCentralHeaderSize) {
    problem = "the end record counts more members than the central directory holds";
    return false;
  }
  return true;
}

// Where each ZIP member lies by its own local header (whose name and extra field may be
// longer than its central entry's), from there to the end of its data: inside the data of
// the file, and no two sharing a byte, or one stretch of the file would come out many times.
// Taken in the order of their place, the headers too, each read with those that follow it
// closely: many small members take a few reads, large ones a small read each. Empty when
// all holds, else the problem; `lost` is set when a read failed or came short.
std::string checkMemberPlaces(WindowReader& reader, const std::vector<ArchiveMember>& members,
                              uint64_t dataEnd, bool& lost) {
  lost = false;
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return members[a].offset != members[b].offset ? members[a].offset < members[b].offset : a < b;
  });
  size_t last = 0;           // the last header that the read for the current one takes in
  size_t farthest = 0;       // of the members so far, the one that reaches furthest
  uint64_t farthestEnd = 0;  // and where it ends
  for (size_t i = 0; i < order.size(); ++i) {
    const ArchiveMember& member = members[order[i]];
    last = std::max(last, i);
    while (last + 1 < order.size() &&
           members[order[last + 1]].offset + kLocalHeaderSize <= member.offset + kAsideSize &&
           members[order[last + 1]].offset - members[order[last]].offset <= kCloseHeaders) {
      ++last;
    }
    const uint64_t reach = members[order[last]].offset + kLocalHeaderSize - member.offset;
    const uint8_t* local =
        reader.aside(member.offset, kLocalHeaderSize, static_cast<size_t>(reach));
    if (local == nullptr) {
      lost = true;
      return "";
    }
    if (le32(local) != kLocalHeader) {
      return memberText(order[i] + 1) + "no local header where it begins";
    }
    const uint64_t header = kLocalHeaderSize + le16(local + 26) + le16(local + 28);
    if (!within(member.offset, header, dataEnd) ||
        !within(member.offset + header, member.packedSize, dataEnd)) {
      return memberText(order[i] + 1) + "its data lies outside the file";
    }
    if (i > 0 && member.offset < farthestEnd) {
      const size_t first = std::min(farthest, order[i]) + 1;
      const size_t second = std::max(farthest, order[i]) + 1;
      return "members " + std::to_string(first) + " and " + std::to_string(second) +
             " overlap in the file";
    }
    const uint64_t end = member.offset + header + member.packedSize;
    if (i == 0 || end > farthestEnd) {
      farthest = order[i];
      farthestEnd = end;
    }
  }
  return "";
}

// The sizes and offset that a ZIP64 extra field holds for the fields its entry left at
// their maximum, in the order the format gives them.
bool readZip64Extra(const uint8_t* extra, size_t length, uint64_t& unpacked, uint64_t& packed,
                    uint64_t& localOffset, bool wantUnpacked, bool wantPacked, bool wantOffset) {
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t id = le16(extra + at);
    const size_t size = le16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (id == kZip64ExtraId) {
      const uint8_t* field = extra + at + 4;
      size_t used = 0;
      for (auto [wanted, value] : {std::pair<bool, uint64_t*>{wantUnpacked, &unpacked},
                                   {wantPacked, &packed},
                                   {wantOffset, &localOffset}}) {
        if (!wanted) continue;
        if (used + 8 > size) return false;
        *value = le64(field + used);
        used += 8;
      }
      return true;
    }
    at += 4 + size;
  }
  return !wantUnpacked && !wantPacked && !wantOffset;
}

}  // namespace

ArchiveDirectory readZipDirectory(WindowReader& reader, const ArchiveReading& reading) {
  uint64_t endAt = 0;
  if (!findEndRecord(reader, endAt)) {
    return reader.failed() ? unreadable(reader.file())
                           : damaged("no end of central directory record");
  }
  CentralDirectory central;
  std::string problem;
  if (!locateCentralDirectory(reader, endAt, central, problem)) {
    return reader.failed() ? unreadable(reader.file()) : damaged(problem);
  }
  if (central.entries > reading.maxMembers) return tooMany();

  ArchiveDirectory directory;
  directory.members.reserve(static_cast<size_t>(central.entries));
  const uint64_t centralEnd = central.start + central.size;
  // Everything read from here on lies inside the central directory, which lies in the file:
  // a read that fails now failed, or the file was cut short meanwhile.
  const auto lost = [&] {
    return reader.failed() ? unreadable(reader.file())
                           : damaged("the file ended while it was read");
  };
  uint64_t at = central.start;
  for (uint64_t n = 1; n <= central.entries; ++n) {
    const std::string which = memberText(n);
    if (!within(at, kCentralHeaderSize, centralEnd)) {
      return damaged(which + "the central directory ends inside its entry");
    }
    const uint8_t* header = reader.at(at, kCentralHeaderSize);
    if (header == nullptr) return lost();
    if (le32(header) != kCentralHeader) return damaged(which + "no central directory entry");
    const uint16_t flags = le16(header + 8);
    const uint32_t packed32 = le32(header + 20);
    const uint32_t unpacked32 = le32(header + 24);
    const size_t nameLength = le16(header + 28);
    const size_t extraLength = le16(header + 30);
    const size_t commentLength = le16(header + 32);
    const uint16_t startDisk = le16(header + 34);
    const uint32_t externalAttributes = le32(header + 38);
    const uint32_t localOffset32 = le32(header + 42);
    const uint64_t entryLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (!within(at, entryLength, centralEnd)) {
      return damaged(which + "the central directory ends inside its entry");
    }
    ArchiveMember member;
    member.encrypted = (flags & kZipEncryptedFlag) != 0;
    member.checksum = le32(header + 16);
    member.link = ((externalAttributes >> 16) & kUnixTypeMask) == kUnixLinkType;
    if (reading.keepRecords) member.record = bytesText(header, kCentralHeaderSize);
    const uint8_t* name = reader.at(at + kCentralHeaderSize, nameLength);
    if (name == nullptr) return lost();
    member.name = bytesText(name, std::min(nameLength, reading.maxNameLength));
    const uint8_t* extra = reader.at(at + kCentralHeaderSize + nameLength, extraLength);
    if (extra == nullptr) return lost();
    if (reading.keepRecords) member.record += bytesText(extra, extraLength);
    uint64_t localOffset = localOffset32;
    member.packedSize = packed32;
    member.unpackedSize = unpacked32;
    constexpr uint32_t kAll = std::numeric_limits<uint32_t>::max();
    if (!readZip64Extra(extra, extraLength, member.unpackedSize, member.packedSize, localOffset,
                        unpacked32 == kAll, packed32 == kAll, localOffset32 == kAll)) {
      return damaged(which + "its ZIP64 sizes are missing");
    }
    if (startDisk != 0 && startDisk != 0xFFFF) return damaged(which + "it lies on another disk");
    // Its local header and its data come before the central directory.
    const uint64_t dataEnd = central.start - central.dataShift;
    if (!within(localOffset, kLocalHeaderSize + nameLength, dataEnd) ||
        !within(localOffset + kLocalHeaderSize + nameLength, member.packedSize, dataEnd)) {
      return damaged(which + "its data lies outside the file");
    }
    member.offset = localOffset + central.dataShift;
    directory.members.push_back(std::move(member));
    at += entryLength;
  }
  bool cut = false;
  const std::string misplaced = checkMemberPlaces(reader, directory.members, central.start, cut);
  if (cut) return lost();
  if (!misplaced.empty()) return damaged(misplaced);
  directory.status = ArchiveDirectoryStatus::Read;
  return directory;
}

}  // namespace zem::directory_reading
