// A Platform that keeps its files in memory, for fuzz targets and tests that drive code which
// reads and writes through the platform: no disk, no process, the same answers every time.
//
// Files are named by their DOS path, compared without regard to ASCII case and with "/"
// taken as "\". A file opened for writing reaches the map with every write. findFiles knows
// exact names only (no wildcards); the console goes nowhere, though what is tied to it is
// flushed where a real console flushes it; the clock stands still. Every other operation
// that a target might reach fails as the real one fails when there is nothing to work on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zem {

class MemoryPlatform : public Platform {
 public:
  void putFile(std::string_view path, std::string bytes);
  // The file's bytes, or null when there is no such file.
  const std::string* file(std::string_view path) const;
  void setEnvironment(std::string name, std::string value);

  using Platform::open;
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode, ShareMode share,
                             FileRule rule) override;
  bool remove(std::string_view dosPath) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool makeDirectory(std::string_view) override { return fail(IoError::AccessDenied); }
  bool removeDirectory(std::string_view) override { return fail(IoError::NotFound); }
  bool clearDirectory(std::string_view) override { return fail(IoError::NotFound); }
  bool removeTree(std::string_view) override { return fail(IoError::NotFound); }
  std::optional<std::string> makeScratchDirectory(std::string_view, std::string& error) override {
    error = "no scratch directories in memory";
    fail(IoError::AccessDenied);
    return std::nullopt;
  }
  bool changeDirectory(std::string_view) override { return fail(IoError::NotFound); }
  bool enterOwnDirectory(std::string_view) override { return fail(IoError::NotFound); }
  std::optional<EntryKind> entryKind(std::string_view dosPath) override {
    return file(dosPath) != nullptr ? EntryKind::File : EntryKind::Missing;
  }
  std::optional<std::string> saveCurrentDirectory() override { return std::string("\\"); }
  bool returnToDirectory(const std::string&) override { return true; }
  bool findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) override;
  std::optional<std::string> hostPath(std::string_view) override { return std::nullopt; }
  std::unique_ptr<DirectoryLock> lockDirectory(std::string_view, LockWait) override {
    fail(IoError::NotFound);
    return nullptr;
  }
  int pendingInterrupt() override { return 0; }
  bool setNewFileAccess(std::string_view dosPath) override {
    return file(dosPath) != nullptr || fail(IoError::NotFound);
  }
  void writeStdout(std::string_view) override {}
  void writeStderr(std::string_view) override { flushStdout(); }
  void flushStdout() override {
    if (flushTied_) flushTied_();
  }
  void tieToStdout(std::function<void()> flushTied) override { flushTied_ = std::move(flushTied); }
  void prepareStdoutRedirection() override {}
  void silenceStdout() override { flushStdout(); }
  void restoreStdout() override { flushStdout(); }
  std::optional<std::string> environment(std::string_view name) override;
  int64_t currentTime() override { return 882695100; }  // 21 December 1997, 9:05
  LocalTime localTime(int64_t) override { return {1997, 12, 21, 9, 5, 0, 0}; }
  std::optional<CountryInfo> countryInfo() override { return std::nullopt; }
  IoError lastError() const override { return lastError_; }

 private:
  static std::string key(std::string_view path);
  bool fail(IoError error) {
    lastError_ = error;
    return false;
  }

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::function<void()> flushTied_;
  std::map<std::string, std::string, std::less<>> environment_;
  IoError lastError_ = IoError::None;
};

}  // namespace zem
