// The log trimmer on any log and limit (the input's first two bytes, in 16-byte steps): a
// log within the limit stays as it is; a cut log begins at a piece that holds a run header
// or is empty; ZEMTRACK.NEW never stays behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "output/log_trim.h"
#include "support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t limit =
      (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8) * 16u;
  const std::string log(reinterpret_cast<const char*>(data) + 2, size - 2);
  zem::MemoryPlatform platform;
  platform.putFile("\\LOGS\\ZEMTRACK.LOG", log);

  zem::trimActivityLog(platform, "\\LOGS\\ZEMTRACK.LOG", limit);

  const std::string* kept = platform.file("\\LOGS\\ZEMTRACK.LOG");
  ZEM_FUZZ_CHECK(kept != nullptr);
  ZEM_FUZZ_CHECK(platform.file("\\LOGS\\ZEMTRACK.NEW") == nullptr);
  if (log.size() <= limit) {
    ZEM_FUZZ_CHECK(*kept == log);
  } else if (!kept->empty()) {
    // The first piece is at most 255 characters, and its LF is written as CR LF.
    ZEM_FUZZ_CHECK(kept->substr(0, 256).find("ZEMTRACK V1.61 run on ") != std::string::npos);
  }
  return 0;
}
