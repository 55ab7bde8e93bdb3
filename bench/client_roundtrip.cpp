// The client path's round trip: 10,000 sequential reads of one record by
// its main key, by this program as the client of a server tarno (started
// here on a temporary folder) over 127.0.0.1: the client registers, then
// each read is one request 18 and its reply. Beside it PostgreSQL (started
// here in a temporary folder) answers the same one-row SELECT by primary
// key through libpq's PQexecPrepared over 127.0.0.1. One connection each;
// both sides are checked (every read finds the record and its name).
// Rounds alternate.
//
//   bench_client_roundtrip [reads per round]
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "engine/d4index.h"
#include "engine/d4record.h"
#include "records/m4image.h"
#include "net/s4start.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "wire/c4outstanding.h"

extern char** environ;

namespace {

constexpr int kRecords = 100;
constexpr int kKey = 42;

constexpr const char kDataDef[] =
    "RecordBegin(\"RtBenchVc\", \"-\", \"rtbenchvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Street\", 1, 40, \"\");\n"
    "RecordField(\"City\", 1, 30, \"\");\n"
    "RecordField(\"Phone\", 1, 20, \"\");\n"
    "RecordField(\"Email\", 1, 40, \"\");\n"
    "RecordField(\"Note\", 1, 40, \"\");\n"
    "RecordField(\"Qty\", 5, 0, \"\");\n"
    "RecordField(\"Price\", 5, 0, \"\");\n"
    "RecordField(\"Day\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

struct Row {
  int32_t ser;
  std::string name, street, city, phone, email, note;
  int32_t qty, price, day;
};

std::vector<Row> MakeRows() {
  std::mt19937 rnd(7);
  std::vector<Row> rows;
  for (int i = 1; i <= kRecords; i++) {
    Row r;
    r.ser = i;
    r.name = "Name " + std::to_string(i) + " " + recordsbench::RandomText(rnd, 20, 30);
    r.street = recordsbench::RandomText(rnd, 25, 35);
    r.city = recordsbench::RandomText(rnd, 10, 20);
    r.phone = std::to_string(1000000 + i);
    r.email = recordsbench::RandomText(rnd, 20, 30) + "@example.com";
    r.note = recordsbench::RandomText(rnd, 25, 35);
    r.qty = int32_t(rnd() % 1000);
    r.price = int32_t(rnd() % 100000);
    r.day = int32_t(rnd() % 365);
    rows.push_back(r);
  }
  return rows;
}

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

// PostgreSQL in a temporary folder, as the user postgres when run as root.
struct Postgres {
  std::string dir, bin, user;
  int port = 0;
  PGconn* conn = nullptr;
  std::vector<std::string> As(std::vector<std::string> args) const {
    if (user.empty()) return args;
    std::vector<std::string> out = {"runuser", "-u", user, "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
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
    if (RunWait(As({bin + "/initdb", "-D", dir + "/data", "-A", "trust", "-U", "postgres"}), folder + "/initdb.log") != 0)
      return false;
    const std::string options = "-p " + std::to_string(port) + " -k " + dir + " -c listen_addresses=127.0.0.1";
    if (RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-o", options, "-w", "-l", dir + "/server.log", "start"}),
                folder + "/pgctl.log") != 0)
      return false;
    const std::string info = "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres";
    conn = PQconnectdb(info.c_str());
    return PQstatus(conn) == CONNECTION_OK;
  }
  void Stop() {
    if (conn) PQfinish(conn);
    conn = nullptr;
    if (!bin.empty() && !dir.empty())
      (void)RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-m", "fast", "-w", "stop"}), dir + "/../pgstop.log");
  }
};

bool Exec(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s: %s\n", sql, PQerrorMessage(c));
  PQclear(r);
  return ok;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  StartEngineBench();
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_client_roundtrip_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  FileDesc2* reg = DeclareRegister("RtBenchVc",
                                   {{"SerNr", M4Long, 0}, {"Name", M4Str, 40}, {"Street", M4Str, 40},
                                    {"City", M4Str, 30}, {"Phone", M4Str, 20}, {"Email", M4Str, 40},
                                    {"Note", M4Str, 40}, {"Qty", M4Long, 0}, {"Price", M4Long, 0},
                                    {"Day", M4Long, 0}},
                                   {{"SerNr"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  // Our server.
  const int port = netbench::FreePort();
  pid_t server = Spawn({TARNO_PROGRAM, "--workdir", folder + "/server", "--server", "--port", std::to_string(port)},
                       folder + "/server.out");
  benchratio::Check(server > 0 && WaitForText(folder + "/server/tarno.log", "Listening on port: " + std::to_string(port),
                                              30000),
                    "the server starts");
  ggp->fastProcessing = 1;
  InitTCP(false);
  UseSocketTransport();
  SetRequestTimeoutMs(30000);
  SetServerCompanyAsked(1);
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);

  const std::vector<Row> rows = MakeRows();
  auto field = [&](M4Handle h, const char* name) -> void* {
    return reinterpret_cast<char*>(h) + FieldNameDescC(reg, name)->fo;
  };
  auto image = [&]() {
    auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h, 0, size_t(reg->recLength));
    RecordClear(reg, h);
    return h;
  };
  for (const Row& r : rows) {
    M4Handle h = image();
    *static_cast<int32_t*>(field(h, "SerNr")) = r.ser;
    static_cast<hstring*>(field(h, "Name"))->copyc(r.name.c_str());
    static_cast<hstring*>(field(h, "Street"))->copyc(r.street.c_str());
    static_cast<hstring*>(field(h, "City"))->copyc(r.city.c_str());
    static_cast<hstring*>(field(h, "Phone"))->copyc(r.phone.c_str());
    static_cast<hstring*>(field(h, "Email"))->copyc(r.email.c_str());
    static_cast<hstring*>(field(h, "Note"))->copyc(r.note.c_str());
    *static_cast<int32_t*>(field(h, "Qty")) = r.qty;
    *static_cast<int32_t*>(field(h, "Price")) = r.price;
    *static_cast<int32_t*>(field(h, "Day")) = r.day;
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, h, &id, &error, -1) && error == 0, "a record is stored at the server");
    DisposePost(reg, &h);
  }

  Postgres pg;
  benchratio::Check(pg.Start(folder), "PostgreSQL starts (see " + folder + ")");
  benchratio::Check(Exec(pg.conn,
                         "CREATE TABLE rt (sernr integer PRIMARY KEY, name text, street text, city text, phone text,"
                         " email text, note text, qty integer, price integer, day integer)"),
                    "the table");
  Exec(pg.conn, "BEGIN");
  PGresult* prep = PQprepare(pg.conn, "ins", "INSERT INTO rt VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)", 10, nullptr);
  PQclear(prep);
  for (const Row& r : rows) {
    std::string values[10] = {std::to_string(r.ser), r.name, r.street, r.city, r.phone, r.email, r.note,
                              std::to_string(r.qty), std::to_string(r.price), std::to_string(r.day)};
    const char* p[10];
    for (int i = 0; i < 10; i++) p[i] = values[i].c_str();
    PGresult* res = PQexecPrepared(pg.conn, "ins", 10, p, nullptr, nullptr, 0);
    benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "a row is stored");
    PQclear(res);
  }
  Exec(pg.conn, "COMMIT");
  Exec(pg.conn, "ANALYZE rt");
  prep = PQprepare(pg.conn, "get", "SELECT * FROM rt WHERE sernr = $1", 1, nullptr);
  PQclear(prep);

  std::vector<double> oursLat, pgLat;
  benchratio::Table table("one record read again and again by key through the client path, 127.0.0.1");
  table.SetGoal("sequential reads of one record", 1.0);
  double oursBest = 0, pgBest = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    const std::vector<int> keys(static_cast<size_t>(reads), kKey);
    double start = benchratio::Now();
    for (int k : keys) {
      const double t0 = benchratio::Now();
      M4Handle h = image();
      *static_cast<int32_t*>(field(h, "SerNr")) = k;
      benchratio::Check(m4_ReadFirstLPMain(reg, h, 1, kIxExact, nullptr, nullptr), "ours finds the record");
      const hstring* name = static_cast<hstring*>(field(h, "Name"));
      benchratio::Check(std::string(name->data(), size_t(name->length())) == rows[size_t(k - 1)].name,
                        "ours reads the stored name");
      DisposePost(reg, &h);
      oursLat.push_back((benchratio::Now() - t0) * 1e6);
    }
    const double ours = benchratio::Now() - start;
    start = benchratio::Now();
    for (int k : keys) {
      const double t0 = benchratio::Now();
      const std::string key = std::to_string(k);
      const char* p[1] = {key.c_str()};
      PGresult* res = PQexecPrepared(pg.conn, "get", 1, p, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                            rows[size_t(k - 1)].name == PQgetvalue(res, 0, 1),
                        "PostgreSQL reads the stored name");
      PQclear(res);
      pgLat.push_back((benchratio::Now() - t0) * 1e6);
    }
    const double theirs = benchratio::Now() - start;
    table.AddPair("sequential reads of one record", "PostgreSQL", ours, theirs);
    oursBest = oursBest == 0 || ours < oursBest ? ours : oursBest;
    pgBest = pgBest == 0 || theirs < pgBest ? theirs : pgBest;
  }

  table.Print();
  std::printf("\n%-28s %14s %10s %10s\n", "side", "round trips/s", "p50 us", "p99 us");
  std::printf("%-28s %14.0f %10.1f %10.1f\n", "ours, 1 client", reads / oursBest, Percentile(oursLat, 0.5),
              Percentile(oursLat, 0.99));
  std::printf("%-28s %14.0f %10.1f %10.1f\n", "PostgreSQL, 1 client", reads / pgBest, Percentile(pgLat, 0.5),
              Percentile(pgLat, 0.99));
  pg.Stop();
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
