// The little of SQLite's C interface that the route history uses, as owning types: a
// connection that closes itself, a prepared statement that finalizes itself, and the reason
// of a failure in the program's words. SQLite opens and writes its files itself (the
// database, its -wal and -shm files); it is the one library below this floor that reaches
// the host, and it does so only for the path the sysop gave.
//
// Calling sequence: SqliteDb::open, then prepare statements on it (SqliteStatement), bind,
// step and reset them; exec for statements without results. Everything returns SQLite's
// result code; describe() turns a failure into text.
//
// Errors: results only. A statement that fails leaves the connection usable for a ROLLBACK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zem::history {

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb() { close(); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE when `write`, SQLITE_OPEN_READONLY otherwise;
  // the result code. A relative path is taken from the current directory now: SQLite keeps
  // the full path of the database for its -wal and -shm files.
  int open(const std::string& path, bool write);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }

  int exec(const char* sql);
  void setBusyTimeout(int milliseconds);
  // The integer that a pragma or a one-column query gives in its first row; nullopt with
  // `code` set when it fails.
  std::optional<int64_t> queryInteger(const char* sql, int& code);
  // Whether SQLite opened the file for reading only (it does so for a file the user may
  // not write, whatever was asked).
  bool readOnly() const;

  // The reason of the failure `code` in the program's words ("disk full", "locked by
  // another program", ...), with SQLite's own text where there is none.
  std::string describe(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement() { finalize(); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  int prepare(SqliteDb& db, const char* sql);
  void finalize();

  // Parameters count from 1. Text is bound byte for byte, whatever its encoding, and copied
  // unless `lasting`: then it must stay as it is until the statement is reset.
  int bindInteger(int index, int64_t value);
  int bindText(int index, std::string_view text, bool lasting = false);
  // SQLITE_ROW, SQLITE_DONE or a failure.
  int step();
  // Ready for the next step; the parameters stay bound until clearBindings.
  int reset();
  void clearBindings();

  // Columns count from 0, in the row that step() gave.
  int64_t integer(int column) const;
  std::string text(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace zem::history
