/*
 * Mounts a size-limited tmpfs, reports the room on it and fills it to a chosen level. A failed
 * step in the constructor leaves mounted_ false with the reason in whyNot_, and the destructor
 * unmounts only after a mount that succeeded.
 */
#include "support/small_filesystem.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zem::test {

SmallFileSystem::SmallFileSystem(std::string directory, size_t bytes)
    : path_(std::move(directory)) {
  std::error_code error;
  std::filesystem::create_directories(path_, error);
  if (error) {
    whyNot_ = "cannot make \"" + path_ + "\": " + error.message();
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("zem-small", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    whyNot_ = "cannot mount a small file system on \"" + path_ + "\": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH takes the mount away even while files on it are open, where a plain unmount would
  // fail as busy.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::makeReadOnly() {
  // A remount keeps the files but sets the flags afresh, so nosuid and nodev are given again.
  if (::mount("zem-small", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) == 0) {
    return true;
  }
  whyNot_ = "cannot mount \"" + path_ + "\" again read-only: " + std::strerror(errno);
  return false;
}

uint64_t SmallFileSystem::available() const {
  struct statvfs info;
  if (::statvfs(path_.c_str(), &info) != 0) return 0;
  // f_bavail counts units of f_frsize: 1024 of 4096 bytes are 4194304.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

void SmallFileSystem::fillLeaving(const std::string& name, uint64_t leave) const {
  const uint64_t room = available();
  // The test keeps the unsigned subtraction from wrapping: room 100 and leave 200 give 0.
  uint64_t size = room > leave ? room - leave : 0;
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  const std::string chunk(64 * 1024, 'F');
  while (size > 0 && out) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(piece));
    size -= piece;
  }
}

}  // namespace zem::test
