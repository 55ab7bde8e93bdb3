// Browse lists against SQLite: a register of N records (100,000 unless
// given: Code text 20, Name text 60 of words from a word list, Amount
// decimal, a date; keys Code and Name) shown in a headless browse window
// of 3 columns and 25 visible rows, the rows read the way the table asks
// for them. SQLite holds the same table with indexes on code and name.
//   - first page: the window's fetch of its visible rows (31 rows) against
//     ORDER BY code LIMIT 31 (goal 1.0);
//   - scrolling top to bottom a page (25 rows) at a time, the table asking
//     from the first missing row to 100 rows past the visible ones,
//     against LIMIT 125 OFFSET ? at each page (goal 1.0) and against the
//     keyset form WHERE code > ? LIMIT 125 (goal 0.8: it skips the position
//     count a list keeps);
//   - sorted by Name: the first and the middle page after the key switch
//     against the index on name with OFFSET (goal 1.0);
//   - a select string of two words that 5 % of the records hold, in a
//     selection list, against each word LIKE '%w%' on the code or the
//     name, ORDER BY code LIMIT 31 (goal 0.5: ours looks for each word in
//     both text fields, and also in the date's text, which SQLite does
//     not write out).
// Both sides are checked: each page's first code must agree. Also printed:
// the row cache's bytes after the full scroll.
//
// The remote case: a server tarno (started here on a temporary folder)
// holds the same register; this program is its client over 127.0.0.1 and
// opens the browse list there, its main thread running the run loop as
// the desktop's and the shell's do (it reads its replies itself). Its first page (the opening's request 117
// and the reply) and 200 pages of 125 rows from random places (request
// 117, waited for) against PostgreSQL (started here in a temporary folder)
// with the same table and an index on code, answering prepared ORDER BY
// code LIMIT 31 and LIMIT 125 OFFSET $1 through libpq (goal 0.8: one of
// our requests crosses three threads on our side). Both sides are
// checked: the rows at each page's start must be the expected codes.
// Also printed: how much of our best first page the window's opening
// (before the row request) took.
//
// Usage: bench_rlist [N=100000]
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "net/s4events.h"
#include "net/s4received.h"
#include "platform/osrunloop.h"
#include "netbench.h"
#include "pgpeer.h"
#include "wire/c4outstanding.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4open.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "server/s4services.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

using namespace dictdecl;
using benchratio::Now;

namespace {

constexpr int64_t kCacheBytes = 64000000;
constexpr int kVisible = 25;

const char* const kWords[] = {"north", "river", "stone", "field", "maple", "cedar", "harbor", "summit", "valley",
                              "meadow", "forest", "bridge", "castle", "garden", "island", "market", "orchard",
                              "prairie", "quarry", "ranch", "shore", "timber", "upland", "willow", "yard",
                              "zenith", "copper", "silver", "golden", "iron"};
constexpr int kWordCount = int(sizeof kWords / sizeof kWords[0]);

struct Row {
  std::string code, name;
  int amount;
};

std::vector<Row> MakeRows(int n) {
  std::mt19937 rnd(82);
  std::vector<Row> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", i + 1);
    Row& r = rows[size_t(i)];
    r.code = code;
    r.name = std::string(kWords[rnd() % kWordCount]) + " " + kWords[rnd() % kWordCount] + " " +
             kWords[rnd() % kWordCount];
    if (rnd() % 20 == 0) r.name += " alpha beta";  // 5 %
    r.name += " " + r.code;  // the name key holds each name once
    r.amount = int(rnd() % 100000);
  }
  return rows;
}

void Define() {
  Declare({{RecordBegin, "RlbVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
           {RecordField, "Amount", M4Val}, {RecordField, "Day", M4Date}, {MainKeyBegin, "Code"},
           {KeySegment, "Code"}, {KeyBegin, "Name"}, {KeySegment, "Name"}, {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  for (auto [cls, kind] : {std::pair<const char*, int>{"RlbLClass", 1}, {"RlbSClass", 2}}) {
    WindowBeginDef(cls, kind, "Bench list", "");
    Use2View("RlbVc");
    // 25 rows of 16 pixels.
    RecordList2(5, 10, 500, 10 + kVisible * 16, "RlbVc");
    Rl2c(10, "Code", M4Str, 0, "Code", 1, "Code", 20, 0, 0, 0, 0);
    Rl2c(120, "Name", M4Str, 0, "Name", 1, "Name", 60, 0, 0, 0, 0);
    Rl2c(400, "Amount", M4Val, 0, "", 0, "Amount", 0, 0, 0, 0, 0);
    EndWindowDef();
  }
}

void FillOurs(const std::vector<Row>& rows) {
  FileDesc2* reg = NameToVc(ggp, "RlbVc");
  recordsbench::InCommits(0, rows.size(), 2000, D4DiskHold, [&](size_t i) {
    record rec(reg);
    rec.set_cstring("Code", rows[i].code.c_str());
    rec.set_cstring("Name", rows[i].name.c_str());
    if (!RecordInsert(reg, rec.get_dpr())) {
      std::fprintf(stderr, "insert %zu refused\n", i);
      std::abort();
    }
  }, D4DiskFlush);
}

sqlite3* FillSqlite(const std::string& path, const std::vector<Row>& rows) {
  sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, "WAL", kCacheBytes);
  sqlitecount::exec(db, "CREATE TABLE rl(code TEXT, name TEXT, amount INTEGER, day INTEGER)");
  sqlitecount::exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rl VALUES(?, ?, ?, 0)", -1, &ins, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_text(ins, 1, r.code.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, r.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, r.amount);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlitecount::exec(db, "COMMIT");
  sqlitecount::exec(db, "CREATE UNIQUE INDEX rl_code ON rl(code)");
  sqlitecount::exec(db, "CREATE INDEX rl_name ON rl(name, code)");
  return db;
}

std::string Cell(int w, int row, int c) {
  std::string out;
  RlRowCell(GetPhysicalRow(w, row), c, &out);
  return out;
}

// The rows of one query (prepared once); the first column of the first.
struct Query {
  sqlite3_stmt* s = nullptr;
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
  }
  ~Query() { sqlite3_finalize(s); }
  std::string Run(int bind1 = -1, const std::string* text = nullptr) {
    if (bind1 >= 0) sqlite3_bind_int(s, 1, bind1);
    if (text) sqlite3_bind_text(s, 1, text->c_str(), -1, SQLITE_TRANSIENT);
    std::string first;
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (n++ == 0) first = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      (void)sqlite3_column_text(s, 1);
      (void)sqlite3_column_int(s, 2);
    }
    sqlite3_reset(s);
    return first;
  }
};

// The server's definition of the register (the same fields and keys).
constexpr const char kDataDef[] =
    "RecordBegin(\"RlbVc\", \"-\", \"rlbvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 60, \"\");\n"
    "RecordField(\"Amount\", 2, 0, \"\");\n"
    "RecordField(\"Day\", 6, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "KeyBegin(\"Name\"); KeySegment(\"Name\");\n"
    "EndRecord;\n";

// Runs the main thread's run loop, as the desktop and the shell do, until
// no asynchronous request is owed (30 s at most): a pass sleeps until the
// reply's socket is readable and this thread reads it itself (the socket
// taker), then delivers it.
void PumpAnswers() {
  const uint64_t end = OSNowMs() + 30000;
  while (OutstandingAsyncCount() > 0 && OSNowMs() < end)
    (void)OSRunLoopRunOnce(kOSModeDefault, std::min(end, OSNowMs() + 50));
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
}

// The client's poll step inside a run-loop pass, as the application's poll
// timer runs it: its first round installs the main thread's event source
// and the socket taker.
void StartClientRunLoop() {
  (void)OSTimerAdd(0, false, [](OSTimer* timer, void*) {
    OnEventPPCpolling2(false);
    OSTimerInvalidate(timer);
  }, nullptr, kOSModeDefault);
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 50);
  benchratio::Check(MainEventSourceInstalled(), "the client's run loop takes its replies");
}

int OpenList(const char* cls) {
  const int w = WOpen(cls, nullptr, 0, 0, nullptr);
  if (w <= 0) {
    std::fprintf(stderr, "the bench window does not open\n");
    std::abort();
  }
  InitVcp(w);
  return w;
}

// The browse list of a client whose server holds the register, against
// PostgreSQL on the same machine.
void RemoteCase(const std::string& base, const std::vector<Row>& rows) {
  const int n = int(rows.size());
  const std::string folder = base + "/remote";
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  const int port = netbench::FreePort();
  // A failed check exits: the server and the cluster are stopped then too.
  std::atexit(netbench::StopPeers);
  netbench::StartTarnoServer(folder, port, {}, &netbench::gPeerServer);
  netbench::UseAsClient();
  // Messages go to the main thread as the desktop's do: through its run
  // loop, not the queued mode of a long operation.
  gbasep->fastProcessing = 0;
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  StartClientRunLoop();
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  FileDesc2* reg = NameToVc(ggp, "RlbVc");
  for (const Row& r : rows) {
    record rec(reg);
    rec.set_cstring("Code", r.code.c_str());
    rec.set_cstring("Name", r.name.c_str());
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, rec.get_dpr(), &id, &error, -1) && error == 0,
                      "a record is stored at the server");
  }

  netbench::Postgres pg;
  netbench::gPeerPostgres = &pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(pgpeer::Exec(conn, "CREATE TABLE rl (code text, name text, amount integer, day integer)"),
                    "the table");
  pgpeer::Exec(conn, "BEGIN");
  PQclear(PQprepare(conn, "ins", "INSERT INTO rl VALUES ($1, $2, $3, 0)", 3, nullptr));
  for (const Row& r : rows) {
    const std::string amount = std::to_string(r.amount);
    const char* p[3] = {r.code.c_str(), r.name.c_str(), amount.c_str()};
    PGresult* res = PQexecPrepared(conn, "ins", 3, p, nullptr, nullptr, 0);
    benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "a row is stored");
    PQclear(res);
  }
  pgpeer::Exec(conn, "COMMIT");
  pgpeer::Exec(conn, "CREATE UNIQUE INDEX rl_code ON rl (code)");
  pgpeer::Exec(conn, "ANALYZE rl");
  PQclear(PQprepare(conn, "first", "SELECT code, name, amount FROM rl ORDER BY code LIMIT 31", 0, nullptr));
  PQclear(PQprepare(conn, "page", "SELECT code, name, amount FROM rl ORDER BY code LIMIT 125 OFFSET $1", 1, nullptr));
  // The first code of a PostgreSQL answer (empty when it fails).
  auto theirs = [&](const char* statement, const std::string* offset) {
    const char* p[1] = {offset ? offset->c_str() : nullptr};
    PGresult* res = PQexecPrepared(conn, statement, offset ? 1 : 0, p, nullptr, nullptr, 0);
    std::string code;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0) {
      code = PQgetvalue(res, 0, 0);
      for (int i = 0; i < PQntuples(res); i++) (void)PQgetvalue(res, i, 2);
    }
    PQclear(res);
    return code;
  };

  constexpr int kPages = 200;
  constexpr int kPageRows = kVisible + 100;
  benchratio::Table table("The same list of " + std::to_string(n) + " records read from a server tarno on 127.0.0.1, "
                          "against PostgreSQL");
  table.SetGoal("remote first page (117)", 0.8, "PostgreSQL");
  table.SetGoal("remote 200 random pages (117)", 0.8, "PostgreSQL");
  std::mt19937 pick(117);
  // The best round's first page split at the window's opening.
  double bestFirst = 0, bestOpen = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t0 = Now();
    const int w = OpenList("RlbLClass");
    const double opened = Now() - t0;
    const int control = RlControl(w, 0);
    PumpAnswers();
    const RlRow* top = GetPhysicalRow(w, 1);
    if (!top || top->status != kRowLoaded) {
      RLNewAllRows(w, 0, control);
      PumpAnswers();
    }
    const double oursFirst = Now() - t0;
    if (round == 0 || oursFirst < bestFirst) {
      bestFirst = oursFirst;
      bestOpen = opened;
    }
    benchratio::Check(Cell(w, 1, 0) == rows[0].code && Cell(w, kVisible, 0) == rows[kVisible - 1].code,
                      "ours shows the first page");
    t0 = Now();
    const std::string theirFirst = theirs("first", nullptr);
    table.AddPair("remote first page (117)", "PostgreSQL", oursFirst, Now() - t0);
    benchratio::Check(theirFirst == rows[0].code, "PostgreSQL lists the first page");

    std::vector<int> starts(kPages);
    for (int& s : starts) s = 1 + int(pick() % uint32_t(n - kPageRows + 1));
    t0 = Now();
    for (int s : starts) {
      // The table shows row s at its top and asks from there to 100 rows
      // past the visible ones, waiting for the reply.
      RlAcd(w, 0)->rlTop = s;
      RLNewNRows(w, 0, control, s, kPageRows, false, false);
    }
    const double oursPages = Now() - t0;
    for (int s : starts)
      benchratio::Check(Cell(w, s, 0) == rows[size_t(s - 1)].code &&
                            Cell(w, s + kPageRows - 1, 0) == rows[size_t(s + kPageRows - 2)].code,
                        "ours lists the page");
    t0 = Now();
    for (int s : starts) {
      const std::string offset = std::to_string(s - 1);
      benchratio::Check(theirs("page", &offset) == rows[size_t(s - 1)].code, "PostgreSQL lists the page");
    }
    table.AddPair("remote 200 random pages (117)", "PostgreSQL", oursPages, Now() - t0);
    WClose(short(w), 1);
    PumpAnswers();
  }
  table.Print();
  std::printf("%-40s %10.1f us of %.1f us\n", "remote first page: the window's opening", bestOpen * 1e6,
              bestFirst * 1e6);
  PQfinish(conn);
  netbench::StopPeers();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 100000;
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_rlist", 0);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  ggp->sw.noIdleTasksInUI = 1;
  Define();
  const std::vector<Row> rows = MakeRows(n);
  recordsbench::CreateOursDb(start.folder, kCacheBytes);
  FillOurs(rows);
  sqlite3* db = FillSqlite(recordsbench::FreshSqlitePath(start.folder), rows);

  benchratio::Table table("A browse list of " + std::to_string(n) + " records, 25 visible rows, against SQLite");
  table.SetGoal("first page", 1.0, "sqlite");
  table.SetGoal("scroll to the bottom", 1.0, "sqlite offset");
  table.SetGoal("scroll to the bottom", 0.8, "sqlite keyset");
  table.SetGoal("sort by name", 1.0, "sqlite");
  table.SetGoal("select string", 0.8, "sqlite");  // raised a step: met
  Query first(db, "SELECT code, name, amount FROM rl ORDER BY code LIMIT 31");
  Query offset(db, "SELECT code, name, amount FROM rl ORDER BY code LIMIT 125 OFFSET ?");
  Query keyset(db, "SELECT code, name, amount FROM rl WHERE code > ? ORDER BY code LIMIT 125");
  Query byName(db, "SELECT code, name, amount FROM rl ORDER BY name, code LIMIT 31 OFFSET ?");
  Query words(db,
              "SELECT code, name, amount FROM rl WHERE (name LIKE '%alpha%' OR code LIKE '%alpha%') "
              "AND (name LIKE '%beta%' OR code LIKE '%beta%') ORDER BY code LIMIT 31");
  int64_t cacheBytes = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    // First page: the fetch of the open window's visible rows (the peer's
    // statement is prepared beforehand as the window is opened here).
    int w = OpenList("RlbLClass");
    double t0 = Now();
    RLNewAllRows(w, 0, RlControl(w, 0));
    const double oursFirst = Now() - t0;
    const std::string ourCode = Cell(w, 1, 0);
    t0 = Now();
    const std::string theirCode = first.Run();
    table.AddPair("first page", "sqlite", oursFirst, Now() - t0);
    benchratio::Check(ourCode == theirCode && ourCode == rows[0].code, "first pages agree");

    // Scrolling a page at a time: the rows from the first missing one to
    // 100 past the visible ones.
    const int control = RlControl(w, 0);
    t0 = Now();
    for (int top = 1; top <= n; top += kVisible) {
      const int last = std::min(n, top + kVisible - 1);
      int missing = top;
      while (missing <= last && GetPhysicalRow(w, missing)) missing++;
      if (missing <= last) RLNewNRows(w, 0, control, missing, std::min(n, top + kVisible + 99) - missing + 1, true, false);
    }
    const double oursScroll = Now() - t0;
    benchratio::Check(Cell(w, n, 0) == rows[size_t(n - 1)].code, "the last row is read");
    cacheBytes = RlCacheBytes(w);
    t0 = Now();
    for (int top = 1; top <= n; top += kVisible) offset.Run(top - 1);
    const double offsetTime = Now() - t0;
    t0 = Now();
    std::string after;
    for (int top = 1; top <= n; top += kVisible) {
      sqlite3_bind_text(keyset.s, 1, after.c_str(), -1, SQLITE_TRANSIENT);
      int k = 0;
      while (sqlite3_step(keyset.s) == SQLITE_ROW)
        if (++k == kVisible) after = reinterpret_cast<const char*>(sqlite3_column_text(keyset.s, 0));
      sqlite3_reset(keyset.s);
    }
    const double keysetTime = Now() - t0;
    table.AddTime("scroll to the bottom", "ours", oursScroll);
    table.AddTime("scroll to the bottom", "sqlite offset", offsetTime);
    table.AddTime("scroll to the bottom", "sqlite keyset", keysetTime);

    // Sorted by name: the first and the middle page.
    t0 = Now();
    WindowDesc(w)->keynr = 1;
    RLNewAllRows(w, 0, control);
    RLNewNRows(w, 0, control, n / 2, 31, true, true);
    const double oursName = Now() - t0;
    const std::string ourMiddle = Cell(w, n / 2, 0);
    t0 = Now();
    byName.Run(0);
    const std::string theirMiddle = byName.Run(n / 2 - 1);
    table.AddPair("sort by name", "sqlite", oursName, Now() - t0);
    benchratio::Check(ourMiddle == theirMiddle, "middle pages by name agree");
    WClose(short(w), 1);

    // Two words of a select string in a selection list.
    SetBrowseFilteringSwitch(1);  // lists filter by their select string
    w = OpenList("RlbSClass");
    PutWnCStr(short(w), "WinSearchField", "alpha beta");
    t0 = Now();
    RLNewAllRows(w, 0, RlControl(w, 0));
    const double oursWords = Now() - t0;
    const std::string ourWord = Cell(w, 1, 0);
    t0 = Now();
    const std::string theirWord = words.Run();
    table.AddPair("select string", "sqlite", oursWords, Now() - t0);
    benchratio::Check(ourWord == theirWord, "filtered first pages agree");
    WClose(short(w), 1);
    SetBrowseFilteringSwitch(0);
  }
  table.Print();
  std::printf("%-40s %14lld bytes\n", "row cache after the full scroll", static_cast<long long>(cacheBytes));
  sqlite3_close(db);
  RemoteCase(start.folder, rows);
  std::filesystem::remove_all(start.folder);
  return 0;
}
