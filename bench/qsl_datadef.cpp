// A data definition file run the way start-up runs one, against SQLite
// declaring the same schema:
//   datadef: a generated definition of 300 registers of 20 fields and 3
//            keys each and 20 settings blocks, compiled and run into a
//            fresh data dictionary, against the same registers as CREATE
//            TABLE and CREATE INDEX (and the blocks as tables) run through
//            sqlite3_exec on a fresh ":memory:" database.
// Both sides are checked: 300 registers with their keys and 20 blocks in
// the dictionary, 320 tables and 900 indexes in sqlite_master. The sides
// alternate, best of the rounds each.
// Printed beside it: the time to build 50 window definitions of 30
// controls and a record list each (no peer).
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "compiler/q4run.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8registry.h"
#include "defs/d8windef.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "winmgr/w4windef.h"

namespace {

constexpr int kRegisters = 300, kFields = 20, kKeys = 3, kBlocks = 20, kWindows = 50;

// Field i: every fifth a long integer, every seventh a date, else text.
int FieldType(int i) { return i % 5 == 0 ? 5 : i % 7 == 0 ? 6 : 1; }

std::string QslDefinition() {
  std::string q;
  for (int r = 0; r < kRegisters; r++) {
    const std::string name = "Reg" + std::to_string(r) + "Vc";
    q += "RecordBegin(\"" + name + "\", \"-\", \"" + name + "\");\n";
    for (int f = 0; f < kFields; f++) {
      const int type = FieldType(f);
      q += "RecordField(\"F" + std::to_string(f) + "\", " + std::to_string(type) + ", " +
           (type == 1 ? "30" : "0") + ", \"\");\n";
    }
    q += "MainKeyBegin(\"F0\", 0); KeySegment(\"F0\");\n";
    q += "KeyBegin(\"F1\"); KeySegment(\"F1\"); KeySegment(\"F0\");\n";
    q += "KeyBegin(\"F2\"); KeySegment(\"F2\");\nEndRecord;\n";
  }
  for (int b = 0; b < kBlocks; b++) {
    q += "BlockBegin(\"Set" + std::to_string(b) + "Block\", \"-\", \"set" + std::to_string(b) + "\");\n";
    for (int f = 0; f < kFields; f++) q += "RecordField(\"F" + std::to_string(f) + "\", 1, 30, \"\");\n";
    q += "EndBlock;\n";
  }
  return q;
}

std::string SqlDefinition() {
  std::string s;
  auto columns = [](std::string& out) {
    for (int f = 0; f < kFields; f++) {
      const int type = FieldType(f);
      out += std::string(f ? ", " : "") + "F" + std::to_string(f) +
             (type == 5 ? " INTEGER" : type == 6 ? " DATE" : " VARCHAR(30)");
    }
  };
  for (int r = 0; r < kRegisters; r++) {
    const std::string name = "Reg" + std::to_string(r) + "Vc";
    s += "CREATE TABLE " + name + " (";
    columns(s);
    s += ");\nCREATE UNIQUE INDEX " + name + "_F0 ON " + name + " (F0);\n";
    s += "CREATE INDEX " + name + "_F1 ON " + name + " (F1, F0);\n";
    s += "CREATE INDEX " + name + "_F2 ON " + name + " (F2);\n";
  }
  for (int b = 0; b < kBlocks; b++) {
    s += "CREATE TABLE Set" + std::to_string(b) + "Block (";
    columns(s);
    s += ");\n";
  }
  return s;
}

std::string WindowDefinitions() {
  std::string q = "RecordBegin(\"WinVc\", \"-\", \"winvc\");\n";
  for (int f = 0; f < kFields; f++) q += "RecordField(\"F" + std::to_string(f) + "\", 1, 30, \"\");\n";
  q += "EndRecord;\n";
  for (int w = 0; w < kWindows; w++) {
    q += "WINDOWBEGIN(\"Window\", Win" + std::to_string(w) + "DClass, 1, \"\"); USEVIEW(WinVc);\n";
    for (int c = 0; c < 30; c++) {
      const std::string n = std::to_string(c);
      q += c % 3 == 0 ? "EditField(10, " + n + ", 100, \"Label\", 0, \"F" + std::to_string(c % kFields) + "\", false, \"\");\n"
           : c % 3 == 1 ? "PUSHBUTTON(400, " + n + ", 80, 20, 1, \"B" + n + "\");\n"
                        : "STATICTEXT(10, " + n + ", \"Label " + n + "\", false);\n";
    }
    q += "RECORDLIST(10, 320, 600, 460);\n";
    for (int c = 0; c < 5; c++) q += "RLCOL(" + std::to_string(c * 50) + ", 0, \"C\", \"F" + std::to_string(c) + "\", true);\n";
    q += "EndWindow;\n";
  }
  return q;
}

std::string Write(const std::string& name, const std::string& text) {
  const std::string path = "/tmp/bench_qsl_datadef_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

double RunOurs(const std::string& path, glExecType* exec) {
  const double start = benchratio::Now();
  ResetDataDictionary();
  ClearRegistrations();
  const bool ok = Exec_2File(path.c_str(), 0, exec);
  const double time = benchratio::Now() - start;
  benchratio::Check(ok, "the definition file ran");
  benchratio::Check(RegisterCount() == kRegisters && BlockCount() == kBlocks, "300 registers and 20 blocks");
  const FileDesc2* last = NameToVc(ggp, ("Reg" + std::to_string(kRegisters - 1) + "Vc").c_str());
  benchratio::Check(last && last->lastKey == kKeys - 1 && last->fieldCount == kFields, "the last register whole");
  return time;
}

double RunSqlite(const std::string& sql) {
  const double start = benchratio::Now();
  sqlite3* db = nullptr;
  benchratio::Check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
  benchratio::Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite schema");
  const double time = benchratio::Now() - start;
  sqlite3_close(db);
  return time;
}

// The counts SQLite holds after the schema ran.
void CheckSqlite(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  int counts[2] = {0, 0};
  sqlite3_exec(
      db, "SELECT (SELECT count(*) FROM sqlite_master WHERE type='table'), (SELECT count(*) FROM sqlite_master WHERE type='index')",
      [](void* out, int, char** values, char**) {
        auto* c = static_cast<int*>(out);
        c[0] = std::atoi(values[0]);
        c[1] = std::atoi(values[1]);
        return 0;
      },
      counts, nullptr);
  sqlite3_close(db);
  benchratio::Check(counts[0] == kRegisters + kBlocks && counts[1] == kRegisters * kKeys, "sqlite holds the schema");
}

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  glExecType* exec = NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);

  const std::string qslPath = Write("def.qsl", QslDefinition());
  const std::string sql = SqlDefinition();
  CheckSqlite(sql);
  benchratio::Table table("A data definition of 300 registers x 20 fields x 3 keys and 20 blocks against SQLite");
  table.SetGoal("datadef", 1.0);
  for (int round = 0; round < benchratio::kRounds; round++) {
    table.AddTime("datadef", "ours", RunOurs(qslPath, exec));
    table.AddTime("datadef", "sqlite", RunSqlite(sql));
  }
  table.Print();

  const std::string winPath = Write("win.qsl", WindowDefinitions());
  double best = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    ResetDataDictionary();
    ClearWindowDefinitions();
    const double start = benchratio::Now();
    benchratio::Check(Exec_2File(winPath.c_str(), 0, exec), "the window definitions ran");
    const double time = benchratio::Now() - start;
    benchratio::Check(WindowDefEntryCount() == kWindows, "50 window definitions");
    r3desc* entry = FindR3desc("ENG", "Win0DClass", 0, false);
    benchratio::Check(entry && WdCnt(R3Block(entry), kR4Controls) >= 30, "a window whole");
    if (round == 0 || time < best) best = time;
  }
  std::printf("50 window definitions of 30 controls and a record list each: %s (best of %d)\n",
              benchratio::FormatTime(best).c_str(), benchratio::kRounds);
  std::remove(qslPath.c_str());
  std::remove(winPath.c_str());
  return 0;
}
