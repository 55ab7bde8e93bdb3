// The journal's cost: commits per second and device flushes per commit
// (database and journal together) with journaling off, on, and on with
// delayed database flushes (the final forced flush is timed), for one item
// of 200 B per commit and 1,000 per commit; SQLite alongside in WAL mode
// with synchronous=FULL and the same cache. Then the replay rate of
// journal entries. Files live in a disk-backed folder (TARNO_BENCH_DIR,
// else the current folder). Prints the shared ratio table (time per
// commit, the best of the rounds each side ran) with the flushes per
// commit as amounts; the goal is SQLite's speed at least (a ratio of 1).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "engine/d4file.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "enginebench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "startup/m4global.h"

namespace {

using namespace sqlitecount;

constexpr int64_t kCacheBytes = 12000000;
constexpr int kItemBytes = 200;

enum Mode { kOff, kOn, kDelayed };

struct Result {
  double commitsPerSec = 0;
  double syncsPerCommit = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string make_folder() {
  const char* base = std::getenv("TARNO_BENCH_DIR");
  std::string folder = std::string(base && base[0] ? base : ".") + "/tarno-jbench-XXXXXX";
  if (!mkdtemp(folder.data())) std::abort();
  return folder;
}

void pstr(const std::string& s, unsigned char* p) {
  p[0] = uint8_t(s.size());
  std::memcpy(p + 1, s.data(), s.size());
}

JnlApplied ReplayApplier(const JournalEntry& e, bool, std::string*) {
  if (e.type != kJInsert) return kJnlApplied;
  int32_t n = e.recid;
  D4SegmentStore(e.image1.data(), int32_t(e.image1.size()), kSegRecord, "Bench", e.seq, &n, 1, D4E().MasterDVp);
  return n == e.recid ? kJnlApplied : kJnlApplyFailed;
}

Result run_engine(Mode mode, int commits, int perCommit, double* replayPerSec) {
  std::string folder = make_folder();
  std::string path = folder + "/BENCH.QDB";
  unsigned char p[256];
  pstr(path, p);
  D4JSwitches() = JournalSwitches();
  D4JSwitches().dir = folder + "/journal";
  D4SegInit();
  D4DiskInit(kCacheBytes);
  D4E().delayFlush = false;
  DataBaseVersionType* v = D4E().MasterDVp;
  if (!D4SegmentCreate(p, v)) std::abort();
  if (mode != kOff) StartJournaling();
  std::string copy;
  if (replayPerSec) {
    D4SegmentClose(v);
    std::filesystem::copy_file(path, folder + "/COPY.QDB");
    if (D4SegmentOpen(p, v, false) != 0) std::abort();
  }
  D4E().delayFlush = mode == kDelayed;
  std::vector<uint8_t> item(kItemBytes, 0x5A);
  uint64_t s0 = D4GetFileCounters().syncs + JournalGetCounters().syncs;
  auto t = std::chrono::steady_clock::now();
  for (int c = 0; c < commits; c++) {
    D4DiskHold();
    for (int k = 0; k < perCommit; k++) {
      int32_t id = -1;
      item[0] = uint8_t(k);
      D4SegmentStore(item.data(), kItemBytes, kSegRecord, "Bench", 0, &id, 1, v);
      if (mode != kOff) JournalRecord(kJInsert, "1:Bench", item, "", {}, 0, id);
    }
    D4DiskFlush();
  }
  if (mode == kDelayed) {
    D4E().forceFlush = true;
    D4DiskHold();
    D4DiskFlush();
    D4E().forceFlush = false;
  }
  Result r;
  r.commitsPerSec = commits / seconds_since(t);
  r.syncsPerCommit = double(D4GetFileCounters().syncs + JournalGetCounters().syncs - s0) / commits;
  D4E().delayFlush = false;
  D4SegmentClose(v);
  if (replayPerSec) {
    std::filesystem::copy_file(folder + "/COPY.QDB", path, std::filesystem::copy_options::overwrite_existing);
    JournalSetApplier(ReplayApplier);
    D4JSwitches().autoApply = true;
    D4SegInit();
    D4DiskInit(kCacheBytes);
    v = D4E().MasterDVp;
    t = std::chrono::steady_clock::now();
    if (D4SegmentOpen(p, v, false) != 0) std::abort();
    *replayPerSec = double(commits) * (perCommit + 1) / seconds_since(t);
    D4SegmentClose(v);
    JournalSetApplier(nullptr);
  }
  std::filesystem::remove_all(folder);
  return r;
}


Result run_sqlite(int commits, int perCommit) {
  std::string folder = make_folder();
  std::string path = folder + "/bench.sqlite";
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, "counting", "WAL", kCacheBytes);
  exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO items(data) VALUES(?)", -1, &ins, nullptr);
  std::vector<uint8_t> item(kItemBytes, 0x5A);
  uint64_t s0 = g_sqliteSyncs;
  auto t = std::chrono::steady_clock::now();
  for (int c = 0; c < commits; c++) {
    exec(db, "BEGIN");
    for (int k = 0; k < perCommit; k++) {
      item[0] = uint8_t(k);
      sqlite3_bind_blob(ins, 1, item.data(), kItemBytes, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    exec(db, "COMMIT");
  }
  Result r;
  r.commitsPerSec = commits / seconds_since(t);
  r.syncsPerCommit = double(g_sqliteSyncs - s0) / commits;
  sqlite3_finalize(ins);
  sqlite3_close(db);
  std::filesystem::remove_all(folder);
  return r;
}

// Each side's rounds alternate; the table keeps the best time per commit.
void compare(benchratio::Table& table, int commits, int perCommit) {
  const char* names[] = {"journaling off", "journaling on", "on, delayed flushes"};
  char size[64];
  std::snprintf(size, sizeof size, "%d x %d B/commit", perCommit, kItemBytes);
  Result peer, ours[3];
  for (int round = 0; round < benchratio::kRounds; round++) {
    peer = run_sqlite(commits, perCommit);
    for (Mode m : {kOff, kOn, kDelayed}) {
      ours[m] = run_engine(m, commits, perCommit, nullptr);
      table.AddPair(std::string(size) + ", " + names[m], "sqlite WAL FULL", 1 / ours[m].commitsPerSec,
                    1 / peer.commitsPerSec);
    }
  }
  for (Mode m : {kOff, kOn, kDelayed})
    table.AddAmount(std::string(size) + ", " + names[m], "flushes per commit", "sqlite WAL FULL",
                    ours[m].syncsPerCommit, peer.syncsPerCommit);
}

}  // namespace

int main(int argc, char** argv) {
  StartEngineBench();
  install_counting_vfs();
  int single = argc > 1 ? std::atoi(argv[1]) : 200;
  int batched = argc > 2 ? std::atoi(argv[2]) : 20;
  benchratio::Table table("Journal: commits with a flush each (time per commit)");
  table.SetGoal("", 1);
  compare(table, single, 1);
  compare(table, batched, 1000);
  table.Print();
  double replay = 0;
  (void)run_engine(kOn, batched, 1000, &replay);
  std::printf("\nreplay of journal entries at open: %.0f entries/s (no peer)\n", replay);
  return 0;
}
