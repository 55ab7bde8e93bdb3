// The Asterisk manager stream: 200,000 recorded events (50,000 calls of a
// newer-format exchange: two channels, a bridge, the caller's hang-up)
// fed in random read splits through HandleAstEvent's path to call
// items pushed to this program's phone window, against the floor of
// cutting the same bytes at CR LF CR LF into messages (no manager client
// library is packaged in Debian). Our path also follows the channels and
// builds and pushes the items. Goal: floor / ours at least 0.25. Prints
// the shared ratio table.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "phone/p4astcalls.h"
#include "phone/p4astcontrol.h"
#include "phone/p4asterisk.h"
#include "phone/p4callqueue.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr int kCalls = 50000;

std::string Events() {
  std::string out;
  out.reserve(size_t(kCalls) * 5 * 90);
  for (int i = 0; i < kCalls; i++) {
    const std::string u = "1700000000." + std::to_string(2 * i), v = "1700000000." + std::to_string(2 * i + 1);
    const std::string n = std::to_string(200 + i % 100);
    out += "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/" + n + "-" + std::to_string(i) +
           "\r\nState: Ring\r\nCallerID: \"User " + n + "\" <" + n + ">\r\nUniqueid: " + u + "\r\n\r\n";
    out += "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/305-" + std::to_string(i) +
           "\r\nState: Down\r\nCallerID: <unknown>\r\nUniqueid: " + v + "\r\n\r\n";
    out += "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Link\r\nUniqueid1: " + u + "\r\nUniqueid2: " + v +
           "\r\n\r\n";
    out += "Event: Hangup\r\nPrivilege: call,all\r\nUniqueid: " + u + "\r\nCause: 16\r\n\r\n";
  }
  return out;
}

std::vector<size_t> Splits(size_t total) {
  std::vector<size_t> cuts;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t at = 0; at < total;) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const size_t piece = 1 + size_t(state % 4096);
    cuts.push_back(piece);
    at += piece;
  }
  return cuts;
}

// The process's minor page faults and processor times so far.
struct Usage {
  long faults = 0, switches = 0;
  double user = 0, sys = 0;
};
Usage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_minflt, u.ru_nvcsw + u.ru_nivcsw, double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6,
          double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6};
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  InstallLayerHooks();
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  InstallLayerSeams();
  ggp->verbosity = 4;
  const std::string bytes = Events();
  const std::vector<size_t> splits = Splits(bytes.size());
  benchratio::Table table("Asterisk manager stream (200,000 events of 50,000 calls)");
  table.SetGoal("", 0.25);
  for (int round = 0; round < benchratio::kRounds; round++) {
    // Ours: the link's whole path, one connection of a newer-format kind.
    auto link = std::make_unique<ast_data>();
    ast_data* d = link.get();
    d->host = "pbx";
    d->pbxtype = 3;
    AsteriskConnections().push_back(std::move(link));
    size_t at = 0;
    const Usage before = Now();
    auto start = std::chrono::steady_clock::now();
    for (size_t piece : splits) {
      const size_t n = at + piece <= bytes.size() ? piece : bytes.size() - at;
      DispatchAsteriskMessage(d, bytes.data() + at, n);
      at += n;
    }
    const double ours = Seconds(start);
    const Usage after = Now();
    benchratio::Check(ServerCallQueue().empty() && d->calls.size() == size_t(kCalls), "every call ended");
    ClearAsteriskConnections();
    ClearClientCallQueue();
    // The floor: the same pieces cut into messages at CR LF CR LF.
    std::string rest;
    size_t messages = 0;
    at = 0;
    start = std::chrono::steady_clock::now();
    for (size_t piece : splits) {
      const size_t n = at + piece <= bytes.size() ? piece : bytes.size() - at;
      rest.append(bytes.data() + at, n);
      at += n;
      size_t from = 0;
      for (size_t end; (end = rest.find("\r\n\r\n", from)) != std::string::npos; from = end + 4) messages++;
      rest.erase(0, from);
    }
    const double floor = Seconds(start);
    benchratio::Check(messages == size_t(kCalls) * 4, "the floor cut every message");
    std::fprintf(stderr, "round %d: ours %.1f ms (user %.1f, sys %.1f, %ld page faults, %ld switches), floor %.1f ms\n", round,
                 ours * 1e3, (after.user - before.user) * 1e3, (after.sys - before.sys) * 1e3,
                 after.faults - before.faults, after.switches - before.switches, floor * 1e3);
    table.AddPair("200k events to call items", "cut at CRLFCRLF", ours, floor);
  }
  table.Print();
  return 0;
}
