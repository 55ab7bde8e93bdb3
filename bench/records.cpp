// The public record operations against SQLite, one run, on the register
// and the SQLite table of recordsbench.h (ten fields, about 300 bytes, a
// main key and two secondary keys; the same cache bytes,
// synchronous=FULL, the flush-counting VFS; journal_mode=DELETE and again
// with journal_mode=WAL). Through
// the records layer's operations, with their checks and hooks: inserts
// (m4_InsertPost1) and updates of the quantity, a secondary-key field
// (Do_UpdatePost4), at 1 and 1,000 per commit; reads by the main key and by
// a secondary key in random order; a 1,000-record loop by a secondary key
// (m4_LoopCKey) against SELECT ... WHERE city >= ? ORDER BY city, code
// LIMIT 1000; device flushes per commit. The results of both sides are
// compared before anything is printed.
//
// Usage: bench_records [N=20000]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "engine/d4file.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "recordsbench.h"
#include "startup/m4global.h"

using namespace recordsbench;

namespace {
using benchratio::Now;

constexpr int64_t kCacheBytes = 12000000;
constexpr int kPerCommit = 1000;
constexpr int kSingles = 200;
constexpr int kLoop = 1000;

RecordWork MakeWork(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  return MakeRecordWork(n, seed, 50, kSingles, rnd);
}

struct Side {
  double insert1 = 0, insertBatch = 0, update1 = 0, updateBatch = 0, byMain = 0, bySecondary = 0, loop = 0;
  double syncsInsert1 = 0, syncsUpdate1 = 0;
  int found = 0;
  int64_t qtySum = 0;
  std::vector<std::string> firstLoops;  // codes of the first three loops
  int64_t loopRecords = 0;
};

std::string Text(TestImage& img, int field) {
  hstring& h = img.text(field);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// ---- Ours: the public operations ----
Side RunOurs(FileDesc2* reg, RecordWork w, const std::string& folder) {
  Side s;
  CreateOursDb(folder, kCacheBytes);
  const size_t n = w.records.size();
  auto insert = [&](const BenchRecord& r) {
    TestImage img(reg);
    FillBenchImage(img, r);
    int32_t id = -1;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, img.bytes.data(), &id, &error, -1)) std::abort();
  };
  uint64_t syncs0 = D4GetFileCounters().syncs;
  double t0 = Now();
  for (size_t i = 0; i < size_t(kSingles) && i < n; i++) insert(w.records[i]);
  s.insert1 = Now() - t0;
  s.syncsInsert1 = double(D4GetFileCounters().syncs - syncs0) / kSingles;
  t0 = Now();
  InCommits(kSingles, n, kPerCommit, D4DiskHold, [&](size_t j) { insert(w.records[j]); }, D4DiskFlush);
  s.insertBatch = Now() - t0;

  auto update = [&](int k, int32_t qty) {
    BenchRecord& r = w.records[size_t(k)];
    TestImage old(reg);
    FillBenchImage(old, r);
    r.qty = qty;
    TestImage now(reg);
    FillBenchImage(now, r);
    int32_t id = -1;
    int16_t error = 0;
    if (!Do_UpdatePost4(reg, now.bytes.data(), old.bytes.data(), &id, &error)) std::abort();
  };
  size_t q = 0;
  syncs0 = D4GetFileCounters().syncs;
  t0 = Now();
  for (int k : w.updates1) update(k, w.newQty[q++]);
  s.update1 = Now() - t0;
  s.syncsUpdate1 = double(D4GetFileCounters().syncs - syncs0) / double(w.updates1.size());
  t0 = Now();
  InCommits(0, w.updatesBatch.size(), kPerCommit, D4DiskHold,
            [&](size_t j) { update(w.updatesBatch[j], w.newQty[q++]); }, D4DiskFlush);
  s.updateBatch = Now() - t0;

  auto read = [&](bool secondary, const BenchRecord& r) {
    TestImage img(reg);
    img.setText(kCode, r.text[kCode]);
    img.setText(kCity, r.text[kCity]);
    const bool found = secondary ? m4_ReadFirstLPCKey(reg, "Key1", img.bytes.data(), 0, kIxExact, nullptr,
                                                      nullptr, nullptr)
                                 : m4_ReadFirstLPMain(reg, img.bytes.data(), 0, kIxExact, nullptr, nullptr);
    if (found) {
      s.found++;
      s.qtySum += *reinterpret_cast<int32_t*>(img.at(kQty));
    }
  };
  t0 = Now();
  for (int k : w.lookups) read(false, w.records[size_t(k)]);
  s.byMain = Now() - t0;
  t0 = Now();
  for (int k : w.lookups) read(true, w.records[size_t(k)]);
  s.bySecondary = Now() - t0;

  t0 = Now();
  for (size_t c = 0; c < w.cities.size(); c++) {
    TestImage img(reg);
    img.setText(kCity, w.cities[c]);
    int32_t pos = -1, posRecid = -1;
    for (int k = 0; k < kLoop && m4_LoopCKey(reg, "Key1", img.bytes.data(), 1, true, &pos, &posRecid); k++) {
      s.loopRecords++;
      if (c < 3) s.firstLoops.push_back(Text(img, kCode));
    }
  }
  s.loop = Now() - t0;
  D4DBClose();
  return s;
}

// ---- SQLite ----
Side RunSqlite(RecordWork w, const std::string& folder, bool wal) {
  Side s;
  std::string path = FreshSqlitePath(folder);
  SqliteRecords db(path, wal, kCacheBytes);
  SqliteDriver drive(db, w);
  uint64_t syncs0 = sqlitecount::g_sqliteSyncs;
  s.insert1 = drive.InsertEach(std::min(size_t(kSingles), w.records.size()));
  s.syncsInsert1 = double(sqlitecount::g_sqliteSyncs - syncs0) / kSingles;
  s.insertBatch = drive.InsertInCommits(kSingles, kPerCommit);

  syncs0 = sqlitecount::g_sqliteSyncs;
  s.update1 = drive.UpdateEach();
  s.syncsUpdate1 = double(sqlitecount::g_sqliteSyncs - syncs0) / double(w.updates1.size());
  s.updateBatch = drive.UpdateInCommits(kPerCommit);

  s.byMain = drive.Lookups(false);
  s.bySecondary = drive.Lookups(true);
  s.found = drive.found;
  s.qtySum = drive.qtySum;

  double t0 = Now();
  for (size_t c = 0; c < w.cities.size(); c++) {
    std::vector<std::string> codes = db.Range(w.cities[c], kLoop);
    s.loopRecords += int64_t(codes.size());
    if (c < 3)
      for (auto& code : codes) s.firstLoops.push_back(code);
  }
  s.loop = Now() - t0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  auto [n, folder] = StartRecordBench(argc, argv, "tarno_bench_records", kSingles * 2);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);

  FileDesc2* reg = DeclareBenchRegister();
  RecordWork w = MakeWork(n, 29);
  Side ours = RunOurs(reg, w, folder);
  Side theirs = RunSqlite(w, folder, false);
  Side walSide = RunSqlite(w, folder, true);
  for (const Side* t : {&theirs, &walSide}) {
    benchratio::Check(ours.found == t->found && ours.found == 2 * int(w.lookups.size()), "reads found");
    benchratio::Check(ours.qtySum == t->qtySum, "reads give the same records");
    benchratio::Check(ours.firstLoops == t->firstLoops && ours.loopRecords == t->loopRecords,
                      "loops give the same records");
  }

  const std::string peer = "sqlite DELETE", walPeer = "sqlite WAL";
  benchratio::Table table("Public record operations on " + std::to_string(n) +
                              " records against SQLite (synchronous=FULL)",
                          1);
  table.SetGoal("", 1.0);
  // A single commit of ours writes the data, flushes, then the header and
  // flushes again, where WAL appends and flushes once: half its time is
  // the ceiling the format sets for those cases.
  table.SetGoal("insert, 1 per commit", 0.5, walPeer);
  table.SetGoal("update of a key field, 1 per commit", 0.5, walPeer);
  auto add = [&](const char* name, double Side::*time) {
    table.AddPair(name, peer, ours.*time, theirs.*time);
    table.AddTime(name, walPeer, walSide.*time);
  };
  add("insert, 1 per commit", &Side::insert1);
  add("insert, 1,000 per commit", &Side::insertBatch);
  add("update of a key field, 1 per commit", &Side::update1);
  add("update of a key field, 1,000 per commit", &Side::updateBatch);
  add("read by main key, random", &Side::byMain);
  add("read by secondary key, random", &Side::bySecondary);
  add("loop of 1,000 by secondary key", &Side::loop);
  table.AddAmount("insert, 1 per commit", "device flushes per commit", peer, ours.syncsInsert1, theirs.syncsInsert1);
  table.AddAmount("update, 1 per commit", "device flushes per commit", peer, ours.syncsUpdate1, theirs.syncsUpdate1);
  table.AddAmount("insert, 1 per commit", "device flushes per commit", walPeer, ours.syncsInsert1,
                  walSide.syncsInsert1);
  table.AddAmount("update, 1 per commit", "device flushes per commit", walPeer, ours.syncsUpdate1,
                  walSide.syncsUpdate1);
  table.Print();
  std::printf("\n%-40s %14s %14s\n", "case", "ours records/s", "peer records/s");
  PrintRates("insert, 1 per commit", kSingles, ours.insert1, theirs.insert1);
  PrintRates("insert, 1,000 per commit", double(n - kSingles), ours.insertBatch, theirs.insertBatch);
  PrintRates("update of a key field, 1 per commit", double(w.updates1.size()), ours.update1, theirs.update1);
  PrintRates("update of a key field, 1,000 per commit", double(w.updatesBatch.size()), ours.updateBatch,
             theirs.updateBatch);
  PrintRates("read by main key, random", double(w.lookups.size()), ours.byMain, theirs.byMain);
  PrintRates("read by secondary key, random", double(w.lookups.size()), ours.bySecondary, theirs.bySecondary);
  PrintRates("loop of 1,000 by secondary key", double(ours.loopRecords), ours.loop, theirs.loop);
  std::filesystem::remove_all(folder);
  return 0;
}
