// The public record operations against SQLite, one run, on the register
// and the SQLite table of recordsbench.h (ten fields, about 300 bytes, a
// main key and two secondary keys; the same cache bytes,
// journal_mode=DELETE, synchronous=FULL, the flush-counting VFS). Through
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

struct Work {
  std::vector<BenchRecord> records;
  std::vector<int> lookups;
  std::vector<std::string> loopCities;
  std::vector<int> updates1, updatesBatch;
  std::vector<int32_t> newQty;
};

Work MakeWork(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  Work w;
  w.records = MakeBenchRecords(n, seed);
  for (int i = 0; i < 5000; i++) w.lookups.push_back(int(rnd() % uint32_t(n)));
  for (int i = 0; i < 50; i++) w.loopCities.push_back("City" + std::to_string(rnd() % 200));
  for (int i = 0; i < kSingles; i++) w.updates1.push_back(int(rnd() % uint32_t(n)));
  for (int i = 0; i < std::min(n, 5000); i++) w.updatesBatch.push_back(int(rnd() % uint32_t(n)));
  for (size_t i = 0; i < w.updates1.size() + w.updatesBatch.size(); i++) w.newQty.push_back(int32_t(rnd() % 100000));
  return w;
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
Side RunOurs(FileDesc2* reg, Work w, const std::string& folder) {
  Side s;
  std::string path = folder + "/REC.QDB";
  std::filesystem::remove(path);
  D4DBInit(kCacheBytes);
  if (!D4DBCreate(path.c_str())) std::abort();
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
  for (size_t i = kSingles; i < n; i += kPerCommit) {
    D4DiskHold();
    for (size_t j = i; j < std::min(n, i + kPerCommit); j++) insert(w.records[j]);
    D4DiskFlush();
  }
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
  for (size_t i = 0; i < w.updatesBatch.size(); i += kPerCommit) {
    D4DiskHold();
    for (size_t j = i; j < std::min(w.updatesBatch.size(), i + kPerCommit); j++) update(w.updatesBatch[j], w.newQty[q++]);
    D4DiskFlush();
  }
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
  for (size_t c = 0; c < w.loopCities.size(); c++) {
    TestImage img(reg);
    img.setText(kCity, w.loopCities[c]);
    int32_t pos = -1;
    for (int k = 0; k < kLoop && m4_LoopCKey(reg, "Key1", img.bytes.data(), 1, true, &pos); k++) {
      s.loopRecords++;
      if (c < 3) s.firstLoops.push_back(Text(img, kCode));
    }
  }
  s.loop = Now() - t0;
  D4DBClose();
  return s;
}

// ---- SQLite ----
Side RunSqlite(Work w, const std::string& folder) {
  Side s;
  std::string path = folder + "/rec.sqlite";
  for (const char* end : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + end);
  SqliteRecords db(path, false, kCacheBytes);
  const size_t n = w.records.size();
  uint64_t syncs0 = sqlitecount::g_sqliteSyncs;
  double t0 = Now();
  for (size_t i = 0; i < size_t(kSingles) && i < n; i++) {
    db.Begin();
    db.Insert(w.records[i]);
    db.Commit();
  }
  s.insert1 = Now() - t0;
  s.syncsInsert1 = double(sqlitecount::g_sqliteSyncs - syncs0) / kSingles;
  t0 = Now();
  for (size_t i = kSingles; i < n; i += kPerCommit) {
    db.Begin();
    for (size_t j = i; j < std::min(n, i + kPerCommit); j++) db.Insert(w.records[j]);
    db.Commit();
  }
  s.insertBatch = Now() - t0;

  size_t q = 0;
  syncs0 = sqlitecount::g_sqliteSyncs;
  t0 = Now();
  for (int k : w.updates1) {
    BenchRecord& r = w.records[size_t(k)];
    r.qty = w.newQty[q++];
    db.Begin();
    db.UpdateQty(r.text[kCode], r.qty);
    db.Commit();
  }
  s.update1 = Now() - t0;
  s.syncsUpdate1 = double(sqlitecount::g_sqliteSyncs - syncs0) / double(w.updates1.size());
  t0 = Now();
  for (size_t i = 0; i < w.updatesBatch.size(); i += kPerCommit) {
    db.Begin();
    for (size_t j = i; j < std::min(w.updatesBatch.size(), i + kPerCommit); j++) {
      BenchRecord& r = w.records[size_t(w.updatesBatch[j])];
      r.qty = w.newQty[q++];
      db.UpdateQty(r.text[kCode], r.qty);
    }
    db.Commit();
  }
  s.updateBatch = Now() - t0;

  BenchRecord got;
  t0 = Now();
  for (int k : w.lookups)
    if (db.ByCode(w.records[size_t(k)].text[kCode], &got)) {
      s.found++;
      s.qtySum += got.qty;
    }
  s.byMain = Now() - t0;
  t0 = Now();
  for (int k : w.lookups) {
    const BenchRecord& r = w.records[size_t(k)];
    if (db.ByCity(r.text[kCity], r.text[kCode], &got)) {
      s.found++;
      s.qtySum += got.qty;
    }
  }
  s.bySecondary = Now() - t0;

  t0 = Now();
  for (size_t c = 0; c < w.loopCities.size(); c++) {
    std::vector<std::string> codes = db.Range(w.loopCities[c], kLoop);
    s.loopRecords += int64_t(codes.size());
    if (c < 3)
      for (auto& code : codes) s.firstLoops.push_back(code);
  }
  s.loop = Now() - t0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  D4E().disableFreeSpaceCheck = true;
  D4E().delayFlush = false;
  ggp->verbosity = 4;  // log lines are not part of the measurement
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  sqlitecount::install_counting_vfs();
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (n < kSingles * 2) n = kSingles * 2;
  std::string folder = std::filesystem::temp_directory_path() / ("tarno_bench_records_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  FileDesc2* reg = DeclareBenchRegister();
  Work w = MakeWork(n, 29);
  Side ours = RunOurs(reg, w, folder);
  Side theirs = RunSqlite(w, folder);
  benchratio::Check(ours.found == theirs.found && ours.found == 2 * int(w.lookups.size()), "reads found");
  benchratio::Check(ours.qtySum == theirs.qtySum, "reads give the same records");
  benchratio::Check(ours.firstLoops == theirs.firstLoops && ours.loopRecords == theirs.loopRecords,
                    "loops give the same records");

  const std::string peer = "sqlite DELETE";
  benchratio::Table table("Public record operations on " + std::to_string(n) +
                              " records against SQLite (synchronous=FULL)",
                          1);
  table.SetGoal("", 1.0);
  auto add = [&](const char* name, double o, double t) { table.AddPair(name, peer, o, t); };
  add("insert, 1 per commit", ours.insert1, theirs.insert1);
  add("insert, 1,000 per commit", ours.insertBatch, theirs.insertBatch);
  add("update of a key field, 1 per commit", ours.update1, theirs.update1);
  add("update of a key field, 1,000 per commit", ours.updateBatch, theirs.updateBatch);
  add("read by main key, random", ours.byMain, theirs.byMain);
  add("read by secondary key, random", ours.bySecondary, theirs.bySecondary);
  add("loop of 1,000 by secondary key", ours.loop, theirs.loop);
  table.AddAmount("insert, 1 per commit", "device flushes per commit", peer, ours.syncsInsert1, theirs.syncsInsert1);
  table.AddAmount("update, 1 per commit", "device flushes per commit", peer, ours.syncsUpdate1, theirs.syncsUpdate1);
  table.Print();
  std::printf("\n%-40s %14s %14s\n", "case", "ours records/s", "peer records/s");
  auto ops = [&](const char* name, double count, double o, double t) {
    std::printf("%-40s %14.0f %14.0f\n", name, o > 0 ? count / o : 0, t > 0 ? count / t : 0);
  };
  ops("insert, 1 per commit", kSingles, ours.insert1, theirs.insert1);
  ops("insert, 1,000 per commit", double(n - kSingles), ours.insertBatch, theirs.insertBatch);
  ops("update of a key field, 1 per commit", double(w.updates1.size()), ours.update1, theirs.update1);
  ops("update of a key field, 1,000 per commit", double(w.updatesBatch.size()), ours.updateBatch,
      theirs.updateBatch);
  ops("read by main key, random", double(w.lookups.size()), ours.byMain, theirs.byMain);
  ops("read by secondary key, random", double(w.lookups.size()), ours.bySecondary, theirs.bySecondary);
  ops("loop of 1,000 by secondary key", double(ours.loopRecords), ours.loop, theirs.loop);
  std::filesystem::remove_all(folder);
  return 0;
}
