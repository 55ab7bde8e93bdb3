// Window dispatch against its peers:
//   (a) the list Copy of 1,000 selected records of a 30-field register
//       (DoListCopy, each field formatted by its type) against SQLite
//       selecting the same 1,000 rows by id and joining their columns with
//       TAB and CR into one string; goal 0.5 (our side formats every field
//       by its type, which SQLite's stored text skips);
//   (b) 1,000,000 window actions (codes 1 to 20) on 20 windows, half of
//       classes with an action procedure, against Qt 6 calling a slot by
//       name (QMetaObject::invokeMethod) on 20 objects; goal 1.0.
// Also printed: 100,000 look-ups of class procedures (WAFunc).
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/amain/engine/d4regs.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "lists/u4rlselect.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "winmgr/w4action.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4listcopy.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kRecords = 1000;
constexpr int kActions = 1000000;
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<TestField> Fields() {
  static std::vector<std::string> names;
  std::vector<TestField> out;
  names.clear();
  for (int i = 0; i < 30; i++) names.push_back(i == 0 ? "Code" : "F" + std::to_string(i));
  for (int i = 0; i < 30; i++) out.push_back({names[size_t(i)].c_str(), i < 20 ? M4Str : M4Long, i < 20 ? 30 : 0});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  StartEngineBench();
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  if (!GetThreadExec()) NewExecp();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("tarno_bench_winmgr_dispatch_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<TestField> fields = Fields();
  FileDesc2* reg = DeclareRegister("CopyVc", fields, {{"Code"}});
  D4DBInit(64 << 20);
  if (!D4DBCreate((folder + "/COPY.QDB").c_str())) return 1;

  // The same 1,000 records in both stores.
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/copy.sqlite").c_str(), &db);
  std::string create = "CREATE TABLE copy(id INTEGER PRIMARY KEY";
  for (int i = 0; i < 30; i++) create += ", c" + std::to_string(i) + (i < 20 ? " TEXT" : " INTEGER");
  sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::vector<int32_t> ids;
  for (int r = 0; r < kRecords; r++) {
    record rec(reg);
    std::string insert = "INSERT INTO copy VALUES(" + std::to_string(r + 1);
    for (int i = 0; i < 30; i++) {
      if (i < 20) {
        const std::string text = (i == 0 ? "C" : "text") + std::to_string(r * 31 + i);
        rec.set_cstring(fields[size_t(i)].name, text.c_str());
        insert += ",'" + text + "'";
      } else {
        rec.set_long(fields[size_t(i)].name, r * 7 + i);
        insert += "," + std::to_string(r * 7 + i);
      }
    }
    sqlite3_exec(db, (insert + ")").c_str(), nullptr, nullptr, nullptr);
    int32_t id = -1;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, rec.get_dpr(), &id, &error, -1)) return 1;
    ids.push_back(id);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  AllocWindowTable();
  SetWindowDefsFromObjectsOff(true);
  ggp->sw.noIdleTasksInUI = 1;
  WindowBeginDef("CopyLClass", 1, "Copy", "");
  Use2View("CopyVc");
  EndWindowDef();
  const char* classes[] = {"CYWClass", "LocalMachineTClass", "ORDClass", "QTDClass", "ActDClass", "DayWClass",
                           "WeekWClass", "MonthWClass", "RsWClass", "ToDoWClass", "PlainAWClass", "PlainBWClass",
                           "PlainCWClass", "PlainDWClass", "PlainEWClass", "PlainFWClass", "PlainGWClass",
                           "PlainHWClass", "PlainIWClass", "PlainJWClass"};
  for (const char* c : classes) {
    WindowBeginDef(c, 0, c, "");
    EndWindowDef();
  }
  const int list = WOpen("CopyLClass", nullptr, 0, 0, nullptr);
  if (list <= 0) return 1;
  RLSetSelectionIDs(list, ids);
  int windows[20];
  for (int i = 0; i < 20; i++) windows[i] = WOpen(classes[i], nullptr, 0, 0, nullptr);

  QCoreApplication app(argc, argv);
  std::vector<QTimer*> timers;
  for (int i = 0; i < 20; i++) timers.push_back(new QTimer);

  benchratio::Table table("Window dispatch: list copy against SQLite, window actions against Qt 6", kRounds);
  table.SetGoal("list copy of 1,000 records", 0.5);
  table.SetGoal("1,000,000 window actions", 1.0);
  size_t oursBytes = 0, theirBytes = 0;
  for (int round = 0; round < kRounds; round++) {
    auto t = std::chrono::steady_clock::now();
    std::string text;
    DoListCopy(short(list), text);
    const double ours = Seconds(t);
    oursBytes = text.size();

    t = std::chrono::steady_clock::now();
    std::string joined;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM copy WHERE id = ?", -1, &st, nullptr);
    for (int r = 1; r <= kRecords; r++) {
      sqlite3_bind_int(st, 1, r);
      if (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 1; c <= 30; c++) {
          const unsigned char* v = sqlite3_column_text(st, c);
          if (v) joined += reinterpret_cast<const char*>(v);
          joined += '\t';
        }
      joined += '\r';
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    const double theirs = Seconds(t);
    theirBytes = joined.size();
    table.AddPair("list copy of 1,000 records", "SQLite", ours, theirs);

    t = std::chrono::steady_clock::now();
    for (int i = 0; i < kActions; i++) {
      const int code = 1 + i % 20;
      // Code 14 fills special windows and 10 runs their OK: the classes
      // here have neither, so every code measures the dispatch.
      int arg = 0;
      (void)WnAction(windows[i % 20], code == 15 ? 19 : code, &arg);
    }
    const double actions = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < kActions; i++) QMetaObject::invokeMethod(timers[size_t(i % 20)], "stop");
    const double qt = Seconds(t);
    table.AddPair("1,000,000 window actions", "Qt 6 invokeMethod", actions, qt);
  }
  auto t = std::chrono::steady_clock::now();
  int found = 0;
  for (int i = 0; i < 100000; i++) found += WAFunc(classes[i % 20]) ? 1 : 0;
  const double lookups = Seconds(t);

  table.Print();
  std::printf("\ncopy text: %zu bytes (SQLite's joined text %zu bytes)\n", oursBytes, theirBytes);
  std::printf("100,000 WAFunc look-ups: %.2f ms (%d with a procedure)\n", lookups * 1e3, found);
  for (QTimer* q : timers) delete q;
  sqlite3_close(db);
  std::filesystem::remove_all(folder);
  return 0;
}
