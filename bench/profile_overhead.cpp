// What request profiling costs a busy server: two server tarnos (started
// here on temporary folders), one with request profiling on (the marker
// file "ELogTime" in its folder: each request's timing is profiled, counted
// into the profiling log's delay classes and written to "timings.log") and
// one without, each holding the same records of "AccountsVc", read by main
// key by 16 logged-in connections on 2 threads, each waiting for its reply
// before the next read. Rounds alternate between the two. Prints requests
// per second of both; the ratio is on / off, the goal at least 0.98.
//
//   bench_profile_overhead [seconds per round] [records]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "serverbench.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"

namespace {

using namespace serverbench;

constexpr int kConnections = 16;
constexpr int kThreads = 2;
constexpr int kFramesPerConnection = 256;

pid_t g_servers[2] = {-1, -1};
void StopServers() {
  for (pid_t& p : g_servers) {
    netbench::StopProcess(p);
    p = -1;
  }
}

void* FieldOf(FileDesc2* reg, M4Handle h, const char* name) {
  return reinterpret_cast<char*>(h) + FieldNameDescC(reg, name)->fo;
}

M4Handle NewAccount(FileDesc2* reg, int32_t aid) {
  auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
  std::memset(h, 0, size_t(reg->recLength));
  RecordClear(reg, h);
  *static_cast<int32_t*>(FieldOf(reg, h, "Aid")) = aid;
  return h;
}

// The server's records, stored through this program as its client.
void Fill(FileDesc2* reg, int port, int records) {
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  const std::string filler(84, ' ');
  for (int aid = 1; aid <= records; aid++) {
    M4Handle h = NewAccount(reg, aid);
    static_cast<hstring*>(FieldOf(reg, h, "Filler"))->copyc(filler.c_str());
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, h, &id, &error, -1) && error == 0, "an account is stored at the server");
    DisposePost(reg, &h);
  }
  CloseSocketNowFn(ClientServerSocket(), "filled");
  SetClientServerSocket(-1, 0);
}

// 16 logged-in connections with their reads of random keys prepared.
std::vector<Connection> Connect(FileDesc2* reg, int port, int records) {
  std::vector<Connection> connections(kConnections);
  std::mt19937 rnd(17);
  for (size_t n = 0; n < connections.size(); n++) {
    benchratio::Check(Open(connections[n], port, int(n)), "a connection registers and logs in");
    PrepareReads(connections[n], reg, kFramesPerConnection, records, rnd);
  }
  return connections;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = std::max(argc > 1 ? std::atof(argv[1]) : 20.0, 1.0);
  const int records = std::max(argc > 2 ? std::atoi(argv[2]) : 10000, 100);
  StartEngineBench();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("bench_profile_overhead_" + std::to_string(getpid()));
  const std::string sides[2] = {folder + "/off", folder + "/on"};
  for (const std::string& side : sides) {
    std::filesystem::create_directories(side + "/server/qslcust");
    std::ofstream(side + "/server/qslcust/datadef.qsl", std::ios::binary) << kAccountsDataDef;
  }
  std::ofstream(sides[1] + "/server/ELogTime") << "";
  FileDesc2* reg = DeclareRegister(
      "AccountsVc", {{"Aid", M4Long, 0}, {"Bid", M4Long, 0}, {"Abalance", M4Long, 0}, {"Filler", M4Str, 84}},
      {{"Aid"}});
  recordsbench::CreateOursDb(folder, 4'000'000);
  std::atexit(StopServers);
  netbench::UseAsClient();
  std::vector<Connection> connections[2];
  for (int s = 0; s < 2; s++) {
    const int port = netbench::FreePort();
    netbench::StartTarnoServer(sides[s], port, {"--delay-db-flush"}, &g_servers[s]);
    Fill(reg, port, records);
    connections[s] = Connect(reg, port, records);
  }

  benchratio::Table table("16 clients reading by key at one server, 127.0.0.1");
  const std::string name = "requests, profiling on against off";
  table.SetGoal(name, 0.98);
  double best[2] = {0, 0};
  for (int round = 0; round < benchratio::kRounds; round++) {
    double rate[2] = {0, 0};
    for (int s = 0; s < 2; s++) {
      Result r = RunOurs(connections[s], reg, seconds, kThreads);
      benchratio::Check(r.ok && r.requests > 0, "every read finds the account asked for");
      rate[s] = double(r.requests) / r.seconds;
      best[s] = std::max(best[s], rate[s]);
    }
    table.AddPair(name, "profiling off", 1.0 / rate[1], 1.0 / rate[0]);
  }
  benchratio::Check(std::filesystem::exists(sides[1] + "/server/timings.log"),
                    "the profiled server wrote its request times");
  table.Print();
  std::printf("\n%-24s %14s\n", "side", "requests/s");
  std::printf("%-24s %14.0f\n%-24s %14.0f\n", "profiling on", best[1], "profiling off", best[0]);
  // The profiled server's timing log grows by two lines a request and is
  // rotated (and compressed, in the background) at 50 MB: how often that
  // came during the rounds, and what is left uncompressed.
  int rotated = 0, compressed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sides[1] + "/server/old_logs", error)) {
    if (entry.path().filename().string().rfind("timings.log", 0) != 0) continue;
    rotated++;
    if (entry.path().extension() == ".bz2") compressed++;
  }
  std::printf("timings.log rotations on the profiled side: %d (%d compressed by the end)\n", rotated, compressed);
  for (auto& side : connections)
    for (Connection& c : side) close(c.fd);
  StopServers();
  std::filesystem::remove_all(folder);
  return 0;
}
