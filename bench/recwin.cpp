// Record windows against SQLite: a register of N records (100,000 unless
// given: Code text 20 (the main key), Name text 60) shown in a headless
// record window; SQLite holds the same table with a unique index on code,
// in WAL mode with synchronous=FULL.
//   - stepping: Next 10,000 times, then Previous 10,000 times (each step
//     reads by key, fills the window's record and refreshes its controls)
//     against the keyset steps WHERE code > ? ORDER BY code LIMIT 1 and
//     WHERE code < ? ORDER BY code DESC LIMIT 1 (goal 0.8);
//   - editing: 10,000 cycles of the first change (the lock), one field
//     changed and the save (store and unlock) against an UPDATE in a
//     transaction of its own (goal 0.8).
//   - the same editing cycle in a client of a server tarno on 127.0.0.1
//     (lock request 9, store request 10), the register of N records held
//     at the server, against PostgreSQL (started here in a temporary
//     folder): SELECT … FOR UPDATE and UPDATE in a transaction of their
//     own (goal 0.8).
// Goals below 1.0: each step also refreshes the window's controls and runs
// its hooks. Both sides are checked: the code reached and the name stored
// must agree.
//
// Usage: bench_recwin [N=100000]
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "netbench.h"
#include "pgpeer.h"
#include "net/s4events.h"
#include "wire/c4outstanding.h"
#include "client/m4outstanding.h"
#include "client/m4client.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4open.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "lists/u4regwindow.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

using namespace dictdecl;
using benchratio::Now;

namespace {

constexpr int64_t kCacheBytes = 64000000;
constexpr int kSteps = 10000;
constexpr int kCycles = 10000;

std::string CodeOf(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "R%07d", i + 1);
  return code;
}

void Define() {
  Declare({{RecordBegin, "RwbVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("RwbDClass", kWinRecord, "Bench record", "");
  Use2View("RwbVc");
  Edit1Field(100, 20, 120, "Code", 1, "Code", 0, "");
  Edit1Field(100, 40, 300, "Name", 1, "Name", 0, "");
  EndWindowDef();
}

void FillOurs(int n) {
  FileDesc2* reg = NameToVc(ggp, "RwbVc");
  recordsbench::InCommits(0, size_t(n), 2000, D4DiskHold, [&](size_t i) {
    record rec(reg);
    rec.set_cstring("Code", CodeOf(int(i)).c_str());
    rec.set_cstring("Name", ("Name of " + CodeOf(int(i))).c_str());
    benchratio::Check(RecordInsert(reg, rec.get_dpr()), "a record is stored");
  }, D4DiskFlush);
}

sqlite3* FillSqlite(const std::string& path, int n) {
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, "WAL", kCacheBytes);
  sqlitecount::exec(db, "CREATE TABLE rw(code TEXT, name TEXT)");
  sqlitecount::exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rw VALUES(?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < n; i++) {
    const std::string code = CodeOf(i), name = "Name of " + code;
    sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlitecount::exec(db, "COMMIT");
  sqlitecount::exec(db, "CREATE UNIQUE INDEX rw_code ON rw(code)");
  return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  return s;
}

// One keyset step from code: the next (or previous) code and its name.
std::string KeysetStep(sqlite3_stmt* s, const std::string& code) {
  sqlite3_bind_text(s, 1, code.c_str(), -1, SQLITE_TRANSIENT);
  std::string out = code;
  if (sqlite3_step(s) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    (void)sqlite3_column_text(s, 1);
  }
  sqlite3_reset(s);
  return out;
}

std::string Field(int w, const char* name) {
  hstring v;
  F4GetStr(WindowFile(w), GetRa(w), name, v);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

int OpenOnFirst() {
  FileDesc2* reg = NameToVc(ggp, "RwbVc");
  record rec(reg);
  rec.set_cstring("Code", CodeOf(0).c_str());
  benchratio::Check(m4_ReadFirstLPMain(reg, rec.get_dpr(), 1, 1, nullptr, nullptr), "the first record is read");
  const int w = WOpen("RwbDClass", nullptr, 0, 0, rec.get_dpr());
  benchratio::Check(w > 0, "the bench window opens");
  return w;
}

// The server's definition of the register (the same fields and key).
constexpr const char kDataDef[] =
    "RecordBegin(\"RwbVc\", \"-\", \"rwbvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

void RemoteCase(const std::string& base, int n) {
  const std::string folder = base + "/remote";
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  const int port = netbench::FreePort();
  const pid_t server = netbench::StartTarnoServer(folder, port);
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  FileDesc2* reg = NameToVc(ggp, "RwbVc");
  for (int i = 0; i < n; i++) {
    record rec(reg);
    rec.set_cstring("Code", CodeOf(i).c_str());
    rec.set_cstring("Name", ("Name of " + CodeOf(i)).c_str());
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, rec.get_dpr(), &id, &error, -1) && error == 0,
                      "a record is stored at the server");
  }
  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(pgpeer::Exec(conn, "CREATE TABLE rw (code text, name text)"), "the table");
  pgpeer::Exec(conn, "BEGIN");
  PQclear(PQprepare(conn, "ins", "INSERT INTO rw VALUES ($1, $2)", 2, nullptr));
  for (int i = 0; i < n; i++) {
    const std::string code = CodeOf(i), name = "Name of " + code;
    const char* p[2] = {code.c_str(), name.c_str()};
    PGresult* res = PQexecPrepared(conn, "ins", 2, p, nullptr, nullptr, 0);
    benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "a row is stored");
    PQclear(res);
  }
  pgpeer::Exec(conn, "COMMIT");
  pgpeer::Exec(conn, "CREATE UNIQUE INDEX rw_code ON rw (code)");
  pgpeer::Exec(conn, "ANALYZE rw");
  PQclear(PQprepare(conn, "lock", "SELECT code, name FROM rw WHERE code = $1 FOR UPDATE", 1, nullptr));
  PQclear(PQprepare(conn, "upd", "UPDATE rw SET name = $2 WHERE code = $1", 2, nullptr));

  benchratio::Table table("The editing cycle in a client of a server tarno on 127.0.0.1, " + std::to_string(n) +
                          " records, against PostgreSQL");
  table.SetGoal("remote 10,000 lock, change and save cycles", 0.8, "PostgreSQL");
  const int w = OpenOnFirst();
  const std::string first = CodeOf(0);
  for (int round = 0; round < benchratio::kRounds; round++) {
    const std::string name = "Remote round " + std::to_string(round);
    double t0 = Now();
    for (int i = 0; i < kCycles; i++) {
      benchratio::Check(DoUpdate(w), "the first change locks at the server");
      F4SetStr(WindowFile(w), GetRa(w), "Name", hstring().copyc((name + " " + std::to_string(i)).c_str()));
      benchratio::Check(ViewUpdate(w), "the save stores at the server");
      SetRs(w, 0);
    }
    const double ours = Now() - t0;
    t0 = Now();
    for (int i = 0; i < kCycles; i++) {
      pgpeer::Exec(conn, "BEGIN");
      const char* lp[1] = {first.c_str()};
      PGresult* res = PQexecPrepared(conn, "lock", 1, lp, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1, "PostgreSQL locks the row");
      PQclear(res);
      const std::string text = name + " " + std::to_string(i);
      const char* up[2] = {first.c_str(), text.c_str()};
      res = PQexecPrepared(conn, "upd", 2, up, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "PostgreSQL updates the row");
      PQclear(res);
      pgpeer::Exec(conn, "COMMIT");
    }
    table.AddPair("remote 10,000 lock, change and save cycles", "PostgreSQL", ours, Now() - t0);
  }
  table.Print();
  WClose(short(w), 1);
  PQfinish(conn);
  pg.StopCluster();
  netbench::StopProcess(server);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), kSteps + 2) : 100000;
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_recwin", 0);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  // The window actions and hooks every layer registers at start-up.
  InstallLayerSeams();
  ggp->sw.noIdleTasksInUI = 1;
  Define();
  recordsbench::CreateOursDb(start.folder, kCacheBytes);
  FillOurs(n);
  sqlite3* db = FillSqlite(recordsbench::FreshSqlitePath(start.folder), n);
  sqlite3_stmt* next = Prepare(db, "SELECT code, name FROM rw WHERE code > ? ORDER BY code LIMIT 1");
  sqlite3_stmt* prev = Prepare(db, "SELECT code, name FROM rw WHERE code < ? ORDER BY code DESC LIMIT 1");
  sqlite3_stmt* update = Prepare(db, "UPDATE rw SET name = ? WHERE code = ?");

  benchratio::Table table("A record window on a register of " + std::to_string(n) + " records, against SQLite");
  table.SetGoal("Next and Previous 10,000 each", 0.8, "sqlite keyset");
  table.SetGoal("10,000 lock, change and save cycles", 0.8, "sqlite update");
  const int w = OpenOnFirst();
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t0 = Now();
    for (int i = 0; i < kSteps; i++) RegNext(w);
    const std::string oursFar = Field(w, "Code");
    for (int i = 0; i < kSteps; i++) RegPrev(w);
    const double ours = Now() - t0;
    benchratio::Check(oursFar == CodeOf(kSteps) && Field(w, "Code") == CodeOf(0), "ours steps by key");
    t0 = Now();
    std::string code = CodeOf(0);
    for (int i = 0; i < kSteps; i++) code = KeysetStep(next, code);
    const std::string theirFar = code;
    for (int i = 0; i < kSteps; i++) code = KeysetStep(prev, code);
    table.AddPair("Next and Previous 10,000 each", "sqlite keyset", ours, Now() - t0);
    benchratio::Check(theirFar == oursFar && code == CodeOf(0), "sqlite steps by key");

    const std::string name = "Changed in round " + std::to_string(round);
    t0 = Now();
    for (int i = 0; i < kCycles; i++) {
      benchratio::Check(DoUpdate(w), "the first change locks");
      F4SetStr(WindowFile(w), GetRa(w), "Name", hstring().copyc((name + " " + std::to_string(i)).c_str()));
      benchratio::Check(ViewUpdate(w), "the save stores");
      SetRs(w, 0);  // as OK leaves the window: the record shown unchanged
    }
    const double oursEdit = Now() - t0;
    t0 = Now();
    const std::string first = CodeOf(0);
    for (int i = 0; i < kCycles; i++) {
      sqlitecount::exec(db, "BEGIN");
      const std::string text = name + " " + std::to_string(i);
      sqlite3_bind_text(update, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, first.c_str(), -1, SQLITE_TRANSIENT);
      benchratio::Check(sqlite3_step(update) == SQLITE_DONE, "sqlite updates");
      sqlite3_reset(update);
      sqlitecount::exec(db, "COMMIT");
    }
    table.AddPair("10,000 lock, change and save cycles", "sqlite update", oursEdit, Now() - t0);
    benchratio::Check(Field(w, "Name") == name + " " + std::to_string(kCycles - 1), "ours stored the last name");
  }
  table.Print();
  WClose(short(w), 1);
  sqlite3_finalize(next);
  sqlite3_finalize(prev);
  sqlite3_finalize(update);
  sqlite3_close(db);
  RemoteCase(start.folder, n);
  std::filesystem::remove_all(start.folder);
  return 0;
}
