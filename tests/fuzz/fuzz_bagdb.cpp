// The bag database loader on any file: the records are met again as a walk would meet them,
// a bag is added under each, and the database is saved and loaded once more. The saved file
// holds whole records, exactly those met, and loads to as many.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bagdb/bagdb.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zem::fuzz::MemoryPlatform platform;
  platform.putFile("\\ZEMTRACK.DAT", std::string(reinterpret_cast<const char*>(data), size));
  zem::BagDatabase database;
  database.loadBagDatabase(platform, "\\ZEMTRACK.DAT");
  ZEM_FUZZ_CHECK(database.size() == size / zem::kBagRecordSize);

  // As the walk does: look each bag up, add a new bag inside it, mark what it holds.
  const std::vector<const zem::BagRecord*> loaded = database.records();
  size_t serial = 0;
  for (const zem::BagRecord* record : loaded) {
    const std::string name(zem::bagNameText(record->name));
    const std::string parent(zem::bagNameText(record->parentName));
    zem::BagRecord* found = database.findBag(name, parent);
    ZEM_FUZZ_CHECK(found != nullptr);
    ZEM_FUZZ_CHECK(found->seen == 1);
    zem::BagRecord fresh{};
    fresh.fileSize = static_cast<uint32_t>(++serial);
    if (zem::assignBagName(fresh.name, "Q" + std::to_string(serial % 1000) + ".NEW") &&
        zem::assignBagName(fresh.parentName, name)) {
      zem::BagRecord* inserted = database.insertBag(fresh);
      ZEM_FUZZ_CHECK(inserted != nullptr && inserted->seen == 0);
      inserted->seen = 1;
    }
    database.markSubtreeSeen(*found);
  }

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
  ZEM_FUZZ_CHECK(again.size() == seen);
  return 0;
}
