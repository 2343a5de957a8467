/*
 * Holds the small host helpers that the platform code shares: errno mapping, path joining, file
 * identities and an open that survives signals. An empty directory string stands for the current
 * directory in both joinHost and lookupDir.
 */
#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_rules.h"

namespace zem::posix {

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
    case EROFS:
    case ENOTEMPTY:  // DOS refuses to remove a directory that is not empty as access denied
    case EBUSY:
      return IoError::AccessDenied;
    // A non-blocking flock fails with this when another handle holds a conflicting lock.
    case EWOULDBLOCK:
      return IoError::SharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return IoError::DiskFull;
    case ENOTDIR:
      return IoError::NotADirectory;
    case EISDIR:
      return IoError::IsADirectory;
    case E2BIG:
      return IoError::ArgumentListTooLong;
    default:
      return IoError::Other;
  }
}

// An empty dir gives the bare name, "/" and "a" give "/a", and "/srv" and "a" give "/srv/a".
std::string joinHost(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The pointer may lead into dir, so it is good only while that string lives unchanged.
const char* lookupDir(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

FileIdentity identityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  identity.modifiedNanoseconds =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.changedNanoseconds =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}

// A relative path is taken from the handle in directory. On failure errno is left for the caller
// to map.
int retryOpen(const char* path, int flags, mode_t mode, int directory) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace zem::posix
