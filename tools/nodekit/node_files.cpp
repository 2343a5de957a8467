#include "nodekit/node_files.h"

#include <memory>

#include "bagdb/bagdb.h"
#include "common/text.h"

namespace zem::nodekit {

std::string dosText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool writeWholeFile(Platform& platform, const std::string& dosPath, std::string_view bytes,
                    std::string& error) {
  const auto failed = [&](const char* what, IoError why) {
    error = std::string(what) + " " + inQuotes(dosPath) + ": " + describeIoError(why);
    return false;
  };
  std::unique_ptr<File> file = platform.open(dosPath, OpenMode::CreateNew, ShareMode::DenyWrite);
  if (!file) return failed("cannot create", platform.lastError());
  if (!file->write(bytes.data(), bytes.size()) || !file->close()) {
    return failed("cannot write", file->lastError());
  }
  return true;
}

std::string emptyZipArchive() {
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

std::string databaseOf(const std::vector<DirEntry>& entries) {
  std::string bytes;
  bytes.reserve(entries.size() * kBagRecordSize);
  for (const DirEntry& entry : entries) {
    BagRecord record;
    record.stamp() = entry.stamp();
    record.seen = 1;
    record.packerKind = PackerKind::Zip;
    if (!assignBagName(record.name, entry.name)) continue;
    const auto encoded = encodeBagRecord(record);
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  return bytes;
}

}  // namespace zem::nodekit
