/*
 * Makes file contents in memory as byte strings, leaving the writing to the caller.
 */
#include "nodekit/node_files.h"

#include <memory>

#include "bagdb/bagdb.h"
#include "common/text.h"

namespace zem::nodekit {

std::string dosText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // A CR is added even where one stands already, so the input should have bare LFs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string emptyZipArchive() {
  // 4 signature bytes and 18 zeros make the 22-byte record: zero entries, no archive comment.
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
