/*
 * Gives tests a scratch directory, whole-file reads and writes, and scoped changes of the current
 * directory and of an environment variable. The scoped objects note the old state in the
 * constructor and put it back in the destructor, so nested ones unwind in reverse order. Failures
 * to create, read, write or enter go to GoogleTest through ADD_FAILURE and let the test run on;
 * errors while cleaning up are dropped.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace zem {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Trailing slashes go, so "/var/tmp/" gives
  // "/var/tmp/zem-XXXXXX".
  std::string pattern = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/zem-XXXXXX";
  // mkdtemp writes the chosen name over the six X in place, so path_ is set only after it
  // succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory \"" << pattern << "\"";
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // Entries a test made unreadable would stop the removal.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // A link is passed over, since changing permissions through it would reach its target.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path_, error);
}

std::string TempDir::file(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void writeFile(const std::string& hostPath, std::string_view bytes) {
  std::error_code error;
  const fs::path parent = fs::path(hostPath).parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error still shows in the check.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write \"" << hostPath << "\"";
}

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read \"" << hostPath << "\"";
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& hostPath) {
  std::error_code error;
  previous_ = fs::current_path(error).string();
  fs::current_path(hostPath, error);
  if (error) ADD_FAILURE() << "cannot change into \"" << hostPath << "\"";
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  std::error_code error;
  if (!previous_.empty()) fs::current_path(previous_, error);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before set, which may overwrite or free the text getenv points to.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  set(value);
}

ScopedEnvironment::~ScopedEnvironment() {
  set(previous_);
}

void ScopedEnvironment::set(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace zem
