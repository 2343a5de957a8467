// Reading a route history (schema.h) back, for zemtrack-map: every row, oldest first. The
// file is opened for reading only and never changed; a run that writes it meanwhile holds
// nothing up, and its lines not yet committed are not seen.
//
// Calling sequence: readRouteHistory(path, take, error), which calls `take` once per row.
//
// Errors: false, with `error` set to one line (the file cannot be opened, is damaged, or is
// not a route history of a version this program reads), after the rows read so far.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zem::history {

struct HistoryRow {
  int64_t written = 0;  // the run's start, calendar seconds
  std::string day;      // the run's local date, YYYY-MM-DD
  int hour = 0;
  std::string node;         // NET/NODE
  std::string destination;  // NET/NODE
  std::string gbag;
  std::string qbag;
  std::string header;
  uint16_t messageNumber = 0;
  std::string outcome;  // as schema.h names them
  std::string route;
};

bool readRouteHistory(const std::string& path, const std::function<void(const HistoryRow&)>& take,
                      std::string& error);

}  // namespace zem::history
