// The route history's file: an SQLite database of one table, `route`, with one row for every
// route line that a run of zemtrack wrote into a bag that went out. The writer
// (route_history.h) and the reader (history_reader.h) both hold a file to this layout; the
// README gives it to sysops who query the file with sqlite3.
//
//   CREATE TABLE route (
//     id          INTEGER PRIMARY KEY,
//     written     INTEGER NOT NULL,  -- the run's start, Unix seconds
//     day         TEXT    NOT NULL,  -- the run's local date, YYYY-MM-DD
//     hour        INTEGER NOT NULL,  -- the run's local hour, 0-23, as the route stamps it
//     node        TEXT    NOT NULL,  -- this node, NET/NODE
//     destination TEXT    NOT NULL,  -- the node the G bag goes to, NET/NODE from its name
//     gbag        TEXT    NOT NULL,  -- the G bag of MAILOUT that holds the Q bag
//     qbag        TEXT    NOT NULL,  -- the Q bag's name
//     header      TEXT    NOT NULL,  -- the Q bag's header text, byte for byte
//     message     INTEGER NOT NULL,  -- the message's number
//     outcome     TEXT    NOT NULL,  -- Started, Updated, UpdatedWithGaps, Left, Changed
//     route       TEXT    NOT NULL); -- the new route: 250/1m14 250/7tu9 250/12
//
// PRAGMA application_id marks the file as a route history and PRAGMA user_version holds the
// layout's version; a file of another application or of a later version is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/statistics.h"
#include "history/sqlite_db.h"

namespace zem::history {

constexpr int64_t kHistoryApplicationId = 0x5A454D48;  // "ZEMH"
constexpr int64_t kHistoryVersion = 1;

// The statements that lay out an empty file, run in one transaction.
extern const char* const kCreateHistory;

// The columns of a row, in the order both the insert and the reader's select take them.
extern const char* const kInsertRoute;
extern const char* const kSelectRoutes;

// The name an outcome is kept under, and back; nullopt for a name that is none of them.
const char* outcomeName(RouteOutcome outcome);
std::optional<RouteOutcome> outcomeNamed(std::string_view name);

enum class HistoryLayout {
  Empty,    // no table yet: a new file
  Current,  // a route history of this version
  Later,    // a route history of a later version
  Foreign,  // tables of something else
};

// What the file holds; nullopt with `code` set when it cannot be read (a damaged file, one
// locked beyond the busy timeout). `version` gets the file's version.
std::optional<HistoryLayout> historyLayout(SqliteDb& db, int& code, int64_t& version);

}  // namespace zem::history
