/*
 * Replaces a file by renaming a finished temporary over it. pending_ says whether a temporary is
 * still to be removed, which the destructor does for a replacement left halfway. A failed step
 * goes through failAt, which records the step and its error and drops the temporary; from then on
 * both commits refuse to run.
 */
#include "io/replacement_file.h"

#include <utility>

#include "common/text.h"

namespace zem {

ReplacementFile::ReplacementFile(FileSystem& files, std::string targetPath,
                                 std::string temporaryPath)
    : files_(files), targetPath_(std::move(targetPath)), temporaryPath_(std::move(temporaryPath)) {}

ReplacementFile::~ReplacementFile() {
  // The file is closed before it is removed, because some hosts refuse to delete an open one.
  file_.reset();
  if (pending_) files_.remove(temporaryPath_);
}

// The error comes by value, so the removal below cannot replace the reason that is kept.
bool ReplacementFile::failAt(Step step, IoError error) {
  failedStep_ = step;
  lastError_ = error;
  file_.reset();
  if (pending_) files_.remove(temporaryPath_);
  pending_ = false;
  return false;
}

bool ReplacementFile::create() {
  file_ = files_.open(temporaryPath_, OpenMode::CreateNew, ShareMode::DenyWrite);
  if (!file_) {
    // Nothing of ours is there: what has the name stays (a held file, a directory).
    return failAt(Step::Create, files_.lastError());
  }
  pending_ = true;
  return true;
}

bool ReplacementFile::close() {
  if (!file_) return true;
  // Moving the file out first makes a second close find nothing open and succeed, which a commit
  // after an explicit close relies on.
  std::unique_ptr<File> file = std::move(file_);
  if (!file->close()) return failAt(Step::Close, file->lastError());
  return true;
}

bool ReplacementFile::commit() {
  if (failedStep_ != Step::None) return false;
  // Covers a temporary made without create(), so that a failed rename removes that one too.
  pending_ = true;
  if (!close()) return false;
  if (!files_.rename(temporaryPath_, targetPath_)) {
    return failAt(Step::Rename, files_.lastError());
  }
  pending_ = false;
  return true;
}

ReplaceOutcome ReplacementFile::commitIfUnchanged(const std::optional<FileIdentity>& expected) {
  if (failedStep_ != Step::None) return ReplaceOutcome::Failed;
  pending_ = true;
  if (!close()) return ReplaceOutcome::Failed;
  const ReplaceOutcome outcome = files_.replaceIfUnchanged(temporaryPath_, targetPath_, expected);
  switch (outcome) {
    case ReplaceOutcome::Replaced:
      pending_ = false;
      break;
    // This is no failed step: failedStep_ stays None and failureReason() stays empty, so the
    // caller has to go by the outcome.
    case ReplaceOutcome::Changed:
      files_.remove(temporaryPath_);
      pending_ = false;
      break;
    case ReplaceOutcome::Failed:
      failAt(Step::Rename, files_.lastError());
      break;
  }
  return outcome;
}

bool ReplacementFile::failWrite(IoError error) {
  return failAt(Step::Write, error);
}

std::string ReplacementFile::failureReason(std::string_view shownTemporary,
                                           std::string_view shownTarget) const {
  const std::string why = describeIoError(lastError_);
  switch (failedStep_) {
    case Step::None:
      return "";
    case Step::Create:
      return "cannot create " + inQuotes(shownTemporary) + ": " + why;
    case Step::Write:
    case Step::Close:  // what the close reports is what did not reach the file
      return "cannot write " + inQuotes(shownTemporary) + ": " + why;
    case Step::Rename:
      return "cannot rename " + inQuotes(shownTemporary) + " to " + inQuotes(shownTarget) + ": " +
             why;
  }
  return "";
}

}  // namespace zem
