// Looking into an SQLite file from a test with SQLite's own interface, apart from the code
// under test: the rows a query gives, as text, and a write transaction held open by this
// process for as long as a test needs another program to find the file locked.
//
//   auto rows = sqliteRows(path, "SELECT qbag, message FROM route ORDER BY id");
//   { SqliteWriteHold hold(path); ... run the program ... }
//
// A helper that cannot do its job records a test failure (sqliteRows then returns what it
// has).
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace zem::test {

using SqliteRows = std::vector<std::vector<std::string>>;

// Every row of `sql`, each column as text ("" for NULL).
SqliteRows sqliteRows(const std::string& path, const std::string& sql);
// Runs statements that give no rows (making a file as another program would).
void sqliteExec(const std::string& path, const std::string& sql);

class SqliteWriteHold {
 public:
  explicit SqliteWriteHold(const std::string& path);
  ~SqliteWriteHold();
  SqliteWriteHold(const SqliteWriteHold&) = delete;
  SqliteWriteHold& operator=(const SqliteWriteHold&) = delete;
  bool held() const { return held_; }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace zem::test
