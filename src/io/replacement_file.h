// A file replaced as a whole: the new content goes into a temporary file beside the target
// and takes the target's place by one rename, so that a reader sees the old content or the
// new, never a part, and a failure at any step leaves the old file as it was.
//
// Calling sequence:
//   ReplacementFile replacement(files, "\\GT\\LOGS\\ZEMTRACK.DAT", "\\GT\\LOGS\\ZEMTRACK.$$$");
//   if (!replacement.create()) ...;       // the temporary, new and empty, open for writing
//   replacement.file().write(...);        // as often as needed
//   if (!replacement.commit()) ...;       // closed, checked, renamed over the target
//
// The temporary is created with OpenMode::CreateNew and ShareMode::DenyWrite: a stale one
// of an interrupted run, or a link planted at its name, is removed first and never written
// through. A temporary that a host program writes by name (the packers' archivers) is
// handled the same way: create() it, close() it, let the program work on temporaryPath(),
// then commit(); a temporary that such a program made itself can be committed without
// create().
//
// Errors: create, close and commit return false; failedStep() tells which step failed and
// lastError() what the file system said, and failureReason() words both for a message about
// the target. A write through file() that fails is given up with failWrite(). Once create()
// or commit() has been called, the
// temporary is removed on every path that does not end in a successful commit: at a failed
// close or rename, and by the destructor (which closes an open temporary without checking)
// for a replacement that was abandoned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zem {

class ReplacementFile {
 public:
  enum class Step { None, Create, Write, Close, Rename };

  ReplacementFile(FileSystem& files, std::string targetPath, std::string temporaryPath);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool create();
  // The open temporary; only between a successful create() and close() or commit().
  File& file() { return *file_; }
  // Closes the temporary, false when not everything written reached it.
  bool close();
  // Closes the temporary if it is open, then renames it over the target.
  bool commit();
  // As commit, but only while the target is still the file `expected` describes (nullopt:
  // while there is none), for a target that other programs may replace or change
  // meanwhile (see FileSystem::replaceIfUnchanged). On Changed the target is as they left it
  // and the temporary is removed.
  ReplaceOutcome commitIfUnchanged(const std::optional<FileIdentity>& expected);
  // Gives the replacement up after a write to the temporary failed with `error`: the
  // temporary goes and the target stays. Returns false.
  bool failWrite(IoError error);

  // The failure as the reason of a message about the target, naming the file that failed
  // as the caller shows its paths: "cannot create "T": is a directory", "cannot write "T":
  // disk full" (a write or the close), "cannot rename "T" to "TARGET": access denied".
  // Empty while nothing has failed.
  std::string failureReason(std::string_view shownTemporary, std::string_view shownTarget) const;

  Step failedStep() const { return failedStep_; }
  IoError lastError() const { return lastError_; }
  const std::string& targetPath() const { return targetPath_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  bool failAt(Step step, IoError error);  // removes the temporary, returns false

  FileSystem& files_;
  std::string targetPath_;
  std::string temporaryPath_;
  std::unique_ptr<File> file_;
  bool pending_ = false;  // the temporary may exist and is ours to remove
  Step failedStep_ = Step::None;
  IoError lastError_ = IoError::None;
};

}  // namespace zem
