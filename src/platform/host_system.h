// What the host tells the program about its surroundings: the environment, the clock, the
// country settings, the users and the interrupts it has been sent. Code that only asks these
// takes a HostSystem&; the whole host is a Platform (platform.h), which is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

struct LocalTime {
  int year = 1980;  // e.g. 1997
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
};

// The four fields of the DOS country information that the program uses.
struct CountryInfo {
  uint16_t dateOrder = 1;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char dateSeparator = '-';
  char timeSeparator = ':';
  uint8_t clockFormat = 1;  // bit 0 set: 24-hour clock
};

class HostSystem {
 public:
  virtual ~HostSystem() = default;

  // Environment, clock and country.
  virtual std::optional<std::string> environment(std::string_view name) = 0;
  virtual int64_t currentTime() = 0;  // calendar seconds
  virtual LocalTime localTime(int64_t calendarSeconds) = 0;
  // nullopt when the host has no country information; callers then use the defaults.
  virtual std::optional<CountryInfo> countryInfo() = 0;

  // Who runs the program, for a run that would leave another user's node with files that
  // user cannot change (FileSystem::ownerOf tells who owns it). The host's numbers for users;
  // the defaults (for test doubles) cannot tell, which nullopt says.
  // The user this program acts as (its effective user).
  virtual std::optional<uint32_t> effectiveUser();
  // The user's login name; nullopt when the host has none for the number.
  virtual std::optional<std::string> userName(uint32_t user);

  // 0, or the number of the first interrupt (SIGINT, SIGTERM, SIGHUP) the program has been
  // sent: the run finishes the bag in hand and ends. Programs that the run starts get the
  // signals of their process group too.
  virtual int pendingInterrupt() = 0;
};

}  // namespace zem
