/*
 * Picks the ZIP or ARC reader for an archive, opened here by path or already open, and lets it
 * read through one WindowReader.
 */
#include "archive/archive_directory.h"

#include <memory>

#include "archive/directory_reading.h"
#include "common/packer_kind.h"

namespace zem {

using directory_reading::readArcDirectory;
using directory_reading::readZipDirectory;
using directory_reading::unreadable;
using directory_reading::WindowReader;

ArchiveDirectory readArchiveDirectory(File& file, PackerKind kind, const ArchiveReading& reading) {
  const int64_t size = file.size();
  if (size < 0) return unreadable(file);
  // On the heap because the reader holds its 128 KiB window as a member, which would weigh on the
  // stack.
  const auto reader = std::make_unique<WindowReader>(file, static_cast<uint64_t>(size));
  // Any kind other than Arc is read as ZIP.
  return kind == PackerKind::Arc ? readArcDirectory(*reader, reading)
                                 : readZipDirectory(*reader, reading);
}

ArchiveDirectory readArchiveDirectory(FileSystem& files, std::string_view path, PackerKind kind,
                                      size_t maxMembers) {
  const std::unique_ptr<File> file = files.open(path, OpenMode::Read, ShareMode::DenyNone);
  if (!file) {
    // With no File to ask, unreadable() cannot serve; the error comes from the file system.
    ArchiveDirectory directory;
    directory.status = ArchiveDirectoryStatus::Unreadable;
    directory.problem = describeIoError(files.lastError());
    return directory;
  }
  ArchiveReading reading;
  reading.maxMembers = maxMembers;
  reading.maxNameLength = kMaxKeptMemberName;
  return readArchiveDirectory(*file, kind, reading);
}

std::string_view memberBaseName(std::string_view name) {
  // "A/B\C.TXT" gives "C.TXT", and "A/" an empty view; the result points into the caller's bytes.
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace zem
