#include "history/route_history.h"

#include <sqlite3.h>

#include "common/text.h"
#include "history/schema.h"
#include "output/format.h"
#include "route/address.h"

namespace zem::history {

namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

std::string dayText(const LocalTime& local) {
  return formatText("%04d-%02d-%02d", local.year, local.month, local.day);
}

}  // namespace

RouteHistory::RouteHistory(std::string path, HistorySettings settings)
    : path_(std::move(path)), settings_(settings) {
  // Opened now, so that a relative path means the directory the run was started in.
  openCode_ = db_.open(path_, true);
}

RouteHistory::~RouteHistory() {
  if (inTransaction_) db_.exec("ROLLBACK");
  insert_.finalize();
  db_.close();
}

void RouteHistory::fail(int code) {
  fail(db_.describe(code));
}

void RouteHistory::fail(const std::string& reason) {
  // A warning: the mail goes on as without a history.
  if (alerts_ != nullptr) {
    alerts_->warning("", formatText("Error writing route history %s: %s", inQuotes(path_).c_str(),
                                    reason.c_str()));
  }
  if (inTransaction_) db_.exec("ROLLBACK");
  inTransaction_ = false;
  insert_.finalize();
  db_.close();
  alerts_ = nullptr;
}

std::string RouteHistory::prepareFile() {
  if (db_.readOnly()) return db_.describe(SQLITE_READONLY);
  db_.setBusyTimeout(settings_.busyTimeoutMilliseconds);
  int code = SQLITE_OK;
  if (settings_.maxPageCount) {
    const std::string limit =
        formatText("PRAGMA max_page_count = %lld", static_cast<long long>(*settings_.maxPageCount));
    if ((code = db_.exec(limit.c_str())) != SQLITE_OK) return db_.describe(code);
  }
  int64_t version = 0;
  std::optional<HistoryLayout> layout = historyLayout(db_, code, version);
  if (!layout) return db_.describe(code);
  if (*layout == HistoryLayout::Empty) {
    // Laid out under the write lock, so that two runs (of two nodes) that make the file at
    // once cannot both lay it out.
    if ((code = db_.exec("BEGIN IMMEDIATE")) != SQLITE_OK) return db_.describe(code);
    inTransaction_ = true;
    layout = historyLayout(db_, code, version);
    if (!layout) return db_.describe(code);
    if (*layout == HistoryLayout::Empty) {
      if ((code = db_.exec(kCreateHistory)) != SQLITE_OK) return db_.describe(code);
      layout = HistoryLayout::Current;
    }
    if ((code = db_.exec("COMMIT")) != SQLITE_OK) return db_.describe(code);
    inTransaction_ = false;
  }
  switch (*layout) {
    case HistoryLayout::Later:
      return formatText("made by a later zemtrack (version %lld)", static_cast<long long>(version));
    case HistoryLayout::Foreign:
      return "not a route history";
    case HistoryLayout::Empty:
    case HistoryLayout::Current:
      break;
  }
  // Nothing is written into a damaged file.
  {
    SqliteStatement check;
    if ((code = check.prepare(db_, "PRAGMA quick_check")) != SQLITE_OK) return db_.describe(code);
    if ((code = check.step()) != SQLITE_ROW) return db_.describe(code);
    if (check.text(0) != "ok") return db_.describe(SQLITE_CORRUPT);
  }
  // Readers never hold up a run, nor a run its readers. A commit need not wait for the disk:
  // what a crash may lose is the history's last lines, never mail.
  {
    SqliteStatement journal;
    if ((code = journal.prepare(db_, "PRAGMA journal_mode = WAL")) != SQLITE_OK ||
        (code = journal.step()) != SQLITE_ROW) {
      return db_.describe(code);
    }
    if (toAsciiLower(journal.text(0)) != "wal") return "cannot keep a write-ahead log beside it";
  }
  if ((code = db_.exec("PRAGMA synchronous = NORMAL")) != SQLITE_OK) return db_.describe(code);
  if ((code = insert_.prepare(db_, kInsertRoute)) != SQLITE_OK) return db_.describe(code);
  return {};
}

bool RouteHistory::start(Alerts& alerts, const HistoryRun& run) {
  alerts_ = &alerts;
  run_ = run;
  day_ = dayText(run.local);
  if (openCode_ != SQLITE_OK) {
    fail(openCode_);
    return false;
  }
  const std::string failure = prepareFile();
  if (failure.empty()) return true;
  fail(failure);
  return false;
}

void RouteHistory::recordGBag(std::string_view gbagName, NetAddress destination,
                              const std::vector<const QBagRoutes*>& qbags) {
  if (!on()) return;
  size_t lines = 0;
  for (const QBagRoutes* qbag : qbags) lines += qbag->routes.size();
  if (lines == 0) return;

  int code = db_.exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return fail(code);
  inTransaction_ = true;
  const std::string node = formatNetAddress(run_.ownAddress);
  const std::string to = formatNetAddress(destination);
  // What all lines of the G bag share is bound once; the strings outlive the statement's use.
  insert_.bindInteger(1, run_.startTime);
  insert_.bindText(2, day_, true);
  insert_.bindInteger(3, run_.local.hour);
  insert_.bindText(4, node, true);
  insert_.bindText(5, to, true);
  insert_.bindText(6, gbagName, true);
  for (const QBagRoutes* qbag : qbags) {
    insert_.bindText(7, qbag->qbagName, true);
    insert_.bindText(8, qbag->headerText, true);
    for (const RouteRecord& line : qbag->routes) {
      insert_.bindInteger(9, line.messageNumber);
      insert_.bindText(10, outcomeName(line.outcome), true);
      insert_.bindText(11, line.route, true);
      code = insert_.step();
      insert_.reset();
      if (code != SQLITE_DONE) return fail(code);
    }
  }
  insert_.clearBindings();
  if ((code = db_.exec("COMMIT")) != SQLITE_OK) return fail(code);
  inTransaction_ = false;
  recorded_ += lines;
}

void RouteHistory::prune(uint32_t keepDays) {
  if (!on()) return;
  SqliteStatement remove;
  int code = remove.prepare(db_, "DELETE FROM route WHERE written < ?1");
  if (code != SQLITE_OK) return fail(code);
  remove.bindInteger(1, run_.startTime - static_cast<int64_t>(keepDays) * kSecondsPerDay);
  code = remove.step();
  if (code != SQLITE_DONE) {
    remove.finalize();
    return fail(code);
  }
}

}  // namespace zem::history
