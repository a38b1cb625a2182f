// What the benchmarks' SQLite sides share: a check of each call's result
// (a failure ends the benchmark with SQLite's message), the opening of a
// database file with the pragmas of the comparison, and the loading of the
// QSO table from a benchmark's QSO source.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline void Check(int rc, sqlite3* db, const char* what = "statement") {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}

// Opens (or creates) the database at `path` and runs `pragmas`.
inline sqlite3* OpenSqlite(const std::string& path, const char* pragmas) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr), db, "pragma");
  return db;
}

// Inserts the next n QSOs of `source` (Call, Wwl, Day, Band) into vhfqsos
// in one transaction.
template <typename TSource>
void InsertQsos(sqlite3* db, TSource& source, int n) {
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO vhfqsos VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db,
        "prepare insert");
  for (int i = 0; i < n; ++i) {
    const auto q = source.Next();
    sqlite3_bind_text(insert, 1, q.Call, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, q.Wwl, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, q.Day);
    sqlite3_bind_text(insert, 4, q.Band, -1, SQLITE_STATIC);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

}  // namespace bench
