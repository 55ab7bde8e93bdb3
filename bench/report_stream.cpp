// A report run at the server and replayed by its client, against
// PostgreSQL's COPY to a libpq client. Ours: a server tarno (started here
// on a temporary folder) runs the QSL report "RowsRn" for this program, its
// client over 127.0.0.1: 10,000 rows of 5 columns (two texts, two long
// integers, a value) with a divider every 50 rows, on the export-file
// medium. The report's objects stream to this program, which replays them
// into a tab-text export file (the report request waits for its output).
// PostgreSQL (started here) holds the same 10,000 rows in a table; a libpq
// client runs COPY (SELECT ... ORDER BY n) TO STDOUT and writes the rows in
// the same layout to a file. Both files must be equal before any time
// counts. A second table gives the replay alone: the stream of the first
// run, recorded, run through the report-object executor into an export
// file, rows per second.
//
//   bench_report_stream [rows]
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/rcvcdef.h"
#include "base/hstring.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "enginebench.h"
#include "links/l4reports.h"
#include "netbench.h"
#include "impex/i4qslfiles.h"
#include "output/r4expfiles.h"
#include "output/r4media.h"
#include "output/r4repobj.h"
#include "output/r4runreport.h"
#include "pgpeer.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "wire/c4reportobj.h"

namespace {

// The report register, the report registered (a client may ask only for
// registered runs) and the report itself.
const std::string kDataDef = std::string(kRcVcDataDef) +
    "REPORT(\"Rows\", \"RowsRClass\", \"RowsRn\", \"\", \"\");\n"
    "SOURCEFILE(\"qsl\", 0);\n";

std::string ReportSource(int rows) {
  return "GLOBAL PROCEDURE RowsRn(RECORD RcVc RepSpec) BEGIN\n"
         "  LONGINT n, d;\n"
         "  VAL v;\n"
         "  d = 0;\n"
         "  STARTREPORTJOB(\"Rows\");\n"
         "  ENDHEADER;\n"
         "  FOR (n = 1; n <= " + std::to_string(rows) + "; n = n + 1) BEGIN\n"
         "    STARTFORMAT(15);\n"
         "    OUTSTRING(0, \"\", \"C\" & n, false);\n"
         "    OUTSTRING(1, \"\", \"Customer number \" & n, false);\n"
         "    OUTLONGINT(2, \"\", n * 7, true);\n"
         "    OUTLONGINT(3, \"\", 1000000 - n, true);\n"
         "    v = n;\n"
         "    OUTVAL(4, \"\", v, 2, true);\n"
         "    ENDFORMAT;\n"
         "    d = d + 1;\n"
         "    IF d = 50 BEGIN\n"
         "      GRAY_DIVIDER(0, 1);\n"
         "      d = 0;\n"
         "    END;\n"
         "  END;\n"
         "  ENDJOB;\n"
         "END;\n";
}

std::string ReadAll(const std::string& path) { return netbench::ReadAll(path); }

// The minor page faults counted in a stat file of /proc (field 10, after
// the name in parentheses).
long MinorFaults(const std::string& statPath) {
  const std::string stat = ReadAll(statPath);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 10 && rest >> field; i++) {
  }
  return std::atol(field.c_str());
}

// The time on a processor, in nanoseconds, of the task whose schedstat
// file of /proc is at path (its first field).
long long CpuNs(const std::string& schedstatPath) { return std::atoll(ReadAll(schedstatPath).c_str()); }

// The minor page faults of this program's threads named name so far.
long ThreadMinorFaults(const char* name) {
  long faults = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string stat = ReadAll(task.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.compare(open + 1, close - open - 1, name) != 0)
      continue;
    faults += MinorFaults(task.path().string() + "/stat");
  }
  return faults;
}

// The chunks of the first stream this program received, in order, while
// the executor plays them; the timed runs play theirs without the copy,
// which is this program's own bookkeeping, not the client's work.
std::vector<std::string> g_recorded;
bool g_recording = true;
RepObjRunner g_player = nullptr;
void RecordAndPlay(const void* data, int size, unsigned char* cancelled, int32_t* version) {
  if (g_recording) g_recorded.emplace_back(static_cast<const char*>(data), size_t(size > 0 ? size : 0));
  if (g_player) g_player(data, size, cancelled, version);
}

// Our side: the export file opened, the report asked of the server on
// the export-file medium; the request returns once the output is written.
void RunOurs(FileDesc2* rc, const std::string& path) {
  std::filesystem::remove(path);
  hstring name;
  name.copyc(path.c_str());
  benchratio::Check(DoOpenExportQSLFile(name, false), "ours: the export file opens");
  record criteria(rc);
  criteria.set_cstring("repname", "RowsRn");
  criteria.set_integer("Media", kMediaExportFile);
  DoRep3(criteria);
  CloseQSLFile();
}

// PostgreSQL's side: COPY of the ordered rows to this client, written in
// the export file's layout (each field followed by a tab, a row ended by
// a carriage return), a divider's line after every 50 rows.
void RunPostgres(PGconn* conn, const std::string& path, const std::string& divider) {
  PGresult* r = PQexec(conn, "COPY (SELECT code, name, a, b, v FROM rows ORDER BY n) TO STDOUT");
  benchratio::Check(PQresultStatus(r) == PGRES_COPY_OUT, "PostgreSQL: COPY starts");
  PQclear(r);
  FILE* out = std::fopen(path.c_str(), "wb");
  benchratio::Check(out != nullptr, "PostgreSQL: the file opens");
  std::string line;
  char* buffer = nullptr;
  int n = 0, rows = 0;
  while ((n = PQgetCopyData(conn, &buffer, 0)) > 0) {
    line.assign(buffer, size_t(n));
    PQfreemem(buffer);
    if (!line.empty() && line.back() == '\n') line.back() = '\t';
    line += '\r';
    std::fwrite(line.data(), 1, line.size(), out);
    if (++rows % 50 == 0) std::fwrite(divider.data(), 1, divider.size(), out);
  }
  std::fclose(out);
  benchratio::Check(n == -1, "PostgreSQL: COPY ends");
  r = PQgetResult(conn);
  benchratio::Check(PQresultStatus(r) == PGRES_COMMAND_OK, "PostgreSQL: COPY succeeds");
  PQclear(r);
}

// The replay alone: the recorded stream through the executor into an
// export file.
void ReplayRecorded(const std::vector<std::string>& chunks, const std::string& path) {
  std::filesystem::remove(path);
  hstring name;
  name.copyc(path.c_str());
  benchratio::Check(DoOpenExportQSLFile(name, false), "replay: the export file opens");
  SetMedia(kMediaExportFile);
  int32_t version = 2;
  for (const std::string& c : chunks) {
    unsigned char cancelled = 0;
    DoRepObj(c.data(), int(c.size()), &cancelled, &version);
    benchratio::Check(!cancelled, "replay: the stream plays whole");
  }
  CloseQSLFile();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  StartEngineBench();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("bench_report_stream_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::filesystem::create_directories(folder + "/server/qsl");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  std::ofstream(folder + "/server/qsl/rows.qsl", std::ios::binary) << ReportSource(rows);
  recordsbench::CreateOursDb(folder, 4'000'000);
  FileDesc2* rc = DeclareRegister("RcVc", {{"repname", M4Str, 20}, {"Media", M4Int, 0}}, {{"repname"}});

  const int port = netbench::FreePort();
  const pid_t server = netbench::StartTarnoServer(folder, port, {"--disable-qobcheck"});
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  ReportSettings().waitForReportOutput = true;
  g_player = SetRepObjRunner(RecordAndPlay);

  // Ours once, to learn what a divider writes on the export medium (the
  // peer writes the same) and to check the rows.
  const std::string ours = folder + "/ours.txt", theirs = folder + "/pg.txt", replayed = folder + "/replay.txt";
  RunOurs(rc, ours);
  g_recording = false;
  const std::string first = ReadAll(ours);
  const std::string row1 = "C1\tCustomer number 1\t7\t999999\t";
  benchratio::Check(first.compare(0, row1.size(), row1) == 0, "ours: the first row (" + first.substr(0, 80) + ")");
  std::string divider;
  {
    // What follows row 50 and precedes row 51.
    const std::string row50End = "\t50.00\t\r", row51 = "C51\t";
    const size_t end50 = first.find(row50End);
    const size_t at51 = first.find(row51);
    benchratio::Check(end50 != std::string::npos && at51 != std::string::npos && at51 >= end50 + row50End.size(),
                      "ours: rows 50 and 51 (" + first.substr(0, 400) + ")");
    divider = first.substr(end50 + row50End.size(), at51 - end50 - row50End.size());
  }

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(pgpeer::Exec(conn, "CREATE TABLE rows(n integer PRIMARY KEY, code text, name text, a integer, "
                                       "b integer, v numeric(20, 2))"),
                    "the table");
  benchratio::Check(pgpeer::Exec(conn, ("INSERT INTO rows SELECT n, 'C' || n, 'Customer number ' || n, n * 7, "
                                        "1000000 - n, n FROM generate_series(1, " +
                                        std::to_string(rows) + ") AS n")
                                           .c_str()),
                    "the rows");
  RunPostgres(conn, theirs, divider);
  benchratio::Check(ReadAll(theirs) == first, "both files are equal");

  benchratio::Table table("a report's " + std::to_string(rows) +
                          " rows streamed to a client over 127.0.0.1 into a tab-text file, against PostgreSQL COPY");
  table.SetGoal("report stream", 1.0);
  const std::string name = "report stream, " + std::to_string(rows) + " rows of 5 columns";
  std::vector<double> replays;
  const long listenerFaults = ThreadMinorFaults("listener");
  const long mainFaults = MinorFaults("/proc/self/task/" + std::to_string(getpid()) + "/stat");
  const std::string serverStat = "/proc/" + std::to_string(server) + "/stat";
  const long serverFaults = MinorFaults(serverStat);
  const std::string serverSched = "/proc/" + std::to_string(server) + "/schedstat";
  const long long serverCpu = CpuNs(serverSched);
  double oursTotal = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t = benchratio::Now();
    RunOurs(rc, ours);
    const double oursTime = benchratio::Now() - t;
    oursTotal += oursTime;
    benchratio::Check(ReadAll(ours) == first, "ours: the same file every round");
    t = benchratio::Now();
    RunPostgres(conn, theirs, divider);
    const double pgTime = benchratio::Now() - t;
    benchratio::Check(ReadAll(theirs) == first, "PostgreSQL: the same file every round");
    table.AddPair(name, "PostgreSQL", oursTime, pgTime);

    t = benchratio::Now();
    ReplayRecorded(g_recorded, replayed);
    replays.push_back(benchratio::Now() - t);
    benchratio::Check(ReadAll(replayed) == first, "replay: the same file");
  }
  table.Print();
  std::printf("page faults in the %d timed rounds: the client's listener thread %ld, its main thread %ld (with "
              "the peer's side and the replays), the server %ld\n",
              benchratio::kRounds, ThreadMinorFaults("listener") - listenerFaults,
              MinorFaults("/proc/self/task/" + std::to_string(getpid()) + "/stat") - mainFaults,
              MinorFaults(serverStat) - serverFaults);
  std::printf("the server's main thread on a processor: %.3f ms a round (our side's round: %.3f ms)\n",
              double(CpuNs(serverSched) - serverCpu) / 1e6 / benchratio::kRounds, oursTotal * 1000 / benchratio::kRounds);
  const double replay = benchratio::Median(replays);
  std::printf("replay alone (DoRepObj over the recorded stream): %.0f rows/s (%.3f ms for %d rows)\n",
              replay > 0 ? rows / replay : 0.0, replay * 1000, rows);

  PQfinish(conn);
  pg.StopCluster();
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
  return 0;
}
