// The Platform of a Linux host: a directory of the host stands for the root of the DOS
// drive, and DOS names reach host names without regard to ASCII case.
//
// Construct one PosixPlatform for the run (the drive root comes from ZEMTRACK_DRIVE, "/"
// when unset, or is given explicitly) and hand it down as Platform&. Each component of a
// DOS path resolves to the existing host entry of that name: the exact spelling first, then
// the all-lower-case and all-upper-case spellings (one stat each), and only then a scan of
// the directory; a missing last component keeps the spelling given. Every descriptor is
// opened close-on-exec, so child programs inherit none of them, nor their locks.
//
// DenyWrite is an advisory flock held while the handle is open: exclusive for the write
// modes, shared for Read. A conflicting open fails with SharingViolation; CreateTruncate
// empties the file only after it holds the lock.
//
// Failures come back as results; lastError() holds the mapped error of the last failed
// operation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "posix/posix_name_index.h"

namespace zem {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform();  // drive root from ZEMTRACK_DRIVE
  explicit PosixPlatform(std::string driveRoot);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  const std::string& driveRoot() const { return driveRoot_; }

  using Platform::open;
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode, ShareMode share,
                             FileRule rule) override;
  bool remove(std::string_view dosPath) override;
  bool rename(std::string_view from, std::string_view to) override;
  ReplaceOutcome replaceIfUnchanged(std::string_view from, std::string_view to,
                                    const std::optional<FileIdentity>& expected) override;

  bool linkFile(std::string_view existing, std::string_view link) override;
  bool makeDirectory(std::string_view dosPath) override;
  bool removeDirectory(std::string_view dosPath) override;
  bool clearDirectory(std::string_view dosPath) override;
  bool removeTree(std::string_view dosPath) override;
  std::optional<std::string> makeScratchDirectory(std::string_view prefix,
                                                  std::string& error) override;
  bool changeDirectory(std::string_view dosPath) override;
  bool enterOwnDirectory(std::string_view dosPath) override;
  std::optional<EntryKind> entryKind(std::string_view dosPath) override;
  // posix_directory_handle.cpp
  std::unique_ptr<DirectoryHandle> openDirectory(std::string_view dosPath) override;
  std::optional<std::string> saveCurrentDirectory() override;
  bool returnToDirectory(const std::string& token) override;

  bool findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) override;

  std::optional<std::string> hostPath(std::string_view dosPath) override;
  std::optional<std::string> absoluteHostPath(std::string_view dosPath) override;
  std::optional<uint64_t> freeSpace(std::string_view dosPath) override;
  // posix_node_lock.cpp
  std::unique_ptr<DirectoryLock> lockDirectory(std::string_view dosPath, LockWait wait) override;
  // posix_users.cpp
  std::optional<uint32_t> effectiveUser() override;
  std::optional<uint32_t> ownerOf(std::string_view dosPath) override;
  std::optional<std::string> userName(uint32_t user) override;
  // posix_signals.cpp: what catchRunInterrupts has caught; 0 without it.
  int pendingInterrupt() override;
  bool setNewFileAccess(std::string_view dosPath) override;

  void writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
  void flushStdout() override;
  void tieToStdout(std::function<void()> flushTied) override;
  void prepareStdoutRedirection() override;
  void silenceStdout() override;
  void restoreStdout() override;

  std::optional<std::string> environment(std::string_view name) override;
  int64_t currentTime() override;
  LocalTime localTime(int64_t calendarSeconds) override;
  std::optional<CountryInfo> countryInfo() override;

  IoError lastError() const override { return lastError_; }

  // How often a name missing in its three spellings had a directory read for another one:
  // the cost that grows with the directory, for the tests that keep it down.
  uint64_t directoryReads() const { return names_.directoryReads(); }

 private:
  // The host path of a DOS path; nullopt (lastError set) when a directory on the way is
  // missing, a directory on the way cannot be searched for a name (TooManyOpenFiles, ...)
  // or the path is empty.
  std::optional<std::string> resolve(std::string_view dosPath);
  std::string climbFromCurrentDirectory(size_t climbs) const;
  bool fail(int error);          // records errno `error`, returns false
  bool failWith(IoError error);  // records `error`, returns false
  void writeAll(int fd, const char* data, size_t size);
  void writeStdoutBuffer();

  static constexpr size_t kStdoutBufferSize = 64 * 1024;

  std::string driveRoot_;
  posix::NameIndex names_;
  IoError lastError_ = IoError::None;

  // The identity (device, inode) of each directory saveCurrentDirectory gave a token for.
  std::map<std::string, std::pair<uint64_t, uint64_t>> savedDirectories_;

  std::string stdoutBuffer_;
  bool stdoutIsTerminal_ = false;
  std::function<void()> flushTied_;
  int savedStdout_ = -1;
  int nulHandle_ = -1;
};

// Sets a variable of this process's environment, which every program it starts from then on
// inherits: for a harness that makes a drive of its own and runs the node's programs on it.
// False when the host refuses (an empty name or one holding '=').
bool setProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace zem
