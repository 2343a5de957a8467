/*
 * Carries DOS-style file, console, time and country requests out on a POSIX host. Operations on
 * DOS paths first go through resolve, which finds the host spelling, and then call the host; a
 * failure is stored through fail for lastError. An opened file becomes a PosixFile, which owns its
 * descriptor and keeps its own last error. Standard output collects in one buffer, which is
 * flushed before standard error is written and before descriptor 1 is switched.
 * prepareStdoutRedirection has to come before silenceStdout for the silencing to take effect.
 */
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>

#include "platform/dos_rules.h"
#include "platform/posix_host.h"
#include "platform/posix_signals.h"

namespace zem {

const char* describeIoError(IoError error) {
  switch (error) {
    case IoError::None:
      return "no error";
    case IoError::NotFound:
      return "not found";
    case IoError::Exists:
      return "already exists";
    case IoError::AccessDenied:
      return "access denied";
    case IoError::SharingViolation:
      return "in use by another program";
    case IoError::DiskFull:
      return "disk full";
    case IoError::NotADirectory:
      return "not a directory";
    case IoError::IsADirectory:
      return "is a directory";
    case IoError::Other:
      return "input/output error";
  }
  return "input/output error";
}

namespace {

using posix::findEntryName;
using posix::joinHost;
using posix::lookupDir;
using posix::mapErrno;
using posix::retryOpen;
using posix::UniqueDir;
using posix::UniqueFd;

bool isSpecialComponent(const std::string& component) {
  return component == "." || component == "..";
}

// A descriptor of a file made new at `path`, or -1 with errno set. An entry already there
// is removed (a link or FIFO as itself, never followed) and the creation tried again; a
// regular file that another handle holds with DenyWrite stays, as the sharing rules ask.
int createNewFile(const std::string& path, bool denyWrite) {
  constexpr int kAttempts = 4;  // an entry that keeps coming back is not fought for ever
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // O_EXCL makes the host refuse any entry of this name, even a dangling link, so success means
    // that the file is new.
    const int fd =
        retryOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // The entry went away between the two calls, so the name may be free now.
      if (errno == ENOENT) continue;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    // Declared outside the condition so that the lock taken below lasts through the unlink and is
    // dropped at the end of each attempt.
    UniqueFd held;
    if (denyWrite && S_ISREG(st.st_mode)) {
      // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since lstat.
      held.reset(retryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
      if (held.get() >= 0 && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  // The last unlink may have succeeded or left another errno, so the reason is set explicitly for
  // the caller.
  errno = EEXIST;
  return -1;
}

// Sole owner of one descriptor. Copying is deleted because two owners would close the same number
// twice. After close, fd_ is -1 and the other operations fail with EBADF instead of reaching the
// host.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t read(void* data, size_t size) override {
    // failWith returns a bool, so the comma drops it and gives the -1 that callers of the integer
    // methods expect.
    if (fd_ < 0) return failWith(EBADF), -1;
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      // May be less than size, and is 0 at the end of the file; only an interrupted call is
      // repeated.
      if (got >= 0) return got;
      if (errno != EINTR) return failWith(errno), -1;
    }
  }

  // Succeeds only when all bytes are written. If the host takes 6 of 10, the loop advances by 6
  // and offers the other 4. After a failure, part of the data may already be in the file. A size
  // of 0 succeeds without a host call.
  bool write(const void* data, size_t size) override {
    if (fd_ < 0) return failWith(EBADF);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = ::write(fd_, bytes, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return failWith(errno);
      }
      // No progress and no error would loop for ever, so it is reported as a full disk.
      if (put == 0) return failWith(ENOSPC);
      bytes += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  int64_t position() override {
    if (fd_ < 0) return failWith(EBADF), -1;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return failWith(errno), -1;
    return at;
  }

  bool seek(uint64_t offset) override {
    if (fd_ < 0) return failWith(EBADF);
    // Checked before the cast, since a larger value would turn negative or be cut as an off_t.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return failWith(EINVAL);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failWith(errno);
    return true;
  }

  int64_t size() override {
    if (fd_ < 0) return failWith(EBADF), -1;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failWith(errno), -1;
    return st.st_size;
  }

  bool close() override {
    if (fd_ < 0) return failWith(EBADF);
    const int fd = fd_;
    // Cleared before the host call so that the destructor cannot close the number again, by which
    // time it may belong to another file.
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error: never retry.
    if (::close(fd) != 0 && errno != EINTR) return failWith(errno);
    return true;
  }

  // Describes the latest failure; a later success does not reset it.
  IoError lastError() const override { return lastError_; }

 private:
  // Returns false so that the bool methods can record the error and leave in one statement.
  bool failWith(int error) {
    lastError_ = mapErrno(error);
    return false;
  }

  int fd_;
  IoError lastError_ = IoError::None;
};

constexpr size_t kStdoutBufferSize = 16 * 1024;

// The root is fixed at construction: a relative one is taken from the directory current
// then, so that a later change of directory does not move the drive.
std::string normalizeRoot(const std::string& given) {
  // With "/home" as the current directory, "data/" becomes "/home/data". An empty string becomes
  // "/", which the trimming below leaves alone because it stops at one character.
  std::string root = given.empty() ? std::string("/") : given;
  if (root[0] != '/') {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
      cwd.resize(cwd.size() * 2);
    // The buffer is larger than the path, so it is cut at the terminator before joining.
    cwd.resize(std::strlen(cwd.c_str()));
    if (!cwd.empty()) root = joinHost(cwd, root);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string driveRootFromEnvironment() {
  const char* value = std::getenv("ZEMTRACK_DRIVE");
  // A variable that is set but empty counts as unset.
  return value && *value ? value : "/";
}

}  // namespace

PosixPlatform::PosixPlatform() : PosixPlatform(driveRootFromEnvironment()) {}

PosixPlatform::PosixPlatform(std::string driveRoot)
    : driveRoot_(normalizeRoot(std::move(driveRoot))), stdoutIsTerminal_(::isatty(1) == 1) {
  stdoutBuffer_.reserve(kStdoutBufferSize);
}

PosixPlatform::~PosixPlatform() {
  // Must come before descriptor 1 is put back: text still buffered while output is silenced then
  // goes to the null device and does not appear late.
  flushStdout();
  if (savedStdout_ >= 0) {
    ::dup2(savedStdout_, 1);
    ::close(savedStdout_);
  }
  if (nulHandle_ >= 0) ::close(nulHandle_);
}

// Returns false so that a call can be written as "succeeded, or fail(errno)". Success never clears
// the stored error, so it means something only after a failure.
bool PosixPlatform::fail(int error) {
  lastError_ = mapErrno(error);
  return false;
}

// Walks the path one component at a time and takes the spelling that findEntryName reports. With
// root "/srv", if DATA is found as "data" and NEW.TXT is not found, \DATA\NEW.TXT gives
// "/srv/data/NEW.TXT". Only the last component may be missing, which lets callers create it; a
// missing one earlier fails as NotFound.
std::optional<std::string> PosixPlatform::resolve(std::string_view dosPath) {
  const DosPath path = splitDosPath(dosPath);
  if (!path.fromRoot && path.components.empty()) {
    fail(ENOENT);
    return std::nullopt;
  }
  // An empty string makes the lookups start in the current directory.
  std::string host = path.fromRoot ? driveRoot_ : std::string();
  for (size_t i = 0; i < path.components.size(); ++i) {
    const std::string& component = path.components[i];
    if (isSpecialComponent(component)) {
      host = joinHost(host, component);
      continue;
    }
    std::optional<std::string> existing = findEntryName(host, component);
    if (!existing && i + 1 < path.components.size()) {
      fail(ENOENT);
      return std::nullopt;
    }
    host = joinHost(host, existing ? *existing : component);
  }
  return host;
}

std::unique_ptr<File> PosixPlatform::open(std::string_view dosPath, OpenMode mode,
                                          ShareMode share) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return nullptr;
  const bool denyWrite = share == ShareMode::DenyWrite;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    // Emptying waits for the lock, so that a file another copy holds stays intact.
    case OpenMode::CreateTruncate:
      // When writes are denied, O_TRUNC is left out and ftruncate does the emptying once the lock
      // is held.
      flags |= O_WRONLY | O_CREAT | (denyWrite ? 0 : O_TRUNC);
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::CreateNew:
      break;
  }
  UniqueFd fd(mode == OpenMode::CreateNew ? createNewFile(*path, denyWrite)
                                          : retryOpen(path->c_str(), flags, 0666));
  if (fd.get() < 0) {
    fail(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail(errno);
    return nullptr;
  }
  // A directory can be opened for reading, so without this check the failure would show only at
  // the first read.
  if (S_ISDIR(st.st_mode)) {
    fail(EISDIR);
    return nullptr;
  }
  if (denyWrite) {
    // Readers share the lock and writers need it alone. LOCK_NB turns a conflict into an immediate
    // SharingViolation instead of a wait. The lock belongs to the open file, so it lasts until the
    // returned File is closed.
    const int operation = (mode == OpenMode::Read ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do {
      rc = ::flock(fd.get(), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      fail(errno);
      return nullptr;
    }
    if (mode == OpenMode::CreateTruncate && ::ftruncate(fd.get(), 0) != 0) {
      fail(errno);
      return nullptr;
    }
  }
  // release hands the descriptor over; on the earlier returns UniqueFd still owns it and closes
  // it.
  return std::make_unique<PosixFile>(fd.release());
}

bool PosixPlatform::remove(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::unlink(path->c_str()) == 0 || fail(errno);
}

bool PosixPlatform::rename(std::string_view from, std::string_view to) {
  const std::optional<std::string> source = resolve(from);
  if (!source) return false;
  // Both names are resolved before the host is asked. If the target is found under another
  // spelling, that entry is replaced and no second one appears beside it.
  const std::optional<std::string> target = resolve(to);
  if (!target) return false;
  return ::rename(source->c_str(), target->c_str()) == 0 || fail(errno);
}

bool PosixPlatform::makeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::mkdir(path->c_str(), 0777) == 0 || fail(errno);
}

bool PosixPlatform::removeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::rmdir(path->c_str()) == 0 || fail(errno);
}

namespace {

// Removes every entry of the open directory `directory`, depth first, relative to its handle
// and never through a link: a subdirectory is entered only as what it is now (O_NOFOLLOW,
// O_DIRECTORY), so a link put in its place meanwhile is removed as a link and not followed.
// Entries that vanish meanwhile are no failure. Removes all it can; false, with `error`
// holding the first failure's errno, when anything stays.
bool removeEntriesAt(int directory, int& error) {
  // Names are gathered before anything is removed, because changing a directory while reading it
  // may make readdir skip entries.
  std::vector<std::string> names;
  {
    // fdopendir takes the descriptor over: give it a copy.
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    UniqueDir handle(copy >= 0 ? ::fdopendir(copy) : nullptr);
    if (!handle) {
      if (copy >= 0) ::close(copy);
      error = errno;
      return false;
    }
    while (const dirent* item = ::readdir(handle.get())) {
      const std::string_view name(item->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  bool removedAll = true;
  // Keeps the first real failure: EACCES followed by ENOTEMPTY leaves EACCES in error. ENOENT
  // means that the entry is already gone, which is what was wanted.
  auto failed = [&](int why) {
    if (why == ENOENT) return;
    if (removedAll) error = why;
    removedAll = false;
  };
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed(errno);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(directory, name.c_str(), 0) != 0) failed(errno);
      continue;
    }
    UniqueFd inner(
        retryOpen(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, directory));
    if (inner.get() < 0) {
      // No longer a directory (a link or a file swapped in): it goes as what it is now.
      if (errno == ELOOP || errno == ENOTDIR) {
        if (::unlinkat(directory, name.c_str(), 0) != 0) failed(errno);
      } else {
        failed(errno);
      }
      continue;
    }
    int innerError = 0;
    // If something inside stays, the removal below fails too, but the inner cause was recorded
    // first and is the one reported. Each level of nesting keeps one descriptor open during the
    // descent.
    if (!removeEntriesAt(inner.get(), innerError)) failed(innerError);
    inner.reset();
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) failed(errno);
  }
  return removedAll;
}

}  // namespace

bool PosixPlatform::clearDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  // The directory itself is taken only as a real directory, never through a link.
  UniqueFd directory(retryOpen(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  // A link in the directory's place is reported as not being a directory.
  if (directory.get() < 0) return fail(errno == ELOOP ? ENOTDIR : errno);
  int error = 0;
  return removeEntriesAt(directory.get(), error) || fail(error);
}

bool PosixPlatform::removeTree(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  UniqueFd directory(retryOpen(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (directory.get() < 0) {
    // These two mean that the name exists but is no real directory; other errors end the call.
    if (errno != ELOOP && errno != ENOTDIR) return fail(errno);
    return ::unlink(path->c_str()) == 0 || fail(errno);  // a link or a file: only it goes
  }
  int error = 0;
  const bool emptied = removeEntriesAt(directory.get(), error);
  directory.reset();
  // When entries stayed behind, rmdir would only say that the directory is not empty, so the
  // reason from inside is reported instead.
  if (::rmdir(path->c_str()) != 0) return fail(emptied ? errno : error);
  return emptied || fail(error);
}

// Works on host paths, not DOS paths. TMPDIR "/var/tmp/" and prefix "run" give the pattern
// "/var/tmp/run-XXXXXX". The caller owns the new directory and has to remove it.
std::optional<std::string> PosixPlatform::makeScratchDirectory(std::string_view prefix,
                                                               std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    fail(errno);
    error = "cannot make a scratch directory \"" + pattern + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  return std::string(buffer.data());
}

bool PosixPlatform::changeDirectory(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  return ::chdir(path->c_str()) == 0 || fail(errno);
}

// The token is an absolute host path. It belongs in returnToDirectory, which hands it to the host
// as it is, and not in changeDirectory, which would read it as a DOS path.
std::optional<std::string> PosixPlatform::saveCurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) {
      fail(errno);
      return std::nullopt;
    }
    // ERANGE means the path did not fit: 256 grows to 512, then 1024, until it does.
    buffer.resize(buffer.size() * 2);
  }
}

bool PosixPlatform::returnToDirectory(const std::string& token) {
  return ::chdir(token.c_str()) == 0 || fail(errno);
}

bool PosixPlatform::findFiles(std::string_view dosPattern, std::vector<DirEntry>& found) {
  found.clear();
  size_t cut = dosPattern.find_last_of("\\/");
  // With no separator the cut falls after the drive colon: "C:*.TXT" splits into "C:" and "*.TXT",
  // while "C:\DATA\*.TXT" splits after the last backslash.
  if (cut == std::string_view::npos && dosPattern.size() >= 2 && dosPattern[1] == ':') cut = 1;
  const std::string_view directoryPart =
      cut == std::string_view::npos ? std::string_view{} : dosPattern.substr(0, cut + 1);
  std::string_view namePattern =
      cut == std::string_view::npos ? dosPattern : dosPattern.substr(cut + 1);

  std::string directory;
  const DosPath dirPath = splitDosPath(directoryPart);
  // A part with neither root nor components would make resolve fail, so directory stays empty and
  // means the current one.
  if (dirPath.fromRoot || !dirPath.components.empty()) {
    std::optional<std::string> resolved = resolve(directoryPart);
    if (!resolved) return false;
    directory = std::move(*resolved);
  }
  if (namePattern.empty()) return fail(ENOENT);

  auto entryFor = [&](const std::string& hostName, DirEntry& entry) {
    struct stat st;
    // stat follows links, so a link to a regular file is listed, while directories and devices are
    // not.
    if (::stat(joinHost(directory, hostName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    entry.name = toAsciiUpper(hostName);
    // The field has 32 bits: a file of 5000000000 bytes is shown as 4294967295 and does not wrap
    // round.
    entry.fileSize = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    const PackedDateTime packed = packDosDateTime(localTime(st.st_mtime));
    entry.fileTime = packed.fileTime;
    entry.fileDate = packed.fileDate;
    return true;
  };

  if (!hasDosWildcards(namePattern)) {
    while (!namePattern.empty() && namePattern.back() == '.') namePattern.remove_suffix(1);
    if (!isValid83Name(namePattern)) return fail(ENOENT);
    const std::optional<std::string> hostName = findEntryName(directory, std::string(namePattern));
    DirEntry entry;
    if (!hostName || !isValid83Name(*hostName) || !entryFor(*hostName, entry)) return fail(ENOENT);
    found.push_back(std::move(entry));
    return true;
  }

  UniqueDir handle(::opendir(lookupDir(directory)));
  if (!handle) return fail(errno);
  // One host name per DOS name: the one that opening the DOS name reaches.
  std::map<std::string, std::string> chosen;
  while (const dirent* item = ::readdir(handle.get())) {
    const std::string_view hostName(item->d_name);
    if (!matchesDosPattern(namePattern, hostName)) continue;
    std::string upper = toAsciiUpper(hostName);
    // emplace changes nothing when the upper-case name is already there; the two host names then
    // compete below.
    auto [slot, inserted] = chosen.emplace(upper, hostName);
    if (inserted) continue;
    // All upper case wins over all lower case, and that over mixed case. Equal ranks go by byte
    // order, so "Data.txt" beats "dATA.TXT" whatever order readdir gives.
    const auto rank = [&upper](std::string_view name) {
      if (name == upper) return 0;
      if (name == toAsciiLower(upper)) return 1;
      return 2;
    };
    const int newRank = rank(hostName);
    const int oldRank = rank(slot->second);
    if (newRank < oldRank || (newRank == oldRank && hostName < slot->second)) {
      slot->second = std::string(hostName);
    }
  }
  handle.reset();
  // The map hands the names out sorted, so results do not depend on the directory's own order.
  for (const auto& [upper, hostName] : chosen) {
    DirEntry entry;
    if (entryFor(hostName, entry)) found.push_back(std::move(entry));
  }
  if (found.empty()) return fail(ENOENT);
  return true;
}

std::optional<std::string> PosixPlatform::hostPath(std::string_view dosPath) {
  return resolve(dosPath);
}

bool PosixPlatform::setNewFileAccess(std::string_view dosPath) {
  const std::optional<std::string> path = resolve(dosPath);
  if (!path) return false;
  // The mask can only be read by setting it; this program has one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this gives 0644, the access that a file created with 0666 would get.
  return ::chmod(path->c_str(), 0666 & ~mask) == 0 || fail(errno);
}

void PosixPlatform::writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // console write errors go unnoticed, as on DOS
    data += put;
    size -= static_cast<size_t>(put);
  }
}

void PosixPlatform::writeStdout(std::string_view text) {
  // With 16000 bytes waiting, another 500 would pass 16384, so the buffer is emptied first. A text
  // of 16384 bytes or more then skips the buffer, after the older text and so in order.
  if (stdoutBuffer_.size() + text.size() > kStdoutBufferSize) {
    flushStdout();
    if (text.size() >= kStdoutBufferSize) {
      writeAll(1, text.data(), text.size());
      return;
    }
  }
  stdoutBuffer_.append(text);
  // On a terminal each finished line shows at once; to a file or pipe, output waits for a full
  // buffer or a flush.
  if (stdoutIsTerminal_ && text.find('\n') != std::string_view::npos) flushStdout();
}

void PosixPlatform::writeStderr(std::string_view text) {
  // Keeps the two streams in the order they were written when both go to the same place.
  flushStdout();
  writeAll(2, text.data(), text.size());
}

void PosixPlatform::flushStdout() {
  if (stdoutBuffer_.empty()) return;
  writeAll(1, stdoutBuffer_.data(), stdoutBuffer_.size());
  stdoutBuffer_.clear();
}

void PosixPlatform::prepareStdoutRedirection() {
  // A repeated call must not save descriptor 1 again, since it might be the null device by then.
  if (savedStdout_ >= 0 || nulHandle_ >= 0) return;
  savedStdout_ = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
  nulHandle_ = retryOpen("/dev/null", O_WRONLY | O_CLOEXEC, 0);
}

void PosixPlatform::silenceStdout() {
  // Text written before the silence still belongs to the real output. The dup2 below leaves
  // descriptor 1 inheritable, so programs started meanwhile are silenced too.
  flushStdout();
  if (nulHandle_ >= 0) ::dup2(nulHandle_, 1);
}

void PosixPlatform::restoreStdout() {
  // Flushing first sends what was buffered during the silence to the null device.
  flushStdout();
  if (savedStdout_ >= 0) ::dup2(savedStdout_, 1);
}

std::optional<std::string> PosixPlatform::environment(std::string_view name) {
  // A string_view need not end in a terminator, so getenv gets a copy. A variable set to nothing
  // gives an empty string, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

int64_t PosixPlatform::currentTime() {
  return static_cast<int64_t>(std::time(nullptr));
}

LocalTime PosixPlatform::localTime(int64_t calendarSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(calendarSeconds);
  std::tm parts{};
  LocalTime result;
  // A time that cannot be converted gives a default LocalTime.
  if (::localtime_r(&seconds, &parts) == nullptr) return result;
  // The host counts years from 1900 and months from 0, so 124 and 4 mean May 2024.
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.weekday = parts.tm_wday;
  return result;
}

std::optional<CountryInfo> PosixPlatform::countryInfo() {
  static std::once_flag once;
  static const char* localeName = nullptr;
  // Only the time category is taken from the environment, and only once; the name is kept for
  // later calls, while the formats are read each time.
  std::call_once(once, [] { localeName = std::setlocale(LC_TIME, ""); });
  if (!localeName) return std::nullopt;
  return countryFromLocale(localeName, ::nl_langinfo(D_FMT), ::nl_langinfo(T_FMT));
}

}  // namespace zem
