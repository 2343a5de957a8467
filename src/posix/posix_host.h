// Small pieces over the host's POSIX calls that the POSIX implementations of the platform
// (posix_platform.cpp, posix_files.cpp, posix_programs.cpp, ...) share; nothing outside
// src/posix includes this header.
//
// Host paths here are plain strings; an empty directory stands for the current one. The
// helpers retry a call that a signal interrupted, and report failure as the call does
// (-1 or false with errno set, or nullopt).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zem::posix {

// The error a DOS program would have met for the host's errno.
IoError mapErrno(int error);

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The next entry of an open directory stream; null both at its end (`error` 0) and when
// the directory cannot be read on (`error` the errno), which a listing must not take for
// its end.
const dirent* nextEntry(DIR* directory, int& error);

// dir + "/" + name; just name when dir is empty (the current directory).
std::string joinHost(const std::string& dir, std::string_view name);
// The directory to hand to the host: "." for the empty one.
const char* lookupDir(const std::string& dir);

// openat: `path` relative to the open `directory`, or to the current directory.
int retryOpen(const char* path, int flags, mode_t mode, int directory = AT_FDCWD);

// The identity of the entry that `st` describes.
FileIdentity identityOf(const struct stat& st);

// What the entry that `st` describes is (an lstat's: a link is itself).
EntryKind kindOf(const struct stat& st);

// A File over an open descriptor, which it takes over (posix_files.cpp).
std::unique_ptr<File> fileOfDescriptor(int fd);

}  // namespace zem::posix
