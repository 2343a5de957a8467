/*
 * Passes on SQLite's result codes and ties the connection and each prepared statement to the
 * lifetime of its object. A statement is prepared on an open connection, bound, stepped until it
 * gives a row or is done, and reset before it is bound again; queryInteger goes from prepare to
 * result for a single number. describe takes part of its text from the connection's last error, so
 * it must run before another call on that connection, or a close, replaces that error.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include <system_error>

namespace zem::history {

int SqliteDb::open(const std::string& path, bool write) {
  close();
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX;
  // Even a failed open gives a connection, which holds its error text for describe().
  return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
}

void SqliteDb::close() {
  if (db_ == nullptr) return;
  // The v2 close accepts statements not yet finalized: SQLite keeps the connection alive until the
  // last of them goes, so a SqliteStatement may be destroyed after this.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteDb::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void SqliteDb::setBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
}

std::optional<int64_t> SqliteDb::queryInteger(const char* sql, int& code) {
  SqliteStatement statement;
  code = statement.prepare(*this, sql);
  if (code != SQLITE_OK) return std::nullopt;
  code = statement.step();
  if (code == SQLITE_ROW) {
    code = SQLITE_OK;
    return statement.integer(0);
  }
  // A query without rows counts as 0 and not as a failure; only nullopt means that it failed.
  if (code == SQLITE_DONE) {
    code = SQLITE_OK;
    return 0;
  }
  return std::nullopt;
}

bool SqliteDb::readOnly() const {
  // SQLite answers -1 for a database name it does not know, which counts as not read-only here.
  return sqlite3_db_readonly(db_, "main") == 1;
}

std::string SqliteDb::describe(int code) const {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xFF = 5,
  // SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return "disk full";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "locked by another program";
    case SQLITE_READONLY:
      return "read-only";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return std::string("damaged (") + sqlite3_errstr(code) + ")";
    default:
      break;
  }
  // Where the host refused, its reason says more than SQLite's "unable to open".
  const int host = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
  if ((code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_IOERR ||
      (code & 0xFF) == SQLITE_PERM) {
    const std::error_condition why = std::generic_category().default_error_condition(host);
    if (why == std::errc::no_such_file_or_directory) return "not found";
    if (why == std::errc::permission_denied || why == std::errc::operation_not_permitted)
      return "access denied";
    if (why == std::errc::no_space_on_device) return "disk full";
    if (why == std::errc::is_a_directory) return "is a directory";
    if (why == std::errc::read_only_file_system) return "read-only";
  }
  // The connection's message is used only while it still belongs to this code; otherwise the
  // general text for the code has to do.
  if (db_ != nullptr && sqlite3_errcode(db_) == code) return sqlite3_errmsg(db_);
  return sqlite3_errstr(code);
}

int SqliteStatement::prepare(SqliteDb& db, const char* sql) {
  finalize();
  return sqlite3_prepare_v2(db.get(), sql, -1, &statement_, nullptr);
}

void SqliteStatement::finalize() {
  if (statement_ == nullptr) return;
  sqlite3_finalize(statement_);
  statement_ = nullptr;
}

int SqliteStatement::bindInteger(int index, int64_t value) {
  return sqlite3_bind_int64(statement_, index, value);
}

int SqliteStatement::bindText(int index, std::string_view text, bool lasting) {
  // An empty view may have no data at all, which SQLite would bind as NULL.
  return sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(),
                             lasting ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
}

int SqliteStatement::step() {
  return sqlite3_step(statement_);
}

int SqliteStatement::reset() {
  // SQLite repeats the failure of the last step here, so an error code does not mean that the
  // reset itself failed.
  return sqlite3_reset(statement_);
}

void SqliteStatement::clearBindings() {
  sqlite3_clear_bindings(statement_);
}

int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const {
  // Read as a blob, the bytes come back as stored; a NULL or empty value gives a null pointer.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(size));
}

}  // namespace zem::history
