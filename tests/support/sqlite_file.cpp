/*
 * Opens an SQLite file by path for each helper, creating it if missing, runs the SQL and closes it
 * again. Errors become test failures that do not stop the test, so callers get back a usable,
 * possibly empty, result.
 */
#include "support/sqlite_file.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace zem::test {

namespace {

sqlite3* openFile(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
    // A failed open usually still yields a handle, which holds the error text and has to be closed
    // after that text is read.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

SqliteRows sqliteRows(const std::string& path, const std::string& sql) {
  SqliteRows rows;
  sqlite3* db = openFile(path);
  if (db == nullptr) return rows;
  sqlite3_stmt* statement = nullptr;
  // This compiles just the first statement of sql, while sqliteExec runs them one after another.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // The blob call comes before the byte count because it may convert the value (7 becomes
        // "7"). The count keeps embedded zero bytes, and a zero-length value gives null just as
        // NULL does.
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, i));
        row.emplace_back(text == nullptr ? ""
                                         : std::string(text, sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(std::move(row));
    }
    if (code != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void sqliteExec(const std::string& path, const std::string& sql) {
  sqlite3* db = openFile(path);
  if (db == nullptr) return;
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
  sqlite3_close(db);
}

SqliteWriteHold::SqliteWriteHold(const std::string& path) : db_(openFile(path)) {
  if (db_ == nullptr) return;
  // IMMEDIATE takes the write lock now; a plain BEGIN would put it off until the first write.
  held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!held_) ADD_FAILURE() << "cannot lock " << path << ": " << sqlite3_errmsg(db_);
}

SqliteWriteHold::~SqliteWriteHold() {
  if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

}  // namespace zem::test
