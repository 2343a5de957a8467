// A unique scratch directory under $TMPDIR (or /tmp) for one test, removed with everything
// in it when the TempDir goes out of scope, also when an assertion ends the test early; and
// small helpers to put and read whole host files, and to change the process's current
// directory or an environment variable for a scope.
//
//   TempDir dir;                                  // $TMPDIR/zem-XXXXXX
//   writeFile(dir.file("MAILOUT/G0000012.034"), "bytes");
//   EXPECT_EQ(readFile(dir.file("MAILOUT/G0000012.034")), "bytes");
//
// Paths here are host paths. writeFile creates missing parent directories. A helper that
// cannot do its job records a test failure (readFile then returns an empty string).
#pragma once

#include <optional>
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

// Sets (or, with nullopt, unsets) an environment variable of the process for a scope and
// puts back what it was, so that a test ended early by an assertion leaves the next test
// the environment it started with.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // A new value within the same scope; the one from before the scope still comes back.
  void set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zem
