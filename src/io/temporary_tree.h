// A directory of the program's own, with all it holds, removed when the object goes out of
// scope (remove() does it earlier): for work directories that no way out of a function may
// leave behind.
#pragma once

#include <string>
#include <utility>

#include "platform/file_system.h"

namespace zem {

class TemporaryTree {
 public:
  TemporaryTree(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~TemporaryTree() { remove(); }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;

  const std::string& path() const { return path_; }
  void remove() {
    if (!path_.empty()) files_.removeTree(path_);
    path_.clear();
  }

 private:
  FileSystem& files_;
  std::string path_;
};

}  // namespace zem
