// Loading and saving ZEMTRACK.DAT through the file system: the only part of the database that
// touches a file, and the errors that a run shows.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "bagdb/bagdb.h"
#include "common/text.h"
#include "io/replacement_file.h"
#include "io/text_stream.h"

namespace zem {

namespace {

// Whole records per read when loading: about 64 KiB.
constexpr size_t kLoadChunkRecords = 1638;

}  // namespace

bool BagDatabase::loadBagDatabase(FileSystem& files, const std::string& databasePath,
                                  IoError* failure) {
  std::unique_ptr<File> file =
      files.open(databasePath, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFileNoLink);
  if (!file) {
    // No records are there to be lost: no file, a FIFO or a device, or a link, which the
    // save refuses as well.
    const IoError why = files.lastError();
    if (failure != nullptr) *failure = why;
    return why == IoError::NotFound || why == IoError::NotARegularFile || why == IoError::IsALink;
  }
  std::vector<uint8_t> bytes;
  bool whole = true;
  for (;;) {
    const size_t held = bytes.size();
    bytes.resize(held + kLoadChunkRecords * kBagRecordSize);
    const int64_t got = file->read(bytes.data() + held, bytes.size() - held);
    bytes.resize(held + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got < 0) {
      whole = false;
      if (failure != nullptr) *failure = file->lastError();
    }
    if (got <= 0) break;
  }
  file->close();

  // Whole records only, each inserted as it comes; the indexes are sized for all of them.
  const size_t count = bytes.size() / kBagRecordSize;
  firstByKey_.reserve(count);
  firstByName_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    insertBag(decodeBagRecord(bytes.data() + i * kBagRecordSize));
  }
  return whole;
}

bool BagDatabase::saveBagDatabase(FileSystem& files, const std::string& databasePath,
                                  std::string* failure) const {
  const auto failed = [failure](std::string reason) {
    if (failure != nullptr) *failure = std::move(reason);
    return false;
  };
  // A link at the database's name is refused as the load refused it: replaced by the file
  // or removed, it would be lost; written through, it would lead out of the node.
  if (files.entryKind(databasePath) == EntryKind::Link) {
    return failed(describeIoError(IoError::IsALink));
  }
  bool anyMet = false;
  for (size_t i = 0; i < nodes_.size() && !anyMet; ++i) anyMet = nodes_[i].record().seen != 0;
  if (!anyMet) {
    if (files.remove(databasePath) || files.lastError() == IoError::NotFound) return true;
    return failed(describeIoError(files.lastError()));
  }

  ReplacementFile replacement(files, databasePath, withLastThreeReplaced(databasePath, "$$$"));
  const auto replacementFailed = [&] {
    return failed(replacement.failureReason(replacement.temporaryPath(), databasePath));
  };
  if (!replacement.create()) return replacementFailed();
  bool written = false;
  {
    BufferedWriter out(replacement.file());
    for (const Node* p = head_; p; p = p->next) {
      if (!p->record().seen) continue;
      const auto bytes = encodeBagRecord(p->record());
      out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    written = out.flush() && out.ok();
  }
  // A short file must never take the old one's place.
  if (!written) {
    replacement.failWrite(replacement.file().lastError());
    return replacementFailed();
  }
  if (!replacement.commit()) return replacementFailed();
  return true;
}

}  // namespace zem
