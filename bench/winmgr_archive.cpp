// Archive windows against their peers.
// (a) The archive list of one record with 10,000 links (attachments) is
//     refilled (Do_FillArchiveWindow: the links in key order, each target
//     read for its row text) against SQLite selecting the same 10,000 link
//     rows joined to their targets' file names through an index, in the
//     same order. Goal: SQLite time / ours at least 0.5.
// (b) A workflow panel of 10,000 rows is sorted with the panel order
//     (hqsort with CompareRMRowPtr) against std::stable_sort with the same
//     comparison (the floor). Goal: at least 0.8.
//
// Usage: bench_winmgr_archive [N=10000]
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "links/l4archive.h"
#include "links/l4comments.h"
#include "links/l4panelrows.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "wire/c4memreader.h"
#include "winmgr/w4workflow.h"

using namespace dictdecl;
using benchratio::Now;

namespace {

constexpr int64_t kCacheBytes = 64000000;

void Declare() {
  dictdecl::Declare({{RecordBegin, "PnVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
                     {KeySegment, "SerNr"}, {EndRecord}});
  dictdecl::Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long},
                     {RecordField, "FileName", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
                     {EndRecord}});
  dictdecl::Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
                     {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
                     {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
                     {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
                     {KeySegment, "FromRecidStr"}, {EndRecord}});
}

hstring Id(FileDesc2* reg, record& r) {
  hstring id;
  if (!BuildRecordIdStrH(reg, 1, r.get_dpr(), id)) std::abort();
  return id;
}

hstring FillOurs(int n) {
  FileDesc2* pn = NameToVc(ggp, "PnVc");
  FileDesc2* attach = NameToVc(ggp, "Attach2Vc");
  record owner(pn);
  owner.set_long("SerNr", 1);
  benchratio::Check(RecordInsert(pn, owner.get_dpr()), "owner stored");
  const hstring ownerId = Id(pn, owner);
  const hstring none;
  recordsbench::InCommits(0, size_t(n), 500, D4DiskHold, [&](size_t i) {
    record a(attach);
    a.set_long("SerNr", int32_t(i + 1));
    a.set_cstring("FileName", ("scan" + std::to_string(i + 1) + ".pdf").c_str());
    benchratio::Check(RecordInsert(attach, a.get_dpr()), "attachment stored");
    benchratio::Check(Do_RLinkPost(ownerId, Id(attach, a), none, 0), "link stored");
  }, D4DiskFlush);
  return ownerId;
}

int OursArchive(const hstring& owner) {
  handle_dummy_struct* list = nullptr;
  Do_FillArchiveWindow(&list, owner, hstring(), hstring());
  mem_reader in;
  in.set(list, m4blocksize(list), 0);
  const int count = in.get_long();
  m4free(list);
  return count;
}

sqlite3* FillSqlite(const std::string& path, int n) {
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, "WAL", kCacheBytes);
  using sqlitecount::exec;
  exec(db, "CREATE TABLE attach(sernr INTEGER PRIMARY KEY, filename TEXT)");
  exec(db, "CREATE TABLE link(from_id INTEGER, to_id INTEGER, comment TEXT)");
  exec(db, "CREATE INDEX link_from ON link(from_id, to_id)");
  sqlite3_stmt* a = nullptr;
  sqlite3_stmt* l = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO attach VALUES(?, ?)", -1, &a, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO link VALUES(1, ?, '')", -1, &l, nullptr);
  recordsbench::InCommits(0, size_t(n), 500, [&] { exec(db, "BEGIN"); }, [&](size_t i) {
    sqlite3_bind_int64(a, 1, int64_t(i) + 1);
    sqlite3_bind_text(a, 2, ("scan" + std::to_string(i + 1) + ".pdf").c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(a) != SQLITE_DONE) std::abort();
    sqlite3_reset(a);
    sqlite3_bind_int64(l, 1, int64_t(i) + 1);
    if (sqlite3_step(l) != SQLITE_DONE) std::abort();
    sqlite3_reset(l);
  }, [&] { exec(db, "COMMIT"); });
  sqlite3_finalize(a);
  sqlite3_finalize(l);
  return db;
}

int SqliteArchive(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT l.to_id, a.filename, l.comment FROM link l JOIN attach a ON a.sernr = l.to_id "
                     "WHERE l.from_id = 1 ORDER BY l.to_id",
                     -1, &q, nullptr);
  int count = 0;
  while (sqlite3_step(q) == SQLITE_ROW)
    if (sqlite3_column_text(q, 1)) count++;
  sqlite3_finalize(q);
  return count;
}

std::vector<rm_row> PanelRows(int n) {
  std::mt19937 rnd(85);
  std::vector<rm_row> rows(static_cast<size_t>(n));
  const int32_t urgencies[] = {0, 7, 9, 19, 3};
  for (rm_row& r : rows) {
    const std::string id = "ActVc:" + std::to_string(rnd() % 100000);
    r.recid[0] = uint8_t(id.size());
    std::memcpy(r.recid + 1, id.data(), id.size());
    r.colour = urgencies[rnd() % 5];
    r.date = m4date{int16_t(1 + rnd() % 28), int16_t(1 + rnd() % 12), int16_t(rnd() % 8 ? 2026 : 0), 0};
    r.time = M4TimeRec{int8_t(rnd() % 5 ? int(rnd() % 24) : -1), int8_t(rnd() % 60), 0, 0};
  }
  return rows;
}

bool Sorted(const std::vector<rm_row*>& order) {
  for (size_t i = 1; i < order.size(); i++)
    if (CompareRMRowPtr(order[i - 1], order[i]) > 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 10000;
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_winmgr_archive", 0);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  Declare();
  recordsbench::CreateOursDb(start.folder, kCacheBytes);
  const hstring owner = FillOurs(n);
  sqlite3* db = FillSqlite(recordsbench::FreshSqlitePath(start.folder), n);
  std::vector<rm_row> rows = PanelRows(n);

  benchratio::Table table("Archive windows: the archive of a record with " + std::to_string(n) +
                          " links against SQLite; a workflow panel of " + std::to_string(n) +
                          " rows sorted against std::stable_sort");
  table.SetGoal("archive", 0.5, "sqlite");
  table.SetGoal("workflow", 0.8, "stable_sort");
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t0 = Now();
    const int ours = OursArchive(owner);
    const double oursTime = Now() - t0;
    t0 = Now();
    const int theirs = SqliteArchive(db);
    const double theirTime = Now() - t0;
    benchratio::Check(ours == n && theirs == n, "both sides list every link");
    table.AddPair("archive refill", "sqlite", oursTime, theirTime);

    std::vector<rm_row*> a, b;
    for (rm_row& r : rows) {
      a.push_back(&r);
      b.push_back(&r);
    }
    t0 = Now();
    hqsort(a.data(), 0, int(a.size()) - 1, CompareRMRowPtr);
    const double oursSort = Now() - t0;
    t0 = Now();
    std::stable_sort(b.begin(), b.end(), [](const rm_row* x, const rm_row* y) { return CompareRMRowPtr(x, y) < 0; });
    const double floorSort = Now() - t0;
    benchratio::Check(Sorted(a) && Sorted(b), "both orders follow the panel order");
    table.AddPair("workflow sort", "stable_sort", oursSort, floorSort);
  }
  table.Print();
  sqlite3_close(db);
  std::filesystem::remove_all(start.folder);
  return 0;
}
