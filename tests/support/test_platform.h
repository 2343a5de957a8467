// The platform that unit tests of the higher modules hand to the code under test: it wraps
// a FaultyPlatform (so faults can be injected; failAt and the other controls are its) over a
// real one, usually a PosixPlatform rooted at a TempDir, passes every file and directory
// operation through it, and also
//   - captures the console: writeStdout and writeStderr land in strings instead of the
//     real handles; text written to standard output while it is silenced lands in
//     silencedText() instead, as it would reach the null device; what is tied to standard
//     output (tieToStdout) is flushed wherever a real console flushes it: at flushStdout,
//     silenceStdout, restoreStdout and writeStderr;
//   - records silenceStdout / restoreStdout / prepareStdoutRedirection (counted) and
//     forwards them, so that child programs' output is discarded as in a real run;
//   - lets a test pin the clock, the local time (a fixed value or a function), the country
//     information (including none at all) and environment variables. Names not pinned
//     fall through;
//   - runs real programs through programs(), a ProgramRunner whose starts count and fail
//     as FaultOp::ProgramStart here, and which looks programs up along a pinned PATH.
//
//   TempDir dir;
//   PosixPlatform posix(dir.path());
//   TestPlatform platform(posix);
//   platform.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
//   runSomething(platform, platform.programs());
//   EXPECT_EQ(platform.stdoutText(), "...");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "posix/posix_programs.h"
#include "support/faulty_platform.h"

namespace zem {

class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(Platform& inner);

  ProgramRunner& programs() { return programs_; }

  // The fault injection that every operation goes through, and its controls.
  FaultyPlatform& faults() { return faults_; }
  void failAt(FaultOp op, uint64_t n, bool persistent = false, IoError error = IoError::Other) {
    faults_.failAt(op, n, persistent, error);
  }
  void failWritesAsDiskFull(uint64_t n, bool persistent = true) {
    faults_.failWritesAsDiskFull(n, persistent);
  }
  void interruptAt(FaultOp op, uint64_t n, int signal, bool killsProgram = false) {
    faults_.interruptAt(op, n, signal, killsProgram);
  }
  uint64_t count(FaultOp op) const { return faults_.count(op); }
  uint64_t faultsInjected() const { return faults_.faultsInjected(); }
  void clearFaults() { faults_.clearFaults(); }
  void resetCounts() { faults_.resetCounts(); }

  const std::string& stdoutText() const { return stdout_; }
  const std::string& stderrText() const { return stderr_; }
  const std::string& silencedText() const { return silenced_; }
  void clearOutput();

  bool stdoutSilenced() const { return silencedNow_; }
  int silenceCount() const { return silenceCount_; }
  int restoreCount() const { return restoreCount_; }
  int prepareCount() const { return prepareCount_; }

  void setCurrentTime(int64_t calendarSeconds) { currentTime_ = calendarSeconds; }
  void setLocalTime(const LocalTime& t);
  void setLocalTimeFunction(std::function<LocalTime(int64_t)> convert);
  void setCountryInfo(const CountryInfo& info) { country_ = std::optional<CountryInfo>(info); }
  void setNoCountryInfo() { country_ = std::optional<CountryInfo>(); }
  void setEnvironment(const std::string& name, const std::string& value);
  void unsetEnvironment(const std::string& name);  // pinned as absent
  void unpinEnvironment(const std::string& name);  // falls through again

  using Platform::open;
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode, ShareMode share,
                             FileRule rule) override {
    return faults_.open(dosPath, mode, share, rule);
  }
  bool remove(std::string_view dosPath) override { return faults_.remove(dosPath); }
  bool rename(std::string_view from, std::string_view to) override {
    return faults_.rename(from, to);
  }
  bool makeDirectory(std::string_view dosPath) override { return faults_.makeDirectory(dosPath); }
  bool removeDirectory(std::string_view dosPath) override {
    return faults_.removeDirectory(dosPath);
  }
  bool clearDirectory(std::string_view dosPath) override { return faults_.clearDirectory(dosPath); }
  bool removeTree(std::string_view dosPath) override { return faults_.removeTree(dosPath); }
  std::optional<std::string> makeScratchDirectory(std::string_view prefix,
                                                  std::string& error) override {
    return faults_.makeScratchDirectory(prefix, error);
  }
  bool changeDirectory(std::string_view dosPath) override {
    return faults_.changeDirectory(dosPath);
  }
  bool enterOwnDirectory(std::string_view dosPath) override {
    return faults_.enterOwnDirectory(dosPath);
  }
  std::optional<EntryKind> entryKind(std::string_view dosPath) override {
    return faults_.entryKind(dosPath);
  }
  std::unique_ptr<DirectoryHandle> openDirectory(std::string_view dosPath) override {
    return faults_.openDirectory(dosPath);
  }
  std::optional<std::string> saveCurrentDirectory() override {
    return faults_.saveCurrentDirectory();
  }
  bool returnToDirectory(const std::string& token) override {
    return faults_.returnToDirectory(token);
  }
  bool findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) override {
    return faults_.findFiles(dosPattern, found);
  }
  std::optional<std::string> hostPath(std::string_view dosPath) override {
    return faults_.hostPath(dosPath);
  }
  std::optional<std::string> absoluteHostPath(std::string_view dosPath) override {
    return faults_.absoluteHostPath(dosPath);
  }
  std::optional<uint64_t> freeSpace(std::string_view dosPath) override {
    return faults_.freeSpace(dosPath);
  }
  bool setNewFileAccess(std::string_view dosPath) override {
    return faults_.setNewFileAccess(dosPath);
  }
  std::unique_ptr<DirectoryLock> lockDirectory(std::string_view dosPath, LockWait wait) override {
    return faults_.lockDirectory(dosPath, wait);
  }
  std::optional<uint32_t> effectiveUser() override { return faults_.effectiveUser(); }
  std::optional<uint32_t> ownerOf(std::string_view dosPath) override {
    return faults_.ownerOf(dosPath);
  }
  std::optional<std::string> userName(uint32_t user) override { return faults_.userName(user); }
  int pendingInterrupt() override { return faults_.pendingInterrupt(); }
  IoError lastError() const override { return faults_.lastError(); }

  void writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
  void flushStdout() override;
  void tieToStdout(std::function<void()> flushTied) override { flushTied_ = std::move(flushTied); }
  void prepareStdoutRedirection() override;
  void silenceStdout() override;
  void restoreStdout() override;
  std::optional<std::string> environment(std::string_view name) override;
  int64_t currentTime() override;
  LocalTime localTime(int64_t calendarSeconds) override;
  std::optional<CountryInfo> countryInfo() override;

 private:
  FaultyPlatform faults_;
  std::string stdout_;
  std::string stderr_;
  std::string silenced_;
  std::function<void()> flushTied_;
  bool silencedNow_ = false;
  int silenceCount_ = 0;
  int restoreCount_ = 0;
  int prepareCount_ = 0;
  std::optional<int64_t> currentTime_;
  std::function<LocalTime(int64_t)> localTime_;
  std::optional<std::optional<CountryInfo>> country_;
  std::map<std::string, std::optional<std::string>, std::less<>> environment_;
  // Programs are looked up along this platform's PATH, pinned or not.
  PosixProgramRunner hostPrograms_{*this};
  FaultyProgramRunner programs_{hostPrograms_, faults_};
};

}  // namespace zem
