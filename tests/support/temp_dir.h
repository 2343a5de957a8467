// A unique scratch directory under /tmp for one test, removed with everything in it when
// the TempDir goes out of scope; and small helpers to put and read whole host files.
//
//   TempDir dir;                                  // /tmp/zem-XXXXXX
//   writeFile(dir.file("MAILOUT/G0000012.034"), "bytes");
//   EXPECT_EQ(readFile(dir.file("MAILOUT/G0000012.034")), "bytes");
//
// Paths here are host paths. writeFile creates missing parent directories. A helper that
// cannot do its job records a test failure (readFile then returns an empty string).
#pragma once

#include <string>
#include <string_view>

namespace zem {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(std::string_view relative) const;

 private:
  std::string path_;
};

void writeFile(const std::string& hostPath, std::string_view bytes);
std::string readFile(const std::string& hostPath);

// Changes the process's current directory for a scope and returns to the old one.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& hostPath);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace zem
