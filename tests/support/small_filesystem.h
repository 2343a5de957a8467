// A file system of a fixed small size of its own, for tests that fill a disk for real: a
// tmpfs mounted on a directory that the test provides, unmounted again at the end of scope.
// Mounting needs the privilege to do so; where it is not given, mounted() is false and
// whyNot() says why, so that the test can skip.
//
//   TempDir dir;
//   SmallFileSystem disk(dir.file("disk"), 4 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
//   ... fill disk.path() ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zem::test {

class SmallFileSystem {
 public:
  // Makes `directory` if it is missing and mounts a tmpfs of `bytes` bytes on it.
  SmallFileSystem(std::string directory, size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  const std::string& path() const { return path_; }
  // The bytes that a file may still take, as the file system counts them.
  uint64_t available() const;
  // Fills the file system with the file `name` (in its root) until `leave` bytes are left,
  // or none if fewer are; removing the file makes the room again.
  void fillLeaving(const std::string& name, uint64_t leave) const;
  // Mounts it again for reading only, so that no one writes there, root included; false
  // with whyNot() set when that cannot be done.
  bool makeReadOnly();

 private:
  std::string path_;
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace zem::test
