/*
 * Moves a whole file between a string and the platform's File, with no stream or buffer in
 * between. The two writers differ in where the bytes go: straight under the final name, or into a
 * temporary that takes that name only at commit. Failures leave through failed(), which fills
 * `error` and supplies the false to return; on success `error` stays as it was.
 */
#include "io/whole_file.h"

#include <memory>

#include "common/text.h"
#include "io/replacement_file.h"

namespace zem {

namespace {

bool failed(std::string& error, const char* what, const std::string& path, IoError why) {
  error = std::string(what) + " " + inQuotes(path) + ": " + describeIoError(why);
  return false;
}

}  // namespace

bool writeWholeFile(FileSystem& files, const std::string& path, std::string_view bytes,
                    std::string& error) {
  std::unique_ptr<File> file = files.open(path, OpenMode::CreateNew, ShareMode::DenyWrite);
  if (!file) return failed(error, "cannot create", path, files.lastError());
  // A close can report a write that the system had held back, so success needs both calls.
  if (!file->write(bytes.data(), bytes.size()) || !file->close()) {
    return failed(error, "cannot write", path, file->lastError());
  }
  return true;
}

bool replaceWholeFile(FileSystem& files, const std::string& path, std::string_view bytes,
                      std::string& error) {
  ReplacementFile replacement(files, path, path + ".tmp");
  if (!replacement.create()) {
    return failed(error, "cannot create", replacement.temporaryPath(), replacement.lastError());
  }
  // A temporary that is not committed goes with the replacement.
  if (!replacement.file().write(bytes.data(), bytes.size())) {
    return failed(error, "cannot write", path, replacement.file().lastError());
  }
  if (!replacement.commit()) return failed(error, "cannot write", path, replacement.lastError());
  return true;
}

bool readWholeFile(FileSystem& files, const std::string& path, std::string& bytes,
                   std::string& error) {
  std::unique_ptr<File> file = files.open(path, OpenMode::Read, ShareMode::DenyNone);
  if (!file) return failed(error, "cannot read", path, files.lastError());
  // A failed open leaves `bytes` untouched; a failed read leaves what came before it.
  bytes.clear();
  constexpr size_t kPiece = 64 * 1024;
  for (;;) {
    const size_t held = bytes.size();
    // Grows by a full piece and is cut back to what came. For 100,000 bytes the size goes 65,536,
    // then 131,072 cut to 100,000; the next read gives 0 and ends the loop. A short read alone
    // does not.
    bytes.resize(held + kPiece);
    const int64_t got = file->read(bytes.data() + held, kPiece);
    if (got < 0) {
      bytes.resize(held);
      return failed(error, "cannot read", path, file->lastError());
    }
    bytes.resize(held + static_cast<size_t>(got));
    if (got == 0) return true;
  }
}

}  // namespace zem
