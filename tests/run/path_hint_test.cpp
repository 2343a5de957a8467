#include "run/path_hint.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace zem {
namespace {

// The host path shown for a DOS path: what exists as it is on disk, the rest as given, on a
// drive whose tree is in lower case.
TEST(PathHint, HostPathAsFarAsItExists) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/gt/logs");
  PosixPlatform platform(dir.path());
  const std::string root = dir.path();
  struct Case {
    const char* dosPath;
    const char* currentDirectory;
    std::string host;
  };
  const Case cases[] = {
      {"\\", "\\", root},
      {"C:\\", "\\", root},
      {"\\MAILOUT", "\\", root + "/MAILOUT"},
      {"\\GT\\SCHEDULE.BBS", "\\", root + "/gt/SCHEDULE.BBS"},
      {"C:\\GT\\LOGS\\ZEMTRACK.LOG", "\\", root + "/gt/logs/ZEMTRACK.LOG"},
      {"C:\\GTPOWER\\NODE\\SCHEDULE.BBS", "\\", root + "/GTPOWER/NODE/SCHEDULE.BBS"},
      {"\\GT\\NEW\\DEEPER\\SCHEDULE.BBS", "\\", root + "/gt/NEW/DEEPER/SCHEDULE.BBS"},
      {"LOGS\\X.DAT", "\\GT", root + "/gt/logs/X.DAT"},
      {"GT\\LOGS\\X.DAT", "\\", root + "/gt/logs/X.DAT"},
      {"GT\\SCHEDULE.BBS", "\\MAILOUT", root + "/MAILOUT/GT/SCHEDULE.BBS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostPathAsFarAsItExists(platform, c.dosPath, c.currentDirectory), c.host)
        << c.dosPath;
  }
}

}  // namespace
}  // namespace zem
