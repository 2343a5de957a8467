/*
 * Words host errors for messages, replaces a file only if it is still the one the caller saw, and
 * answers several host queries with an empty result. The replacement is built from open, identity,
 * lastError and rename, and absoluteHostPath filters what hostPath gives. The other queries ignore
 * their arguments and touch no state.
 */
#include "platform/platform.h"

#include "platform/program_runner.h"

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
    case IoError::QuotaExceeded:
      return "quota exceeded";
    case IoError::FileTooLarge:
      return "file too large";
    case IoError::ReadOnlyFileSystem:
      return "read-only file system";
    case IoError::NotADirectory:
      return "not a directory";
    case IoError::IsADirectory:
      return "is a directory";
    case IoError::DirectoryNotEmpty:
      return "directory not empty";
    case IoError::ArgumentListTooLong:
      return "argument list too long";
    case IoError::NotARegularFile:
      return "not a regular file";
    case IoError::IsALink:
      return "is a symbolic link";
    case IoError::TooManyLinks:
      return "too many levels of symbolic links";
    case IoError::NameTooLong:
      return "name too long";
    case IoError::TooManyOpenFiles:
      return "too many open files";
    case IoError::TooManyOpenFilesInSystem:
      return "too many open files in the system";
    case IoError::OutOfMemory:
      return "out of memory";
    case IoError::TooManyProcesses:
      return "too many processes";
    case IoError::NotAProgram:
      return "not a program the host can run";
    case IoError::NoLocks:
      return "no locks available";
    case IoError::Busy:
      return "in use by the system";
    case IoError::CrossDevice:
      return "on another file system";
    case IoError::InputOutput:
      return "input/output error";
    case IoError::Other:
      return "system error";
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast, so that the
  // caller still gets a printable string.
  return "system error";
}

ReplaceOutcome Platform::replaceIfUnchanged(std::string_view from, std::string_view to,
                                            const std::optional<FileIdentity>& expected) {
  // DenyNone takes no part in locking: the file is opened only to read its identity.
  std::unique_ptr<File> current = open(to, OpenMode::Read, ShareMode::DenyNone);
  // A missing target is a valid state and goes on as an empty identity; another open error leaves
  // the state unknown, so nothing is renamed.
  if (!current && lastError() != IoError::NotFound) return ReplaceOutcome::Failed;
  const std::optional<FileIdentity> now = current ? current->identity() : std::nullopt;
  if (current && !now) return ReplaceOutcome::Failed;
  current.reset();
  // Both sides may be empty. With nothing expected and no file there, the rename goes ahead; with
  // nothing expected and a file there, the answer is Changed.
  if (now != expected) return ReplaceOutcome::Changed;
  return rename(from, to) ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed;
}

std::optional<std::string> Platform::absoluteHostPath(std::string_view dosPath) {
  std::optional<std::string> host = hostPath(dosPath);
  // A relative result such as "data/x" is refused because its meaning would shift with the current
  // directory; "/data/x" passes.
  if (host && (host->empty() || host->front() != '/')) return std::nullopt;
  return host;
}

std::optional<uint64_t> Platform::freeSpace(std::string_view dosPath) {
  (void)dosPath;
  // Empty means that no figure is known, which a caller must keep apart from zero bytes free.
  return std::nullopt;
}

bool Platform::linkFile(std::string_view existing, std::string_view link) {
  (void)existing;
  (void)link;
  return false;
}

std::optional<uint32_t> Platform::effectiveUser() {
  return std::nullopt;
}

std::optional<uint32_t> Platform::ownerOf(std::string_view dosPath) {
  (void)dosPath;
  return std::nullopt;
}

std::optional<std::string> Platform::userName(uint32_t user) {
  (void)user;
  return std::nullopt;
}

std::unique_ptr<DirectoryHandle> Platform::openDirectory(std::string_view dosPath) {
  (void)dosPath;
  return nullptr;
}

std::optional<std::string> ProgramRunner::findProgram(std::string_view name,
                                                      const ProgramOptions& options) {
  (void)name;
  (void)options;
  return std::nullopt;
}

}  // namespace zem
