// Remote script calls against PostgreSQL function calls, one connection
// each over 127.0.0.1. Ours: this program is the client of a server tarno
// (started here on a temporary folder) and runs a QSL loop whose calls run
// on the server: (a) 20,000 waited calls of
// FUNCTION LONGINT F(LONGINT a, VAR STRING s), each bringing back the
// result and the changed string; (c) a VAR ARRAY LONGINT of 10,000
// elements sent, changed and brought back, 50 times. PostgreSQL (started
// here) runs the same work as SQL functions through libpq's
// PQexecPrepared: SELECT * FROM f($1, $2) with two OUT values, and an
// integer[] in and out. Both sides check every result (sums and texts).
// Rounds alternate.
//
//   bench_remote_calls [calls per round]
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/qobasm.h"
#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "qslcompile.h"
#include "recordsbench.h"
#include "builtins/b4declare.h"
#include "client/m4client.h"
#include "compiler/q4comp.h"
#include "records/m4companies.h"
#include "vm/q4hash.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"

namespace {

constexpr int kArrayLength = 10000;
constexpr int kArrayCalls = 50;

constexpr const char kServerSource[] =
    "GLOBAL FUNCTION LONGINT RbF(LONGINT a, VAR STRING s) BEGIN\n"
    "  s = s & \"x\";\n"
    "  RbF = a + 1;\n"
    "END;\n"
    "GLOBAL PROCEDURE RbArr(VAR ARRAY LONGINT x, LONGINT n) BEGIN\n"
    "  LONGINT i;\n"
    "  FOR (i = 0; i < n; i = i + 1) BEGIN\n"
    "    x[i] = x[i] + 1;\n"
    "  END;\n"
    "END;\n";

// The client's loops; each returns a sum the caller checks.
constexpr const char kClientSource[] =
    "REMOTE FUNCTION LONGINT RbF(LONGINT, VAR STRING);\n"
    "REMOTE PROCEDURE RbArr(VAR ARRAY LONGINT, LONGINT);\n"
    "GLOBAL FUNCTION LONGINT RbCalls(LONGINT n) BEGIN\n"
    "  LONGINT i, sum;\n"
    "  STRING 40 s;\n"
    "  sum = 0;\n"
    "  FOR (i = 0; i < n; i = i + 1) BEGIN\n"
    "    s = \"a\";\n"
    "    sum = sum + RbF(i, s);\n"
    "    IF (s <> \"ax\") BEGIN sum = -1000000; END;\n"
    "  END;\n"
    "  RbCalls = sum;\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT RbArrays(LONGINT calls, LONGINT n) BEGIN\n"
    "  LONGINT i, c, sum;\n"
    "  ARRAY LONGINT x;\n"
    "  sum = 0;\n"
    "  FOR (c = 0; c < calls; c = c + 1) BEGIN\n"
    "    FOR (i = 0; i < n; i = i + 1) BEGIN x[i] = i; END;\n"
    "    RbArr(x, n);\n"
    "    sum = sum + x[0] + x[n - 1];\n"
    "  END;\n"
    "  RbArrays = sum;\n"
    "END;\n";

using pgpeer::Exec;

}  // namespace

int main(int argc, char** argv) {
  const int calls = std::max(argc > 1 ? std::atoi(argv[1]) : 20000, 100);
  StartEngineBench();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("bench_remote_calls_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::filesystem::create_directories(folder + "/server/qsl");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(folder + "/server/qsl/rb.qsl", std::ios::binary) << kServerSource;
  recordsbench::CreateOursDb(folder, 4'000'000);

  const int port = netbench::FreePort();
  const pid_t server = netbench::StartTarnoServer(folder, port, {"--disable-qobcheck"});
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);

  if (!GetThreadExec()) NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  std::vector<unsigned char> code = CompileUnit(kClientSource);
  benchratio::Check(!code.empty(), "the client unit compiles");
  const std::string object = folder + "/rbclient.qob";
  WriteBytes(object, QobFileBytes({{"qsl/rbclient.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  benchratio::Check(MakeQob(object.c_str(), 0, GetThreadExec()), "the client unit loads");

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(Exec(conn,
                         "CREATE FUNCTION f(a integer, s text, OUT r integer, OUT t text) AS "
                         "$$ SELECT a + 1, s || 'x' $$ LANGUAGE sql IMMUTABLE"),
                    "the function");
  benchratio::Check(Exec(conn,
                         "CREATE FUNCTION g(x integer[]) RETURNS integer[] AS "
                         "$$ SELECT array_agg(v + 1 ORDER BY i) FROM unnest(x) WITH ORDINALITY AS u(v, i) $$ "
                         "LANGUAGE sql IMMUTABLE"),
                    "the array function");
  PQclear(PQprepare(conn, "f", "SELECT * FROM f($1::integer, $2::text)", 2, nullptr));
  PQclear(PQprepare(conn, "g", "SELECT g($1::integer[])", 1, nullptr));

  const long long wantCalls = (long long)calls * (calls + 1) / 2;
  const long long wantArrays = (long long)kArrayCalls * (1 + kArrayLength);
  std::string arrayText = "{";
  for (int i = 0; i < kArrayLength; i++) arrayText += (i ? "," : "") + std::to_string(i);
  arrayText += "}";

  benchratio::Table table("remote script calls against PostgreSQL function calls, 1 connection, 127.0.0.1");
  table.SetGoal("waited calls", 1.0);
  table.SetGoal("VAR ARRAY LONGINT", 1.0);
  const std::string callsName = "waited calls F(a, VAR s), " + std::to_string(calls);
  const std::string arrayName = "VAR ARRAY LONGINT of " + std::to_string(kArrayLength) + " both ways, " +
                                std::to_string(kArrayCalls);
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t = benchratio::Now();
    benchratio::Check(RunOurs("RBCALLS", {calls}) == wantCalls, "ours: every call's result and string");
    const double ours = benchratio::Now() - t;
    t = benchratio::Now();
    long long sum = 0;
    for (int i = 0; i < calls; i++) {
      const std::string a = std::to_string(i);
      const char* p[2] = {a.c_str(), "a"};
      PGresult* res = PQexecPrepared(conn, "f", 2, p, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                            std::string(PQgetvalue(res, 0, 1)) == "ax",
                        "PostgreSQL: the result and the string");
      sum += std::atoll(PQgetvalue(res, 0, 0));
      PQclear(res);
    }
    benchratio::Check(sum == wantCalls, "PostgreSQL: the sum of results");
    table.AddPair(callsName, "PostgreSQL", ours, benchratio::Now() - t);

    t = benchratio::Now();
    benchratio::Check(RunOurs("RBARRAYS", {kArrayCalls, kArrayLength}) == wantArrays, "ours: the arrays came back");
    const double oursArrays = benchratio::Now() - t;
    t = benchratio::Now();
    sum = 0;
    for (int c = 0; c < kArrayCalls; c++) {
      const char* p[1] = {arrayText.c_str()};
      PGresult* res = PQexecPrepared(conn, "g", 1, p, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1, "PostgreSQL: the array");
      // Every element is read back, as ours has them in its array.
      const char* text = PQgetvalue(res, 0, 0);
      std::vector<long> values;
      values.reserve(kArrayLength);
      for (const char* at = text + 1; *at && *at != '}';) {
        char* end = nullptr;
        values.push_back(std::strtol(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
      }
      benchratio::Check(int(values.size()) == kArrayLength, "PostgreSQL: every element");
      sum += values.front() + values.back();
      PQclear(res);
    }
    benchratio::Check(sum == wantArrays, "PostgreSQL: the arrays' sums");
    table.AddPair(arrayName, "PostgreSQL", oursArrays, benchratio::Now() - t);
  }
  table.Print();

  PQfinish(conn);
  pg.StopCluster();
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
  return 0;
}
