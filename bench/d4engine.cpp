// The storage engine against SQLite: store, read and update of items, at
// one item per commit and 1,000 per commit, for a random mix of 100 bytes
// to 20 KB and for fixed sizes of 100 bytes and 4 KB; device flushes per
// commit; file size after deleting everything and storing it again.
// SQLite keeps the same blobs in a table with synchronous=FULL and the same
// cache bytes, in two journal modes: WAL (the faster one, the one a user
// would pick) and DELETE. Flushes are counted at the system call (fsync and
// fdatasync, which this program interposes) for both sides alike, so the
// folder syncs SQLite's DELETE mode makes count too. Every item read is
// checked against what was stored. The sides run alternately, round after
// round; each figure is the best of the rounds. Prints the shared ratio
// table (time per item) and the flushes and sizes.
//
// Arguments: [items at one per commit] [items at 1,000 per commit].
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include "benchratio.h"
#include "engine/d4file.h"
#include "engine/d4item.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "enginebench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "startup/m4global.h"

// ---- Device flushes, counted at the system call for everyone in the
// process: these definitions take the place of the C library's (SQLite's
// shared library binds to them too) and pass each call on. ----
namespace {
std::atomic<uint64_t> g_flushes{0};

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  g_flushes++;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  g_flushes++;
  return real(fd);
}

namespace {

using namespace sqlitecount;

constexpr int64_t kCacheBytes = 12000000;
// Rounds per case: each flushes to the device thousands of times.
constexpr int kEngineRounds = 2;

struct Result {
  double storeSeconds = 0, readSeconds = 0, updateSeconds = 0;  // per item
  double flushesPerCommit = 0;
  int64_t sizeAfterCycle = 0;
  uint64_t readSum = 0;  // a checksum of every byte read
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

uint64_t checksum(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// size 0: the random mix of 100 B .. 20 KB.
std::vector<Item> make_items(int n, uint32_t seed, int size) {
  std::mt19937 rnd(seed);
  std::vector<Item> items;
  for (int i = 0; i < n; i++) {
    uint32_t itemSeed = uint32_t(rnd());
    items.push_back({itemSeed, size ? size : 100 + int32_t(rnd() % (20 * 1024 - 100))});
  }
  return items;
}

// What the read pass must find: the checksum of every stored item, summed.
uint64_t expected_sum(const std::vector<Item>& items) {
  uint64_t sum = 0;
  for (const Item& it : items) {
    std::vector<uint8_t> b = bytes_of(it);
    sum += checksum(b.data(), b.size());
  }
  return sum;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int64_t file_size(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// ---- The engine ----
Result run_engine(const std::string& folder, int n, int perCommit, int size) {
  Result r;
  std::string path = folder + "/BENCH.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  std::memcpy(p + 1, path.data(), path.size());
  D4SegInit();
  D4DiskInit(kCacheBytes);
  DataBaseVersionType* v = D4E().MasterDVp;
  if (!D4SegmentCreate(p, v)) std::abort();
  std::vector<Item> items = make_items(n, 1, size);
  std::vector<std::vector<uint8_t>> data;
  for (auto& it : items) data.push_back(bytes_of(it));
  std::vector<int32_t> ids(size_t(n), -1);

  uint64_t flushes0 = g_flushes;
  int commits = 0;
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < n;) {
    D4DiskHold();
    for (int k = 0; k < perCommit && i < n; k++, i++)
      D4SegmentStore(data[size_t(i)].data(), items[size_t(i)].size, kSegRecord, "Bench", 0, &ids[size_t(i)], 1, v);
    D4DiskFlush();
    commits++;
  }
  r.storeSeconds = seconds_since(t) / n;
  r.flushesPerCommit = double(g_flushes - flushes0) / commits;

  t = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(20 * 1024);
  for (int i = 0; i < n; i++) {
    if (!D4SegmentRead(ids[size_t(i)], buffer.data(), items[size_t(i)].size, v)) std::abort();
    r.readSum += checksum(buffer.data(), size_t(items[size_t(i)].size));
  }
  r.readSeconds = seconds_since(t) / n;

  std::vector<Item> updated = make_items(n, 2, size);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < n;) {
    D4DiskHold();
    for (int k = 0; k < perCommit && i < n; k++, i++) {
      std::vector<uint8_t> b = bytes_of(updated[size_t(i)]);
      (void)D4SegmentUpdate(ids[size_t(i)], b.data(), updated[size_t(i)].size, kSegRecord, "Bench", 0, 1, v);
    }
    D4DiskFlush();
  }
  r.updateSeconds = seconds_since(t) / n;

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

Result run_sqlite(const std::string& folder, int n, int perCommit, int size, const char* journal) {
  Result r;
  std::string path = folder + "/bench.sqlite";
  // The default VFS: flushes are counted at the system call here.
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, journal, kCacheBytes);
  exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, data BLOB)");
  std::vector<Item> items = make_items(n, 1, size);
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
  uint64_t flushes0 = g_flushes;
  auto t = std::chrono::steady_clock::now();
  insert_all();
  r.storeSeconds = seconds_since(t) / n;
  r.flushesPerCommit = double(g_flushes - flushes0) / ((n + perCommit - 1) / perCommit);

  t = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(20 * 1024);
  for (int i = 0; i < n; i++) {
    sqlite3_bind_int(sel, 1, i + 1);
    if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
    size_t got = size_t(sqlite3_column_bytes(sel, 0));
    std::memcpy(buffer.data(), sqlite3_column_blob(sel, 0), got);
    r.readSum += checksum(buffer.data(), got);
    sqlite3_reset(sel);
  }
  r.readSeconds = seconds_since(t) / n;

  std::vector<Item> updated = make_items(n, 2, size);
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
  r.updateSeconds = seconds_since(t) / n;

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
  // A checkpoint brings the log's pages home before the size is taken.
  if (std::strcmp(journal, "WAL") == 0) exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  r.sizeAfterCycle = file_size(path);
  return r;
}

struct Case {
  const char* title;  // as the table names it
  int n, perCommit, size;
};

std::string new_folder() {
  // On the disk the build is on, not a memory file system: flushes must
  // reach a device.
  std::string folder = (std::filesystem::current_path() / "tarno-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) std::abort();
  return folder;
}

void add(benchratio::Table& table, const Case& c, const char* side, const Result& r) {
  std::string name = c.title;
  table.AddTime("store " + name, side, r.storeSeconds);
  table.AddTime("read " + name, side, r.readSeconds);
  table.AddTime("update " + name, side, r.updateSeconds);
}

void compare(benchratio::Table& table, const Case& c) {
  uint64_t expected = expected_sum(make_items(c.n, 1, c.size));
  Result last[3];  // flushes and sizes are the same in every round
  for (int round = 0; round < kEngineRounds; round++) {
    std::string folder = new_folder();
    Result e = run_engine(folder, c.n, c.perCommit, c.size);
    Result d = run_sqlite(folder, c.n, c.perCommit, c.size, "DELETE");
    std::filesystem::remove_all(folder);
    folder = new_folder();
    Result w = run_sqlite(folder, c.n, c.perCommit, c.size, "WAL");
    std::filesystem::remove_all(folder);
    benchratio::Check(e.readSum == expected, std::string("the engine reads back what it stored: ") + c.title);
    benchratio::Check(d.readSum == expected && w.readSum == expected,
                      std::string("SQLite reads back what it stored: ") + c.title);
    add(table, c, "ours", e);
    add(table, c, "sqlite-delete", d);
    add(table, c, "sqlite-wal", w);
    last[0] = e, last[1] = d, last[2] = w;
  }
  const char* peers[] = {"sqlite-delete", "sqlite-wal"};
  for (int p = 0; p < 2; p++) {
    table.AddAmount(c.title, "flushes per commit", peers[p], last[0].flushesPerCommit, last[p + 1].flushesPerCommit);
    table.AddAmount(c.title, "KiB after delete+reinsert", peers[p], double(last[0].sizeAfterCycle) / 1024,
                    double(last[p + 1].sizeAfterCycle) / 1024);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  StartEngineBench();
  int single = argc > 1 ? std::atoi(argv[1]) : 500;
  int batched = argc > 2 ? std::atoi(argv[2]) : 10000;
  const Case cases[] = {
      {"1/commit mixed 100 B-20 KB", single, 1, 0},
      {"1/commit 100 B", single, 1, 100},
      {"1/commit 4 KB", single, 1, 4096},
      {"1000/commit mixed 100 B-20 KB", batched, 1000, 0},
      {"1000/commit 100 B", batched, 1000, 100},
      {"1000/commit 4 KB", batched, 1000, 4096},
  };
  benchratio::Table table("The storage engine against SQLite, synchronous=FULL (time per item)", kEngineRounds);
  table.SetGoal("", 1);
  for (const Case& c : cases) {
    std::fprintf(stderr, "running %s (%d items)\n", c.title, c.n);
    compare(table, c);
  }
  table.Print();
  return 0;
}
