// The list windows and the saved open windows.
//
// (a) The report list: 2,000 registered reports fill the list of a report
// list window, then, with a two-word filter, 1,000 rows are mapped back to
// their registration (every word anywhere in the display text, any case).
// Against SQLite over a table of the same 2,000 titles: the rows matching
// LIKE '%a%' AND LIKE '%b%' (case-blind for ASCII) and a rowid look-up per
// mapped row (goal 1.0).
// (b) 50 open record windows (30-field records, window variables) saved
// into "WindowStateVc" and restored (each window reopened with its record,
// state and variables). Against SQLite inserting the same 50 rows with the
// same blobs in one transaction and reading them back (goal 0.5).
//
// Figures on a loaded machine are rough. Usage: bench_shell_lists
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4listsel.h"
#include "commands/w4listwins.h"
#include "commands/w4savewins.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winviews.h"
#include "engine/d4pack.h"
#include "lists/u4strlist.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "recordsbench.h"
#include "startup/m4global.h"
#include "users/u4curuser.h"
#include "vm/m4execarea.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

using namespace recordsbench;
using benchratio::Now;

namespace {

constexpr int kReports = 2000;
constexpr int kMapped = 1000;
constexpr int kWindows = 50;
constexpr int kRounds = 5;
const char* const kWords[] = {"sales", "ledger", "stock", "vat", "open", "items", "cash", "flow", "budget", "year"};

std::vector<std::string> Titles() {
  std::mt19937 rnd(17);
  std::vector<std::string> out;
  for (int i = 0; i < kReports; i++) {
    std::string t;
    for (int w = 0; w < 4; w++) t += std::string(w ? " " : "") + kWords[rnd() % 10];
    // Every other report holds both filter words in some order and case.
    if (i % 2 == 0) t += i % 4 == 0 ? " Ledger SALES" : " sales ledger";
    out.push_back(t + " " + std::to_string(i));
  }
  return out;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

double OursList(int wn, const std::vector<std::string>&) {
  char proc[41], spec[41], def[41], shortName[41];
  const double t0 = Now();
  PutWnCStr(short(wn), "WinSearchField", "");
  SetRsWList(wn);
  PutWnCStr(short(wn), "WinSearchField", "sales LEDGER");
  for (int row = 0; row < kMapped; row++) {
    GetRsWSel(wn, row, proc, spec, def, shortName);
    Check(proc[0] != 0, "a filtered row maps to no report");
  }
  return Now() - t0;
}

double SqliteList(sqlite3* db) {
  const double t0 = Now();
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM reports WHERE title LIKE ?1 AND title LIKE ?2 ORDER BY rowid", -1, &find,
                     nullptr);
  sqlite3_prepare_v2(db, "SELECT name, class FROM reports WHERE rowid = ?1", -1, &one, nullptr);
  sqlite3_bind_text(find, 1, "%sales%", -1, SQLITE_STATIC);
  sqlite3_bind_text(find, 2, "%LEDGER%", -1, SQLITE_STATIC);
  std::vector<int64_t> ids;
  while (sqlite3_step(find) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(find, 0));
  Check(ids.size() >= size_t(kMapped), "SQLite found too few rows");
  for (int row = 0; row < kMapped; row++) {
    sqlite3_reset(one);
    sqlite3_bind_int64(one, 1, ids[size_t(row)]);
    Check(sqlite3_step(one) == SQLITE_ROW, "SQLite lost a row");
  }
  sqlite3_finalize(find);
  sqlite3_finalize(one);
  return Now() - t0;
}

FileDesc2* DeclareRec30() {
  static std::vector<std::string> names;
  std::vector<TestField> fields;
  for (int i = 0; i < 30; i++) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < 30; i++) fields.push_back({names[size_t(i)].c_str(), i % 5 == 4 ? M4Long : M4Str, 40});
  return DeclareRegister("Rec30Vc", fields, {{"F0"}});
}

FileDesc2* DeclareSaved() {
  return DeclareRegister("WindowStateVc",
                         {{"Wn", M4Long, 0},        {"mwn", M4Long, 0},       {"Company", M4Int, 0},
                          {"WClass", M4Str, 60},    {"Subset", M4Str, 60},    {"UserCode", M4Str, 20},
                          {"WindowState", M4Int, 0}, {"SortOrder", M4Int, 0}, {"KeyNr", M4Int, 0},
                          {"R1", M4Blob, 0},        {"R2", M4Blob, 0},        {"Fn", M4Int, 0},
                          {"Order", M4Int, 0},      {"AccessLevel", M4Int, 0}, {"WnVars", M4Blob, 0},
                          {"curtile", M4Long, 0},   {"curflip", M4Long, 0},   {"html", M4Blob, 0},
                          {"html2", M4Blob, 0}},
                         {{"UserCode", "Order"}});
}

void OpenWindows(FileDesc2* rec) {
  for (int i = 0; i < kWindows; i++) {
    const int wn = WOpen("Rec30DClass", nullptr, 0, 0, nullptr);
    Check(wn > 0, "the record window does not open");
    for (int f = 0; f < 30; f++) {
      const std::string name = "F" + std::to_string(f);
      if (f % 5 == 4)
        F4SetLong(rec, GetRa(wn), name.c_str(), i * 100 + f);
      else
        F4SetStr(rec, GetRa(wn), name.c_str(), hstring().copyc(("window " + std::to_string(i) + " field " + name).c_str()));
    }
    PutWnCStr(short(wn), "Note", "kept across the restart");
  }
}

void CloseAll() {
  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w)) WClose(short(w), 1);
}

double OursSaveRestore(FileDesc2* rec) {
  OpenWindows(rec);
  const double t0 = Now();
  SaveOpenWindows(false);
  CloseAll();
  ResetSavedWindowMarks();
  Check(RestoreSavedWindows(), "nothing was restored");
  const double t = Now() - t0;
  int open = 0;
  for (int w = 1; w <= 100; w++) open += WindowOpen(w) ? 1 : 0;
  Check(open == kWindows, "not every window came back");
  CloseAll();
  return t;
}

// The blobs of the SQLite side: a packed 30-field image and variables of
// the same sizes as ours.
double SqliteSaveRestore(sqlite3* db, FileDesc2* rec) {
  ScopedImage image(rec);
  for (int f = 0; f < 30; f++)
    if (f % 5 != 4) F4SetStr(rec, image.get(), ("F" + std::to_string(f)).c_str(), hstring().copyc("window 10 field F10"));
  handle_dummy_struct* packed = D4RecordPack(rec, image.get());
  const std::string r1(reinterpret_cast<const char*>(packed), size_t(m4blocksize(packed)));
  m4free(packed);
  const std::string vars(64, 'v');
  const double t0 = Now();
  sqlite3_exec(db, "DELETE FROM saved", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO saved (wn, mwn, company, wclass, subset, usercode, state, sortorder, keynr, r1, r2, "
                     "fn, ord, access, vars, tile, flip) VALUES (?1, 0, 1, 'Rec30DClass', '', 'BEN', 0, 0, 0, ?2, "
                     "NULL, -1, ?3, 0, ?4, 0, 0)",
                     -1, &ins, nullptr);
  for (int i = 0; i < kWindows; i++) {
    sqlite3_reset(ins);
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_blob(ins, 2, r1.data(), int(r1.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, 1000 - i);
    sqlite3_bind_blob(ins, 4, vars.data(), int(vars.size()), SQLITE_STATIC);
    Check(sqlite3_step(ins) == SQLITE_DONE, "SQLite insert failed");
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM saved WHERE usercode = 'BEN' ORDER BY usercode, ord", -1, &sel, nullptr);
  int rows = 0;
  size_t bytes = 0;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    rows++;
    bytes += size_t(sqlite3_column_bytes(sel, 9)) + size_t(sqlite3_column_bytes(sel, 14));
  }
  sqlite3_finalize(sel);
  Check(rows == kWindows && bytes > 0, "SQLite read back too few rows");
  return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  auto [n, folder] = StartRecordBench(argc, argv, "tarno_bench_shell_lists", 1);
  (void)n;
  SetThreadCompno(1);
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  ggp->sw.noIdleTasksInUI = 1;
  SetCurrentUserSign("BEN");
  DeclareRegister("RcVc", {{"repname", M4Str, 20}, {"f1", M4Str, 200}, {"OKmode", M4Int, 0}, {"Media", M4Int, 0},
                           {"JobDf", M4Int, 0}, {"Custf", M4Int, 0}, {"critname", M4Str, 40}},
                  {{"repname"}});
  FileDesc2* rec = DeclareRec30();
  DeclareSaved();
  WindowBeginDef("RsWClass", 0, "Reports", "RcVc");
  StringList(10, 10, -10, -10, false);
  EndWindowDef();
  WindowBeginDef("Rec30DClass", kWinRecord, "Record", "Rec30Vc");
  Use2View("Rec30Vc");
  Edit1Field(100, 20, 120, "F0", 2, "F0", 0, "");
  Edit1Field(100, 40, 200, "F1", 3, "F1", 0, "");
  EndWindowDef();
  CreateOursDb(folder, 12000000);

  const std::vector<std::string> titles = Titles();
  for (int i = 0; i < kReports; i++)
    RegReport(titles[size_t(i)], "R" + std::to_string(i) + "Class", "R" + std::to_string(i) + "n", "", "");
  const int rs = WOpen("RsWClass", nullptr, 0, 0, nullptr);
  Check(rs > 0, "the report list does not open");

  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/lists.sqlite").c_str(), &db) == SQLITE_OK, "SQLite does not open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE reports (title TEXT, name TEXT, class TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE saved (wn INT, mwn INT, company INT, wclass TEXT, subset TEXT, usercode TEXT, state INT, "
               "sortorder INT, keynr INT, r1 BLOB, r2 BLOB, fn INT, ord INT, access INT, vars BLOB, tile INT, flip "
               "INT); CREATE INDEX saved_key ON saved (usercode, ord);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO reports VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
  for (int i = 0; i < kReports; i++) {
    const std::string name = "R" + std::to_string(i) + "n", cls = "R" + std::to_string(i) + "Class";
    sqlite3_reset(ins);
    sqlite3_bind_text(ins, 1, titles[size_t(i)].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, cls.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  double oursList = 1e9, liteList = 1e9, oursSave = 1e9, liteSave = 1e9;
  for (int r = 0; r < kRounds; r++) {
    oursList = std::min(oursList, OursList(rs, titles));
    liteList = std::min(liteList, SqliteList(db));
  }
  WClose(short(rs), 1);
  for (int r = 0; r < kRounds; r++) {
    oursSave = std::min(oursSave, OursSaveRestore(rec));
    liteSave = std::min(liteSave, SqliteSaveRestore(db, rec));
  }
  sqlite3_close(db);

  benchratio::Table table("List windows and saved windows (rough: a loaded machine)", 1);
  table.SetGoal("report list: fill 2,000 and map 1,000 filtered rows", 1.0, "sqlite");
  table.SetGoal("save and restore 50 windows", 0.5, "sqlite");
  table.AddPair("report list: fill 2,000 and map 1,000 filtered rows", "sqlite", oursList, liteList);
  table.AddPair("save and restore 50 windows", "sqlite", oursSave, liteSave);
  table.Print();
  D4DBClose();
  std::filesystem::remove_all(folder);
  return 0;
}
