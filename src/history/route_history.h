// The route history: every route line that a run writes into a bag that goes out, kept in
// an SQLite database (layout in schema.h) for zemtrack-map to show how the node's links
// carry its mail over the weeks. It is the run's own record, not the mail's: the mail never
// waits on it and never fails because of it.
//
// Calling sequence, for one run:
//   RouteHistory history(path);           // before the run leaves the directory it started in
//   history.start(alerts, run);           // once the activity log is open
//   history.recordGBag(...);              // for each G bag of the outbound directory packed
//   history.prune(keepDays);              // at the end of the run
// A relative path is taken from the current directory when the RouteHistory is made.
//
// Errors: the first failure of any kind (the file cannot be opened or made, is read-only,
// locked by another program beyond a short wait, damaged, of another application or of a
// later version, or the disk is full) is said once, as a warning of the Alerts, as
// `Error writing route history "FILE": <reason>`, and the history is off for the rest of
// the run: nothing more is read or written. A transaction that failed is rolled back; a file
// that is not a route history of this version, or is damaged, is left exactly as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_address.h"
#include "common/route_record.h"
#include "history/sqlite_db.h"
#include "output/alerts.h"
#include "platform/host_system.h"

namespace zem::history {

// The run whose route lines are recorded.
struct HistoryRun {
  int64_t startTime = 0;  // calendar seconds
  LocalTime local;        // its local date and hour, as the route lines stamp it
  NetAddress ownAddress = 0;
};

// How long a write may wait for another program that holds the file, and, for tests, a
// limit on the file's size in pages that makes SQLite's own "disk full" come early.
struct HistorySettings {
  int busyTimeoutMilliseconds = 200;
  std::optional<int64_t> maxPageCount;
};

// Days of route lines kept unless --history-keep says otherwise: a year and a season, so
// that a year's trend can be laid beside the last one's weeks.
constexpr uint32_t kDefaultHistoryKeepDays = 400;

class RouteHistory {
 public:
  explicit RouteHistory(std::string path, HistorySettings settings = {});
  ~RouteHistory();
  RouteHistory(const RouteHistory&) = delete;
  RouteHistory& operator=(const RouteHistory&) = delete;

  const std::string& path() const { return path_; }
  bool on() const { return db_.isOpen() && alerts_ != nullptr; }

  // Checks the file (its layout, PRAGMA quick_check), lays out a new one, and turns WAL
  // mode on. False when the history is off, said.
  bool start(Alerts& alerts, const HistoryRun& run);

  // The route lines of the Q bags packed in one G bag of the outbound directory (named
  // gbagName, for the node `destination`), in one transaction. Nothing for no lines.
  void recordGBag(std::string_view gbagName, NetAddress destination,
                  const std::vector<const QBagRoutes*>& qbags);

  // Removes the route lines of runs that started more than keepDays days before this one.
  void prune(uint32_t keepDays);

  // Route lines recorded by this run so far.
  uint64_t recorded() const { return recorded_; }

 private:
  // Says the failure, rolls back what is open, and turns the history off.
  void fail(int code);
  void fail(const std::string& reason);
  // Empty when the file is ready for this run's lines; otherwise why it is not.
  std::string prepareFile();

  std::string path_;
  HistorySettings settings_;
  int openCode_ = 0;
  SqliteDb db_;
  SqliteStatement insert_;
  Alerts* alerts_ = nullptr;
  HistoryRun run_;
  std::string day_;
  uint64_t recorded_ = 0;
  bool inTransaction_ = false;
};

}  // namespace zem::history
