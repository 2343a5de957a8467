/*
 * Gives the FileSystem calls that a host may leave out their default bodies: replaceIfUnchanged
 * and absoluteHostPath build on the virtual open, rename and hostPath, the others just report that
 * they cannot.
 */
#include "platform/file_system.h"

namespace zem {

ReplaceOutcome FileSystem::replaceIfUnchanged(std::string_view from, std::string_view to,
                                              const std::optional<FileIdentity>& expected) {
  std::unique_ptr<File> current = open(to, OpenMode::Read, ShareMode::DenyNone);
  if (!current && lastError() != IoError::NotFound) return ReplaceOutcome::Failed;
  // A missing `to` gives nullopt here, which equals an `expected` of nullopt, so the rename then
  // goes ahead.
  const std::optional<FileIdentity> now = current ? current->identity() : std::nullopt;
  // Without this, an open file that has no identity would pass for a missing one.
  if (current && !now) return ReplaceOutcome::Failed;
  current.reset();
  if (now != expected) return ReplaceOutcome::Changed;
  return rename(from, to) ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed;
}

std::optional<std::string> FileSystem::absoluteHostPath(std::string_view dosPath) {
  std::optional<std::string> host = hostPath(dosPath);
  // "/GT/A" passes, "GT/A" gives nullopt; front() needs the empty test before it.
  if (host && (host->empty() || host->front() != '/')) return std::nullopt;
  return host;
}

std::optional<uint64_t> FileSystem::freeSpace(std::string_view dosPath) {
  (void)dosPath;
  return std::nullopt;
}

bool FileSystem::linkFile(std::string_view existing, std::string_view link) {
  (void)existing;
  (void)link;
  return false;
}

std::optional<uint32_t> FileSystem::ownerOf(std::string_view dosPath) {
  (void)dosPath;
  return std::nullopt;
}

std::unique_ptr<DirectoryHandle> FileSystem::openDirectory(std::string_view dosPath) {
  (void)dosPath;
  return nullptr;
}

}  // namespace zem
