/*
 * Opens the database, checks its layout, then steps through one select and hands each row to the
 * caller's function. Every failure goes through one lambda that fills the error text and yields
 * false, so the text is set only on failure.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include "common/text.h"
#include "history/schema.h"
#include "history/sqlite_db.h"

namespace zem::history {

namespace {

// A reader waits a little longer than a run would: nothing waits on it in turn.
constexpr int kReaderBusyMilliseconds = 2000;

}  // namespace

bool readRouteHistory(const std::string& path, const std::function<void(const HistoryRow&)>& take,
                      std::string& error) {
  const auto failed = [&](const std::string& reason) {
    error = "cannot read the route history " + inQuotes(path) + ": " + reason;
    return false;
  };
  SqliteDb db;
  int code = db.open(path, false);
  if (code != SQLITE_OK) return failed(db.describe(code));
  db.setBusyTimeout(kReaderBusyMilliseconds);
  int64_t version = 0;
  const std::optional<HistoryLayout> layout = historyLayout(db, code, version);
  if (!layout) return failed(db.describe(code));
  switch (*layout) {
    case HistoryLayout::Empty:
      return true;  // a history no run has written to yet
    case HistoryLayout::Later:
      return failed("made by a later zemtrack (version " + std::to_string(version) + ")");
    case HistoryLayout::Foreign:
      return failed("not a route history");
    case HistoryLayout::Current:
      break;
  }
  // Declared after the database object, so it is destroyed before it on every return.
  SqliteStatement select;
  if ((code = select.prepare(db, kSelectRoutes)) != SQLITE_OK) return failed(db.describe(code));
  // One row object is refilled for each call, so a callback that keeps a row must copy it.
  HistoryRow row;
  while ((code = select.step()) == SQLITE_ROW) {
    // The column numbers follow the order of kSelectRoutes; a change there must be matched here.
    row.written = select.integer(0);
    row.day = select.text(1);
    row.hour = static_cast<int>(select.integer(2));
    row.node = select.text(3);
    row.destination = select.text(4);
    row.gbag = select.text(5);
    row.qbag = select.text(6);
    row.header = select.text(7);
    row.messageNumber = static_cast<uint16_t>(select.integer(8));
    row.outcome = select.text(9);
    row.route = select.text(10);
    take(row);
  }
  // The loop also ends on an error, and rows already handed over are not taken back.
  if (code != SQLITE_DONE) return failed(db.describe(code));
  return true;
}

}  // namespace zem::history
