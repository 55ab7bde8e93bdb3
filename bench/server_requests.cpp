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

constexpr int kScaleOneAccounts = 100000;
int g_accounts = kScaleOneAccounts;
constexpr int kConnections = 64;
constexpr int kThreads = 2;
constexpr int kFramesPerConnection = 512;

constexpr const char kDataDef[] =
    "RecordBegin(\"AccountsVc\", \"-\", \"accountsvc\");\n"
    "RecordField(\"Aid\", 5, 0, \"\");\n"
    "RecordField(\"Bid\", 5, 0, \"\");\n"
    "RecordField(\"Abalance\", 5, 0, \"\");\n"
    "RecordField(\"Filler\", 1, 84, \"\");\n"
    "MainKeyBegin(\"Aid\", 0);\n"
    "KeySegment(\"Aid\");\n"
    "EndRecord;\n";

// PostgreSQL with pgbench run against it.
struct Postgres : netbench::Postgres {
  std::vector<std::string> Bench(std::vector<std::string> args) const {
    std::vector<std::string> out = {"pgbench", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "postgres"};
    out.insert(out.end(), args.begin(), args.end());
    out.push_back("postgres");
    return As(out);
  }
};

// The number after "label" in text; -1 when absent.
double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atof(text.c_str() + at + label.size());
}

// The n-th connection comes from the loopback address 127.3.0.<n+1>: each
// client machine has an address of its own (a machine's new registration
// ends its older sessions).
int ConnectTo(int port, int n) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (3u << 16) | uint32_t(n + 1));
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::string Frame(int16_t type, int32_t session, const std::function<void(m4area*)>& fill) {
  m4area* body = NewM4Area();
  fill(body);
  SetMySessId(session);
  PrepareMessage(body, type, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data(), size_t(bytes.length()));
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The length of the server frame at the front of bytes; 0 while unknown.
size_t FrameLength(const std::string& bytes) {
  if (bytes.size() < 6) return 0;
  return (size_t(uint8_t(bytes[2])) << 24) | (size_t(uint8_t(bytes[3])) << 16) | (size_t(uint8_t(bytes[4])) << 8) |
         size_t(uint8_t(bytes[5]));
}

// One whole reply, read blocking: its reply status and the body after the
// reply head.
bool ReadReply(int fd, int16_t* status, std::string* body) {
  std::string frame;
  char buffer[8192];
  while (FrameLength(frame) == 0 || frame.size() < FrameLength(frame)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    frame.append(buffer, size_t(n));
  }
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return false;
  mem_reader in;
  in.set(frame.data(), int(frame.size()), head.bodyOffset);
  if (head.type == 24) (void)in.get_long();
  *status = in.get_int();
  (void)in.get_long();
  hstring text;
  in.get_string(text);
  *body = frame.substr(size_t(in.pos));
  return !in.failed;
}

// Request 16 as a client writes it, asking for unpacked messages, for the
// company whose code is "1".
void WriteRegister(m4area* b) {
  const unsigned char ip[] = "\x09" "127.0.0.1";
  ROSendStrp(b, ip);
  ROSendInt(b, 0);
  const unsigned char code[] = "\x01" "1";
  ROSendStrp(b, code);
  ROSendLong(b, kProtocolVersion);
  ROSendLong(b, kProtocolVersion);
  ROSendInt(b, 0);
  hstring text;
  for (int i = 0; i < 3; i++) ROSendStrm(b, text);
  m4LangState state;
  SaveLanguageState(&state);
  SendLanguageState(b, &state);
  ROSendLong(b, kClientType);
  ROSendLong(b, kClientOsNumber);
  ROSendLong(b, 0);
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendInt(b, 0);  // unpacked
  m4_uuid_t zero{};
  ROSendUUID(b, &zero);
  ROSendLong(b, 0);
  ROSendCStr(b, "Linux");
}

struct Connection {
  int fd = -1;
  int32_t session = 0;
  std::vector<std::string> frames;  // reads of random keys
  std::vector<int32_t> keys;        // the key of each frame
  size_t next = 0;
  std::string received;
  double sentAt = 0;
};

// Registers and logs the connection (the n-th) in.
bool Open(Connection& c, int port, int n) {
  c.fd = ConnectTo(port, n);
  if (c.fd < 0 || !SendAll(c.fd, Frame(mpRegisterAtSV, 0, WriteRegister))) return false;
  int16_t status = -1;
  std::string body;
  if (!ReadReply(c.fd, &status, &body) || status != 0 || body.size() < 6) return false;
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  (void)in.get_int();
  c.session = in.get_long();
  if (!SendAll(c.fd, Frame(mpLogin, c.session, [](m4area* b) { ROSendCStr(b, "BENCH"); }))) return false;
  return ReadReply(c.fd, &status, &body) && status == 0;
}

// Whether a reply body of request 18 holds the found record with the key:
// found flag, position, record id, then the image, whose first field is the
// key.
bool FoundKey(const std::string& body, FileDesc2* reg, int32_t key, M4Handle image) {
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  const bool found = (in.get_int() & 0xFF) != 0;
  (void)in.get_long();
  (void)in.get_long();
  if (!found || !in.get_post(reg, image, 1)) return false;
  return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(image) + FieldNameDescC(reg, "Aid")->fo) == key;
}

struct Result {
  double seconds = 0;
  int64_t requests = 0;
  std::vector<double> latencies;  // microseconds
  bool ok = true;
};

// Our side: each thread keeps its connections busy for the given time.
Result RunOurs(std::vector<Connection>& connections, FileDesc2* reg, double seconds) {
  std::vector<Result> perThread(kThreads);
  std::vector<std::thread> threads;
  const double start = benchratio::Now();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      // The thread decodes replies: it needs an allocator context of its own.
      InitThreadIfNeeded();
      InitThisThread(false);
      Result& r = perThread[size_t(t)];
      std::vector<Connection*> mine;
      for (size_t i = size_t(t); i < connections.size(); i += kThreads) mine.push_back(&connections[i]);
      M4Handle image = static_cast<M4Handle>(m4malloc(reg->recLength));
      auto send_next = [&](Connection* c) {
        c->sentAt = benchratio::Now();
        if (!SendAll(c->fd, c->frames[c->next])) r.ok = false;
      };
      for (Connection* c : mine) send_next(c);
      std::vector<pollfd> fds(mine.size());
      bool running = true;
      size_t outstanding = mine.size();
      while (outstanding > 0 && r.ok) {
        if (running && benchratio::Now() - start >= seconds) running = false;
        for (size_t i = 0; i < mine.size(); i++) fds[i] = pollfd{mine[i]->fd, POLLIN, 0};
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < mine.size(); i++) {
          if (!(fds[i].revents & POLLIN)) continue;
          Connection* c = mine[i];
          char buffer[8192];
          const ssize_t n = recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n <= 0) {
            r.ok = false;
            break;
          }
          c->received.append(buffer, size_t(n));
          const size_t length = FrameLength(c->received);
          if (length == 0 || c->received.size() < length) continue;
          const double now = benchratio::Now();
          r.latencies.push_back((now - c->sentAt) * 1e6);
          r.requests++;
          // The reply: frame head, request id, reply head, body.
          ServerFrameHead head;
          const std::string frame = c->received.substr(0, length);
          c->received.erase(0, length);
          mem_reader in;
          if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) {
            r.ok = false;
            break;
          }
          in.set(frame.data(), int(frame.size()), head.bodyOffset);
          if (head.type == 24) (void)in.get_long();
          const int16_t status = in.get_int();
          (void)in.get_long();
          hstring text;
          in.get_string(text);
          if (status != 0 || !FoundKey(frame.substr(size_t(in.pos)), reg, c->keys[c->next], image)) r.ok = false;
          c->next = (c->next + 1) % c->frames.size();
          if (running) send_next(c);
          else outstanding--;
        }
      }
      DisposePost(reg, &image);
    });
  }
  for (auto& th : threads) th.join();
  Result all;
  all.seconds = benchratio::Now() - start;
  for (Result& r : perThread) {
    all.requests += r.requests;
    all.ok = all.ok && r.ok;
    all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
  }
  return all;
}

// What a failed check leaves running is stopped at exit.
pid_t g_server = -1;
Postgres* g_pg = nullptr;
void StopPeers() {
  if (g_pg) g_pg->StopCluster();
  g_pg = nullptr;
  netbench::StopProcess(g_server);
  g_server = -1;
}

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
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  FileDesc2* reg = DeclareRegister(
      "AccountsVc", {{"Aid", M4Long, 0}, {"Bid", M4Long, 0}, {"Abalance", M4Long, 0}, {"Filler", M4Str, 84}},
      {{"Aid"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  // Our server, filled through the in-process client.
  const int port = netbench::FreePort();
  // Flushes are delayed while the accounts are stored (the reads measured
  // write nothing).
  std::atexit(StopPeers);
  netbench::StartTarnoServer(folder, port, {"--delay-db-flush"}, &g_server);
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
    Connection& c = connections[n];
    benchratio::Check(Open(c, port, int(n)), "a connection registers and logs in");
    for (int i = 0; i < kFramesPerConnection; i++) {
      const int32_t key = 1 + int32_t(rnd() % g_accounts);
      auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
      std::memset(h, 0, size_t(reg->recLength));
      RecordClear(reg, h);
      *static_cast<int32_t*>(field(h, "Aid")) = key;
      c.frames.push_back(Frame(mpReadFirstMain, c.session, [&](m4area* b) {
        ROSendCStr(b, "AccountsVc");
        ROSendInt(b, 1);
        ROSendBool(b, uint8_t(kIxExact));
        ROSendPost(b, reg, h);
      }));
      c.keys.push_back(key);
      DisposePost(reg, &h);
    }
  }

  Postgres pg;
  g_pg = &pg;
  benchratio::Check(pg.StartCluster(folder), "PostgreSQL starts (see " + folder + ")");
  benchratio::Check(netbench::RunWait(pg.Bench({"-i", "-s", "1", "-q"}), folder + "/pginit.log") == 0,
                    "pgbench fills its tables");

  benchratio::Table table("64 clients reading by key at one server, 127.0.0.1");
  const std::string name = "read by key, 64 clients on 2 threads";
  table.SetGoal(name, 1.0);
  Result bestOurs;
  double bestPgTps = 0, pgLatency = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    Result ours = RunOurs(connections, reg, seconds);
    benchratio::Check(ours.ok && ours.requests > 0, "every read of ours finds the account asked for");
    const std::string out = folder + "/pgbench" + std::to_string(round) + ".log";
    const int rc = netbench::RunWait(pg.Bench({"-S", "-M", "prepared", "-c", std::to_string(kConnections), "-j",
                                     std::to_string(kThreads), "-T", std::to_string(int(seconds))}),
                           out);
    const std::string text = netbench::ReadAll(out);
    const double tps = NumberAfter(text, "tps = ");
    benchratio::Check(rc == 0 && tps > 0 && text.find("number of failed transactions: 0") != std::string::npos,
                      "pgbench runs without failures (see " + out + ")");
    const double oursRate = double(ours.requests) / ours.seconds;
    table.AddPair(name, "PostgreSQL", 1.0 / oursRate, 1.0 / tps);
    if (oursRate > (bestOurs.seconds > 0 ? double(bestOurs.requests) / bestOurs.seconds : 0)) bestOurs = ours;
    if (tps > bestPgTps) {
      bestPgTps = tps;
      pgLatency = NumberAfter(text, "latency average = ");
    }
  }
  table.Print();
  std::printf("\n%-24s %14s %10s %10s\n", "side", "requests/s", "p50 us", "p99 us");
  std::printf("%-24s %14.0f %10.1f %10.1f\n", "ours", double(bestOurs.requests) / bestOurs.seconds,
              benchratio::Percentile(bestOurs.latencies, 0.5), benchratio::Percentile(bestOurs.latencies, 0.99));
  std::printf("%-24s %14.0f %10s %10s   (latency average %.3f ms)\n", "PostgreSQL (pgbench)", bestPgTps, "-", "-",
              pgLatency);

  for (Connection& c : connections) close(c.fd);
  StopPeers();
  std::filesystem::remove_all(folder);
  return 0;
}
