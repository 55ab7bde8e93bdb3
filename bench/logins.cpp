// Logins per second: a server tarno (started here on a temporary folder,
// one user with the salted challenge login at cost 4096) and this program
// as its client, each login a new TCP connection to 127.0.0.1 with
// registration (16), salt request (2022), login (35, the client's key
// derivation included: the kept keys are forgotten before each login),
// the session set-up and the goodbye (29). Beside it PostgreSQL (started
// here in a temporary folder, password_encryption scram-sha-256, pg_hba
// "host all all 127.0.0.1/32 scram-sha-256", 4096 rounds): PQconnectdb and
// PQfinish. A wrong password must fail on both sides. Both sides run one
// connector at a time: our client holds one server connection per
// process.
//
//   bench_logins [logins per round]
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "defs/d8lookup.h"
#include "net/s4start.h"
#include "net/s4socket.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/u4clientlogin.h"
#include "users/u4pwhash.h"
#include "wire/c4outstanding.h"

extern char** environ;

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

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int RunWait(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = Spawn(args, out);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForText(const std::string& path, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

// PostgreSQL in a temporary folder with password logins over TCP, as the
// user postgres when run as root.
struct Postgres {
  std::string dir, bin, user;
  int port = 0;
  std::vector<std::string> As(std::vector<std::string> args) const {
    if (user.empty()) return args;
    std::vector<std::string> out = {"runuser", "-u", user, "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  std::string Info(const char* password) const {
    return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres password=" + password;
  }
  bool Start(const std::string& folder) {
    FILE* p = popen("pg_config --bindir", "r");
    char line[512] = {0};
    if (p) {
      if (!fgets(line, sizeof line, p)) line[0] = 0;
      pclose(p);
    }
    bin = line;
    while (!bin.empty() && (bin.back() == '\n' || bin.back() == ' ')) bin.pop_back();
    if (bin.empty()) return false;
    dir = folder + "/pg";
    std::filesystem::create_directories(dir);
    if (geteuid() == 0) {
      user = "postgres";
      (void)RunWait({"chown", "-R", user, folder}, folder + "/chown.log");
    }
    port = netbench::FreePort();
    if (RunWait(As({bin + "/initdb", "-D", dir + "/data", "--auth-local=trust", "--auth-host=scram-sha-256", "-U",
                    "postgres"}),
                folder + "/initdb.log") != 0)
      return false;
    const std::string options = "-p " + std::to_string(port) + " -k " + dir +
                                " -c listen_addresses=127.0.0.1 -c password_encryption=scram-sha-256";
    // PostgreSQL 15 derives scram-sha-256 with its fixed 4096 rounds.
    if (RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-o", options, "-w", "-l", dir + "/server.log", "start"}),
                folder + "/pgctl.log") != 0)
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
  void Stop() {
    if (!bin.empty() && !dir.empty())
      (void)RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-m", "fast", "-w", "stop"}), dir + "/../pgstop.log");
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

}  // namespace

int main(int argc, char** argv) {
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
  pid_t server = Spawn({TARNO_PROGRAM, "--workdir", folder + "/server", "--server", "--port", std::to_string(g_port)},
                       folder + "/server.out");
  benchratio::Check(server > 0 && WaitForText(folder + "/server/tarno.log",
                                              "Listening on port: " + std::to_string(g_port), 30000),
                    "the server starts");
  ggp->fastProcessing = 1;
  InitTCP(false);
  UseSocketTransport();
  SetRequestTimeoutMs(30000);
  SetServerCompanyAsked(1);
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
  double oursBest = 0, pgBest = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double start = benchratio::Now();
    for (int i = 0; i < logins; i++) benchratio::Check(OurLogin(kPassword), "ours logs in");
    const double ours = benchratio::Now() - start;
    start = benchratio::Now();
    for (int i = 0; i < logins; i++) benchratio::Check(PgLogin(pg, kPassword), "PostgreSQL logs in");
    const double theirs = benchratio::Now() - start;
    table.AddPair("login (scram, cost 4096), 1 connector", "PostgreSQL", ours, theirs);
    oursBest = oursBest == 0 || ours < oursBest ? ours : oursBest;
    pgBest = pgBest == 0 || theirs < pgBest ? theirs : pgBest;
  }
  table.Print();
  std::printf("\n%-28s %10s\n", "side", "logins/s");
  std::printf("%-28s %10.0f\n", "ours, 1 connector", logins / oursBest);
  std::printf("%-28s %10.0f\n", "PostgreSQL, 1 connector", logins / pgBest);

  pg.Stop();
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
