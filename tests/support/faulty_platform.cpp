/*
 * Stands between the code under test and another platform and program runner, hands calls on, and
 * makes chosen ones fail. Operations that can be made to fail first go through next(), which
 * numbers them by kind and returns the error to inject, if one is due. Opened files come back
 * wrapped so that their reads, writes and closes use the same counters, and the program runner
 * shares them too. Faults are armed relative to the counts reached so far, so they must be armed
 * before the operations they are meant for.
 */
#include "support/faulty_platform.h"

#include <algorithm>
#include <utility>

#include "platform/dos_rules.h"

namespace zem {

const char* faultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::Open:
      return "Open";
    case FaultOp::Create:
      return "Create";
    case FaultOp::Read:
      return "Read";
    case FaultOp::Write:
      return "Write";
    case FaultOp::Close:
      return "Close";
    case FaultOp::Rename:
      return "Rename";
    case FaultOp::Remove:
      return "Remove";
    case FaultOp::MakeDirectory:
      return "MakeDirectory";
    case FaultOp::RemoveDirectory:
      return "RemoveDirectory";
    case FaultOp::ChangeDirectory:
      return "ChangeDirectory";
    case FaultOp::ProgramStart:
      return "ProgramStart";
    case FaultOp::FindFiles:
      return "FindFiles";
    case FaultOp::LockDirectory:
      return "LockDirectory";
    case FaultOp::SaveDirectory:
      return "SaveDirectory";
    case FaultOp::Count:
      break;
  }
  return "?";
}

// Wraps one open file of the inner platform. It keeps its own lastError_, because a failure may be
// injected here without the inner file knowing of it. It holds a reference to the platform, which
// must therefore outlive it.
class FaultyFile final : public File {
 public:
  FaultyFile(FaultyPlatform& owner, std::unique_ptr<File> inner)
      : owner_(owner), inner_(std::move(inner)) {}

  int64_t read(void* data, size_t size) override {
    // An injected failure returns before the inner file is touched, so its position and the
    // caller's buffer stay as they were.
    if (const std::optional<IoError> error = owner_.next(FaultOp::Read)) {
      lastError_ = *error;
      return -1;
    }
    const int64_t got = inner_->read(data, size);
    if (got < 0) lastError_ = inner_->lastError();
    return got;
  }

  bool write(const void* data, size_t size) override {
    // This call also counts the write, and diskFullNow() below judges by that count, so it has to
    // come first. A fault from here writes nothing, and wins when both are due on the same write.
    if (const std::optional<IoError> error = owner_.next(FaultOp::Write)) {
      lastError_ = *error;
      return false;
    }
    if (owner_.diskFullNow()) {
      // diskFullNow() only tests, so the injection is counted and the platform's error set by
      // hand.
      ++owner_.injected_;
      // Leaves a partial write behind, as a full disk does: of 101 bytes, the first 50 are passed
      // on. Whether that succeeds does not matter, as the write fails anyway.
      inner_->write(data, size / 2);
      lastError_ = IoError::DiskFull;
      owner_.lastError_ = IoError::DiskFull;
      return false;
    }
    if (inner_->write(data, size)) return true;
    lastError_ = inner_->lastError();
    return false;
  }

  bool seek(uint64_t offset) override {
    if (inner_->seek(offset)) return true;
    lastError_ = inner_->lastError();
    return false;
  }

  int64_t size() override {
    const int64_t bytes = inner_->size();
    if (bytes < 0) lastError_ = inner_->lastError();
    return bytes;
  }

  std::optional<FileIdentity> identity() override {
    std::optional<FileIdentity> identity = inner_->identity();
    if (!identity) lastError_ = inner_->lastError();
    return identity;
  }

  bool close() override {
    // Asked before the inner close so that the attempt is counted; an injected error then takes
    // precedence over a real one.
    const std::optional<IoError> error = owner_.next(FaultOp::Close);
    // The handle goes in any case, so that no lock outlives a failed close.
    const bool closed = inner_->close();
    if (error) {
      lastError_ = *error;
      return false;
    }
    if (!closed) lastError_ = inner_->lastError();
    return closed;
  }

  IoError lastError() const override { return lastError_; }

 private:
  FaultyPlatform& owner_;
  std::unique_ptr<File> inner_;
  IoError lastError_ = IoError::None;
};

FaultyPlatform::FaultyPlatform(Platform& inner) : inner_(inner) {}
FaultyPlatform::~FaultyPlatform() = default;

// Makes the n-th operation of this kind from now on fail: with 3 already counted, n = 2 sets the
// fault at number 5. An n of 0 disarms it. Each kind has one slot, so a second call replaces the
// first.
void FaultyPlatform::failAt(FaultOp op, uint64_t n, bool persistent, IoError error) {
  Fault& fault = faults_[index(op)];
  fault.armed = n > 0;
  fault.at = counts_[index(op)] + n;
  fault.persistent = persistent;
  fault.error = error;
}

// Has a slot of its own beside the ordinary Write fault but uses the same Write count, so both can
// be armed at once.
void FaultyPlatform::failWritesAsDiskFull(uint64_t n, bool persistent) {
  diskFull_.armed = n > 0;
  diskFull_.at = counts_[index(FaultOp::Write)] + n;
  diskFull_.persistent = persistent;
  diskFull_.error = IoError::DiskFull;
}

// Here op only says when the shortage begins; next() then fails operations of other kinds too.
// Starting from a fresh Shortage also ends one already reached.
void FaultyPlatform::runShortAt(FaultOp op, uint64_t n, IoError error) {
  shortage_ = Shortage{};
  shortage_.armed = n > 0;
  shortage_.op = op;
  shortage_.at = counts_[index(op)] + n;
  shortage_.error = error;
}

// The operation that triggers the interrupt does not fail through it: next() only marks it as
// raised, and pendingInterrupt() reports it from then on.
void FaultyPlatform::interruptAt(FaultOp op, uint64_t n, int signal, bool killsProgram) {
  interrupt_ = Interrupt{};
  interrupt_.armed = n > 0;
  interrupt_.op = op;
  interrupt_.at = counts_[index(op)] + n;
  interrupt_.signal = signal;
  interrupt_.killsProgram = killsProgram;
}

// Counts start at 1, so a lieAt_ of 0 can stand for no lie.
void FaultyPlatform::programLiesAt(uint64_t n) {
  lieAt_ = n > 0 ? counts_[index(FaultOp::ProgramStart)] + n : 0;
}

// Disarms everything but leaves the counts and the number of injected faults as they are.
void FaultyPlatform::clearFaults() {
  faults_ = {};
  diskFull_ = {};
  interrupt_ = {};
  lieAt_ = 0;
  shortage_ = {};
}

void FaultyPlatform::resetCounts() {
  // Armed faults keep their distance from now; one that has fired for good stays on.
  auto rebase = [](Fault& fault, uint64_t done) {
    if (!fault.armed) return;
    // Still ahead: with 3 operations done and the fault at 5, it moves to 2, which is again the
    // second from now.
    if (fault.at > done) {
      fault.at -= done;
    } else if (fault.persistent) {
      // Fires again from the first operation counted after the reset.
      fault.at = 1;
    } else {
      fault.armed = false;
    }
  };
  for (size_t i = 0; i < kFaultOpCount; ++i) rebase(faults_[i], counts_[i]);
  rebase(diskFull_, counts_[index(FaultOp::Write)]);
  // A raised interrupt is left alone, so it stays pending across the reset.
  if (interrupt_.armed && !interrupt_.raised) {
    const uint64_t done = counts_[index(interrupt_.op)];
    interrupt_.at = interrupt_.at > done ? interrupt_.at - done : 1;
  }
  if (shortage_.armed && !shortage_.reached) {
    const uint64_t done = counts_[index(shortage_.op)];
    shortage_.at = shortage_.at > done ? shortage_.at - done : 1;
  }
  // Cleared last, since the steps above need the old counts.
  counts_ = {};
}

// Counts the operation even when it then fails, so a retry gets the next number. At most one error
// is injected for a call, and a shortage goes before the fault of the kind itself.
std::optional<IoError> FaultyPlatform::next(FaultOp op) {
  const uint64_t n = ++counts_[index(op)];
  if (interrupt_.armed && interrupt_.op == op && n >= interrupt_.at) interrupt_.raised = true;
  // The operation that starts the shortage already fails with it, unless it is a read, write or
  // close. With the start at Open number 2, that open fails, and so do later renames, searches and
  // directory changes.
  if (shortage_.armed && shortage_.op == op && n >= shortage_.at) shortage_.reached = true;
  // Handles already open go on reading and writing on a host that has run short.
  if (shortage_.reached && op != FaultOp::Read && op != FaultOp::Write && op != FaultOp::Close) {
    ++injected_;
    lastError_ = shortage_.error;
    return shortage_.error;
  }
  const Fault& fault = faults_[index(op)];
  if (!fault.fires(n)) return std::nullopt;
  ++injected_;
  lastError_ = fault.error;
  return fault.error;
}

// Counts nothing itself: it looks at the number of the latest write, so it is only meaningful
// right after next(FaultOp::Write).
bool FaultyPlatform::diskFullNow() const {
  return diskFull_.fires(counts_[index(FaultOp::Write)]);
}

// Copies the inner error on failure only; after a success, lastError_ still holds whatever was
// there before.
bool FaultyPlatform::forwarded(bool ok) {
  if (!ok) lastError_ = inner_.lastError();
  return ok;
}

std::unique_ptr<File> FaultyPlatform::open(std::string_view dosPath, OpenMode mode, ShareMode share,
                                           FileRule rule) {
  // Any mode other than Read counts as Create, so a fault on Open does not touch files opened for
  // writing.
  if (next(mode == OpenMode::Read ? FaultOp::Open : FaultOp::Create)) return nullptr;
  std::unique_ptr<File> file = inner_.open(dosPath, mode, share, rule);
  if (!file) {
    lastError_ = inner_.lastError();
    return nullptr;
  }
  return std::make_unique<FaultyFile>(*this, std::move(file));
}

bool FaultyPlatform::remove(std::string_view dosPath) {
  if (next(FaultOp::Remove)) return false;
  return forwarded(inner_.remove(dosPath));
}

bool FaultyPlatform::rename(std::string_view from, std::string_view to) {
  if (next(FaultOp::Rename)) return false;
  return forwarded(inner_.rename(from, to));
}

// Shares the Rename count with rename(), so one sweep over that kind covers both.
ReplaceOutcome FaultyPlatform::replaceIfUnchanged(std::string_view from, std::string_view to,
                                                  const std::optional<FileIdentity>& expected) {
  if (next(FaultOp::Rename)) return ReplaceOutcome::Failed;
  const ReplaceOutcome outcome = inner_.replaceIfUnchanged(from, to, expected);
  // Called just to copy the inner error; other outcomes are handed back without changing
  // lastError_.
  if (outcome == ReplaceOutcome::Failed) forwarded(false);
  return outcome;
}

bool FaultyPlatform::linkFile(std::string_view existing, std::string_view link) {
  // A link makes a new directory entry and is counted as Create.
  if (next(FaultOp::Create)) return false;
  return forwarded(inner_.linkFile(existing, link));
}

bool FaultyPlatform::makeDirectory(std::string_view dosPath) {
  if (next(FaultOp::MakeDirectory)) return false;
  return forwarded(inner_.makeDirectory(dosPath));
}

bool FaultyPlatform::removeDirectory(std::string_view dosPath) {
  if (next(FaultOp::RemoveDirectory)) return false;
  return forwarded(inner_.removeDirectory(dosPath));
}

bool FaultyPlatform::clearDirectory(std::string_view dosPath) {
  // One Remove, however many entries go. An injected failure leaves the directory untouched, not
  // half cleared; removeTree() works the same way.
  if (next(FaultOp::Remove)) return false;
  return forwarded(inner_.clearDirectory(dosPath));
}

bool FaultyPlatform::removeTree(std::string_view dosPath) {
  if (next(FaultOp::Remove)) return false;
  return forwarded(inner_.removeTree(dosPath));
}

std::optional<std::string> FaultyPlatform::makeScratchDirectory(std::string_view prefix,
                                                                std::string& error) {
  if (next(FaultOp::MakeDirectory)) {
    // next() has already put the injected error into lastError_, so the text names the right one.
    error = std::string("cannot make a scratch directory: ") + describeIoError(lastError_);
    return std::nullopt;
  }
  std::optional<std::string> made = inner_.makeScratchDirectory(prefix, error);
  if (!made) lastError_ = inner_.lastError();
  return made;
}

bool FaultyPlatform::changeDirectory(std::string_view dosPath) {
  if (next(FaultOp::ChangeDirectory)) return false;
  return forwarded(inner_.changeDirectory(dosPath));
}

bool FaultyPlatform::enterOwnDirectory(std::string_view dosPath) {
  // Counted together with changeDirectory() and returnToDirectory(), so a fault on this kind can
  // also strike on the way back.
  if (next(FaultOp::ChangeDirectory)) return false;
  return forwarded(inner_.enterOwnDirectory(dosPath));
}

std::optional<EntryKind> FaultyPlatform::entryKind(std::string_view dosPath) {
  // Looking up a single entry counts as a search, like findFiles().
  if (next(FaultOp::FindFiles)) return std::nullopt;
  std::optional<EntryKind> kind = inner_.entryKind(dosPath);
  if (!kind) lastError_ = inner_.lastError();
  return kind;
}

// Does not go through next(): it is not counted, and neither a fault nor a shortage makes it fail.
std::unique_ptr<DirectoryHandle> FaultyPlatform::openDirectory(std::string_view dosPath) {
  std::unique_ptr<DirectoryHandle> directory = inner_.openDirectory(dosPath);
  if (!directory) lastError_ = inner_.lastError();
  return directory;
}

std::optional<std::string> FaultyPlatform::saveCurrentDirectory() {
  if (next(FaultOp::SaveDirectory)) return std::nullopt;
  std::optional<std::string> token = inner_.saveCurrentDirectory();
  if (!token) lastError_ = inner_.lastError();
  return token;
}

bool FaultyPlatform::returnToDirectory(const std::string& token) {
  if (next(FaultOp::ChangeDirectory)) return false;
  return forwarded(inner_.returnToDirectory(token));
}

bool FaultyPlatform::findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) {
  if (next(FaultOp::FindFiles)) {
    // Emptied so that a caller reusing the vector does not take old entries for results of the
    // failed search.
    found.clear();
    return false;
  }
  return forwarded(inner_.findFiles(dosPattern, found));
}

std::unique_ptr<DirectoryLock> FaultyPlatform::lockDirectory(std::string_view dosPath,
                                                             LockWait wait) {
  // A fault returns at once, without trying the lock or waiting for it.
  if (next(FaultOp::LockDirectory)) return nullptr;
  std::unique_ptr<DirectoryLock> lock = inner_.lockDirectory(dosPath, wait);
  if (!lock) lastError_ = inner_.lastError();
  return lock;
}

std::optional<uint32_t> FaultyPlatform::effectiveUser() {
  return inner_.effectiveUser();
}

std::optional<uint32_t> FaultyPlatform::ownerOf(std::string_view dosPath) {
  std::optional<uint32_t> owner = inner_.ownerOf(dosPath);
  if (!owner) lastError_ = inner_.lastError();
  return owner;
}

std::optional<std::string> FaultyPlatform::userName(uint32_t user) {
  return inner_.userName(user);
}

int FaultyPlatform::pendingInterrupt() {
  // Not used up by asking: each call gives the same signal until the interrupt is cleared or armed
  // anew.
  if (interrupt_.raised) return interrupt_.signal;
  return inner_.pendingInterrupt();
}

bool FaultyPlatform::setNewFileAccess(std::string_view dosPath) {
  return inner_.setNewFileAccess(dosPath);
}

std::optional<std::string> FaultyPlatform::hostPath(std::string_view dosPath) {
  std::optional<std::string> path = inner_.hostPath(dosPath);
  if (!path) lastError_ = inner_.lastError();
  return path;
}

std::optional<std::string> FaultyPlatform::absoluteHostPath(std::string_view dosPath) {
  std::optional<std::string> path = inner_.absoluteHostPath(dosPath);
  if (!path) lastError_ = inner_.lastError();
  return path;
}

std::optional<uint64_t> FaultyPlatform::freeSpace(std::string_view dosPath) {
  std::optional<uint64_t> space = inner_.freeSpace(dosPath);
  if (!space) lastError_ = inner_.lastError();
  return space;
}

void FaultyPlatform::writeStdout(std::string_view text) {
  inner_.writeStdout(text);
}
void FaultyPlatform::writeStderr(std::string_view text) {
  inner_.writeStderr(text);
}
void FaultyPlatform::flushStdout() {
  inner_.flushStdout();
}
void FaultyPlatform::tieToStdout(std::function<void()> flushTied) {
  inner_.tieToStdout(std::move(flushTied));
}
void FaultyPlatform::prepareStdoutRedirection() {
  inner_.prepareStdoutRedirection();
}
void FaultyPlatform::silenceStdout() {
  inner_.silenceStdout();
}
void FaultyPlatform::restoreStdout() {
  inner_.restoreStdout();
}

std::optional<std::string> FaultyPlatform::environment(std::string_view name) {
  return inner_.environment(name);
}
int64_t FaultyPlatform::currentTime() {
  return inner_.currentTime();
}
LocalTime FaultyPlatform::localTime(int64_t calendarSeconds) {
  return inner_.localTime(calendarSeconds);
}
std::optional<CountryInfo> FaultyPlatform::countryInfo() {
  return inner_.countryInfo();
}

// Goes through the platform's Start count, then takes one of three ways: a start that fails, a lie
// in which nothing is run, or a real run whose result may be altered afterwards.
ProgramResult FaultyProgramRunner::runProgramWith(std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  const ProgramOptions& options) {
  if (const std::optional<IoError> error = faults_.next(FaultOp::ProgramStart)) {
    lastError_ = *error;
    return ProgramResult{};
  }
  // Tested for equality, so only that one start lies and the next runs the program again.
  if (faults_.lieAt_ != 0 && faults_.count(FaultOp::ProgramStart) == faults_.lieAt_) {
    ++faults_.injected_;
    if (!args.empty() && !hasDosWildcards(args.back())) {
      // Opened on the inner platform directly, so it is not counted as a Create and cannot itself
      // meet a fault. The file is left empty, and whether it could be made is not checked. An
      // argument with wildcards names no single file and is passed over.
      faults_.inner_.open(args.back(), OpenMode::CreateTruncate, ShareMode::DenyNone);
    }
    ProgramResult said;
    said.started = true;
    said.exitedNormally = true;
    said.exitStatus = 0;
    return said;
  }
  const FaultyPlatform::Interrupt& interrupt = faults_.interrupt_;
  // Also for one start only, although the signal itself stays pending after it.
  const bool killed = interrupt.armed && interrupt.killsProgram &&
                      interrupt.op == FaultOp::ProgramStart &&
                      faults_.count(FaultOp::ProgramStart) == interrupt.at;
  ProgramResult result = inner_.runProgramWith(name, args, options);
  if (!result.started) lastError_ = inner_.lastError();
  // The program has really run to its end, so its files exist; only the result is changed to look
  // like a killed one.
  if (killed && result.started) {
    result.exitedNormally = false;
    result.exitStatus = -1;
  }
  return result;
}

std::optional<std::string> FaultyProgramRunner::findProgram(std::string_view name,
                                                            const ProgramOptions& options) {
  // Looking for a program is not counted as a start, so a fault on ProgramStart strikes only when
  // one is run.
  std::optional<std::string> program = inner_.findProgram(name, options);
  if (!program) lastError_ = inner_.lastError();
  return program;
}

}  // namespace zem
