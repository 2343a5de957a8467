/*
 * Translates what POSIX calls report into the program's own error, kind and identity values, and
 * wraps directory reads and opens whose errno needs care. Nothing is stored here between calls;
 * errno carries the failure, so a caller of retryOpen must use or save it before another call
 * overwrites it. A stat record that the caller filled feeds kindOf and identityOf, and comparing
 * two identities tells whether a name still holds the same file.
 */
#include "posix/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_rules.h"

namespace zem::posix {

// Several errno values share one result, so a caller that gives ELOOP a meaning of its own, such
// as a link refused by O_NOFOLLOW, must test errno before mapping it.
IoError mapErrno(int error) {
  switch (error) {
    case 0:
      return IoError::None;
    case ENOENT:
      return IoError::NotFound;
    case EEXIST:
      return IoError::Exists;
    case EACCES:
    case EPERM:
      return IoError::AccessDenied;
    case EWOULDBLOCK:  // a lock that another holds (EAGAIN of a program start is not this)
    case ETXTBSY:      // a program that is being written, or a file that runs
      return IoError::SharingViolation;
    case ENOSPC:
      return IoError::DiskFull;
    case EDQUOT:
      return IoError::QuotaExceeded;
    case EFBIG:
    case EOVERFLOW:
      return IoError::FileTooLarge;
    case EROFS:
      return IoError::ReadOnlyFileSystem;
    case ENOTDIR:
      return IoError::NotADirectory;
    case EISDIR:
      return IoError::IsADirectory;
    case ENOTEMPTY:
      return IoError::DirectoryNotEmpty;
    case E2BIG:
      return IoError::ArgumentListTooLong;
    case ENXIO:  // a FIFO without a reader, a socket, a device without its driver
      return IoError::NotARegularFile;
    case ELOOP:
      return IoError::TooManyLinks;
    case ENAMETOOLONG:
      return IoError::NameTooLong;
    case EMFILE:
      return IoError::TooManyOpenFiles;
    case ENFILE:
      return IoError::TooManyOpenFilesInSystem;
    case ENOMEM:
      return IoError::OutOfMemory;
    case ENOEXEC:
      return IoError::NotAProgram;
    case ENOLCK:
      return IoError::NoLocks;
    case EBUSY:
      return IoError::Busy;
    case EXDEV:
      return IoError::CrossDevice;
    case EIO:
      return IoError::InputOutput;
    default:
      return IoError::Other;
  }
}

const dirent* nextEntry(DIR* directory, int& error) {
  // readdir leaves errno alone at the end of the stream, so a value from an earlier call would
  // pass for a read failure.
  errno = 0;
  const dirent* entry = ::readdir(directory);
  error = entry == nullptr ? errno : 0;
  return entry;
}

std::string joinHost(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  // The empty directory has returned above, so back() has a character to read; "/" and "a" give
  // "/a", not "//a".
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The result may point into `dir`, so it is valid only while that string lives unchanged.
const char* lookupDir(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

EntryKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

FileIdentity identityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  // Widened before multiplying, to count in 64 bits: 2 s and 5 ns give 2000000005.
  identity.modifiedNanoseconds =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // A rename can move this time too, which is why replaceIfUnchanged overrides it before its
  // second comparison.
  identity.changedNanoseconds =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}

int retryOpen(const char* path, int flags, mode_t mode, int directory) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace zem::posix
