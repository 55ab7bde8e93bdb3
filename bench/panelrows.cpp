// The activity panel of a record window against SQLite. N records (10,000
// unless given) of a register are each linked to 20 activities and 10
// comment mails; the panel (Do_FillRMRows with its window data: rows,
// tint, comments and descriptions) is built for 1,000 random records. A
// panel row walks the record's link keys and reads each linked record.
// SQLite holds the same records and links (an index on the link's source)
// and reads the same rows with one indexed join per record. Both sides must
// find 30 linked records per record.
//
// A second case tests read flags: 100,000 flags (kinds 2, 3 and 0 of ten
// mailboxes) on 10,000 mails; TestReadFlag for every mail against SQLite's
// query of the newest flag of each kind of that mail (an index on mail,
// kind and time).
//
// Usage: bench_panelrows [N=10000]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "links/l4comments.h"
#include "links/l4panelrows.h"
#include "links/l4readflag.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"

using namespace dictdecl;
using benchratio::Now;

namespace {

constexpr int kActs = 20, kMails = 10, kPanels = 1000, kFlags = 100000, kFlagMails = 10000;
constexpr int64_t kCacheBytes = 64000000;

void DeclarePanelRegisters() {
  Declare({{RecordBegin, "PnVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "OKFlag", M4Int},
           {RecordField, "TodoFlag", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "StartTime", M4Time},
           {RecordField, "MainPersons", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
           {RecordField, "Math2", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "AddrCode", M4Str, 20},
           {ArrayField, "RowTyp", M4Int}, {ArrayField, "Mailbox", M4Long}, {EndArray}, {MainKeyBegin, "SerNr"},
           {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
           {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
           {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
           {KeySegment, "FromRecidStr"}, {EndRecord}});
  Declare({{RecordBegin, "MailReadVc"}, {RecordField, "MailNr", M4Long}, {RecordField, "Mailbox", M4Long},
           {RecordField, "Kind", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
           {MainKeyBegin, "Main"}, {KeySegment, "MailNr"}, {KeySegment, "Mailbox"}, {KeySegment, "Kind"},
           {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {KeyBegin, "accode"}, {KeySegment, "MailNr"},
           {KeySegment, "Kind"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {KeyBegin, "userCode"},
           {KeySegment, "MailNr"}, {KeySegment, "Mailbox"}, {KeySegment, "Kind"}, {KeySegment, "TransDate"},
           {KeySegment, "TransTime"}, {EndRecord}});
}

hstring Id(FileDesc2* reg, record& r) {
  hstring id;
  if (!BuildRecordIdStrH(reg, 1, r.get_dpr(), id)) std::abort();
  return id;
}

void Must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "could not store: %s\n", what);
    std::exit(1);
  }
}

struct Flag {
  int32_t mail, mailbox;
  int16_t kind;
  int day, second;
};

// ---- Ours ----
void FillOurs(int n, const std::vector<Flag>& flags) {
  FileDesc2* pn = NameToVc(ggp, "PnVc");
  FileDesc2* acts = NameToVc(ggp, "ActVc");
  FileDesc2* mails = NameToVc(ggp, "MailVc");
  FileDesc2* readFlags = NameToVc(ggp, "MailReadVc");
  const hstring none, comment = hstring().copyc("COMMENT");
  recordsbench::InCommits(0, size_t(n), 200, D4DiskHold, [&](size_t i) {
    record p(pn);
    p.set_long("SerNr", int32_t(i + 1));
    p.set_cstring("Name", ("Record " + std::to_string(i + 1)).c_str());
    Must(RecordInsert(pn, p.get_dpr()), "record");
    const hstring pid = Id(pn, p);
    for (int k = 0; k < kActs; k++) {
      record a(acts);
      a.set_long("SerNr", int32_t(i * kActs + size_t(k) + 1));
      a.set_integer("TodoFlag", int16_t(k % 3));
      a.set_integer("OKFlag", int16_t(k % 2));
      a.set_cstring("MainPersons", "ANN,BOB");
      Must(RecordInsert(acts, a.get_dpr()), "activity");
      Must(Do_RLinkPost(pid, Id(acts, a), none, 0), "activity link");
    }
    for (int k = 0; k < kMails; k++) {
      record m(mails);
      m.set_long("SerNr", int32_t(i * kMails + size_t(k) + 1));
      m.set_cstring("Header", "A comment on the record");
      row r(mails);
      r.clear(0);
      r.set_integer("RowTyp", 1);
      r.set_cstring("AddrCode", "ANN");
      m.add_row(r);
      Must(RecordInsert(mails, m.get_dpr()), "mail");
      Must(Do_RLinkPost(pid, Id(mails, m), comment, 1), "comment link");
    }
  }, D4DiskFlush);
  recordsbench::InCommits(0, flags.size(), 2000, D4DiskHold, [&](size_t i) {
    const Flag& f = flags[i];
    record r(readFlags);
    r.set_long("MailNr", f.mail);
    r.set_long("Mailbox", f.mailbox);
    r.set_integer("Kind", f.kind);
    m4date date{int16_t(1 + f.day), 3, 2026, 0};
    r.set_date("TransDate", date);
    r.set_time("TransTime", M4TimeRec{int8_t(f.second / 3600), int8_t(f.second / 60 % 60), int8_t(f.second % 60), 0});
    Must(RecordInsert(readFlags, r.get_dpr()), "flag");
  }, D4DiskFlush);
}

int64_t OursPanels(const std::vector<int32_t>& picks) {
  FileDesc2* pn = NameToVc(ggp, "PnVc");
  int64_t found = 0;
  for (int32_t serial : picks) {
    record p(pn);
    p.set_long("SerNr", serial);
    const hstring id = Id(pn, p);
    handle_dummy_struct* rows = nullptr;
    record_window_data rwd;
    Do_FillRMRows(id, &rows, false, &rwd, true);
    found += CountRMRows(rows) + rwd.commentCount;
    if (rows) m4free(rows);
  }
  return found;
}

int OursFlags(int mails) {
  int unread = 0;
  for (int32_t m = 1; m <= mails; m++) unread += TestReadFlag(m, 5) ? 1 : 0;
  return unread;
}

// ---- SQLite ----
sqlite3* FillSqlite(const std::string& path, int n, const std::vector<Flag>& flags) {
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, "WAL", kCacheBytes);
  using sqlitecount::exec;
  exec(db, "CREATE TABLE rec(sernr INTEGER PRIMARY KEY, name TEXT)");
  exec(db, "CREATE TABLE act(sernr INTEGER PRIMARY KEY, todo INTEGER, ok INTEGER, transdate INTEGER, persons TEXT)");
  exec(db, "CREATE TABLE mail(sernr INTEGER PRIMARY KEY, header TEXT, addrcode TEXT)");
  exec(db, "CREATE TABLE link(from_id INTEGER, kind INTEGER, to_id INTEGER)");
  exec(db, "CREATE INDEX link_from ON link(from_id, kind, to_id)");
  exec(db, "CREATE TABLE flag(mail INTEGER, mailbox INTEGER, kind INTEGER, stamp INTEGER)");
  exec(db, "CREATE INDEX flag_kind ON flag(mail, kind, stamp)");
  auto prep = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  };
  sqlite3_stmt* rec = prep("INSERT INTO rec VALUES(?, ?)");
  sqlite3_stmt* act = prep("INSERT INTO act VALUES(?, ?, ?, 0, 'ANN,BOB')");
  sqlite3_stmt* mail = prep("INSERT INTO mail VALUES(?, 'A comment on the record', 'ANN')");
  sqlite3_stmt* link = prep("INSERT INTO link VALUES(?, ?, ?)");
  sqlite3_stmt* flag = prep("INSERT INTO flag VALUES(?, ?, ?, ?)");
  auto run = [](sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  };
  recordsbench::InCommits(0, size_t(n), 200, [&] { exec(db, "BEGIN"); }, [&](size_t i) {
    const int64_t serial = int64_t(i) + 1;
    sqlite3_bind_int64(rec, 1, serial);
    sqlite3_bind_text(rec, 2, ("Record " + std::to_string(serial)).c_str(), -1, SQLITE_TRANSIENT);
    run(rec);
    for (int k = 0; k < kActs; k++) {
      const int64_t a = int64_t(i) * kActs + k + 1;
      sqlite3_bind_int64(act, 1, a);
      sqlite3_bind_int(act, 2, k % 3);
      sqlite3_bind_int(act, 3, k % 2);
      run(act);
      sqlite3_bind_int64(link, 1, serial);
      sqlite3_bind_int(link, 2, 0);
      sqlite3_bind_int64(link, 3, a);
      run(link);
    }
    for (int k = 0; k < kMails; k++) {
      const int64_t m = int64_t(i) * kMails + k + 1;
      sqlite3_bind_int64(mail, 1, m);
      run(mail);
      sqlite3_bind_int64(link, 1, serial);
      sqlite3_bind_int(link, 2, 1);
      sqlite3_bind_int64(link, 3, m);
      run(link);
    }
  }, [&] { exec(db, "COMMIT"); });
  recordsbench::InCommits(0, flags.size(), 2000, [&] { exec(db, "BEGIN"); }, [&](size_t i) {
    const Flag& f = flags[i];
    sqlite3_bind_int(flag, 1, f.mail);
    sqlite3_bind_int(flag, 2, f.mailbox);
    sqlite3_bind_int(flag, 3, f.kind);
    sqlite3_bind_int64(flag, 4, int64_t(f.day) * 86400 + f.second);
    run(flag);
  }, [&] { exec(db, "COMMIT"); });
  for (sqlite3_stmt* s : {rec, act, mail, link, flag}) sqlite3_finalize(s);
  return db;
}

int64_t SqlitePanels(sqlite3* db, const std::vector<int32_t>& picks) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT l.kind, a.todo, a.ok, a.transdate, a.persons, m.header, m.addrcode FROM link l "
                         "LEFT JOIN act a ON l.kind = 0 AND a.sernr = l.to_id "
                         "LEFT JOIN mail m ON l.kind = 1 AND m.sernr = l.to_id WHERE l.from_id = ?",
                         -1, &q, nullptr) != SQLITE_OK)
    std::abort();
  int64_t found = 0;
  for (int32_t serial : picks) {
    sqlite3_bind_int(q, 1, serial);
    while (sqlite3_step(q) == SQLITE_ROW) {
      if (sqlite3_column_type(q, 4) != SQLITE_NULL || sqlite3_column_type(q, 5) != SQLITE_NULL) found++;
    }
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  return found;
}

int SqliteFlags(sqlite3* db, int mails) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT kind, MAX(stamp) FROM flag WHERE mail = ? GROUP BY kind", -1, &q, nullptr) !=
      SQLITE_OK)
    std::abort();
  int seen = 0;
  for (int m = 1; m <= mails; m++) {
    sqlite3_bind_int(q, 1, m);
    bool any = false;
    while (sqlite3_step(q) == SQLITE_ROW) any = true;
    seen += any ? 1 : 0;
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 10000;
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_panelrows", 0);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  DeclarePanelRegisters();
  std::mt19937 rnd(71);
  std::vector<int32_t> picks;
  for (int i = 0; i < kPanels; i++) picks.push_back(int32_t(1 + rnd() % uint32_t(n)));
  std::vector<Flag> flags;
  const int flagMails = std::min(kFlagMails, n);
  for (int i = 0; i < kFlags; i++) {
    const int16_t kinds[] = {2, 3, 0};
    flags.push_back({int32_t(1 + rnd() % uint32_t(flagMails)), int32_t(1 + rnd() % 10), kinds[rnd() % 3],
                     int(rnd() % 28), int(i % 86400)});
  }

  recordsbench::CreateOursDb(start.folder, kCacheBytes);
  FillOurs(n, flags);
  sqlite3* db = FillSqlite(recordsbench::FreshSqlitePath(start.folder), n, flags);

  benchratio::Table table("The activity panel of " + std::to_string(kPanels) + " records (" + std::to_string(n) +
                          " records, 20 activities and 10 comments each) and read flags against SQLite");
  table.SetGoal("", 0.5, "sqlite");
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t0 = Now();
    const int64_t ours = OursPanels(picks);
    const double oursTime = Now() - t0;
    t0 = Now();
    const int64_t theirs = SqlitePanels(db, picks);
    const double theirTime = Now() - t0;
    benchratio::Check(ours == theirs && ours == int64_t(kPanels) * (kActs + kMails), "panels read the same rows");
    table.AddPair("panel rows of 1,000 records", "sqlite", oursTime, theirTime);

    t0 = Now();
    (void)OursFlags(flagMails);
    const double oursFlags = Now() - t0;
    t0 = Now();
    const int seen = SqliteFlags(db, flagMails);
    const double theirFlags = Now() - t0;
    benchratio::Check(seen > 0, "the flags were read");
    table.AddPair("read-flag tests of 10,000 mails (100,000 flags)", "sqlite", oursFlags, theirFlags);
  }
  table.Print();
  sqlite3_close(db);
  std::filesystem::remove_all(start.folder);
  return 0;
}
