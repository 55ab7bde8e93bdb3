// The line command protocol of a tarno server against Redis on 127.0.0.1,
// one closed-loop client program speaking both: an empty command of a
// logged-in connection (reply L = 4) against Redis's inline PING, and
// NEXTCURSOR of one record of 200 bytes against GET of a 200-byte value;
// 1 and 16 connections, the sides alternating round by round. Every reply
// is checked. Prints requests per second, p50 and p99 of each side and
// ratio = Redis time / ours.
//
// Usage: bench_opentcp [requests per connection, default 2000]
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "netbench.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr const char kDataDef[] =
    "RecordBegin(\"OtVc\", \"-\", \"otvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 200, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

const std::string kValue(200, 'v');

bool ReadN(int fd, std::string& out, size_t n) {
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, out.data() + done, n - done, 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string Frame(const std::string& body) {
  const uint32_t length = uint32_t(body.size() + 4);
  std::string frame(4, '\0');
  for (int i = 0; i < 4; i++) frame[size_t(i)] = char((length >> (8 * i)) & 0xFF);
  return frame + body;
}

// One request and its reply body on a line-command connection.
bool OtcpAsk(int fd, const std::string& frame, std::string& reply) {
  std::string head;
  if (!SendAll(fd, frame) || !ReadN(fd, head, 4)) return false;
  const uint32_t length = uint8_t(head[0]) | uint8_t(head[1]) << 8 | uint8_t(head[2]) << 16 |
                          uint32_t(uint8_t(head[3])) << 24;
  return length >= 4 && ReadN(fd, reply, length - 4);
}

// A Redis reply line (up to CR LF), and for a bulk string its bytes.
bool RedisAsk(int fd, const std::string& command, std::string& reply) {
  if (!SendAll(fd, command)) return false;
  reply.clear();
  char c;
  while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
    if (recv(fd, &c, 1, 0) != 1) return false;
    reply += c;
  }
  if (reply[0] != '$') return true;
  const int n = std::atoi(reply.c_str() + 1);
  std::string body;
  if (n < 0 || !ReadN(fd, body, size_t(n) + 2)) return false;
  reply = body.substr(0, size_t(n));
  return true;
}

struct RunResult {
  double seconds = 0;
  std::vector<double> latencies;
};

// Runs `connections` closed-loop clients of `perConnection` requests each.
template <typename Open, typename One>
RunResult Run(int connections, int perConnection, Open open, One one) {
  std::vector<int> fds;
  for (int i = 0; i < connections; i++) fds.push_back(open());
  std::vector<std::vector<double>> lat(static_cast<size_t>(connections));
  std::atomic<bool> ok{true};
  const double start = benchratio::Now();
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < perConnection && ok; k++) {
        const double t = benchratio::Now();
        if (!one(fds[size_t(i)])) ok = false;
        lat[size_t(i)].push_back(benchratio::Now() - t);
      }
    });
  for (auto& t : threads) t.join();
  RunResult r;
  r.seconds = benchratio::Now() - start;
  for (int fd : fds) close(fd);
  benchratio::Check(ok, "every reply checked");
  for (auto& v : lat) r.latencies.insert(r.latencies.end(), v.begin(), v.end());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int perConnection = std::max(argc > 1 ? std::atoi(argv[1]) : 2000, 10);
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_opentcp_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  std::ofstream(folder + "/server/EnabOTCP", std::ios::binary) << "";
  const int port = netbench::FreePort(), linePort = netbench::FreePort(), redisPort = netbench::FreePort();
  pid_t server = netbench::StartTarnoServer(folder, port, {"--opentcpport=" + std::to_string(linePort)});
  benchratio::Check(netbench::WaitForText(folder + "/server/tarno.log",
                                          "Listening on port: " + std::to_string(linePort), 30000),
                    "the line command port listens");
  pid_t redis = netbench::Spawn({"redis-server", "--port", std::to_string(redisPort), "--bind", "127.0.0.1",
                                 "--save", "", "--appendonly", "no"},
                                folder + "/redis.out");
  for (int i = 0; i < 100 && !netbench::PortAnswers(redisPort); i++) usleep(50000);
  benchratio::Check(netbench::PortAnswers(redisPort), "redis-server starts");

  const std::string login = Frame("LOGIN\t\t\t\rb\t\rbench\t\r\t\r1\t\r");
  auto openOurs = [&] {
    int fd = netbench::ConnectTo(linePort);
    std::string reply;
    benchratio::Check(OtcpAsk(fd, login, reply) && reply.find("\r1\t\r") != std::string::npos, "login");
    return fd;
  };
  auto openRedis = [&] { return netbench::ConnectTo(redisPort); };
  {
    // Two records and the value, and a cursor per connection walking
    // between the records.
    int fd = openOurs();
    std::string reply;
    for (const char* serNr : {"1", "2"})
      benchratio::Check(
          OtcpAsk(fd, Frame(std::string("STORE\t\t\t\rb\t\rOtVc\t\t1\t\r") + serNr + "\t" + kValue + "\t\r"), reply),
          "store the records");
    close(fd);
    fd = openRedis();
    benchratio::Check(RedisAsk(fd, "SET k " + kValue + "\r\n", reply) && reply == "+OK\r\n", "set the value");
    close(fd);
  }
  const std::string empty = Frame("");
  auto oursEmpty = [&](int fd) {
    std::string reply;
    return OtcpAsk(fd, empty, reply) && reply.empty();
  };
  auto redisPing = [&](int fd) {
    std::string reply;
    return RedisAsk(fd, "PING\r\n", reply) && reply == "+PONG\r\n";
  };
  // Each connection's cursor stands on the first record and steps to the
  // other one and back: one NEXTCURSOR of one record a request, forward
  // and backward in turn.
  // The cursor table holds 20 cursors for the whole server: the
  // connections of a run use the names c0 .. c15 again each run.
  std::map<int, std::string> cursorOf;
  std::map<int, bool> forwardOf;
  int opened = 0;
  auto openCursor = [&] {
    int fd = openOurs();
    std::string reply;
    const std::string name = "c" + std::to_string(opened++ % 16);
    cursorOf[fd] = name;
    benchratio::Check(OtcpAsk(fd, Frame("OPENCURSOR\t\t\t\rb\t\r" + name + "\t\rOtVc\t\t\rSerNr\t1\t\r-1\t\r0\t\r"),
                              reply),
                      "open the cursor");
    benchratio::Check(OtcpAsk(fd, Frame("SETCURSOR\t\t\t\rb\t\r" + name + "\t\r1\t\r"), reply), "place the cursor");
    forwardOf[fd] = true;
    return fd;
  };
  auto oursRecord = [&](int fd) {
    std::string reply;
    const std::string& name = cursorOf.at(fd);
    bool& forward = forwardOf.at(fd);
    const std::string direction = forward ? "1" : "-1";
    forward = !forward;
    return OtcpAsk(fd, Frame("NEXTCURSOR\t\t\t\rb\t\r" + name + "\t\r" + direction + "\t1\t\r"), reply) &&
           reply.find("\r0\t") != std::string::npos &&
           reply.find(kValue) != std::string::npos;
  };
  auto redisGet = [&](int fd) {
    std::string reply;
    return RedisAsk(fd, "GET k\r\n", reply) && reply == kValue;
  };

  // One line of rates and latencies for the first round of a pairing.
  auto RateLine = [](const std::string& label, int requests, const RunResult& ours, const RunResult& theirs) {
    char line[200];
    std::snprintf(line, sizeof line, "%s: ours %.0f/s p50 %.1f us p99 %.1f us; redis %.0f/s p50 %.1f us p99 %.1f us",
                  label.c_str(), requests / ours.seconds, benchratio::Percentile(ours.latencies, 0.5) * 1e6,
                  benchratio::Percentile(ours.latencies, 0.99) * 1e6, requests / theirs.seconds,
                  benchratio::Percentile(theirs.latencies, 0.5) * 1e6,
                  benchratio::Percentile(theirs.latencies, 0.99) * 1e6);
    return std::string(line);
  };
  benchratio::Table table("line commands against Redis (" + std::to_string(perConnection) +
                          " requests a connection)");
  table.SetGoal("empty", 0.5);
  table.SetGoal("record", 0.3);
  std::vector<std::string> lines;
  for (int round = 0; round < benchratio::kRounds; round++) {
    for (int connections : {1, 16}) {
      const std::string n = "/" + std::to_string(connections) + " conn";
      RunResult ours = Run(connections, perConnection, openOurs, oursEmpty);
      RunResult theirs = Run(connections, perConnection, openRedis, redisPing);
      table.AddPair("empty vs PING" + n, "redis", ours.seconds, theirs.seconds);
      if (round == 0) lines.push_back(RateLine("empty" + n, connections * perConnection, ours, theirs));
      // Two line-command requests a step (set back, read): timed as one.
      ours = Run(connections, perConnection, openCursor, oursRecord);
      theirs = Run(connections, perConnection, openRedis, redisGet);
      table.AddPair("record vs GET" + n, "redis", ours.seconds, theirs.seconds);
      if (round == 0) lines.push_back(RateLine("record" + n, connections * perConnection, ours, theirs));
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  table.Print();
  netbench::StopProcess(redis);
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
  return 0;
}
