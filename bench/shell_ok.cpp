// New records saved by OK in a record window: for each of N records (10,000
// unless given) the window's record is filled, its state set to new and
// OK given as the button gives it (the OK hook looked up and absent, the
// field left, the insert through the record-window service with the
// records layer's checks and hooks, one commit each). Against SQLite
// inserting the same rows one transaction each (WAL, synchronous=FULL, the
// same cache bytes; goal 0.3), and against the records layer's own insert
// of the same rows (m4_InsertPost1; goal 0.5). Also the time of opening a
// class by name whose window is open (reused, find mode 0).
//
// Usage: bench_shell_ok [N=10000]
#include <chrono>
#include <cstdio>
#include <random>

#include "commands/w4okcmd.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "recordsbench.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

using namespace recordsbench;
using benchratio::Now;

namespace {

constexpr int64_t kCacheBytes = 12000000;
constexpr int kReuseCalls = 100000;

void DefineWindow() {
  WindowBeginDef("BenchDClass", kWinRecord, "Bench", "");
  Use2View("BenchVc");
  Edit1Field(100, 20, 120, "Code", 2, "Code", 0, "");
  Edit1Field(100, 40, 200, "Name", 3, "Name", 0, "");
  Edit1Field(100, 60, 200, "City", 3, "City", 0, "");
  EndWindowDef();
}

double OursByOK(FileDesc2* reg, const RecordWork& w, const std::string& folder, double* reuseMicros) {
  CreateOursDb(folder, kCacheBytes);
  const int wn = WOpen("BenchDClass", nullptr, 0, 0, nullptr);
  if (wn <= 0) {
    std::fprintf(stderr, "the bench window does not open\n");
    std::abort();
  }
  const double t0 = Now();
  for (const BenchRecord& r : w.records) {
    TestImage img(reg);
    FillBenchImage(img, r);
    DeselectAll(wn);  // the new record is shown with no field being edited
    CopyPost(reg, img.bytes.data(), GetRa(wn));
    SetRs(wn, kRsNew);
    if (!DoOK(short(wn), 0, kOkButton) || WindowState(wn) != 0) {
      std::fprintf(stderr, "OK did not store %s\n", r.text[kCode].c_str());
      std::abort();
    }
  }
  const double t = Now() - t0;
  const double r0 = Now();
  for (int i = 0; i < kReuseCalls; i++)
    if (OpenNamedViewSubset(-1, "BenchDClass", nullptr, 0, 0, nullptr, nullptr, false, false, false) != wn)
      std::abort();
  *reuseMicros = (Now() - r0) / kReuseCalls * 1e6;
  WClose(short(wn), 1);
  D4DBClose();
  return t;
}

double OursDirect(FileDesc2* reg, const RecordWork& w, const std::string& folder) {
  CreateOursDb(folder, kCacheBytes);
  const double t0 = Now();
  for (const BenchRecord& r : w.records) {
    TestImage img(reg);
    FillBenchImage(img, r);
    int32_t id = -1;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, img.bytes.data(), &id, &error, -1)) std::abort();
  }
  const double t = Now() - t0;
  D4DBClose();
  return t;
}

double Sqlite(RecordWork& w, const std::string& folder) {
  SqliteRecords db(FreshSqlitePath(folder), true, kCacheBytes);
  SqliteDriver drive(db, w);
  return drive.InsertEach(w.records.size());
}

}  // namespace

int main(int argc, char** argv) {
  auto [n, folder] = StartRecordBench(argc, argv, "tarno_bench_shell_ok", 100);
  if (argc <= 1) n = 10000;
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  if (!GetThreadExec()) NewExecp();
  AllocWindowTable();
  ggp->sw.noIdleTasksInUI = 1;
  FileDesc2* reg = DeclareBenchRegister();
  DefineWindow();
  std::mt19937 rnd(31);
  RecordWork w = MakeRecordWork(n, 31, 10, 0, rnd);

  double reuse = 0;
  const double ok = OursByOK(reg, w, folder, &reuse);
  const double direct = OursDirect(reg, w, folder);
  const double lite = Sqlite(w, folder);

  benchratio::Table table("New records saved by OK in a record window, " + std::to_string(n) + " records", 1);
  table.SetGoal("insert by OK", 0.3, "sqlite WAL");
  table.SetGoal("insert by OK", 0.5, "records layer insert");
  table.AddPair("insert by OK", "sqlite WAL", ok, lite);
  table.AddTime("insert by OK", "records layer insert", direct);
  table.Print();
  std::printf("%-40s %10.2f us (goal <= 5)\n", "named view reusing an open window", reuse);
  std::filesystem::remove_all(folder);
  return 0;
}
