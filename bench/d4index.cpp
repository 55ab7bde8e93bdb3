// The B-tree indexes against SQLite: N keys (a text and an M4Long, the key
// bytes our key builder makes) inserted in random order at 1,000 per
// commit, exact searches of every key, every entry in key order (ours by
// logical number), the middle entry by number (SQLite: OFFSET), the entry
// count, deleting half at 1,000 per commit; then the file sizes. SQLite
// keeps the same keys' segment bytes in a WITHOUT ROWID table (key BLOB PRIMARY KEY,
// id INTEGER) with synchronous=FULL, journal_mode=DELETE (or WAL when the
// second argument is "wal") and the same cache bytes. Before timing, a
// smaller run compares every result of both sides.
//
// Usage: bench_d4index [N=200000] [delete|wal]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "engine/d4file.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "sqlitecount.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "tests/amain/engine/d4regs.h"

namespace {
using benchratio::Now;
using benchratio::FileSize;

constexpr int64_t kCacheBytes = 12000000;
constexpr int kPerCommit = 1000;

using Key = std::vector<uint8_t>;

// What one side saw; compared between the sides in the checked run.
struct Seen {
  std::vector<int32_t> found;     // id found for each searched key
  std::vector<int32_t> inOrder;   // ids in key order
  int32_t middle = -1;            // id of the middle entry
  int32_t count = -1;             // entries after inserting
  int32_t countAfterDelete = -1;  // entries after deleting half
  int64_t fileBytes = 0;
  double syncsPerCommit = 0;
};

// Seconds of each case of one side.
struct Times {
  double insert = 0, search = 0, scan = 0, middle = 0, count = 0, erase = 0;
};

// The workload: keys of random text and the entry's id, inserted in random
// order, searched in another, and the half deleted.
struct Work {
  std::vector<Key> keys;    // keys[i] belongs to id i + 1
  std::vector<Key> bodies;  // the same keys without segment ends and padding
  std::vector<int32_t> insertOrder, searchOrder, deleteOrder;
};

struct OurIndex {
  FileDesc2* reg = DeclareRegister("BIX", {{"T", M4RLink, 24}, {"A", M4Long, 0}}, {{"T", "A"}});
  KeyDesc* kd = FirstKey(reg);
  unsigned char name[kMaxFullKeyName + 1] = {};
  OurIndex() {
    if (!GetFullKey(reg, kd->name, name, 1)) std::abort();
  }
  Key Build(const std::string& text, int32_t a) {
    TestImage img(reg);
    img.setText(0, text);
    img.setLong(1, a);
    uint8_t out[kBuildKeyMax];
    int n = BuildKey(reg, kd, img.bytes.data(), out, nullptr, kStoreKeyMax);
    return Key(out, out + n);
  }
};

Work MakeWork(OurIndex& ix, int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  Work w;
  for (int i = 0; i < n; i++) {
    std::string t(4 + rnd() % 12, 'a');
    for (char& c : t) c = char('a' + rnd() % 26);
    w.keys.push_back(ix.Build(t, int32_t(rnd())));
    // Our index orders keys by the bytes of their segments (the header of
    // segment ends and the padding aside), shorter first: SQLite's blob
    // order over those bytes is the same order.
    const Key& k = w.keys.back();
    const size_t segs = 2;
    w.bodies.emplace_back(k.begin() + segs, k.begin() + segs + k[segs - 1]);
  }
  w.insertOrder.resize(size_t(n));
  std::iota(w.insertOrder.begin(), w.insertOrder.end(), 1);
  std::shuffle(w.insertOrder.begin(), w.insertOrder.end(), rnd);
  w.searchOrder = w.insertOrder;
  std::shuffle(w.searchOrder.begin(), w.searchOrder.end(), rnd);
  w.deleteOrder.assign(w.searchOrder.begin(), w.searchOrder.begin() + n / 2);
  return w;
}

// ---- Ours ----
Seen RunOurs(OurIndex& ix, const Work& w, const std::string& folder, Times& t) {
  Seen s;
  std::string path = folder + "/IDX.QDB";
  std::filesystem::remove(path);
  D4SegInit();
  D4DiskInit(kCacheBytes);
  DataBaseVersionType* v = D4E().MasterDVp;
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  std::memcpy(p + 1, path.data(), path.size());
  if (D4SegmentCreate(p, v) != 1) std::abort();
  auto store = [&](int32_t id) {
    const Key& k = w.keys[size_t(id) - 1];
    if (!D4IndexStore(ix.reg, ix.name, ix.kd, id, k.data(), int(k.size()), 1, v)) std::abort();
  };
  uint64_t syncs0 = D4GetFileCounters().syncs;
  int commits = 0;
  double t0 = Now();
  for (size_t i = 0; i < w.insertOrder.size(); i += kPerCommit) {
    D4DiskHold();
    for (size_t j = i; j < std::min(w.insertOrder.size(), i + kPerCommit); j++) store(w.insertOrder[j]);
    D4DiskFlush();
    commits++;
  }
  t.insert = Now() - t0;
  s.syncsPerCommit = double(D4GetFileCounters().syncs - syncs0) / commits;

  t0 = Now();
  for (int32_t id : w.searchOrder) {
    const Key& k = w.keys[size_t(id) - 1];
    int32_t recid = -1, logical = -1;
    if (!D4IndexSearch(ix.reg, ix.name, ix.kd, k.data(), 0, kIxMatchEqual, 1, &recid, &logical, nullptr,
                       int(k.size()), 1, v))
      std::abort();
    s.found.push_back(recid);
  }
  t.search = Now() - t0;

  t0 = Now();
  int32_t n = D4IndexRecCnt(ix.name, ix.kd, 1, v);
  for (int32_t i = 1; i <= n; i++) {
    int32_t recid = -1;
    if (!D4IndexLogicalGetRecid(ix.reg, ix.name, ix.kd, i, &recid, nullptr, 1, v, false)) std::abort();
    s.inOrder.push_back(recid);
  }
  t.scan = Now() - t0;

  constexpr int kRepeat = 1000;
  t0 = Now();
  for (int r = 0; r < kRepeat; r++)
    if (!D4IndexLogicalGetRecid(ix.reg, ix.name, ix.kd, n / 2 + 1, &s.middle, nullptr, 1, v, false)) std::abort();
  t.middle = (Now() - t0) / kRepeat;

  t0 = Now();
  for (int r = 0; r < kRepeat; r++) s.count = D4IndexRecCnt(ix.name, ix.kd, 1, v);
  t.count = (Now() - t0) / kRepeat;

  t0 = Now();
  for (size_t i = 0; i < w.deleteOrder.size(); i += kPerCommit) {
    D4DiskHold();
    for (size_t j = i; j < std::min(w.deleteOrder.size(), i + kPerCommit); j++) {
      int32_t id = w.deleteOrder[j];
      const Key& k = w.keys[size_t(id) - 1];
      if (!D4IndexDelete(ix.reg, ix.name, ix.kd, id, k.data(), int(k.size()), 1, v)) std::abort();
    }
    D4DiskFlush();
  }
  t.erase = Now() - t0;
  s.countAfterDelete = D4IndexRecCnt(ix.name, ix.kd, 1, v);
  D4SegmentClose(v);
  s.fileBytes = FileSize(path);
  return s;
}

// ---- SQLite ----
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
    std::abort();
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  return st;
}

Seen RunSqlite(const Work& w, const std::string& folder, bool wal, Times& t) {
  Seen s;
  std::string path = folder + "/idx.sqlite";
  for (const char* end : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + end);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting") != SQLITE_OK)
    std::abort();
  Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=FULL");
  std::string cache = "PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024);
  Exec(db, cache.c_str());
  Exec(db, "CREATE TABLE ix(key BLOB PRIMARY KEY, id INTEGER) WITHOUT ROWID");

  sqlite3_stmt* ins = Prepare(db, "INSERT INTO ix(key, id) VALUES(?, ?)");
  uint64_t syncs0 = sqlitecount::g_sqliteSyncs;
  int commits = 0;
  double t0 = Now();
  for (size_t i = 0; i < w.insertOrder.size(); i += kPerCommit) {
    Exec(db, "BEGIN");
    for (size_t j = i; j < std::min(w.insertOrder.size(), i + kPerCommit); j++) {
      int32_t id = w.insertOrder[j];
      const Key& k = w.bodies[size_t(id) - 1];
      sqlite3_bind_blob(ins, 1, k.data(), int(k.size()), SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, id);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    Exec(db, "COMMIT");
    commits++;
  }
  t.insert = Now() - t0;
  s.syncsPerCommit = double(sqlitecount::g_sqliteSyncs - syncs0) / commits;
  sqlite3_finalize(ins);

  sqlite3_stmt* sel = Prepare(db, "SELECT id FROM ix WHERE key = ?");
  t0 = Now();
  for (int32_t id : w.searchOrder) {
    const Key& k = w.bodies[size_t(id) - 1];
    sqlite3_bind_blob(sel, 1, k.data(), int(k.size()), SQLITE_STATIC);
    s.found.push_back(sqlite3_step(sel) == SQLITE_ROW ? sqlite3_column_int(sel, 0) : -1);
    sqlite3_reset(sel);
  }
  t.search = Now() - t0;
  sqlite3_finalize(sel);

  sqlite3_stmt* scan = Prepare(db, "SELECT id FROM ix ORDER BY key");
  t0 = Now();
  while (sqlite3_step(scan) == SQLITE_ROW) s.inOrder.push_back(sqlite3_column_int(scan, 0));
  t.scan = Now() - t0;
  sqlite3_finalize(scan);

  constexpr int kRepeat = 20;
  sqlite3_stmt* cnt = Prepare(db, "SELECT count(*) FROM ix");
  int32_t n = 0;
  t0 = Now();
  for (int r = 0; r < kRepeat; r++) {
    if (sqlite3_step(cnt) != SQLITE_ROW) std::abort();
    n = sqlite3_column_int(cnt, 0);
    sqlite3_reset(cnt);
  }
  t.count = (Now() - t0) / kRepeat;
  s.count = n;
  sqlite3_finalize(cnt);

  sqlite3_stmt* mid = Prepare(db, "SELECT id FROM ix ORDER BY key LIMIT 1 OFFSET ?");
  t0 = Now();
  for (int r = 0; r < kRepeat; r++) {
    sqlite3_bind_int(mid, 1, n / 2);
    s.middle = sqlite3_step(mid) == SQLITE_ROW ? sqlite3_column_int(mid, 0) : -1;
    sqlite3_reset(mid);
  }
  t.middle = (Now() - t0) / kRepeat;
  sqlite3_finalize(mid);

  sqlite3_stmt* del = Prepare(db, "DELETE FROM ix WHERE key = ?");
  t0 = Now();
  for (size_t i = 0; i < w.deleteOrder.size(); i += kPerCommit) {
    Exec(db, "BEGIN");
    for (size_t j = i; j < std::min(w.deleteOrder.size(), i + kPerCommit); j++) {
      const Key& k = w.bodies[size_t(w.deleteOrder[j]) - 1];
      sqlite3_bind_blob(del, 1, k.data(), int(k.size()), SQLITE_STATIC);
      if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) std::abort();
      sqlite3_reset(del);
    }
    Exec(db, "COMMIT");
  }
  t.erase = Now() - t0;
  sqlite3_finalize(del);
  sqlite3_stmt* cnt2 = Prepare(db, "SELECT count(*) FROM ix");
  if (sqlite3_step(cnt2) == SQLITE_ROW) s.countAfterDelete = sqlite3_column_int(cnt2, 0);
  sqlite3_finalize(cnt2);
  if (wal) Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  s.fileBytes = FileSize(path) + FileSize(path + "-wal");
  return s;
}

// Both sides must agree on every result before anything is timed.
void Compare(const Seen& ours, const Seen& sqlite, int n) {
  bool same = ours.found == sqlite.found && ours.inOrder == sqlite.inOrder && ours.middle == sqlite.middle &&
              ours.count == sqlite.count && ours.countAfterDelete == sqlite.countAfterDelete &&
              ours.count == n && ours.countAfterDelete == n - n / 2 &&
              std::find(ours.found.begin(), ours.found.end(), -1) == ours.found.end();
  if (!same) {
    std::fprintf(stderr,
                 "the two sides differ: order %s, search %s, counts %d/%d, after delete %d/%d, middle %d/%d\n",
                 ours.inOrder == sqlite.inOrder ? "same" : "differs", ours.found == sqlite.found ? "same" : "differs",
                 ours.count, sqlite.count, ours.countAfterDelete, sqlite.countAfterDelete, ours.middle, sqlite.middle);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  D4E().disableFreeSpaceCheck = true;
  D4E().delayFlush = false;
  ggp->verbosity = 4;  // the engine's log lines are not part of the measurement
  sqlitecount::install_counting_vfs();
  int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  bool wal = argc > 2 && std::strcmp(argv[2], "wal") == 0;
  if (n < 2) n = 2;
  std::string folder = std::filesystem::temp_directory_path() / ("tarno_bench_d4index_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  OurIndex ix;
  {
    Work check = MakeWork(ix, std::min(n, 20000), 7);
    Times ignored;
    Seen ours = RunOurs(ix, check, folder, ignored);
    Seen theirs = RunSqlite(check, folder, wal, ignored);
    Compare(ours, theirs, int(check.keys.size()));
  }

  Work w = MakeWork(ix, n, 19);
  std::string peer = wal ? "sqlite WAL" : "sqlite DELETE";
  benchratio::Table table("B-tree index of " + std::to_string(n) + " keys against SQLite (synchronous=FULL, " +
                              std::to_string(kPerCommit) + " per commit)",
                          1);
  table.SetGoal("", 1.0);
  Times ot, st;
  Seen ours = RunOurs(ix, w, folder, ot);
  Seen theirs = RunSqlite(w, folder, wal, st);
  Compare(ours, theirs, n);
  auto add = [&](const char* name, double o, double t) { table.AddPair(name, peer, o, t); };
  add("insert, random order", ot.insert, st.insert);
  add("exact search of every key", ot.search, st.search);
  add("every entry in key order", ot.scan, st.scan);
  add("middle entry by number", ot.middle, st.middle);
  add("count", ot.count, st.count);
  add("delete half", ot.erase, st.erase);
  table.AddAmount("file after deleting half", "bytes", peer, double(ours.fileBytes), double(theirs.fileBytes));
  table.AddAmount("insert", "device flushes per commit", peer, ours.syncsPerCommit, theirs.syncsPerCommit);
  table.Print();
  std::filesystem::remove_all(folder);
  return 0;
}
