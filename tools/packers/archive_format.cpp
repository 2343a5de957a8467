/*
 * Lists the members of an archive and builds new archives by copying member data between open
 * files, never unpacking it. Reading goes through readArchiveDirectory with records kept; the
 * writers take header fields from those records, so sources must stay open and the ArchiveMember
 * objects alive until writing ends. Each writer sends its bytes through an Output, whose count
 * gives ZIP its offsets. A ZIP gets headers and data first, while its central directory grows in
 * memory and follows with the end records. An ARC gets renamed records with their data, then the
 * end marker and tail.
 */
#include "packers/archive_format.h"

#include <algorithm>
#include <optional>

#include "common/packer_kind.h"

namespace zem {

namespace {

constexpr uint32_t kZipLocalSignature = 0x04034b50;
constexpr uint32_t kZipCentralSignature = 0x02014b50;
constexpr uint32_t kZipEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZip64EndSize = 56;
constexpr uint16_t kZipUnicodePathField = 0x7075;
// Cleared in copies: the sizes stand in the local header, and the new name is ASCII.
constexpr uint16_t kZipDescriptorFlag = 0x0008;
constexpr uint16_t kZipUtf8Flag = 0x0800;
// All ones in a 32-bit field sends a reader to the ZIP64 fields, so a real size or offset must
// stay below it.
constexpr uint32_t kZip32Limit = 0xFFFFFFFFu;

constexpr size_t kArcNameSize = 13;

constexpr size_t kCopyBufferSize = 64 * 1024;

// The casts through unsigned char keep a byte of 0x80 or more from spreading its sign over the
// other half. Nothing checks the range: at + 1 must lie inside.
uint16_t get16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
uint32_t get32(std::string_view bytes, size_t at) {
  return get16(bytes, at) | (static_cast<uint32_t>(get16(bytes, at + 2)) << 16);
}
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(value >> 32));
}

// Reads up to `size` bytes at `offset` into `out`: fewer only at the end of the file.
bool readAt(File& file, int64_t offset, size_t size, std::string& out, std::string& error) {
  out.assign(size, '\0');
  if (offset < 0 || !file.seek(static_cast<uint64_t>(offset))) {
    error = std::string("cannot read: ") + describeIoError(file.lastError());
    return false;
  }
  size_t have = 0;
  while (have < size) {
    const int64_t got = file.read(&out[have], size - have);
    if (got < 0) {
      error = std::string("cannot read: ") + describeIoError(file.lastError());
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
  return true;
}

// Exactly `size` bytes at `offset`, or a failure that calls the archive `damaged`.
bool readWhole(File& file, int64_t offset, size_t size, std::string& out, const char* damaged,
               std::string& error) {
  if (!readAt(file, offset, size, out, error)) return false;
  if (out.size() == size) return true;
  error = damaged;
  return false;
}

std::optional<int64_t> fileSize(File& file, std::string& error) {
  const int64_t size = file.size();
  if (size < 0) {
    error = std::string("cannot read: ") + describeIoError(file.lastError());
    return std::nullopt;
  }
  return size;
}

// The archive being written, through one buffer, counting its bytes.
class Output {
 public:
  explicit Output(File& file) : file_(file) {}
  // The size is checked after the append, so the buffer may pass 64 KiB by one piece before it is
  // written. written_ also counts bytes still in the buffer, which makes it usable as an offset; a
  // writer must end with flush.
  bool put(std::string_view bytes, std::string& error) {
    buffer_.append(bytes.data(), bytes.size());
    written_ += static_cast<int64_t>(bytes.size());
    return buffer_.size() < kCopyBufferSize || flush(error);
  }
  bool flush(std::string& error) {
    if (buffer_.empty()) return true;
    if (!file_.write(buffer_.data(), buffer_.size())) {
      error = std::string("cannot write: ") + describeIoError(file_.lastError());
      return false;
    }
    buffer_.clear();
    return true;
  }
  int64_t written() const { return written_; }

 private:
  File& file_;
  std::string buffer_;
  int64_t written_ = 0;
};

bool copyBytes(File& source, int64_t offset, int64_t size, Output& out, std::string& error) {
  if (offset < 0 || !source.seek(static_cast<uint64_t>(offset))) {
    error = std::string("cannot read: ") + describeIoError(source.lastError());
    return false;
  }
  std::string buffer(kCopyBufferSize, '\0');
  while (size > 0) {
    // The cap on the last piece keeps the copy out of the next member: 150000 bytes go as 65536,
    // 65536 and 18928.
    const size_t want = static_cast<size_t>(std::min<int64_t>(size, kCopyBufferSize));
    const int64_t got = source.read(buffer.data(), want);
    if (got < 0) {
      error = std::string("cannot read: ") + describeIoError(source.lastError());
      return false;
    }
    if (got == 0) {
      error = "damaged: a member's data ends early";
      return false;
    }
    if (!out.put(std::string_view(buffer.data(), static_cast<size_t>(got)), error)) return false;
    size -= got;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// ZIP

// The extra field without a Unicode name; a field that does not parse is kept as it is.
std::string withoutUnicodeName(std::string_view extra) {
  std::string kept;
  size_t at = 0;
  // Each field is an id, a length and that many bytes: a Unicode name of length 9 spans 13 bytes,
  // so `at` goes from 0 to 13 and nothing is appended.
  while (at + 4 <= extra.size()) {
    const uint16_t id = get16(extra, at);
    const size_t size = get16(extra, at + 2);
    // Gives back the whole input, including fields already skipped, rather than a part cut at an
    // unsure place.
    if (at + 4 + size > extra.size()) return std::string(extra);
    if (id != kZipUnicodePathField) kept.append(extra.substr(at, 4 + size));
    at += 4 + size;
  }
  if (at != extra.size()) return std::string(extra);
  return kept;
}

// A member whose central record points to ZIP64 fields for its sizes, offset or disk.
bool needsZip64(const ArchiveMember& member) {
  // Places in the central record: 20 packed size, 24 full size, 42 local header offset, 34 first
  // disk. One field at its highest value is enough to refuse the member.
  return get32(member.record, 20) == kZip32Limit || get32(member.record, 24) == kZip32Limit ||
         get32(member.record, 42) == kZip32Limit || get16(member.record, 34) == 0xFFFF;
}

bool writeZip(const std::vector<CopiedMember>& members, File& target, std::string& error) {
  Output out(target);
  std::string directory;
  for (const CopiedMember& copied : members) {
    const ArchiveMember& member = *copied.member;
    if (needsZip64(member)) {
      error = "a member too large to copy";
      return false;
    }
    std::string local;
    const int64_t memberOffset = static_cast<int64_t>(member.offset);
    if (!readWhole(*copied.source, memberOffset, kZipLocalSize, local,
                   "damaged: a local header is missing", error)) {
      return false;
    }
    if (get32(local, 0) != kZipLocalSignature) {
      error = "damaged: a local header is missing";
      return false;
    }
    // The local name and extra field can differ in length from the central ones, so the data is
    // found through these: a header at 100 with an 8-byte name and 28 extra bytes has its extra
    // field at 138 and its data at 166.
    const size_t localNameSize = get16(local, 26);
    const size_t localExtraSize = get16(local, 28);
    std::string localExtra;
    const int64_t localExtraOffset =
        memberOffset + static_cast<int64_t>(kZipLocalSize + localNameSize);
    if (!readWhole(*copied.source, localExtraOffset, localExtraSize, localExtra,
                   "damaged: a local header ends early", error)) {
      return false;
    }
    // The field may shrink here, but localExtraSize keeps its length in the source, which is still
    // needed below to find the data.
    localExtra = withoutUnicodeName(localExtra);
    const int64_t offset = out.written();
    if (offset >= static_cast<int64_t>(kZip32Limit)) {
      error = "too large a copy";
      return false;
    }

    const std::string_view central = member.record;
    std::string header;
    put32(header, kZipLocalSignature);
    put16(header, get16(local, 4));  // version needed
    put16(header, get16(local, 6) & ~(kZipDescriptorFlag | kZipUtf8Flag));
    put16(header, get16(local, 8));     // method
    put16(header, get16(local, 10));    // time
    put16(header, get16(local, 12));    // date
    // A local header with a descriptor behind its data may hold zeros here, so these three come
    // from the central record.
    put32(header, get32(central, 16));  // checksum
    put32(header, get32(central, 20));  // packed size
    put32(header, get32(central, 24));  // size
    put16(header, static_cast<uint32_t>(copied.name.size()));
    put16(header, static_cast<uint32_t>(localExtra.size()));
    header += copied.name;
    header += localExtra;
    if (!out.put(header, error)) return false;
    // Copies the packed bytes alone; a descriptor behind them is left out, in keeping with the
    // cleared flag.
    if (!copyBytes(*copied.source, localExtraOffset + static_cast<int64_t>(localExtraSize),
                   static_cast<int64_t>(member.packedSize), out, error)) {
      return false;
    }

    // The record is taken to have its extra fields straight behind the 46 fixed bytes, without the
    // name between; substr throws on a shorter record.
    const std::string centralExtra = withoutUnicodeName(central.substr(kZipCentralSize));
    put32(directory, kZipCentralSignature);
    put16(directory, get16(central, 4));  // made by
    put16(directory, get16(central, 6));  // version needed
    put16(directory, get16(central, 8) & ~(kZipDescriptorFlag | kZipUtf8Flag));
    directory.append(central.substr(10, 18));  // method, time, date, checksum, sizes
    put16(directory, static_cast<uint32_t>(copied.name.size()));
    put16(directory, static_cast<uint32_t>(centralExtra.size()));
    put16(directory, 0);                   // comment
    put16(directory, 0);                   // disk
    put16(directory, get16(central, 36));  // internal attributes
    put32(directory, get32(central, 38));  // external attributes
    put32(directory, static_cast<uint32_t>(offset));
    directory += copied.name;
    directory += centralExtra;
  }
  const int64_t directoryOffset = out.written();
  // Keeps both the directory's offset and its size within the 32-bit fields of the end record,
  // however many members there are.
  if (directoryOffset + static_cast<int64_t>(directory.size()) >=
      static_cast<int64_t>(kZip32Limit)) {
    error = "too large a copy";
    return false;
  }
  if (!out.put(directory, error)) return false;
  std::string end;
  const uint64_t count = members.size();
  // A 16-bit count of 0xFFFF means that the ZIP64 record has the true one. With 65534 members the
  // plain end record is enough; with 70000 it says 0xFFFF twice and the ZIP64 record holds 70000.
  if (count >= 0xFFFF) {
    const int64_t recordOffset = out.written();
    put32(end, kZip64EndSignature);
    // The size leaves out the signature and this field itself, 4 and 8 bytes: 56 - 12 = 44.
    put64(end, kZip64EndSize - 12);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory.size());
    put64(end, static_cast<uint64_t>(directoryOffset));
    put32(end, kZip64LocatorSignature);
    put32(end, 0);
    put64(end, static_cast<uint64_t>(recordOffset));
    put32(end, 1);
  }
  const uint32_t shortCount = count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count);
  put32(end, kZipEndSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, shortCount);
  put16(end, shortCount);
  put32(end, static_cast<uint32_t>(directory.size()));
  put32(end, static_cast<uint32_t>(directoryOffset));
  put16(end, 0);
  return out.put(end, error) && out.flush(error);
}

// ---------------------------------------------------------------------------------------
// ARC

bool writeArc(const std::vector<CopiedMember>& members, std::string_view tail, File& target,
              std::string& error) {
  Output out(target);
  for (const CopiedMember& copied : members) {
    const ArchiveMember& member = *copied.member;
    // Twelve bytes at most, so that a zero ends the 13-byte field; a zero inside would cut the
    // name short for a reader.
    if (copied.name.empty() || copied.name.size() >= kArcNameSize ||
        copied.name.find('\0') != std::string::npos) {
      error = "a name that ARC cannot store";
      return false;
    }
    std::string header = member.record;
    std::string name = copied.name;
    name.resize(kArcNameSize, '\0');
    // The name takes bytes 2 to 14, behind the mark and the method. It is replaced by exactly as
    // many bytes, so the later fields stay in place.
    header.replace(2, kArcNameSize, name);
    if (!out.put(header, error)) return false;
    if (!copyBytes(*copied.source, static_cast<int64_t>(member.offset + member.record.size()),
                   static_cast<int64_t>(member.packedSize), out, error)) {
      return false;
    }
  }
  const char end[] = {static_cast<char>(kArcMark), 0};
  return out.put(std::string_view(end, 2), error) && out.put(tail, error) && out.flush(error);
}

}  // namespace

bool readStoredArchive(ArchiveFormat format, File& file, StoredArchive& contents,
                       std::string& error) {
  ArchiveReading reading;
  reading.keepRecords = true;
  ArchiveDirectory directory = readArchiveDirectory(
      file, format == ArchiveFormat::Zip ? PackerKind::Zip : PackerKind::Arc, reading);
  // Emptied before the status is looked at, so a failed read leaves no members of an earlier call.
  contents.members.clear();
  contents.tail.clear();
  switch (directory.status) {
    case ArchiveDirectoryStatus::Read:
      break;
    case ArchiveDirectoryStatus::Unreadable:
      error = "cannot read: " + directory.problem;
      return false;
    case ArchiveDirectoryStatus::Damaged:
    case ArchiveDirectoryStatus::TooManyMembers:
      error = "damaged: " + directory.problem;
      return false;
  }
  contents.members = std::move(directory.members);
  if (format == ArchiveFormat::Zip) return true;
  const std::optional<int64_t> size = fileSize(file, error);
  if (!size) return false;
  const uint64_t end = static_cast<uint64_t>(*size);
  // A file that ends at or before tailOffset has an empty tail; the plain subtraction could wrap
  // round to a huge size. With 1000 bytes and a tailOffset of 990, ten are read.
  const uint64_t tailSize = end > directory.tailOffset ? end - directory.tailOffset : 0;
  return readWhole(file, static_cast<int64_t>(directory.tailOffset), static_cast<size_t>(tailSize),
                   contents.tail, "damaged: the archive shrank", error);
}

// The tail is ignored for ZIP. A failure can leave part of an archive in `target`, which is the
// caller's to discard.
bool writeStoredArchive(ArchiveFormat format, const std::vector<CopiedMember>& members,
                        std::string_view tail, File& target, std::string& error) {
  return format == ArchiveFormat::Zip ? writeZip(members, target, error)
                                      : writeArc(members, tail, target, error);
}

}  // namespace zem
