// A Platform that forwards to another and makes chosen operations fail, for tests that
// walk a failure point through a whole job: the n-th operation of a kind fails (once, or
// it and every later one) with a chosen error, the n-th write stops halfway as on a full
// disk, or the host runs short from the n-th operation of a kind on.
//
// Calling sequence: wrap a Platform, arm faults with failAt / failWritesAsDiskFull /
// runShortAt (n counts from the moment of arming, 1-based), run the job, read count() to
// learn how many operations of each kind it made. Every call of a counted kind is counted,
// failed or not, so a second run of the same job meets the same numbers. Files opened
// through the wrapper count their reads, writes and closes here and must not outlive it; a
// FaultyProgramRunner made over it counts the program starts here too. An interrupt can be
// made to come at the n-th operation of a kind (interruptAt), and a program can be made to
// say it did its work without doing it (programLiesAt). replaceIfUnchanged counts as a
// Rename, linkFile as a Create. hostPath, freeSpace, the users (effectiveUser, ownerOf,
// userName), File::seek, File::identity, openDirectory (and the work inside the directory it
// holds), the console, the environment, the clock and the country information are passed on
// uncounted.
//
// A failed operation returns what the real one returns on failure (null, false, -1,
// started=false) without reaching the wrapped platform, and sets lastError().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

enum class FaultOp {
  Open,    // open with OpenMode::Read
  Create,  // open with CreateTruncate, Append or CreateNew, and linkFile
  Read,    // File::read
  Write,   // File::write
  Close,   // File::close
  Rename,
  Remove,         // remove, clearDirectory and removeTree
  MakeDirectory,  // makeDirectory and makeScratchDirectory
  RemoveDirectory,
  ChangeDirectory,  // changeDirectory, enterOwnDirectory and returnToDirectory
  ProgramStart,
  FindFiles,      // findFiles and entryKind
  SaveDirectory,  // saveCurrentDirectory
  LockDirectory,  // lockDirectory
  Count,          // not a kind: how many there are; new kinds go before it
};
constexpr size_t kFaultOpCount = static_cast<size_t>(FaultOp::Count);

// Every kind, in the enum's order, for sweeps that try them all.
constexpr std::array<FaultOp, kFaultOpCount> allFaultOps() {
  std::array<FaultOp, kFaultOpCount> ops{};
  for (size_t i = 0; i < kFaultOpCount; ++i) ops[i] = static_cast<FaultOp>(i);
  return ops;
}
constexpr std::array<FaultOp, kFaultOpCount> kAllFaultOps = allFaultOps();

// Each kind's name; the switch over every kind makes a kind without one a build error.
const char* faultOpName(FaultOp op);

class FaultyPlatform : public Platform {
 public:
  explicit FaultyPlatform(Platform& inner);
  ~FaultyPlatform() override;
  // Not copyable: a copy would be taken where a wrapper of a wrapper was meant.
  FaultyPlatform(const FaultyPlatform&) = delete;
  FaultyPlatform& operator=(const FaultyPlatform&) = delete;

  // The n-th operation of the kind fails with `error` (any IoError: TooManyOpenFiles for a
  // search, NotFound for one that matches nothing, ...), and with `persistent` every later
  // one of the kind too.
  void failAt(FaultOp op, uint64_t n, bool persistent = false, IoError error = IoError::Other);
  // A host that runs short at the n-th operation of kind `op`: from that operation on, every
  // operation of any kind but Read, Write and Close fails with `error` (TooManyOpenFiles,
  // OutOfMemory, ...), as opens, searches, changes of directory and program starts all do
  // on a host without descriptors or memory, until clearFaults().
  void runShortAt(FaultOp op, uint64_t n, IoError error);
  // The n-th write stores only the first half of its bytes and fails with DiskFull.
  void failWritesAsDiskFull(uint64_t n, bool persistent = true);
  // From the n-th operation of the kind on, pendingInterrupt() gives `signal`, as if the
  // signal came while that operation ran. With `killsProgram`, a program that the n-th
  // ProgramStart runs (to its end) is reported as ended abnormally, as one the signal reached.
  void interruptAt(FaultOp op, uint64_t n, int signal, bool killsProgram = false);
  // The n-th program start runs nothing and reports that the program ended well, leaving
  // its last argument, when that names a file (no wildcard), as an empty file: a program
  // that says it did its work and did not (arc on a full disk, a squeezer that writes
  // nothing).
  void programLiesAt(uint64_t n);

  uint64_t count(FaultOp op) const { return counts_[index(op)]; }
  uint64_t faultsInjected() const { return injected_; }
  void clearFaults();
  void resetCounts();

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
  std::unique_ptr<DirectoryHandle> openDirectory(std::string_view dosPath) override;
  std::optional<std::string> saveCurrentDirectory() override;
  bool returnToDirectory(const std::string& token) override;
  bool findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) override;
  std::optional<std::string> hostPath(std::string_view dosPath) override;
  std::optional<std::string> absoluteHostPath(std::string_view dosPath) override;
  std::optional<uint64_t> freeSpace(std::string_view dosPath) override;
  std::unique_ptr<DirectoryLock> lockDirectory(std::string_view dosPath, LockWait wait) override;
  std::optional<uint32_t> effectiveUser() override;
  std::optional<uint32_t> ownerOf(std::string_view dosPath) override;
  std::optional<std::string> userName(uint32_t user) override;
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

 private:
  friend class FaultyFile;
  friend class FaultyProgramRunner;

  struct Fault {
    bool armed = false;
    uint64_t at = 0;  // the count at which it fires
    bool persistent = false;
    IoError error = IoError::Other;
    bool fires(uint64_t n) const { return armed && (n == at || (persistent && n > at)); }
  };

  static size_t index(FaultOp op) { return static_cast<size_t>(op); }
  // Counts one operation of the kind; the injected error when it is to fail.
  std::optional<IoError> next(FaultOp op);
  // For writes: whether this one stops halfway with a full disk (already counted by next).
  bool diskFullNow() const;
  bool forwarded(bool ok);  // takes the inner error when ok is false

  Platform& inner_;
  std::array<uint64_t, kFaultOpCount> counts_{};
  std::array<Fault, kFaultOpCount> faults_{};
  Fault diskFull_;
  struct Interrupt {
    bool armed = false;
    FaultOp op = FaultOp::ProgramStart;
    uint64_t at = 0;
    int signal = 0;
    bool killsProgram = false;
    bool raised = false;
  };
  Interrupt interrupt_;
  uint64_t lieAt_ = 0;  // a ProgramStart count; 0 for none
  struct Shortage {
    bool armed = false;
    FaultOp op = FaultOp::Open;
    uint64_t at = 0;
    bool reached = false;
    IoError error = IoError::Other;
  };
  Shortage shortage_;
  uint64_t injected_ = 0;
  IoError lastError_ = IoError::None;
};

// A ProgramRunner that forwards to another and makes chosen starts fail: its starts count
// as FaultOp::ProgramStart of `faults`, so that one FaultyPlatform arms and counts the
// faults of both. A failed start returns started=false without reaching the wrapped runner.
class FaultyProgramRunner final : public ProgramRunner {
 public:
  FaultyProgramRunner(ProgramRunner& inner, FaultyPlatform& faults)
      : inner_(inner), faults_(faults) {}

  ProgramResult runProgramWith(std::string_view name, const std::vector<std::string>& args,
                               const ProgramOptions& options) override;
  // Passed on uncounted: looking for a program starts none.
  std::optional<std::string> findProgram(std::string_view name,
                                         const ProgramOptions& options) override;
  IoError lastError() const override { return lastError_; }

 private:
  ProgramRunner& inner_;
  FaultyPlatform& faults_;
  IoError lastError_ = IoError::None;
};

}  // namespace zem
