// Logins per second: a server tarno (started here on a temporary folder,
// one user with the salted challenge login at cost 4096) and this program
// as its client, each login a new TCP connection to 127.0.0.1 with
// registration (16), salt request (2022), login (35, the client's key
// derivation included: the kept keys are forgotten before each login),
// the session set-up and the goodbye (29). Beside it PostgreSQL (started
// here in a temporary folder, password_encryption scram-sha-256, pg_hba
// "host all all 127.0.0.1/32 scram-sha-256", 4096 rounds): PQconnectdb and
// PQfinish. A wrong password must fail on both sides. The first cases run
// one connector a side; the parallel case runs 8 connectors a side at
// once: 8 client processes of ours (our client holds one server
// connection per process), each with a machine code of its own, and 8
// threads of libpq connections, each connector doing the round's logins.
//
//   bench_logins [logins per round]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/osgui.h"
#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "defs/d8lookup.h"
#include "net/s4start.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/u4clientlogin.h"
#include "users/u4pwhash.h"
#include "client/m4outstanding.h"

namespace {

constexpr const char kDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"PassWordHash\", 1, 100, \"\");\n"
    "RecordField(\"PassWordSalt\", 1, 60, \"\");\n"
    "RecordField(\"PassWordAlgorithm\", 10, 0, \"\");\n"
    "RecordField(\"PassWordCost\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

constexpr const char kPassword[] = "bench-Pa55word";

// PostgreSQL with password logins over TCP.
struct Postgres : netbench::Postgres {
  std::string Info(const char* password) const { return netbench::Postgres::Info() + " password=" + password; }
  bool Start(const std::string& folder) {
    // PostgreSQL 15 derives scram-sha-256 with its fixed 4096 rounds.
    if (!StartCluster(folder, {"--auth-local=trust", "--auth-host=scram-sha-256"},
                      " -c password_encryption=scram-sha-256"))
      return false;
    // The password is set over the local socket (trusted).
    const std::string local = "host=" + dir + " port=" + std::to_string(port) + " user=postgres dbname=postgres";
    PGconn* c = PQconnectdb(local.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(c, (std::string("ALTER USER postgres PASSWORD '") + kPassword + "'").c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    PQfinish(c);
    return ok;
  }
};

bool PgLogin(const Postgres& pg, const char* password) {
  PGconn* c = PQconnectdb(pg.Info(password).c_str());
  const bool ok = PQstatus(c) == CONNECTION_OK;
  PQfinish(c);
  return ok;
}

int g_port = 0;

void Disconnect() {
  if (ClientServerSocket() >= 0) {
    Client_CloseDB();
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "bench");
  }
  SetClientServerSocket(-1, 0);
}

bool OurLogin(const char* password) {
  ForgetLoginCredentials();
  std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", "U1");
  std::snprintf(ggp->currentPassword, sizeof ggp->currentPassword, "%s", password);
  const bool ok = ConnectToServer("127.0.0.1", g_port, 5);
  Disconnect();
  return ok;
}

constexpr int kConnectors = 8;

// One connector of ours in a process of its own (this program started
// with --connector PORT MACHINE COUNT READYFD GOFD): it sets up as a
// client with its own machine code, says it is ready, waits for the go
// and logs in COUNT times. Exit 0 when every login passed.
int RunConnector(char** argv) {
  const int port = std::atoi(argv[2]);
  const std::string machine = argv[3];
  const int count = std::atoi(argv[4]);
  const int readyFd = std::atoi(argv[5]);
  const int goFd = std::atoi(argv[6]);
  StartEngineBench();
  g_port = port;
  netbench::UseAsClient();
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  hstring code;
  M4BlockSetText(kInstallationBlocks, "LocalMachineBlock", "LocalMachineCode", code.copyc(machine.c_str()));
  const char ready = 1;
  if (write(readyFd, &ready, 1) != 1) return 2;
  char go = 0;
  if (read(goFd, &go, 1) != 1) return 3;
  for (int i = 0; i < count; i++)
    if (!OurLogin(kPassword)) return 1;
  return 0;
}

// Our 8 connectors at once: the seconds from the go to the last one's
// end (the processes' start-up is not counted).
double OursParallel(int count) {
  int ready[2], go[2];
  benchratio::Check(pipe(ready) == 0 && pipe(go) == 0, "the connectors' pipes");
  std::vector<pid_t> children;
  for (int c = 0; c < kConnectors; c++) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    children.push_back(netbench::Spawn({self, "--connector", std::to_string(g_port), "BENCH" + std::to_string(c + 1),
                                        std::to_string(count), std::to_string(ready[1]), std::to_string(go[0])},
                                       "/dev/null", "/dev/null"));
    benchratio::Check(children.back() > 0, "a connector starts");
  }
  for (int c = 0; c < kConnectors; c++) {
    char byte = 0;
    benchratio::Check(read(ready[0], &byte, 1) == 1, "a connector is ready");
  }
  const double start = benchratio::Now();
  const std::string gos(kConnectors, '1');
  benchratio::Check(write(go[1], gos.data(), gos.size()) == ssize_t(gos.size()), "the connectors go");
  bool allPassed = true;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    allPassed = allPassed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double took = benchratio::Now() - start;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  benchratio::Check(allPassed, "every parallel login of ours passes");
  return took;
}

// PostgreSQL's 8 connectors at once: threads of libpq connections.
double PgParallel(const Postgres& pg, int count) {
  std::vector<std::thread> threads;
  std::vector<int> failed(kConnectors, 0);
  const double start = benchratio::Now();
  for (int c = 0; c < kConnectors; c++)
    threads.emplace_back([&pg, &failed, c, count] {
      for (int i = 0; i < count; i++)
        if (!PgLogin(pg, kPassword)) failed[c]++;
    });
  for (std::thread& t : threads) t.join();
  const double took = benchratio::Now() - start;
  for (int f : failed) benchratio::Check(f == 0, "every parallel PostgreSQL login passes");
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  // The wrong password's refusal is an expected answer here: it must not
  // wait on an alert when the environment names a display.
  OSAllowGUI(false);
  if (argc > 6 && std::strcmp(argv[1], "--connector") == 0) return RunConnector(argv);
  const int logins = std::max(argc > 1 ? std::atoi(argv[1]) : 200, 10);
  StartEngineBench();
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_logins_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  FileDesc2* reg = DeclareRegister("UserVc",
                                   {{"Code", M4Str, 20}, {"NewPassWord", M4Long, 0}, {"PassWordHash", M4Str, 100},
                                    {"PassWordSalt", M4Str, 60}, {"PassWordAlgorithm", M4Int, 0},
                                    {"PassWordCost", M4Long, 0}},
                                   {{"Code"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  g_port = netbench::FreePort();
  pid_t server = netbench::StartTarnoServer(folder, g_port);
  netbench::UseAsClient();
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);

  // The user, stored while the server has none (any login then passes).
  std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", "setup");
  benchratio::Check(ConnectToServer("127.0.0.1", g_port, 5), "the first client connects");
  {
    record u(reg);
    hstring h;
    u.set_string("Code", h.copyc("U1"));
    (void)SetPwHashInUser(NewScramHash(kPassword, kScramMinCost), u);
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, u.get_dpr(), &id, &error, -1) && error == 0, "the user is stored");
  }
  Disconnect();
  benchratio::Check(OurLogin(kPassword), "ours logs in");
  benchratio::Check(!OurLogin("wrong"), "ours refuses a wrong password");

  Postgres pg;
  benchratio::Check(pg.Start(folder), "PostgreSQL starts (see " + folder + ")");
  benchratio::Check(PgLogin(pg, kPassword), "PostgreSQL logs in");
  benchratio::Check(!PgLogin(pg, "wrong"), "PostgreSQL refuses a wrong password");

  benchratio::Table table("logins, new connection each, 127.0.0.1");
  table.SetGoal("login (scram, cost 4096), 1 connector", 1.0);
  // The same logins with replies delivered by the main thread's run loop
  // (no fast mode), as an interactive client receives them.
  table.SetGoal("login, replies through the run loop", 1.0);
  table.SetGoal("login, 8 connectors", 1.0);
  double oursBest = 0, pgBest = 0, oursParallelBest = 0, pgParallelBest = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double start = benchratio::Now();
    for (int i = 0; i < logins; i++) benchratio::Check(OurLogin(kPassword), "ours logs in");
    const double ours = benchratio::Now() - start;
    start = benchratio::Now();
    for (int i = 0; i < logins; i++) benchratio::Check(PgLogin(pg, kPassword), "PostgreSQL logs in");
    const double theirs = benchratio::Now() - start;
    table.AddPair("login (scram, cost 4096), 1 connector", "PostgreSQL", ours, theirs);
    ggp->fastProcessing = 0;
    start = benchratio::Now();
    for (int i = 0; i < logins; i++) benchratio::Check(OurLogin(kPassword), "ours logs in without the fast mode");
    ggp->fastProcessing = 1;
    table.AddPair("login, replies through the run loop", "PostgreSQL", benchratio::Now() - start, theirs);
    const double oursParallel = OursParallel(logins);
    const double pgParallel = PgParallel(pg, logins);
    table.AddPair("login, 8 connectors", "PostgreSQL", oursParallel, pgParallel);
    oursParallelBest = oursParallelBest == 0 || oursParallel < oursParallelBest ? oursParallel : oursParallelBest;
    pgParallelBest = pgParallelBest == 0 || pgParallel < pgParallelBest ? pgParallel : pgParallelBest;
    oursBest = oursBest == 0 || ours < oursBest ? ours : oursBest;
    pgBest = pgBest == 0 || theirs < pgBest ? theirs : pgBest;
  }
  table.Print();
  std::printf("\n%-28s %10s\n", "side", "logins/s");
  std::printf("%-28s %10.0f\n", "ours, 1 connector", logins / oursBest);
  std::printf("%-28s %10.0f\n", "PostgreSQL, 1 connector", logins / pgBest);
  std::printf("%-28s %10.0f\n", "ours, 8 connectors", kConnectors * logins / oursParallelBest);
  std::printf("%-28s %10.0f\n", "PostgreSQL, 8 connectors", kConnectors * logins / pgParallelBest);

  pg.StopCluster();
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
  return 0;
}
