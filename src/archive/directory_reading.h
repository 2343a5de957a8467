// What the readers of the ZIP and of the ARC directory share: the file read through one
// window at any offset, its little-endian fields, the check of a stretch against the file,
// and the results they give. Internal to the archive module; apart so that each format's
// reader stands in a file of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_directory.h"
#include "platform/file_system.h"

namespace zem::directory_reading {

// The file is read through a window of this size, moved where the next read wants it: room
// for the end record with the longest comment, and for any one field of an entry.
constexpr size_t kWindowSize = 128 * 1024;
// The most that is read at once beside the window, for the local headers of ZIP members.
constexpr size_t kAsideSize = 64 * 1024;

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Whether [offset, offset + length) lies within [0, limit).
inline bool within(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// Reads at any offset through one window of the file. A read that would pass the end of
// the file is refused, as is one after a failed read.
class WindowReader {
 public:
  WindowReader(File& file, uint64_t size) : file_(file), size_(size) {}
  // The file read, for why a read of it failed.
  const File& file() const { return file_; }

  uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // `length` bytes at `offset`, valid until the next call; null when they do not all lie
  // in the file or cannot be read. At most kWindowSize bytes.
  const uint8_t* at(uint64_t offset, size_t length) {
    if (failed_ || length > kWindowSize || !within(offset, length, size_)) return nullptr;
    if (offset < start_ || offset + length > start_ + held_) {
      if (!fill(offset)) return nullptr;
      if (length > held_) return nullptr;  // the file shrank meanwhile
    }
    return window_.data() + (offset - start_);
  }

  // As at(), for bytes beside the window, which stays where it is: from what was read
  // aside last when that holds them, else read aside with whatever follows them up to
  // `reach` bytes from `offset` in all (at most kAsideSize).
  const uint8_t* aside(uint64_t offset, size_t length, size_t reach) {
    if (failed_ || length > kAsideSize || !within(offset, length, size_)) return nullptr;
    if (offset >= asideStart_ && offset + length <= asideStart_ + asideHeld_) {
      return aside_.data() + (offset - asideStart_);
    }
    const size_t wanted = static_cast<size_t>(
        std::min<uint64_t>(std::min(std::max(length, reach), kAsideSize), size_ - offset));
    asideStart_ = offset;
    asideHeld_ = 0;
    if (!file_.seek(offset)) {
      fail();
      return nullptr;
    }
    while (asideHeld_ < wanted) {
      const int64_t got = file_.read(aside_.data() + asideHeld_, wanted - asideHeld_);
      if (got < 0) {
        fail();
        return nullptr;
      }
      if (got == 0) break;
      asideHeld_ += static_cast<size_t>(got);
    }
    if (length > asideHeld_) return nullptr;  // the file shrank meanwhile
    return aside_.data();
  }

 private:
  bool fill(uint64_t offset) {
    held_ = 0;
    start_ = offset;
    if (!file_.seek(offset)) return fail();
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset));
    while (held_ < wanted) {
      const int64_t got = file_.read(window_.data() + held_, wanted - held_);
      if (got < 0) return fail();
      if (got == 0) break;
      held_ += static_cast<size_t>(got);
    }
    return true;
  }
  bool fail() {
    failed_ = true;
    held_ = 0;
    return false;
  }

  File& file_;
  uint64_t size_;
  std::array<uint8_t, kWindowSize> window_{};
  std::vector<uint8_t> aside_ = std::vector<uint8_t>(kAsideSize);
  uint64_t asideStart_ = 0;
  size_t asideHeld_ = 0;
  uint64_t start_ = 0;
  size_t held_ = 0;
  bool failed_ = false;
};

inline ArchiveDirectory damaged(std::string problem) {
  ArchiveDirectory directory;
  directory.status = ArchiveDirectoryStatus::Damaged;
  directory.problem = std::move(problem);
  return directory;
}

inline ArchiveDirectory tooMany() {
  ArchiveDirectory directory;
  directory.status = ArchiveDirectoryStatus::TooManyMembers;
  return directory;
}

inline ArchiveDirectory unreadable(const File& file) {
  ArchiveDirectory directory;
  directory.status = ArchiveDirectoryStatus::Unreadable;
  directory.problem = describeIoError(file.lastError());
  return directory;
}

inline std::string bytesText(const uint8_t* bytes, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// "member 3: ", for the problems of one member.
inline std::string memberText(uint64_t n) {
  return "member " + std::to_string(n) + ": ";
}

// The directory of a ZIP archive: its end records, then its central directory, then where
// its members lie by their local headers.
ArchiveDirectory readZipDirectory(WindowReader& reader, const ArchiveReading& reading);
// The directory of an ARC archive: its member headers in sequence.
ArchiveDirectory readArcDirectory(WindowReader& reader, const ArchiveReading& reading);

}  // namespace zem::directory_reading
