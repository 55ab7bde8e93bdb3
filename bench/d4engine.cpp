// The storage engine against SQLite: store, read and update of items of
// 100 bytes to 20 KB, at one item per commit and 1,000 per commit; device
// flushes per commit; file size after deleting everything and storing it
// again. SQLite keeps the same blobs in a table with journal_mode=DELETE,
// synchronous=FULL and the same cache bytes. Prints items per second and
// the ratios engine / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "engine/d4file.h"
#include "engine/d4item.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "sqlitecount.h"
#include "startup/m4global.h"

namespace {

using namespace sqlitecount;

constexpr int64_t kCacheBytes = 12000000;

struct Result {
  double storePerSec = 0, readPerSec = 0, updatePerSec = 0;
  double syncsPerCommit = 0;
  int64_t sizeAfterCycle = 0;
};

// ---- Workload ----
struct Item {
  uint32_t seed;
  int32_t size;
};

std::vector<uint8_t> bytes_of(const Item& it) {
  std::vector<uint8_t> b(static_cast<size_t>(it.size));
  uint32_t x = it.seed;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

std::vector<Item> make_items(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::vector<Item> items;
  for (int i = 0; i < n; i++) items.push_back({uint32_t(rnd()), 100 + int32_t(rnd() % (20 * 1024 - 100))});
  return items;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int64_t file_size(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// ---- The engine ----
Result run_engine(const std::string& folder, int n, int perCommit) {
  Result r;
  std::string path = folder + "/BENCH.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  std::memcpy(p + 1, path.data(), path.size());
  D4SegInit();
  D4DiskInit(kCacheBytes);
  DataBaseVersionType* v = D4E().MasterDVp;
  if (!D4SegmentCreate(p, v)) std::abort();
  std::vector<Item> items = make_items(n, 1);
  std::vector<std::vector<uint8_t>> data;
  for (auto& it : items) data.push_back(bytes_of(it));
  std::vector<int32_t> ids(size_t(n), -1);

  uint64_t syncs0 = D4GetFileCounters().syncs;
  int commits = 0;
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < n;) {
    D4DiskHold();
    for (int k = 0; k < perCommit && i < n; k++, i++)
      D4SegmentStore(data[size_t(i)].data(), items[size_t(i)].size, kSegRecord, "Bench", 0, &ids[size_t(i)], 1, v);
    D4DiskFlush();
    commits++;
  }
  r.storePerSec = n / seconds_since(t);
  r.syncsPerCommit = double(D4GetFileCounters().syncs - syncs0) / commits;

  t = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(20 * 1024);
  for (int i = 0; i < n; i++)
    if (!D4SegmentRead(ids[size_t(i)], buffer.data(), items[size_t(i)].size, v)) std::abort();
  r.readPerSec = n / seconds_since(t);

  std::vector<Item> updated = make_items(n, 2);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < n;) {
    D4DiskHold();
    for (int k = 0; k < perCommit && i < n; k++, i++) {
      std::vector<uint8_t> b = bytes_of(updated[size_t(i)]);
      (void)D4SegmentUpdate(ids[size_t(i)], b.data(), updated[size_t(i)].size, kSegRecord, "Bench", 0, 1, v);
    }
    D4DiskFlush();
  }
  r.updatePerSec = n / seconds_since(t);

  // Delete everything and store it again.
  D4DiskHold();
  for (int i = 0; i < n; i++) D4SegmentRelease(ids[size_t(i)], v, false);
  D4DiskFlush();
  D4DiskHold();
  for (int i = 0; i < n; i++)
    D4SegmentStore(data[size_t(i)].data(), items[size_t(i)].size, kSegRecord, "Bench", 0, &ids[size_t(i)], 1, v);
  D4DiskFlush();
  D4SegmentClose(v);
  r.sizeAfterCycle = file_size(path);
  return r;
}

// ---- SQLite ----

Result run_sqlite(const std::string& folder, int n, int perCommit) {
  Result r;
  std::string path = folder + "/bench.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting") != SQLITE_OK)
    std::abort();
  exec(db, "PRAGMA journal_mode=DELETE");
  exec(db, "PRAGMA synchronous=FULL");
  char pragma[64];
  std::snprintf(pragma, sizeof pragma, "PRAGMA cache_size=-%lld", (long long)(kCacheBytes / 1024));
  exec(db, pragma);
  exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, data BLOB)");
  std::vector<Item> items = make_items(n, 1);
  std::vector<std::vector<uint8_t>> data;
  for (auto& it : items) data.push_back(bytes_of(it));
  sqlite3_stmt *ins, *sel, *upd, *del;
  sqlite3_prepare_v2(db, "INSERT INTO items(id, data) VALUES(?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT data FROM items WHERE id=?", -1, &sel, nullptr);
  sqlite3_prepare_v2(db, "UPDATE items SET data=? WHERE id=?", -1, &upd, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM items WHERE id=?", -1, &del, nullptr);
  auto insert_all = [&]() {
    for (int i = 0; i < n;) {
      exec(db, "BEGIN");
      for (int k = 0; k < perCommit && i < n; k++, i++) {
        sqlite3_bind_int(ins, 1, i + 1);
        sqlite3_bind_blob(ins, 2, data[size_t(i)].data(), items[size_t(i)].size, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      exec(db, "COMMIT");
    }
  };
  uint64_t syncs0 = g_sqliteSyncs;
  auto t = std::chrono::steady_clock::now();
  insert_all();
  r.storePerSec = n / seconds_since(t);
  r.syncsPerCommit = double(g_sqliteSyncs - syncs0) / ((n + perCommit - 1) / perCommit);

  t = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(20 * 1024);
  for (int i = 0; i < n; i++) {
    sqlite3_bind_int(sel, 1, i + 1);
    if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
    std::memcpy(buffer.data(), sqlite3_column_blob(sel, 0), size_t(sqlite3_column_bytes(sel, 0)));
    sqlite3_reset(sel);
  }
  r.readPerSec = n / seconds_since(t);

  std::vector<Item> updated = make_items(n, 2);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < n;) {
    exec(db, "BEGIN");
    for (int k = 0; k < perCommit && i < n; k++, i++) {
      std::vector<uint8_t> b = bytes_of(updated[size_t(i)]);
      sqlite3_bind_blob(upd, 1, b.data(), updated[size_t(i)].size, SQLITE_TRANSIENT);
      sqlite3_bind_int(upd, 2, i + 1);
      sqlite3_step(upd);
      sqlite3_reset(upd);
    }
    exec(db, "COMMIT");
  }
  r.updatePerSec = n / seconds_since(t);

  exec(db, "BEGIN");
  for (int i = 0; i < n; i++) {
    sqlite3_bind_int(del, 1, i + 1);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  exec(db, "COMMIT");
  perCommit = n;
  insert_all();
  for (sqlite3_stmt* s : {ins, sel, upd, del}) sqlite3_finalize(s);
  sqlite3_close(db);
  r.sizeAfterCycle = file_size(path);
  return r;
}

void print_row(const char* what, double engine, double sqlite) {
  std::printf("  %-28s %14.1f %14.1f %8.2f\n", what, engine, sqlite, sqlite > 0 ? engine / sqlite : 0.0);
}

void compare(const char* title, int n, int perCommit) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarno-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) std::abort();
  Result e = run_engine(folder, n, perCommit);
  Result s = run_sqlite(folder, n, perCommit);
  std::filesystem::remove_all(folder);
  std::printf("%s (%d items of 100 B to 20 KB, %d per commit)\n", title, n, perCommit);
  std::printf("  %-28s %14s %14s %8s\n", "", "engine", "sqlite", "ratio");
  print_row("store, items/s", e.storePerSec, s.storePerSec);
  print_row("read, items/s", e.readPerSec, s.readPerSec);
  print_row("update, items/s", e.updatePerSec, s.updatePerSec);
  print_row("device flushes per commit", e.syncsPerCommit, s.syncsPerCommit);
  print_row("KiB after delete+reinsert", double(e.sizeAfterCycle) / 1024, double(s.sizeAfterCycle) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  D4E().disableFreeSpaceCheck = true;
  ggp->verbosity = 4;  // the engine's log lines are not part of the measurement
  install_counting_vfs();
  int single = argc > 1 ? std::atoi(argv[1]) : 300;
  int batched = argc > 2 ? std::atoi(argv[2]) : 5000;
  compare("One item per commit", single, 1);
  compare("1,000 items per commit", batched, 1000);
  return 0;
}
