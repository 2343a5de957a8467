/*
 * Keeps files as shared strings in a map under a normalised path, and hands out handles that hold
 * the same string. A write through a handle is therefore visible at once to file() and to readers
 * of that string, and a handle stays usable after its map entry is removed, renamed or replaced.
 * Each handle records its own last error, apart from the platform's.
 */
#include "support/memory_platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zem {

namespace {

class MemoryFileHandle : public File {
 public:
  MemoryFileHandle(std::shared_ptr<std::string> bytes, bool writing)
      : bytes_(std::move(bytes)), writing_(writing) {}

  int64_t read(void* data, size_t size) override {
    if (writing_) {
      lastError_ = IoError::AccessDenied;
      return -1;
    }
    // A seek may have put position_ past the end, where the subtraction would wrap; a count of
    // zero then reports end of file.
    const size_t count =
        position_ < bytes_->size() ? std::min(size, bytes_->size() - position_) : 0;
    std::memcpy(data, bytes_->data() + position_, count);
    position_ += count;
    return static_cast<int64_t>(count);
  }
  bool write(const void* data, size_t size) override {
    if (!writing_) {
      lastError_ = IoError::AccessDenied;
      return false;
    }
    bytes_->append(static_cast<const char*>(data), size);
    position_ = bytes_->size();
    return true;
  }
  bool seek(uint64_t offset) override {
    position_ = static_cast<size_t>(std::min<uint64_t>(offset, SIZE_MAX));
    return true;
  }
  int64_t size() override { return static_cast<int64_t>(bytes_->size()); }
  bool close() override { return true; }
  IoError lastError() const override { return lastError_; }

 private:
  std::shared_ptr<std::string> bytes_;
  bool writing_;
  size_t position_ = 0;
  IoError lastError_ = IoError::None;
};

}  // namespace

// Stores and lookups both go through this, so "gt/Logs/a.log" and "GT\LOGS\A.LOG" name one entry.
// Nothing else is normalised: a relative path and a full one stay different keys.
std::string MemoryPlatform::key(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void MemoryPlatform::putFile(std::string_view path, std::string bytes) {
  // A new string replaces the entry; handles opened earlier go on with the old one.
  files_[key(path)] = std::make_shared<std::string>(std::move(bytes));
}

const std::string* MemoryPlatform::file(std::string_view path) const {
  const auto it = files_.find(key(path));
  return it == files_.end() ? nullptr : it->second.get();
}

void MemoryPlatform::setEnvironment(std::string name, std::string value) {
  environment_[std::move(name)] = std::move(value);
}

std::unique_ptr<File> MemoryPlatform::open(std::string_view dosPath, OpenMode mode, ShareMode,
                                           FileRule) {
  const std::string name = key(dosPath);
  auto it = files_.find(name);
  if (mode == OpenMode::Read) {
    if (it == files_.end()) {
      fail(IoError::NotFound);
      return nullptr;
    }
    return std::make_unique<MemoryFileHandle>(it->second, false);
  }
  // Every mode other than Read creates a missing file. A mode that is not one of the two below
  // keeps the bytes, and writes go after them.
  if (it == files_.end()) it = files_.emplace(name, std::make_shared<std::string>()).first;
  if (mode == OpenMode::CreateTruncate || mode == OpenMode::CreateNew) {
    // A fresh string, so that a reader of the old content keeps what it had.
    it->second = std::make_shared<std::string>();
  }
  return std::make_unique<MemoryFileHandle>(it->second, true);
}

bool MemoryPlatform::remove(std::string_view dosPath) {
  return files_.erase(key(dosPath)) > 0 || fail(IoError::NotFound);
}

bool MemoryPlatform::rename(std::string_view from, std::string_view to) {
  const auto it = files_.find(key(from));
  if (it == files_.end()) return fail(IoError::NotFound);
  // Holds the bytes across the erase. A file already stored under the new name is replaced.
  std::shared_ptr<std::string> bytes = it->second;
  files_.erase(it);
  files_[key(to)] = std::move(bytes);
  return true;
}

bool MemoryPlatform::findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) {
  found.clear();
  const auto it = files_.find(key(dosPattern));
  if (it == files_.end()) return fail(IoError::NotFound);
  DirEntry entry;
  const size_t cut = it->first.find_last_of('\\');
  // The name is cut from the key and so comes out in upper case: "\gt\a.dat" gives "A.DAT".
  entry.name = cut == std::string::npos ? it->first : it->first.substr(cut + 1);
  entry.fileSize = static_cast<uint32_t>(std::min<size_t>(it->second->size(), 0xFFFFFFFFu));
  found.push_back(std::move(entry));
  return true;
}

std::optional<std::string> MemoryPlatform::environment(std::string_view name) {
  const auto it = environment_.find(name);
  if (it == environment_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zem
