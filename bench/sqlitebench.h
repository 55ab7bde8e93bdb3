// Opening SQLite the way every benchmark that measures against it does:
// synchronous=FULL, the journal mode asked for and the same cache bytes as
// the engine's side.
#pragma once

#include <sqlite3.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlitecount.h"

namespace sqlitebench {

// Opens (creating) the database at path through the named VFS (null: the
// default one); any failure ends the benchmark, also a journal mode that
// does not switch on (SQLite answers one it cannot use by staying in its
// current mode, which would compare against the wrong peer).
inline sqlite3* OpenBenchSqlite(const std::string& path, const char* vfs, const char* journal, int64_t cacheBytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK) std::abort();
  const std::string mode = std::string("PRAGMA journal_mode=") + journal;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, mode.c_str(), -1, &check, nullptr) != SQLITE_OK || sqlite3_step(check) != SQLITE_ROW ||
      strcasecmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), journal) != 0) {
    std::fprintf(stderr, "sqlite: journal mode %s did not switch on\n", journal);
    std::abort();
  }
  sqlite3_finalize(check);
  sqlitecount::exec(db, "PRAGMA synchronous=FULL");
  sqlitecount::exec(db, ("PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024)).c_str());
  return db;
}

}  // namespace sqlitebench
