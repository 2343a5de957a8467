// The run's fixed values: set once, early in the run, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "common/net_address.h"

namespace zem {

constexpr const char* kProgramTitle = "ZEMTRACK V1.61";
// The maker's notice that follows the title in the banner and in every program's --version.
constexpr const char* kMakerNotice = "Copyright (C) 2026 the ZEMTRACK for Linux developers";

// Sunday to Saturday, indexed by the local weekday number.
constexpr const char* kWeekdayAbbrev[7] = {"su", "m", "tu", "w", "th", "f", "sa"};

struct RunValues {
  uint32_t maxLogBytes = 0xFFFFFFFFu;  // 0: no activity log
  NetAddress ownAddress = 0;
  std::string logPath;       // as built from LO=, never made absolute
  std::string databasePath;  // likewise
  int64_t startTime = 0;
  uint16_t runHour = 0;
  const char* todayAbbrev = kWeekdayAbbrev[0];
};

}  // namespace zem
