// The record operations against SQLite, one run: a register of ten fields
// (about 300 bytes) with a main key and two secondary keys (recordsbench.h)
// and SQLite's table with a unique and two secondary indexes, the same
// cache bytes, synchronous=FULL and journal_mode=DELETE, and again with
// journal_mode=WAL. Cases: inserts at 1 and 1,000 per commit, random
// look-ups by the main and a secondary key (whole records read), 100-record
// range scans by the secondary key, updates of an indexed field at 1 and
// 1,000 per commit, delete and reinsert at 1,000 per commit, and the count;
// then the file sizes after the load and after the delete+reinsert cycle,
// the device flushes per commit and, for the batched inserts, the writes,
// processor time and page faults per commit. The results of both sides
// are compared before anything is printed.
//
// Usage: bench_d4records [N=20000]
// With TARNO_BENCH_SPACE=1 in the environment, the file's sectors by use
// (records, indexes, segment tree, free) are listed after the load and
// after delete+reinsert, in bytes per record: where the file's bytes go.
// With TARNO_BENCH_TRACE=k, k more single-record inserts follow the single
// inserts and again the load, with the writes, bytes and file growth per
// commit and the median commit, and for the last eight of them the sectors
// each changed in the file, by what they hold then (header, tree, item,
// index, free-list page): where a small commit's writes go. The traced
// records are deleted again before the next case.
#include <sys/resource.h>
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
#include "base/m4time.h"
#include "benchratio.h"
#include "engine/d4file.h"
#include "engine/d4keycmp.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4space.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "engine/d4byteturn.h"
#include "engine/d4check.h"
#include "recordsbench.h"
#include "startup/m4global.h"

using namespace recordsbench;

namespace {
using benchratio::Now;
using benchratio::FileSize;

// Processor seconds (user and system) the process has used so far.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults (minor and major) the process has taken so far.
double PageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_minflt + u.ru_majflt);
}

constexpr int64_t kCacheBytes = 12000000;
constexpr int kPerCommit = 1000;
constexpr int kSingles = 200;

// The work: records, the look-up orders and the changes, the same for both
// sides, and the half of the records deleted and reinserted.
struct Work : RecordWork {
  std::vector<int> cycle;
};

Work MakeWork(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  Work w;
  static_cast<RecordWork&>(w) = MakeRecordWork(n, seed, 500, kSingles, rnd);
  std::vector<int> all(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) all[size_t(i)] = i;
  std::shuffle(all.begin(), all.end(), rnd);
  w.cycle.assign(all.begin(), all.begin() + n / 2);
  return w;
}

// What a side saw and measured.
// The sectors of the open database by use, printed in bytes per record.
void PrintSpace(const char* when, size_t records) {
  if (!std::getenv("TARNO_BENCH_SPACE")) return;
  D4SpaceResult r = ListGarbage(kGarbageList);
  if (!r.done) {
    std::printf("space after %s: not listed\n", when);
    return;
  }
  auto per = [&](long long sectors) { return double(sectors) * 512.0 / double(records); };
  const double fill = r.counts[kUseIndex] ? double(r.indexBytesUsed) / (double(r.counts[kUseIndex]) * 504.0) : 0.0;
  std::printf("space after %-22s bytes per record: total %.1f = records %.1f + indexes %.1f (%.1f in use, nodes"
              " %.0f%% full) + segment tree %.1f + free %.1f + other %.1f + lost %.1f\n",
              when, per(r.total), per(r.counts[kUseRecordStorage]), per(r.counts[kUseIndex]),
              double(r.indexBytesUsed) / double(records), fill * 100.0, per(r.counts[kUseSegmentTree]),
              per(r.counts[kUseFree]), per(r.counts[kUseOther]), per(r.counts[kUseLost]));
}

// The file's bytes as they are now.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(FileSize(path), 0)));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// Single-record inserts: their means (writes, bytes, the file's growth and
// the median time of a commit), and for the last eight the sectors each
// changed in the file, by what they hold after it as the check finds
// them, and the span from the lowest to the highest, the header aside.
template <typename Store>
void TraceCommits(const std::string& path, Store store) {
  const char* env = std::getenv("TARNO_BENCH_TRACE");
  const int k = env ? std::atoi(env) : 0;
  static const char* const kOwnerNames[] = {"none", "header", "tree", "item", "index", "freepage", "free"};
  double writes = 0, bytes = 0;
  std::vector<double> times;
  const int64_t size0 = FileSize(path);
  for (int i = 0; i < k; i++) {
    const bool listed = i >= k - 8;
    D4WaitForHeaders();
    const std::vector<uint8_t> before = listed ? FileBytes(path) : std::vector<uint8_t>{};
    const D4FileCounters c0 = D4GetFileCounters();
    const double t0 = Now();
    store();
    D4WaitForHeaders();
    times.push_back(Now() - t0);
    const D4FileCounters c1 = D4GetFileCounters();
    writes += double(c1.writes - c0.writes);
    bytes += double(c1.bytes - c0.bytes);
    if (!listed) continue;
    const std::vector<uint8_t> after = FileBytes(path);
    const D4CheckResult check = D4CheckDatabaseForm(path.c_str());
    std::string line;
    int changed = 0;
    size_t low = SIZE_MAX, high = 0;
    for (size_t s = 0; s * kSectorSize < after.size(); s++) {
      const size_t at = s * kSectorSize;
      if (at + kSectorSize <= before.size() && std::memcmp(&before[at], &after[at], kSectorSize) == 0) continue;
      changed++;
      if (s > 0) {
        low = std::min(low, s);
        high = std::max(high, s);
      }
      const uint8_t owner = s < check.owner.size() ? check.owner[s] : 0;
      line += " " + std::to_string(s) + ":" + (owner < 7 ? kOwnerNames[owner] : "?");
    }
    std::printf("commit %d: %llu writes, %llu bytes, %llu flushes, %d changed over a span of %zu:%s\n", i,
                (unsigned long long)(c1.writes - c0.writes), (unsigned long long)(c1.bytes - c0.bytes),
                (unsigned long long)(c1.syncs - c0.syncs), changed, high >= low ? high - low + 1 : 0, line.c_str());
  }
  if (k > 0)
    std::printf("%d commits: per commit %.1f writes, %.1f KB, file grown %.2f sectors, p50 %.1f us\n", k,
                writes / k, bytes / 1024.0 / k, double(FileSize(path) - size0) / kSectorSize / k,
                benchratio::Percentile(times, 0.5) * 1e6);
}

struct Side {
  double insert1 = 0, insertBatch = 0, byMain = 0, bySecondary = 0, range = 0, update1 = 0, updateBatch = 0,
         cycle = 0, count = 0;
  std::vector<double> latInsert1, latMain, latSecondary, latUpdate1;
  int64_t bytesLoaded = 0, bytesCycled = 0;
  double syncsPerCommit = 0;
  // The single inserts' physical writes and kilobytes written per commit.
  double singleWrites = 0, singleKBytes = 0;
  // The batched inserts' physical writes, kilobytes written and device
  // flushes per commit, and the processor milliseconds per commit (the
  // rest of a commit's time is waiting for the device), and the page
  // faults per commit: memory the process touches for the first time
  // (our side's cache fills as the load grows the file; the WAL side
  // takes the pages the DELETE side gave back).
  double batchWrites = 0, batchKBytes = 0, batchSyncs = 0, batchCpuMs = 0, batchFaults = 0;
  // Ours: the batched inserts' sectors written per commit and, of them,
  // those written again unchanged to join runs of changed sectors; the
  // same for the last commit of the load.
  double batchSectors = 0, batchJoinSectors = 0, lastSectors = 0, lastJoinSectors = 0;
  // Results compared between the sides.
  int64_t qtySum = 0;     // of every record looked up
  int found = 0;
  std::vector<std::string> firstRanges;  // codes of the first ten scans
  int32_t finalCount = -1;
};

// ---- Ours ----
struct Ours {
  FileDesc2* reg;
  std::vector<int32_t> ids;
  explicit Ours(FileDesc2* r) : reg(r) {}

  int32_t Store(const BenchRecord& r) {
    TestImage img(reg);
    FillBenchImage(img, r);
    int32_t id = -1;
    if (!D4RecordStore(reg, img.bytes.data(), &id, 0, 1)) std::abort();
    return id;
  }
  bool Read(const char* key, const BenchRecord& r, BenchRecord* out) {
    TestImage img(reg);
    img.setText(kCode, r.text[kCode]);
    img.setText(kCity, r.text[kCity]);
    int32_t id = -1;
    m4sequence seq = 0;
    if (!D4RecordReadFirst(reg, key, img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, &seq, 1)) return false;
    out->qty = *reinterpret_cast<int32_t*>(img.at(kQty));
    return true;
  }
};

Side RunOurs(FileDesc2* reg, Work w, const std::string& folder) {
  Side s;
  std::string path = CreateOursDb(folder, kCacheBytes);
  Ours o(reg);
  size_t n = w.records.size();
  o.ids.assign(n, -1);
  const D4FileCounters singles0 = D4GetFileCounters();
  const uint64_t syncs0 = singles0.syncs;
  double t0 = Now();
  for (size_t i = 0; i < size_t(kSingles) && i < n; i++) {
    double a = Now();
    o.ids[i] = o.Store(w.records[i]);
    s.latInsert1.push_back(Now() - a);
  }
  s.insert1 = Now() - t0;
  // The traced records go again, so the counts after see the work's alone.
  auto traceSingles = [&](const char* when) {
    if (!std::getenv("TARNO_BENCH_TRACE")) return;
    std::printf("single inserts after %s:\n", when);
    std::vector<int32_t> traced;
    TraceCommits(path, [&] {
      BenchRecord r = w.records[traced.size() % n];
      r.text[kCode] += "/" + std::to_string(traced.size());
      traced.push_back(o.Store(r));
    });
    for (int32_t id : traced)
      if (!D4RecordIDDelete(reg, id, 1)) std::abort();
  };
  s.syncsPerCommit = double(D4GetFileCounters().syncs - syncs0) / kSingles;
  s.singleWrites = double(D4GetFileCounters().writes - singles0.writes) / kSingles;
  s.singleKBytes = double(D4GetFileCounters().bytes - singles0.bytes) / 1024.0 / kSingles;
  traceSingles("the single inserts");
  const D4FileCounters before = D4GetFileCounters();
  double cpu0 = CpuSeconds();
  const double faults0 = PageFaults();
  t0 = Now();
  D4FileCounters commitStart;
  InCommits(kSingles, n, kPerCommit, [&] { D4DiskHold(); commitStart = D4GetFileCounters(); },
            [&](size_t j) { o.ids[j] = o.Store(w.records[j]); }, [&] {
              D4DiskFlush();
              const D4FileCounters end = D4GetFileCounters();
              s.lastSectors = double(end.bytes - commitStart.bytes) / 512.0;
              s.lastJoinSectors = double(end.joinSectors - commitStart.joinSectors);
            });
  s.insertBatch = Now() - t0;
  const double cpu = CpuSeconds() - cpu0;
  const double faults = PageFaults() - faults0;
  const D4FileCounters after = D4GetFileCounters();
  const double commits = double((n - kSingles + kPerCommit - 1) / kPerCommit);
  s.batchWrites = double(after.writes - before.writes) / commits;
  s.batchKBytes = double(after.bytes - before.bytes) / 1024.0 / commits;
  s.batchSectors = double(after.bytes - before.bytes) / 512.0 / commits;
  s.batchJoinSectors = double(after.joinSectors - before.joinSectors) / commits;
  s.batchSyncs = double(after.syncs - before.syncs) / commits;
  s.batchCpuMs = cpu * 1000.0 / commits;
  s.batchFaults = faults / commits;
  s.bytesLoaded = FileSize(path);
  PrintSpace("the load", n);
  traceSingles("the load");

  BenchRecord got;
  t0 = Now();
  for (int k : w.lookups) {
    double a = Now();
    if (o.Read("Key0", w.records[size_t(k)], &got)) {
      s.found++;
      s.qtySum += got.qty;
    }
    s.latMain.push_back(Now() - a);
  }
  s.byMain = Now() - t0;
  t0 = Now();
  for (int k : w.lookups) {
    double a = Now();
    if (o.Read("Key1", w.records[size_t(k)], &got)) {
      s.found++;
      s.qtySum += got.qty;
    }
    s.latSecondary.push_back(Now() - a);
  }
  s.bySecondary = Now() - t0;

  t0 = Now();
  for (size_t c = 0; c < w.cities.size(); c++) {
    TestImage img(reg);
    img.setText(kCity, w.cities[c]);
    int32_t id = -1, pos = 0;
    std::vector<std::string> codes;
    if (D4RecordReadFirst(reg, "Key1", img.bytes.data(), 0, kIxMatchFirst, 1, &id, &pos, nullptr, 1)) {
      codes.push_back(std::string(img.text(kCode).data(), size_t(img.text(kCode).length())));
      for (int k = 1; k < 100; k++) {
        if (!D4RecordReadLogicalNr(reg, "Key1", pos + k, img.bytes.data(), &id, 1, nullptr, false, false, nullptr))
          break;
        codes.push_back(std::string(img.text(kCode).data(), size_t(img.text(kCode).length())));
      }
    }
    if (c < 10)
      for (auto& code : codes) s.firstRanges.push_back(code);
  }
  s.range = Now() - t0;

  auto update = [&](int k, int32_t qty) {
    BenchRecord& r = w.records[size_t(k)];
    r.qty = qty;
    TestImage img(reg);
    FillBenchImage(img, r);
    m4sequence seq = 0;
    if (!D4RecordPostUpdate(reg, o.ids[size_t(k)], img.bytes.data(), nullptr, &seq, 1)) std::abort();
  };
  size_t q = 0;
  t0 = Now();
  for (int k : w.updates1) {
    double a = Now();
    update(k, w.newQty[q++]);
    s.latUpdate1.push_back(Now() - a);
  }
  s.update1 = Now() - t0;
  t0 = Now();
  InCommits(0, w.updatesBatch.size(), kPerCommit, D4DiskHold,
            [&](size_t j) { update(w.updatesBatch[j], w.newQty[q++]); }, D4DiskFlush);
  s.updateBatch = Now() - t0;

  t0 = Now();
  InCommits(0, w.cycle.size(), kPerCommit, D4DiskHold, [&](size_t j) {
    size_t k = size_t(w.cycle[j]);
    if (!D4RecordIDDelete(reg, o.ids[k], 1)) std::abort();
    o.ids[k] = o.Store(w.records[k]);
  }, D4DiskFlush);
  s.cycle = Now() - t0;
  s.bytesCycled = FileSize(path);
  PrintSpace("delete+reinsert", n);

  constexpr int kRepeat = 20;
  t0 = Now();
  for (int r = 0; r < kRepeat; r++) s.finalCount = D4RecordCount(reg, "Key0", 1);
  s.count = (Now() - t0) / kRepeat;
  D4DBClose();
  return s;
}

// ---- SQLite ----
Side RunSqlite(Work w, const std::string& folder, bool wal) {
  Side s;
  std::string path = FreshSqlitePath(folder);
  SqliteRecords db(path, wal, kCacheBytes);
  SqliteDriver drive(db, w);
  const uint64_t syncs0 = sqlitecount::g_sqliteSyncs, singleWrites0 = sqlitecount::g_sqliteWrites,
                 singleBytes0 = sqlitecount::g_sqliteWriteBytes;
  s.insert1 = drive.InsertEach(std::min(size_t(kSingles), w.records.size()), &s.latInsert1);
  s.syncsPerCommit = double(sqlitecount::g_sqliteSyncs - syncs0) / kSingles;
  s.singleWrites = double(sqlitecount::g_sqliteWrites - singleWrites0) / kSingles;
  s.singleKBytes = double(sqlitecount::g_sqliteWriteBytes - singleBytes0) / 1024.0 / kSingles;
  const uint64_t writes0 = sqlitecount::g_sqliteWrites, bytes0 = sqlitecount::g_sqliteWriteBytes,
                 syncs1 = sqlitecount::g_sqliteSyncs;
  const double cpu0 = CpuSeconds();
  const double faults0 = PageFaults();
  s.insertBatch = drive.InsertInCommits(kSingles, kPerCommit);
  const double cpu = CpuSeconds() - cpu0;
  const double faults = PageFaults() - faults0;
  const double commits = double((w.records.size() - kSingles + kPerCommit - 1) / kPerCommit);
  s.batchWrites = double(sqlitecount::g_sqliteWrites - writes0) / commits;
  s.batchKBytes = double(sqlitecount::g_sqliteWriteBytes - bytes0) / 1024.0 / commits;
  s.batchSyncs = double(sqlitecount::g_sqliteSyncs - syncs1) / commits;
  s.batchCpuMs = cpu * 1000.0 / commits;
  s.batchFaults = faults / commits;
  if (wal) db.Checkpoint();
  s.bytesLoaded = FileSize(path) + FileSize(path + "-wal");

  s.byMain = drive.Lookups(false, &s.latMain);
  s.bySecondary = drive.Lookups(true, &s.latSecondary);
  s.found = drive.found;
  s.qtySum = drive.qtySum;

  double t0 = Now();
  for (size_t c = 0; c < w.cities.size(); c++) {
    std::vector<std::string> codes = db.Range(w.cities[c], 100);
    if (c < 10)
      for (auto& code : codes) s.firstRanges.push_back(code);
  }
  s.range = Now() - t0;

  // The updates keep the new quantities in the records for the reinserts.
  s.update1 = drive.UpdateEach(&s.latUpdate1);
  s.updateBatch = drive.UpdateInCommits(kPerCommit);

  t0 = Now();
  InCommits(0, w.cycle.size(), kPerCommit, [&] { db.Begin(); }, [&](size_t j) {
    const BenchRecord& r = w.records[size_t(w.cycle[j])];
    db.Delete(r.text[kCode]);
    db.Insert(r);
  }, [&] { db.Commit(); });
  s.cycle = Now() - t0;
  if (wal) db.Checkpoint();
  s.bytesCycled = FileSize(path) + FileSize(path + "-wal");

  constexpr int kRepeat = 20;
  t0 = Now();
  for (int r = 0; r < kRepeat; r++) s.finalCount = db.Count();
  s.count = (Now() - t0) / kRepeat;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  auto [n, folder] = StartRecordBench(argc, argv, "tarno_bench_d4records", kSingles * 2);

  FileDesc2* reg = DeclareBenchRegister();
  Work w = MakeWork(n, 23);
  Side ours = RunOurs(reg, w, folder);
  Side theirs = RunSqlite(w, folder, false);
  Side walSide = RunSqlite(w, folder, true);
  for (const Side* t : {&theirs, &walSide}) {
    benchratio::Check(ours.found == t->found && ours.found == 2 * int(w.lookups.size()), "look-ups found");
    benchratio::Check(ours.qtySum == t->qtySum, "look-ups read the same records");
    benchratio::Check(ours.firstRanges == t->firstRanges, "range scans give the same records");
    benchratio::Check(ours.finalCount == t->finalCount && ours.finalCount == n, "counts");
  }

  const std::string peer = "sqlite DELETE", walPeer = "sqlite WAL";
  benchratio::Table table("Record operations on " + std::to_string(n) + " records against SQLite (synchronous=FULL)",
                          1);
  table.SetGoal("", 1.0, peer);
  table.SetGoal("", 1.0, walPeer);
  // A single commit of ours writes the data, flushes, then the header and
  // flushes again, where WAL appends and flushes once: half its time is
  // the ceiling the format sets for those cases.
  table.SetGoal("insert, 1 per commit", 0.5, walPeer);
  table.SetGoal("indexed update, 1 per commit", 0.5, walPeer);
  auto add = [&](const char* name, double o, double t) { table.AddPair(name, peer, o, t); };
  auto addWal = [&](const char* name, double t) { table.AddTime(name, walPeer, t); };
  add("insert, 1 per commit", ours.insert1, theirs.insert1);
  add("insert, 1,000 per commit", ours.insertBatch, theirs.insertBatch);
  add("look-up by main key", ours.byMain, theirs.byMain);
  add("look-up by secondary key", ours.bySecondary, theirs.bySecondary);
  add("range scan, 100 by secondary key", ours.range, theirs.range);
  add("indexed update, 1 per commit", ours.update1, theirs.update1);
  add("indexed update, 1,000 per commit", ours.updateBatch, theirs.updateBatch);
  add("delete+reinsert, 1,000 per commit", ours.cycle, theirs.cycle);
  add("count", ours.count, theirs.count);
  addWal("insert, 1 per commit", walSide.insert1);
  addWal("insert, 1,000 per commit", walSide.insertBatch);
  addWal("look-up by main key", walSide.byMain);
  addWal("look-up by secondary key", walSide.bySecondary);
  addWal("range scan, 100 by secondary key", walSide.range);
  addWal("indexed update, 1 per commit", walSide.update1);
  addWal("indexed update, 1,000 per commit", walSide.updateBatch);
  addWal("delete+reinsert, 1,000 per commit", walSide.cycle);
  addWal("count", walSide.count);
  table.AddAmount("after the load", "file bytes", walPeer, double(ours.bytesLoaded), double(walSide.bytesLoaded));
  table.AddAmount("after delete+reinsert", "file bytes", walPeer, double(ours.bytesCycled),
                  double(walSide.bytesCycled));
  table.AddAmount("insert, 1 per commit", "device flushes per commit", walPeer, ours.syncsPerCommit,
                  walSide.syncsPerCommit);
  table.AddAmount("insert, 1 per commit", "writes per commit", walPeer, ours.singleWrites, walSide.singleWrites);
  table.AddAmount("insert, 1 per commit", "KB written per commit", walPeer, ours.singleKBytes,
                  walSide.singleKBytes);
  table.AddAmount("insert, 1,000 per commit", "writes per commit", walPeer, ours.batchWrites, walSide.batchWrites);
  table.AddAmount("insert, 1,000 per commit", "KB written per commit", walPeer, ours.batchKBytes,
                  walSide.batchKBytes);
  table.AddAmount("insert, 1,000 per commit", "device flushes per commit", walPeer, ours.batchSyncs,
                  walSide.batchSyncs);
  table.AddAmount("insert, 1,000 per commit", "processor ms per commit", walPeer, ours.batchCpuMs,
                  walSide.batchCpuMs);
  table.AddAmount("insert, 1,000 per commit", "page faults per commit", walPeer, ours.batchFaults,
                  walSide.batchFaults);
  table.AddAmount("after the load", "file bytes", peer, double(ours.bytesLoaded), double(theirs.bytesLoaded));
  table.AddAmount("after delete+reinsert", "file bytes", peer, double(ours.bytesCycled), double(theirs.bytesCycled));
  table.AddAmount("insert, 1 per commit", "device flushes per commit", peer, ours.syncsPerCommit,
                  theirs.syncsPerCommit);
  struct Lat {
    const char* name;
    const std::vector<double>& o;
    const std::vector<double>& t;
  } lats[] = {{"insert, 1 per commit", ours.latInsert1, theirs.latInsert1},
              {"look-up by main key", ours.latMain, theirs.latMain},
              {"look-up by secondary key", ours.latSecondary, theirs.latSecondary},
              {"indexed update, 1 per commit", ours.latUpdate1, theirs.latUpdate1}};
  using benchratio::Percentile;
  for (const Lat& l : lats) {
    table.AddAmount(l.name, "p50 us", peer, Percentile(l.o, 0.5) * 1e6, Percentile(l.t, 0.5) * 1e6);
    table.AddAmount(l.name, "p99 us", peer, Percentile(l.o, 0.99) * 1e6, Percentile(l.t, 0.99) * 1e6);
  }
  table.Print();
  // The format stores each record in a segment of at least one 512-byte
  // sector: the floor. The goal is a file no larger than the floor + 20%.
  const double floorBytes = 512.0, goalBytes = floorBytes * 1.2;
  std::printf("\n%-40s %16s %12s %12s %4s\n", "file against the sector floor", "bytes per record", "floor",
              "goal (+20%)", "met");
  for (const auto& [name, bytes] : {std::pair<const char*, int64_t>{"after the load", ours.bytesLoaded},
                                    {"after delete+reinsert", ours.bytesCycled}}) {
    double perRecord = double(bytes) / double(n);
    std::printf("%-40s %16.1f %12.0f %12.1f %4s\n", name, perRecord, floorBytes, goalBytes,
                perRecord <= goalBytes ? "yes" : "NO");
  }
  std::printf("\ninsert, 1,000 per commit: ours writes %.0f sectors a commit, %.0f of them unchanged to join runs;"
              " the last commit %.0f, %.0f unchanged\n",
              ours.batchSectors, ours.batchJoinSectors, ours.lastSectors, ours.lastJoinSectors);
  std::printf("\n%-40s %14s %14s\n", "case", "ours ops/s", "peer ops/s");
  PrintRates("insert, 1 per commit", kSingles, ours.insert1, theirs.insert1);
  PrintRates("insert, 1,000 per commit", double(n - kSingles), ours.insertBatch, theirs.insertBatch);
  PrintRates("look-up by main key", double(w.lookups.size()), ours.byMain, theirs.byMain);
  PrintRates("look-up by secondary key", double(w.lookups.size()), ours.bySecondary, theirs.bySecondary);
  PrintRates("range scan, 100 by secondary key", double(w.cities.size()), ours.range, theirs.range);
  PrintRates("indexed update, 1 per commit", double(w.updates1.size()), ours.update1, theirs.update1);
  PrintRates("indexed update, 1,000 per commit", double(w.updatesBatch.size()), ours.updateBatch, theirs.updateBatch);
  PrintRates("delete+reinsert, 1,000 per commit", double(w.cycle.size()), ours.cycle, theirs.cycle);
  std::filesystem::remove_all(folder);
  return 0;
}
