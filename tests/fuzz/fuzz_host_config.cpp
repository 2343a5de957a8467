// The host configuration reader on any GTPATH, SCHEDULE.BBS and GT.CNF: the input is cut at
// its first two zero bytes into the three. The reader never fails on GT.CNF, fails on
// SCHEDULE.BBS only with its message, and builds paths that end in the program's names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "run/host_config.h"
#include "support/memory_platform.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
  std::string gtPath = "\\GT";
  std::string schedule = input;
  std::string gtCnf;
  if (first != std::string::npos) {
    gtPath = input.substr(0, std::min<size_t>(first, 200));
    schedule = input.substr(first + 1,
                            second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) gtCnf = input.substr(second + 1);
  }

  zem::MemoryPlatform platform;
  platform.setEnvironment("GTPATH", gtPath);
  const std::optional<std::string> hostPath = zem::readHostPath(platform);
  ZEM_FUZZ_CHECK(hostPath.has_value());
  platform.putFile(*hostPath + "\\SCHEDULE.BBS", schedule);
  if (second != std::string::npos) platform.putFile(*hostPath + "\\GT.CNF", gtCnf);

  zem::NetAddress own = 0;
  std::string failure;
  if (zem::readOwnAddress(platform, *hostPath, own, failure)) {
    ZEM_FUZZ_CHECK((own >> 16) != 0);
  } else {
    ZEM_FUZZ_CHECK(endsWith(failure, "SCHEDULE.BBS\n"));
  }
  const zem::LogPaths paths = zem::readLogDirectory(platform, *hostPath);
  ZEM_FUZZ_CHECK(paths.logPath == paths.logDirectory + "\\ZEMTRACK.LOG");
  ZEM_FUZZ_CHECK(paths.databasePath == paths.logDirectory + "\\ZEMTRACK.DAT");
  ZEM_FUZZ_CHECK(paths.logDirectory.find('\n') == std::string::npos);
  return 0;
}
