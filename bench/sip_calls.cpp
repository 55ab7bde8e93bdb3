// Outbound SIP calls against sipp on 127.0.0.1: sipp answers as the
// exchange (tests/data/phone/sipp_exchange.xml: a REGISTER is challenged and its digest checked with sipp's
// verifyauth; an INVITE gets 100 and 200 with SDP, then the ACK and the
// caller's BYE). Our softphone registers one account and places the calls
// one after the other, driven as the program drives it (the idle tick's
// iteration every 100 ms, and the phone's own iteration while a call is
// listed: every millisecond while it is set up or ended, every 20 ms once
// it runs); baresip, registered the same way, places the same calls
// through its TCP control port. A third row shows the phone library's own
// floor: the same calls with the core iterated without any pause, which
// no pace of ours can beat (the library sends the ACK only after it has
// started the call's media, inside the iteration that reads the 200). Each call is hung up by the caller once it
// is connected. The time of a call is sipp's: from the INVITE received to
// the ACK received, read from its message trace. Ratio = baresip's median
// / ours.
//
//   bench_sip_calls [calls per side]
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <linphone/core.h>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "base/hstring.h"
#include "phone/p4linphone.h"
#include "phone/p4pbx.h"
#include "platform/osrunloop.h"

namespace {

// The account sipp's scenario checks.
constexpr const char kPassword[] = "s3cret";

// The peers started, stopped at exit also when a check fails.
std::vector<pid_t> g_peers;
void StopPeers() {
  for (pid_t pid : g_peers) netbench::StopProcess(pid);
  g_peers.clear();
}
pid_t Started(pid_t pid) {
  if (pid > 0) g_peers.push_back(pid);
  return pid;
}
void Stopped(pid_t pid) {
  netbench::StopProcess(pid);
  g_peers.erase(std::remove(g_peers.begin(), g_peers.end(), pid), g_peers.end());
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) == 0; }

pid_t StartSipp(int port, const std::string& trace) {
  const std::string scenario = std::string(TARNO_SOURCE_DIR) + "/tests/data/phone/sipp_exchange.xml";
  const pid_t pid = Started(netbench::Spawn({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                                             "-mi", "127.0.0.1", "-trace_msg", "-message_file", trace, "-nostdin",
                                             "-trace_err", "-error_file", trace + ".errors"},
                                            trace + ".out"));
  benchratio::Check(pid > 0, "sipp starts");
  return pid;
}

// The INVITE to ACK times of sipp's message trace, by call (seconds).
std::vector<double> InviteToAck(const std::string& trace) {
  std::ifstream in(trace);
  std::string line;
  double stamp = 0;
  bool received = false, first = false;
  std::string method;
  std::map<std::string, double> invites;
  std::vector<double> out;
  while (std::getline(in, line)) {
    if (line.rfind("-----------", 0) == 0) {
      // "----- 2026-12-18\t05:31:48.289378": the time of day is enough.
      const size_t colon = line.find(':');
      if (colon != std::string::npos && colon >= 2) {
        const std::string clock = line.substr(colon - 2);
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(clock.c_str(), "%d:%d:%lf", &h, &m, &s) == 3) stamp = h * 3600.0 + m * 60 + s;
      }
      received = false;
      method.clear();
      continue;
    }
    if (line.find("message received") != std::string::npos) {
      received = true;
      first = true;
      continue;
    }
    if (!received) continue;
    if (first && !line.empty() && line != "\r") {
      method = line.substr(0, line.find(' '));
      first = false;
      continue;
    }
    if (line.rfind("Call-ID:", 0) == 0 || line.rfind("i:", 0) == 0) {
      std::string id = line.substr(line.find(':') + 1);
      id.erase(0, id.find_first_not_of(' '));
      while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
      if (method == "INVITE") {
        invites.emplace(id, stamp);  // a retransmission keeps the first time
      } else if (method == "ACK") {
        auto at = invites.find(id);
        if (at != invites.end()) {
          out.push_back(stamp - at->second);
          invites.erase(at);
        }
      }
      received = false;
    }
  }
  return out;
}

// ---- our softphone ----

using SetUseFiles = void (*)(LinphoneCore*, bool_t);
using SetFile = void (*)(LinphoneCore*, const char*);

// Runs the main thread's loop until done() holds; false after 30 s.
template <typename F>
bool RunUntil(F done) {
  const uint64_t until = OSNowMs() + 30000;
  while (!done()) {
    if (OSNowMs() > until) return false;
    (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 50);
  }
  return true;
}

bool HasState(const std::string& states, LinphoneCallState state) {
  const std::string want = std::to_string(int(state));
  std::stringstream list(states);
  for (std::string item; std::getline(list, item, ',');)
    if (item == want) return true;
  return false;
}

// Starts our softphone with its media from files (the machine has no
// sound card) and waits, with the loop given, until it is registered.
template <typename Loop>
LinphoneCore* StartOurs(const std::string& folder, int port, Loop loop) {
  std::string password = kPassword;
  const std::string identity = "sip:alice@127.0.0.1:" + std::to_string(port);
  benchratio::Check(InitLinPhoneLower(password, identity, identity), "our softphone starts");
  void* library = dlopen("liblinphone.so.10", RTLD_NOW | RTLD_NOLOAD);
  benchratio::Check(library != nullptr, "the phone library is loaded");
  auto core = static_cast<LinphoneCore*>(LinPhoneCoreObject());
  reinterpret_cast<SetUseFiles>(dlsym(library, "linphone_core_set_use_files"))(core, TRUE);
  reinterpret_cast<SetFile>(dlsym(library, "linphone_core_set_play_file"))(core, (folder + "/silence.wav").c_str());
  reinterpret_cast<SetFile>(dlsym(library, "linphone_core_set_record_file"))(core, (folder + "/record.wav").c_str());
  benchratio::Check(loop([] {
                      std::string name;
                      bool registered = false, isDefault = false;
                      int32_t state = 0;
                      LinPhoneGetProxyName(0, &name, &registered, &isDefault, &state);
                      return registered;
                    }),
                    "our softphone registers with sipp (digest checked)");
  return core;
}

// Places the calls one after the other, each hung up once connected, with
// the loop given.
template <typename Loop>
void PlaceCalls(int port, int calls, Loop loop) {
  hstring number;
  number.copyc(("bench@127.0.0.1:" + std::to_string(port)).c_str());
  for (int n = 0; n < calls; n++) {
    std::string error;
    benchratio::Check(Make_LinPhoneOutboundCall(number, &error), "our call is placed: " + error);
    benchratio::Check(loop([] {
                        const std::string states = LinPhoneCallStates();
                        return HasState(states, LinphoneCallStateConnected) ||
                               HasState(states, LinphoneCallStateStreamsRunning);
                      }),
                      "our call is connected");
    benchratio::Check(LinPhoneHangup(), "our call is hung up");
    benchratio::Check(loop([] { return LinPhoneCallStates().empty(); }), "our call is released");
  }
}

void OurCalls(const std::string& folder, int port, int calls) {
  // The idle tick's iteration, as the program runs it.
  OSTimer* tick = OSTimerAdd(0.1, true, [](OSTimer*, void*) { LinPhoneIdle(); }, nullptr, kOSModeDefault);
  const auto runLoop = [](auto done) { return RunUntil(done); };
  (void)StartOurs(folder, port, runLoop);
  PlaceCalls(port, calls, runLoop);
  OSTimerInvalidate(tick);
  ShutdownLinPhone();
}

// The library's floor: the core iterated again and again, without pause.
void FloorCalls(const std::string& folder, int port, int calls) {
  void* library = dlopen("liblinphone.so.10", RTLD_NOW | RTLD_NOLOAD);
  using Iterate = void (*)(LinphoneCore*);
  auto iterate = library ? reinterpret_cast<Iterate>(dlsym(library, "linphone_core_iterate")) : nullptr;
  benchratio::Check(iterate != nullptr, "the phone library iterates");
  LinphoneCore* core = nullptr;
  const auto busy = [&](auto done) {
    const uint64_t until = OSNowMs() + 30000;
    while (!done()) {
      if (OSNowMs() > until) return false;
      LinPhoneIdle();
      if (core) iterate(core);
    }
    return true;
  };
  core = StartOurs(folder, port, busy);
  PlaceCalls(port, calls, busy);
  ShutdownLinPhone();
}

// ---- baresip ----

struct Control {
  int fd = -1;
  std::string held;
  void Send(const std::string& command) {
    const std::string body = "{\"command\":\"" + command.substr(0, command.find(' ')) + "\",\"params\":\"" +
                             (command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1)) +
                             "\",\"token\":\"b\"}";
    const std::string frame = std::to_string(body.size()) + ":" + body + ",";
    benchratio::Check(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size()), "baresip is told");
  }
  // The next event's type ("CALL_CLOSED"); empty when the link closed.
  std::string NextEvent() {
    for (;;) {
      const size_t colon = held.find(':');
      if (colon != std::string::npos) {
        const size_t n = std::strtoul(held.c_str(), nullptr, 10);
        if (held.size() >= colon + 1 + n + 1) {
          const std::string message = held.substr(colon + 1, n);
          held.erase(0, colon + 2 + n);
          if (message.find("\"event\":true") == std::string::npos) continue;
          const size_t at = message.find("\"type\":\"");
          if (at == std::string::npos) continue;
          return message.substr(at + 8, message.find('"', at + 8) - at - 8);
        }
      }
      char buffer[65536];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return std::string();
      held.append(buffer, size_t(got));
    }
  }
};

void BaresipCalls(const std::string& folder, int port, int calls) {
  const std::string home = folder + "/baresip";
  std::filesystem::create_directories(home);
  const int sip = netbench::FreePort(), control = netbench::FreePort();
  std::ofstream(home + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << sip
                                  << "\naudio_player aubridge,x\naudio_source aubridge,x\naudio_alert aubridge,x\n"
                                     "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aubridge.so\n"
                                     "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                                     "ctrl_tcp_listen 127.0.0.1:"
                                  << control << "\n";
  std::ofstream(home + "/accounts") << "<sip:alice@127.0.0.1:" << port << ">;auth_pass=" << kPassword
                                    << ";regint=3600\n";
  const pid_t pid = Started(netbench::Spawn({"baresip", "-f", home}, home + "/out"));
  benchratio::Check(pid > 0 && netbench::WaitForText(home + "/out", "200 OK", 30000),
                    "baresip registers with sipp (digest checked)");
  Control c;
  c.fd = netbench::ConnectTo(control);
  benchratio::Check(c.fd >= 0, "baresip's control port answers");
  for (int n = 0; n < calls; n++) {
    c.Send("dial sip:bench@127.0.0.1:" + std::to_string(port));
    for (std::string event; (event = c.NextEvent()) != "CALL_CLOSED";) {
      benchratio::Check(!event.empty(), "baresip's call ends");
      if (event == "CALL_ESTABLISHED") c.Send("hangup");
    }
  }
  close(c.fd);
  Stopped(pid);
}

// A second of silence, 8 kHz mono 16-bit.
void WriteSilence(const std::string& path) {
  const uint32_t samples = 8000, bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(8000), u32(16000),
      u16(2), u16(16), out.write("data", 4), u32(bytes);
  out << std::string(bytes, '\0');
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = std::max(argc > 1 ? std::atoi(argv[1]) : 50, 1);
  StartEngineBench();
  std::atexit(StopPeers);
  benchratio::Check(Have("sipp") && Have("baresip"), "sipp and baresip are installed (sip-tester, baresip-core)");
  benchratio::Check(LinPhoneLibraryPresent(), "liblinphone is installed");
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_sip_calls_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/.local/share/linphone");
  // The phone library keeps its files under HOME.
  setenv("HOME", folder.c_str(), 1);
  WriteSilence(folder + "/silence.wav");

  const int ourPort = netbench::FreePort();
  pid_t sipp = StartSipp(ourPort, folder + "/ours.log");
  usleep(300000);  // sipp binds its port
  OurCalls(folder, ourPort, calls);
  Stopped(sipp);
  const int floorPort = netbench::FreePort();
  sipp = StartSipp(floorPort, folder + "/floor.log");
  usleep(300000);
  FloorCalls(folder, floorPort, calls);
  Stopped(sipp);
  const int theirPort = netbench::FreePort();
  sipp = StartSipp(theirPort, folder + "/baresip.log");
  usleep(300000);
  BaresipCalls(folder, theirPort, calls);
  Stopped(sipp);

  const std::vector<double> ours = InviteToAck(folder + "/ours.log");
  const std::vector<double> theirs = InviteToAck(folder + "/baresip.log");
  const std::vector<double> floor = InviteToAck(folder + "/floor.log");
  benchratio::Check(int(ours.size()) == calls, "sipp saw every call of ours: " + std::to_string(ours.size()));
  benchratio::Check(int(floor.size()) == calls, "sipp saw every call of the floor: " + std::to_string(floor.size()));
  benchratio::Check(int(theirs.size()) == calls, "sipp saw every call of baresip: " + std::to_string(theirs.size()));
  benchratio::Table table("SIP calls through sipp, INVITE to ACK (median of " + std::to_string(calls) + ")", 1);
  const std::string name = "sip_calls/outbound call";
  table.SetGoal(name, 0.8);
  table.AddPair(name, "baresip", benchratio::Median(ours), benchratio::Median(theirs));
  // No goal: what the library itself allows, the bound of the row above.
  table.AddPair("sip_calls/library floor (no pause)", "baresip", benchratio::Median(floor), benchratio::Median(theirs));
  table.Print();
  std::filesystem::remove_all(folder);
  return 0;
}
