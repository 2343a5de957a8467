#include "history/schema.h"

#include <sqlite3.h>

#include <array>

namespace zem::history {

// The map reads every row in the order of the runs, and a run prunes by that order too. One
// index only: each one more is paid for by every route line a run writes.
const char* const kCreateHistory =
    "CREATE TABLE route ("
    " id INTEGER PRIMARY KEY,"
    " written INTEGER NOT NULL,"
    " day TEXT NOT NULL,"
    " hour INTEGER NOT NULL,"
    " node TEXT NOT NULL,"
    " destination TEXT NOT NULL,"
    " gbag TEXT NOT NULL,"
    " qbag TEXT NOT NULL,"
    " header TEXT NOT NULL,"
    " message INTEGER NOT NULL,"
    " outcome TEXT NOT NULL,"
    " route TEXT NOT NULL);"
    "CREATE INDEX route_written ON route (written);"
    "PRAGMA application_id = 1514491208;"
    "PRAGMA user_version = 1;";

const char* const kInsertRoute =
    "INSERT INTO route (written, day, hour, node, destination, gbag, qbag, header, message,"
    " outcome, route) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

const char* const kSelectRoutes =
    "SELECT written, day, hour, node, destination, gbag, qbag, header, message, outcome, route"
    " FROM route ORDER BY written, id";

namespace {

constexpr std::array<const char*, kRouteOutcomeCount> kOutcomeNames = {
    "Started", "Updated", "UpdatedWithGaps", "Left", "Changed"};

static_assert(kHistoryApplicationId == 1514491208, "the id kCreateHistory sets");

}  // namespace

const char* outcomeName(RouteOutcome outcome) {
  return kOutcomeNames[static_cast<size_t>(outcome)];
}

std::optional<RouteOutcome> outcomeNamed(std::string_view name) {
  for (size_t i = 0; i < kOutcomeNames.size(); ++i) {
    if (name == kOutcomeNames[i]) return static_cast<RouteOutcome>(i);
  }
  return std::nullopt;
}

std::optional<HistoryLayout> historyLayout(SqliteDb& db, int& code, int64_t& version) {
  // The schema is read first: a file that is no database at all fails here.
  const std::optional<int64_t> tables = db.queryInteger("SELECT count(*) FROM sqlite_master", code);
  if (!tables) return std::nullopt;
  const std::optional<int64_t> application = db.queryInteger("PRAGMA application_id", code);
  if (!application) return std::nullopt;
  const std::optional<int64_t> found = db.queryInteger("PRAGMA user_version", code);
  if (!found) return std::nullopt;
  version = *found;
  if (*tables == 0 && *application == 0 && version == 0) return HistoryLayout::Empty;
  if (*application != kHistoryApplicationId) return HistoryLayout::Foreign;
  if (version > kHistoryVersion) return HistoryLayout::Later;
  if (version < kHistoryVersion) return HistoryLayout::Foreign;
  return HistoryLayout::Current;
}

}  // namespace zem::history
