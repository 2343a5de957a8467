/*
 * Reads and writes share one string but not a position: reads and seek() move readPosition_, while
 * writes append at the end and leave it alone. lastError_ keeps the latest failure, and a later
 * success does not clear it.
 */
#include "support/memory_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zem::test {

MemoryFile::MemoryFile(std::string content, size_t readChunk)
    : content_(std::move(content)), readChunk_(std::max<size_t>(readChunk, 1)) {}

int64_t MemoryFile::read(void* data, size_t size) {
  ++readCalls_;
  if (readPosition_ >= failReadAt_) {
    lastError_ = IoError::Other;
    return -1;
  }
  if (readPosition_ >= content_.size()) return 0;
  size_t count =
      std::min({size, readChunk_, content_.size() - readPosition_, failReadAt_ - readPosition_});
  std::memcpy(data, content_.data() + readPosition_, count);
  readPosition_ += count;
  return static_cast<int64_t>(count);
}

bool MemoryFile::seek(uint64_t offset) {
  readPosition_ = static_cast<size_t>(std::min<uint64_t>(offset, SIZE_MAX));
  return true;
}

bool MemoryFile::write(const void* data, size_t size) {
  ++writeCalls_;
  // The first test keeps the subtraction from wrapping. With a limit of 10 and 8 bytes held, 3
  // more fail (8 > 7) and 2 pass.
  if (size > failWriteAt_ || content_.size() > failWriteAt_ - size) {
    writeFailed_ = true;
    lastError_ = IoError::DiskFull;
    return false;
  }
  content_.append(static_cast<const char*>(data), size);
  return true;
}

}  // namespace zem::test
