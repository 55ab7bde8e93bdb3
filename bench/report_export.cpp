// A script export against SQLite: a QSL routine run in process writes
// 10,000 rows to an export file (CREATEFILE, three EXPORTSTRING, an
// EXPORTLONGINT and an EXPORTVAL a row, NEWLINE, CLOSEFILE); SQLite reads
// the same 10,000 rows from a table (synchronous=FULL as every SQLite
// peer here) and writes them tab-separated with stdio. Both files must be
// equal before any time counts. A second table gives the bytes a row
// costs as report objects when the same routine runs for a client.
//
// Usage: bench_report_export [google benchmark options].
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../tests/qobasm.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "benchtemp.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "qslcompile.h"
#include "sqlitebench.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/q4hash.h"
#include "wire/c4writers.h"

namespace {

constexpr int kRows = 10000;

const char kQsl[] = R"(
GLOBAL FUNCTION LONGINT ExportRows(LONGINT n) BEGIN LONGINT i; VAL v;
  CREATEFILE(BenchExportPath());
  FOR (i = 0; i < n; i = i + 1) BEGIN
    EXPORTSTRING("C" & i); EXPORTSTRING("Customer number " & i); EXPORTSTRING("Main Street 1");
    EXPORTLONGINT(i);
    v = i; EXPORTVAL(v, 2);
    NEWLINE;
  END;
  CLOSEFILE;
  ExportRows = n;
END;
)";

std::string g_ours, g_theirs, g_sqlitePath;

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

sqlite3* Db() {
  static sqlite3* db = [] {
    g_sqlitePath = benchtemp::UniqueFile("tarno_bench_report_export", ".sqlite");
    sqlite3* d = sqlitebench::OpenBenchSqlite(g_sqlitePath, nullptr, "WAL", 8 << 20);
    sqlitecount::exec(d, "CREATE TABLE cu(code TEXT, name TEXT, street TEXT, n INTEGER, v TEXT)");
    sqlitecount::exec(d, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO cu VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kRows; i++) {
      const std::string code = "C" + std::to_string(i), name = "Customer number " + std::to_string(i);
      const std::string v = std::to_string(i) + ".00";
      sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, "Main Street 1", -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 4, i);
      sqlite3_bind_text(ins, 5, v.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlitecount::exec(d, "COMMIT");
    return d;
  }();
  return db;
}

void SqliteExport() {
  FILE* f = std::fopen(g_theirs.c_str(), "wb");
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(Db(), "SELECT code, name, street, n, v FROM cu ORDER BY rowid", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) {
    std::fprintf(f, "%s\t%s\t%s\t%d\t%s\t\r", sqlite3_column_text(q, 0), sqlite3_column_text(q, 1),
                 sqlite3_column_text(q, 2), sqlite3_column_int(q, 3), sqlite3_column_text(q, 4));
  }
  sqlite3_finalize(q);
  std::fclose(f);
}

void Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs("EXPORTROWS", {kRows}));
}

void Theirs(benchmark::State& state) {
  for (auto _ : state) SqliteExport();
}

// The bytes of report objects a row costs when the routine runs for a
// client (the pieces are counted as they are flushed).
uint64_t g_sent = 0;
void Count(m4area* area, unsigned char) { g_sent += M4AreaGetSize(area); }

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  (void)NewExecp();
  SetQCTs(0);
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  g_ours = benchtemp::UniqueFile("tarno_bench_report_ours", ".txt");
  g_theirs = benchtemp::UniqueFile("tarno_bench_report_sqlite", ".txt");
  const std::string qsl = std::string("GLOBAL FUNCTION STRING 255 BenchExportPath() BEGIN BenchExportPath = \"") + g_ours +
                          "\"; END;\n" + kQsl;
  std::vector<unsigned char> code = CompileUnit(qsl);
  benchratio::Check(!code.empty(), "the export routine compiles");
  const std::string qob = benchtemp::UniqueFile("tarno_bench_report_export", ".qob");
  WriteBytes(qob, QobFileBytes({{"qsl/export.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  benchratio::Check(MakeQob(qob.c_str(), 0, GetThreadExec()), "the export routine loads");

  RunOurs("EXPORTROWS", {kRows});
  SqliteExport();
  benchratio::Check(ReadAll(g_ours) == ReadAll(g_theirs), "both exports write the same bytes");

  // Sent to a client: the stream bytes a row.
  ROSendSink saved = SetROSendSink(Count);
  SetReportStream(ReportStream{5, 0, 0});
  SetMedia(1);
  RunOurs("EXPORTROWS", {kRows});
  ROFlush(ThreadRepObjArea(), 1);
  SetReportStream(ReportStream{});
  SetMedia(kMediaExportFile);
  SetROSendSink(saved);

  benchratio::RegisterRounds([] {
    benchmark::RegisterBenchmark("export_10000_rows/ours", Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export_10000_rows/sqlite", Theirs)->Unit(benchmark::kMillisecond);
  });
  benchratio::Table table("A script export of 10,000 rows against SQLite writing the same rows");
  table.SetGoal("", 1.0);
  table.AddAmount("export_10000_rows", "report-object bytes a row", "file bytes a row", double(g_sent) / kRows,
                  double(ReadAll(g_theirs).size()) / kRows);
  const int status = benchratio::RunAndPrint(argc, argv, table, {"sqlite"});
  std::remove(g_ours.c_str());
  std::remove(g_theirs.c_str());
  std::remove(qob.c_str());
  // The peer's database and its journal files go too.
  sqlite3_close(Db());
  for (const char* end : {"", "-wal", "-shm"}) std::remove((g_sqlitePath + end).c_str());
  return status;
}
