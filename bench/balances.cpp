// Balance postings, look-ups and numbered inserts against PostgreSQL 15.
//
// Ours, in this process on a fresh database file: 200,000 postings of six
// figures each (ADDBALANCE's QSLAddBalance) over 2,000 account balances
// ("ObjBalVc") and 36 months, each read and saved under the balance
// register's posting lock, committed every 1,000; then 100,000 look-ups,
// alternately a running total at a month (GETBALANCE's FindBalance) and
// the movement over a range of months (GETTURNOVER's FindTurnover); then
// 100,000 inserts numbered by NextFreeSerNr from the register's number
// series, each numbered and stored under the series lock, committed every
// 1,000. The storage engine writes on one thread, so our postings and
// inserts run on this thread; the locks are taken as between sessions.
//
// Peer, a PostgreSQL cluster on 127.0.0.1: the postings as INSERTs of a
// row (account, month, six amounts) into a table with an index on
// (account, month), from 4 connections at once, each committing every
// 1,000; the look-ups as SUM over the month range (month <= m for a
// running total) through that index, prepared; the inserts into a table
// whose key is a sequence default, committing every 1,000. Both sides'
// look-up results are summed and must agree. Prints PostgreSQL time / our
// time for each, goal 1.0.
//
//   bench_balances [postings]
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "accounting/a4balance.h"
#include "accounting/a4serial.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "recordsbench.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"

namespace {

using pgpeer::Exec;

constexpr int kAccounts = 2000;
constexpr int kMonths = 36;
constexpr int kLookups = 100000;
constexpr int kInserts = 100000;
constexpr int kCommitEvery = 1000;
constexpr int kPeerConnections = 4;
const char* const kFigures[6] = {"transdebit", "simdebit", "transcredit", "simcredit", "transdebit2", "transcredit2"};

struct Posting {
  int account, month;
  int32_t amounts[6];
};

struct Lookup {
  int account, from, to;
  bool turnover;
};

std::string AccountCode(int account) {
  char code[16];
  std::snprintf(code, sizeof code, "A%04d", account);
  return code;
}

// Month 0 is January 2024.
m4date MonthDate(int month) { return m4date{1, int16_t(1 + month % 12), int16_t(2024 + month / 12), 0}; }

void DeclareBenchRegisters() {
  using namespace dictdecl;
  Declare({{RecordBegin, "ObjBalVc"}, {RecordField, "AccNumber", M4Str, 10}, {RecordField, "Object", M4Str, 20},
           {RecordField, "Bal", M4StatMat}, {MainKeyBegin, "AccNumber"}, {KeySegment, "AccNumber"},
           {KeySegment, "Object"}, {EndRecord}});
  Declare({{BlockBegin, "BenchNumSerBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "TSerStart", M4Long},
           {ArrayField, "TSerEnd", M4Long}, {ArrayField, "StartDate", M4Date}, {ArrayField, "EndDate", M4Date},
           {ArrayField, "TSerCom", M4Str, 20}, {EndArray}, {EndBlock}});
  Declare({{RecordBegin, "BenchNumVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Note", M4Str, 20}});
  SerialNoBlock(nullptr, "BenchNumSerBlock");
  Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
}

// One number series row over 1..99,999,999.
void StoreSeries() {
  BlockDesc* desc = NameToBlock("BenchNumSerBlock");
  block b(desc, false);
  row r(desc);
  r.set_long("TSerStart", 1);
  r.set_long("TSerEnd", 99999999);
  b.add_row(r);
  HBlockSet(desc, *static_cast<M4Handle*>(b.updatable_data()));
}

// A record of each account's key ("AccNumber"; the object empty).
std::vector<record> AccountKeys(FileDesc2* reg) {
  std::vector<record> keys;
  for (int a = 0; a < kAccounts; a++) {
    record r(reg);
    r.set_cstring("AccNumber", AccountCode(a).c_str());
    keys.push_back(r);
  }
  return keys;
}

double OursPostings(const std::vector<Posting>& postings) {
  FileDesc2* reg = NameToVc(gdefsp, "ObjBalVc");
  const std::vector<record> sources = AccountKeys(reg);
  BalancePair pairs[6];
  for (int i = 0; i < 6; i++) pairs[i].name = kFigures[i];
  const double t = benchratio::Now();
  m4_DBHold();
  for (size_t i = 0; i < postings.size(); i++) {
    const Posting& p = postings[i];
    for (int f = 0; f < 6; f++) SetM4IntVal(&pairs[f].amount, p.amounts[f]);
    QSLAddBalance(reg, sources[size_t(p.account)].get_dpr(), MonthDate(p.month), pairs);
    if ((i + 1) % kCommitEvery == 0) {
      (void)m4_DBFlush();
      m4_DBHold();
    }
  }
  (void)m4_DBFlush();
  return benchratio::Now() - t;
}

double OursLookups(const std::vector<Lookup>& lookups, long long* sum) {
  FileDesc2* reg = NameToVc(gdefsp, "ObjBalVc");
  const std::vector<record> keys = AccountKeys(reg);
  *sum = 0;
  const double t = benchratio::Now();
  for (const Lookup& l : lookups) {
    const void* image = keys[size_t(l.account)].get_dpr();
    const m4val v = l.turnover ? FindTurnover(reg, image, "transdebit", MonthDate(l.from), MonthDate(l.to))
                               : FindBalance(reg, image, "transdebit", MonthDate(l.to));
    *sum += ValToLong(&v);
  }
  return benchratio::Now() - t;
}

double OursInserts(int count, int32_t* last) {
  FileDesc2* reg = NameToVc(gdefsp, "BenchNumVc");
  const m4date day = MonthDate(0);
  record r(reg);
  const double t = benchratio::Now();
  m4_DBHold();
  for (int i = 0; i < count; i++) {
    SeriesLock lock(reg);
    const int32_t n = NextFreeSerNr("BenchNumVc", day, -1, true, nullptr);
    r.set_long("SerNr", n);
    r.set_cstring("Note", "numbered");
    benchratio::Check(n > 0 && RecordInsert(reg, r.get_dpr()), "ours: a numbered insert");
    *last = n;
    if ((i + 1) % kCommitEvery == 0) {
      (void)m4_DBFlush();
      m4_DBHold();
    }
  }
  (void)m4_DBFlush();
  return benchratio::Now() - t;
}

double PeerPostings(const std::string& info, const std::vector<Posting>& postings) {
  std::vector<PGconn*> conns;
  for (int c = 0; c < kPeerConnections; c++) {
    PGconn* conn = PQconnectdb(info.c_str());
    benchratio::Check(PQstatus(conn) == CONNECTION_OK, "PostgreSQL connects");
    PGresult* r = PQprepare(conn, "post",
                            "INSERT INTO postings (account, month, a1, a2, a3, a4, a5, a6) "
                            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                            8, nullptr);
    benchratio::Check(PQresultStatus(r) == PGRES_COMMAND_OK, "PostgreSQL prepares the insert");
    PQclear(r);
    conns.push_back(conn);
  }
  const double t = benchratio::Now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kPeerConnections; c++) {
    threads.emplace_back([&, c] {
      PGconn* conn = conns[size_t(c)];
      int inTransaction = 0;
      Exec(conn, "BEGIN");
      for (size_t i = size_t(c); i < postings.size(); i += kPeerConnections) {
        const Posting& p = postings[i];
        std::string text[8] = {std::to_string(p.account), std::to_string(p.month)};
        for (int f = 0; f < 6; f++) text[2 + f] = std::to_string(p.amounts[f]);
        const char* values[8];
        for (int k = 0; k < 8; k++) values[k] = text[k].c_str();
        PGresult* r = PQexecPrepared(conn, "post", 8, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "insert: %s\n", PQerrorMessage(conn));
        PQclear(r);
        if (++inTransaction == kCommitEvery) {
          Exec(conn, "COMMIT");
          Exec(conn, "BEGIN");
          inTransaction = 0;
        }
      }
      Exec(conn, "COMMIT");
    });
  }
  for (std::thread& th : threads) th.join();
  const double elapsed = benchratio::Now() - t;
  for (PGconn* conn : conns) PQfinish(conn);
  return elapsed;
}

double PeerLookups(PGconn* conn, const std::vector<Lookup>& lookups, long long* sum) {
  PGresult* r = PQprepare(conn, "turnover",
                          "SELECT COALESCE(SUM(a1), 0) FROM postings WHERE account = $1 AND month BETWEEN $2 AND $3", 3,
                          nullptr);
  PQclear(r);
  r = PQprepare(conn, "balance", "SELECT COALESCE(SUM(a1), 0) FROM postings WHERE account = $1 AND month <= $2", 2,
                nullptr);
  PQclear(r);
  *sum = 0;
  const double t = benchratio::Now();
  for (const Lookup& l : lookups) {
    const std::string a = std::to_string(l.account), from = std::to_string(l.from), to = std::to_string(l.to);
    const char* turnover[3] = {a.c_str(), from.c_str(), to.c_str()};
    const char* balance[2] = {a.c_str(), to.c_str()};
    PGresult* q = l.turnover ? PQexecPrepared(conn, "turnover", 3, turnover, nullptr, nullptr, 0)
                             : PQexecPrepared(conn, "balance", 2, balance, nullptr, nullptr, 0);
    if (PQresultStatus(q) == PGRES_TUPLES_OK && PQntuples(q) == 1) *sum += std::atoll(PQgetvalue(q, 0, 0));
    PQclear(q);
  }
  return benchratio::Now() - t;
}

double PeerInserts(PGconn* conn, int count, long long* last) {
  PGresult* r = PQprepare(conn, "numbered", "INSERT INTO numbered (note) VALUES ($1) RETURNING sernr", 1, nullptr);
  PQclear(r);
  const char* note[1] = {"numbered"};
  const double t = benchratio::Now();
  Exec(conn, "BEGIN");
  for (int i = 0; i < count; i++) {
    PGresult* q = PQexecPrepared(conn, "numbered", 1, note, nullptr, nullptr, 0);
    if (PQresultStatus(q) == PGRES_TUPLES_OK) *last = std::atoll(PQgetvalue(q, 0, 0));
    PQclear(q);
    if ((i + 1) % kCommitEvery == 0) {
      Exec(conn, "COMMIT");
      Exec(conn, "BEGIN");
    }
  }
  Exec(conn, "COMMIT");
  return benchratio::Now() - t;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 200000;
  StartEngineBench();
  D4E().delayFlush = false;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tarno_bench_balances_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  DeclareBenchRegisters();

  std::mt19937 rnd(122);
  std::vector<Posting> postings(static_cast<size_t>(count));
  for (Posting& p : postings) {
    p.account = int(rnd() % kAccounts);
    p.month = int(rnd() % kMonths);
    for (int32_t& a : p.amounts) a = int32_t(rnd() % 100000);
  }
  std::vector<Lookup> lookups(kLookups);
  for (Lookup& l : lookups) {
    l.account = int(rnd() % kAccounts);
    l.from = int(rnd() % kMonths);
    l.to = l.from + int(rnd() % uint32_t(kMonths - l.from));
    l.turnover = rnd() % 2 == 0;
  }

  (void)recordsbench::CreateOursDb(folder, 256 << 20);
  StoreSeries();
  const double oursPost = OursPostings(postings);
  long long oursSum = 0;
  const double oursLook = OursLookups(lookups, &oursSum);
  int32_t oursLast = 0;
  const double oursIns = OursInserts(kInserts, &oursLast);
  D4DBClose();

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(Exec(conn, "CREATE TABLE postings (account int, month int, a1 bigint, a2 bigint, a3 bigint, "
                               "a4 bigint, a5 bigint, a6 bigint)") &&
                        Exec(conn, "CREATE INDEX postings_account_month ON postings (account, month)") &&
                        Exec(conn, "CREATE TABLE numbered (sernr serial PRIMARY KEY, note text)"),
                    "PostgreSQL creates the tables");
  const double peerPost = PeerPostings(pg.Info(), postings);
  Exec(conn, "ANALYZE postings");
  long long peerSum = 0;
  const double peerLook = PeerLookups(conn, lookups, &peerSum);
  long long peerLast = 0;
  const double peerIns = PeerInserts(conn, kInserts, &peerLast);
  PQfinish(conn);
  pg.StopCluster();
  std::filesystem::remove_all(folder);

  benchratio::Check(oursSum == peerSum, "the look-ups agree: ours " + std::to_string(oursSum) + ", PostgreSQL " +
                                            std::to_string(peerSum));
  benchratio::Check(oursLast == kInserts && peerLast == kInserts, "both sides numbered 1.." + std::to_string(kInserts));

  benchratio::Table table("balances: postings, look-ups and numbered inserts against PostgreSQL 15", 1);
  const std::string post = std::to_string(count) + " postings, 6 figures, 2,000 accounts x 36 months";
  const std::string look = std::to_string(kLookups) + " balance and turnover look-ups";
  const std::string ins = std::to_string(kInserts) + " numbered inserts";
  for (const std::string& name : {post, look, ins}) table.SetGoal(name, 1.0);
  table.AddPair(post, "PostgreSQL", oursPost, peerPost);
  table.AddPair(look, "PostgreSQL", oursLook, peerLook);
  table.AddPair(ins, "PostgreSQL", oursIns, peerIns);
  table.Print();
  return 0;
}
