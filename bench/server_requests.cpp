// Many clients at one server: a server tarno (started here on a temporary
// folder) holding a register shaped like pgbench's accounts at scale 1
// (100,000 records: integer key, integer branch, integer balance, an
// 84-byte filler), read by 64 logged-in connections on 2 threads, each
// sending a read by main key (request 18) of a random account and waiting
// for its reply before the next; beside PostgreSQL's pgbench doing the
// same select-only work (-S -M prepared -c 64 -j 2) on its own accounts
// table at scale 1, over 127.0.0.1. Every reply of ours is checked (the
// record found, its key the one asked); pgbench checks its own. Rounds
// alternate. Prints requests per second of both, the ratio per request,
// and our p50/p99 latencies.
//
//   bench_server_requests [seconds per round] [accounts]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchratio.h"
#include "serverbench.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4langstate.h"
#include "client/m4register.h"
#include "defs/d8lookup.h"
#include "engine/d4index.h"
#include "engine/d4record.h"
#include "net/s4start.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using namespace serverbench;

constexpr int kScaleOneAccounts = 100000;
int g_accounts = kScaleOneAccounts;
constexpr int kConnections = 64;
constexpr int kThreads = 2;
constexpr int kFramesPerConnection = 512;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = std::max(argc > 1 ? std::atof(argv[1]) : 20.0, 1.0);
  // Fewer accounts only to try the program out: the comparison is made at
  // scale 1 (pgbench's accounts always number 100,000).
  g_accounts = std::max(argc > 2 ? std::atoi(argv[2]) : kScaleOneAccounts, 1000);
  StartEngineBench();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("bench_server_requests_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kAccountsDataDef;
  FileDesc2* reg = DeclareRegister(
      "AccountsVc", {{"Aid", M4Long, 0}, {"Bid", M4Long, 0}, {"Abalance", M4Long, 0}, {"Filler", M4Str, 84}},
      {{"Aid"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  // Our server, filled through the in-process client.
  const int port = netbench::FreePort();
  // Flushes are delayed while the accounts are stored (the reads measured
  // write nothing).
  std::atexit(netbench::StopPeers);
  netbench::StartTarnoServer(folder, port, {"--delay-db-flush"}, &netbench::gPeerServer);
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  auto field = [&](M4Handle h, const char* name) -> void* {
    return reinterpret_cast<char*>(h) + FieldNameDescC(reg, name)->fo;
  };
  const std::string filler(84, ' ');
  const double fillStart = benchratio::Now();
  for (int aid = 1; aid <= g_accounts; aid++) {
    auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h, 0, size_t(reg->recLength));
    RecordClear(reg, h);
    *static_cast<int32_t*>(field(h, "Aid")) = aid;
    *static_cast<int32_t*>(field(h, "Bid")) = 1;
    *static_cast<int32_t*>(field(h, "Abalance")) = 0;
    static_cast<hstring*>(field(h, "Filler"))->copyc(filler.c_str());
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, h, &id, &error, -1) && error == 0, "an account is stored at the server");
    DisposePost(reg, &h);
  }

  std::printf("%d accounts stored in %.1f s\n", g_accounts, benchratio::Now() - fillStart);
  std::fflush(stdout);

  // 64 logged-in connections, each with its reads prepared.
  std::vector<Connection> connections(kConnections);
  std::mt19937 rnd(17);
  for (size_t n = 0; n < connections.size(); n++) {
    benchratio::Check(Open(connections[n], port, int(n)), "a connection registers and logs in");
    PrepareReads(connections[n], reg, kFramesPerConnection, g_accounts, rnd);
  }

  netbench::Postgres pg;
  netbench::gPeerPostgres = &pg;
  benchratio::Check(pg.StartCluster(folder), "PostgreSQL starts (see " + folder + ")");
  benchratio::Check(netbench::RunWait(pg.Bench({"-i", "-s", "1", "-q"}), folder + "/pginit.log") == 0,
                    "pgbench fills its tables");

  benchratio::Table table("64 clients reading by key at one server, 127.0.0.1");
  const std::string name = "read by key, 64 clients on 2 threads";
  table.SetGoal(name, 1.0);
  Result bestOurs;
  double bestPgTps = 0, pgLatency = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    Result ours = RunOurs(connections, reg, seconds, kThreads);
    benchratio::Check(ours.ok && ours.requests > 0, "every read of ours finds the account asked for");
    const std::string out = folder + "/pgbench" + std::to_string(round) + ".log";
    const int rc = netbench::RunWait(pg.Bench({"-S", "-M", "prepared", "-c", std::to_string(kConnections), "-j",
                                     std::to_string(kThreads), "-T", std::to_string(int(seconds))}),
                           out);
    const std::string text = netbench::ReadAll(out);
    const double tps = netbench::NumberAfter(text, "tps = ");
    benchratio::Check(rc == 0 && tps > 0 && text.find("number of failed transactions: 0") != std::string::npos,
                      "pgbench runs without failures (see " + out + ")");
    const double oursRate = double(ours.requests) / ours.seconds;
    table.AddPair(name, "PostgreSQL", 1.0 / oursRate, 1.0 / tps);
    if (oursRate > (bestOurs.seconds > 0 ? double(bestOurs.requests) / bestOurs.seconds : 0)) bestOurs = ours;
    if (tps > bestPgTps) {
      bestPgTps = tps;
      pgLatency = netbench::NumberAfter(text, "latency average = ");
    }
  }
  table.Print();
  std::printf("\n%-24s %14s %10s %10s\n", "side", "requests/s", "p50 us", "p99 us");
  std::printf("%-24s %14.0f %10.1f %10.1f\n", "ours", double(bestOurs.requests) / bestOurs.seconds,
              benchratio::Percentile(bestOurs.latencies, 0.5), benchratio::Percentile(bestOurs.latencies, 0.99));
  std::printf("%-24s %14.0f %10s %10s   (latency average %.3f ms)\n", "PostgreSQL (pgbench)", bestPgTps, "-", "-",
              pgLatency);

  for (Connection& c : connections) close(c.fd);
  netbench::StopPeers();
  std::filesystem::remove_all(folder);
  return 0;
}
