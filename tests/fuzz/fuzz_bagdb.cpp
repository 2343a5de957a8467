// The bag database loader on any file: every whole record loads, where the list walk of the
// order rules puts the records inserted in file order; then the records are met again as a
// walk would meet them, a bag is added under each, and the order, the lookups and the
// marking still agree with the list walk. The saved file holds whole records, exactly those
// met, and loads as the list walk places them. Each record's size field is set to its place
// in the file first, so that a record can be told from its copies.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bagdb/bagdb.h"
#include "fuzz/fuzz_check.h"
#include "support/memory_platform.h"
#include "support/reference_bag_list.h"

namespace {

std::vector<uint32_t> idsOf(const zem::BagDatabase& database) {
  std::vector<uint32_t> ids;
  for (const zem::BagRecord* record : database.records()) ids.push_back(record->fileSize);
  return ids;
}

// The list walk's list of a file's records, each under its size field.
zem::ReferenceList referenceOf(const std::string& file) {
  zem::ReferenceList reference;
  for (size_t at = 0; at + zem::kBagRecordSize <= file.size(); at += zem::kBagRecordSize) {
    const zem::BagRecord record =
        zem::decodeBagRecord(reinterpret_cast<const uint8_t*>(file.data()) + at);
    reference.insert(std::string(zem::bagNameText(record.name)),
                     std::string(zem::bagNameText(record.parentName)), record.fileSize);
  }
  return reference;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t count = size / zem::kBagRecordSize;
  std::string file(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < count; ++i) {
    for (size_t b = 0; b < 4; ++b) {
      file[i * zem::kBagRecordSize + 4 + b] = static_cast<char>((i + 1) >> (8 * b));
    }
  }
  zem::MemoryPlatform platform;
  platform.putFile("\\ZEMTRACK.DAT", file);
  // Searches for a parent's name that leap at once, for every other input, so that the
  // leaps are taken on lists as short as these.
  zem::BagDatabase database(size % 2 ? 1 : 64);
  database.loadBagDatabase(platform, "\\ZEMTRACK.DAT");
  ZEM_FUZZ_CHECK(database.size() == count);
  zem::ReferenceList reference = referenceOf(file.substr(0, count * zem::kBagRecordSize));
  ZEM_FUZZ_CHECK(idsOf(database) == reference.ids());

  // Every name with every name as its parent (a few dozen names at most, each look-up of
  // the list walk going through the list).
  std::set<std::string> names;
  for (const zem::BagRecord* record : database.records()) {
    if (names.size() >= 32) break;
    names.insert(std::string(zem::bagNameText(record->name)));
    names.insert(std::string(zem::bagNameText(record->parentName)));
  }
  for (const std::string& name : names) {
    for (const std::string& parent : names) {
      const zem::BagRecord* found = database.findBag(name, parent);
      ZEM_FUZZ_CHECK((found ? static_cast<int64_t>(found->fileSize) : -1) ==
                     reference.find(name, parent));
    }
  }
  for (const zem::BagRecord* record : database.records()) {
    const_cast<zem::BagRecord*>(record)->seen = 0;
  }

  // As the walk does: look each bag up, add a new bag inside it, mark what it holds.
  const std::vector<const zem::BagRecord*> loaded = database.records();
  uint32_t serial = static_cast<uint32_t>(count);
  for (const zem::BagRecord* record : loaded) {
    const std::string name(zem::bagNameText(record->name));
    const std::string parent(zem::bagNameText(record->parentName));
    zem::BagRecord* found = database.findBag(name, parent);
    ZEM_FUZZ_CHECK(found != nullptr);
    ZEM_FUZZ_CHECK(found->seen == 1);
    ZEM_FUZZ_CHECK(static_cast<int64_t>(found->fileSize) == reference.find(name, parent));
    zem::BagRecord fresh{};
    fresh.fileSize = ++serial;
    const std::string freshName = "Q" + std::to_string(serial % 1000) + ".NEW";
    if (zem::assignBagName(fresh.name, freshName) && zem::assignBagName(fresh.parentName, name)) {
      zem::BagRecord* inserted = database.insertBag(fresh);
      ZEM_FUZZ_CHECK(inserted != nullptr && inserted->seen == 0);
      inserted->seen = 1;
      reference.insert(freshName, name, serial);
    }
    const zem::BagRecord* behind = database.markSubtreeSeen(*found);
    ZEM_FUZZ_CHECK((behind ? static_cast<int64_t>(behind->fileSize) : -1) ==
                   reference.markSubtreeSeen(found->fileSize));
  }
  ZEM_FUZZ_CHECK(idsOf(database) == reference.ids());

  size_t seen = 0;
  for (const zem::BagRecord* record : database.records()) seen += record->seen != 0 ? 1 : 0;
  database.saveBagDatabase(platform, "\\ZEMTRACK.DAT");
  const std::string* saved = platform.file("\\ZEMTRACK.DAT");
  if (seen == 0) {
    ZEM_FUZZ_CHECK(saved == nullptr);
    return 0;
  }
  ZEM_FUZZ_CHECK(saved != nullptr && saved->size() == seen * zem::kBagRecordSize);
  zem::BagDatabase again;
  again.loadBagDatabase(platform, "\\ZEMTRACK.DAT");
  ZEM_FUZZ_CHECK(idsOf(again) == referenceOf(*saved).ids());
  return 0;
}
