// An in-memory File for tests of code that streams through File: reads hand out the content
// in pieces of at most readChunk bytes (to put line ends across buffer boundaries), writes
// append, and a read or a write can be made to fail once a given number of bytes has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace zem::test {

class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string content = {},
                      size_t readChunk = std::numeric_limits<size_t>::max());

  int64_t read(void* data, size_t size) override;
  bool write(const void* data, size_t size) override;
  bool seek(uint64_t offset) override;
  int64_t size() override { return static_cast<int64_t>(content_.size()); }
  bool close() override { return !writeFailed_; }
  IoError lastError() const override { return lastError_; }

  // Reads fail (-1) once this many bytes have been read.
  void failReadsAt(size_t offset) { failReadAt_ = offset; }
  // The write that would take the content past this many bytes fails, as on a full disk,
  // and writes nothing.
  void failWritesAt(size_t size) { failWriteAt_ = size; }

  const std::string& content() const { return content_; }
  size_t readCalls() const { return readCalls_; }
  size_t writeCalls() const { return writeCalls_; }

 private:
  std::string content_;
  size_t readChunk_;
  size_t readPosition_ = 0;
  size_t failReadAt_ = std::numeric_limits<size_t>::max();
  size_t failWriteAt_ = std::numeric_limits<size_t>::max();
  size_t readCalls_ = 0;
  size_t writeCalls_ = 0;
  bool writeFailed_ = false;
  IoError lastError_ = IoError::None;
};

}  // namespace zem::test
