#include "run/path_hint.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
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
      // A drive without a backslash behind it is the current directory, as on DOS.
      {"C:GT\\SCHEDULE.BBS", "\\MAILOUT", root + "/MAILOUT/GT/SCHEDULE.BBS"},
      {"c:logs\\X.DAT", "\\GT", root + "/gt/logs/X.DAT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostPathAsFarAsItExists(platform, c.dosPath, c.currentDirectory), c.host)
        << c.dosPath;
  }
}

// GTPATH=C:\GT\NODE unquoted in a shell arrives as "C:GTNODE": the hint for a SCHEDULE.BBS
// not found says that a backslash may be missing and to quote the value; a GTPATH with one
// gets the hint without it.
TEST(PathHint, AGtPathWithoutABackslashIsSaidToBeQuoted) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/MAILOUT");
  PosixPlatform platform(dir.path());
  const std::string advice =
      "; GTPATH holds no backslash: a shell drops one that is not quoted, so quote the value "
      "(GTPATH='C:\\GT')";
  struct Case {
    const char* gtPath;
    bool advised;
  };
  const Case cases[] = {
      {"C:GT", true},  {"C:GTNODE", true}, {"GT", true},    {"C:\\GT", false},
      {"\\GT", false}, {"C:/GT", false},   {"C:\\", false}, {"", false},
  };
  ScopedEnvironment drive("ZEMTRACK_DRIVE", dir.path());
  ScopedEnvironment gtPath("GTPATH", std::nullopt);
  for (const Case& c : cases) {
    gtPath.set(std::string(c.gtPath));
    const std::string hint = scheduleHint(platform, "\\GT\\SCHEDULE.BBS", IoError::NotFound);
    const std::string plain = "zemtrack: cannot open \"" + dir.path() +
                              "/GT/SCHEDULE.BBS\": not found (GTPATH is \"" + c.gtPath +
                              "\", ZEMTRACK_DRIVE is \"" + dir.path() + "\")";
    EXPECT_EQ(hint, plain + (c.advised ? advice : "") + "\n") << c.gtPath;
  }
}

}  // namespace
}  // namespace zem
