// What the socket-layer benchmarks share: ports and plain client sockets
// on 127.0.0.1, our side started as a server starts it (the globals, the
// socket layer with its threads, one listener on a free port), programs
// run beside the benchmark (a server tarno, a temporary PostgreSQL
// cluster, peers' tools) and this program set up as a server's client.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "startup/m4global.h"
#include "client/m4outstanding.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

extern char** environ;

namespace netbench {

inline sockaddr_in Loopback(int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

// A free TCP port of 127.0.0.1 (bound and released). Taken at random
// below the system's range of outgoing ports: a port from that range can
// be taken by any program's outgoing connection before the server this
// program starts binds it (other benchmarks running beside this one make
// thousands). A port given once is not given again by this program.
inline int FreePort() {
  static std::vector<int> given;
  static std::mt19937 pick{std::random_device{}()};
  // The port bound (0: the system picks one), or -1 when it is taken.
  const auto bind_port = [](int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in = Loopback(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    close(fd);
    return bound ? int(ntohs(in.sin_port)) : -1;
  };
  int port = -1;
  for (int attempt = 0; attempt < 200 && port < 0; attempt++) {
    const int candidate = int(20000 + pick() % 12000);
    if (std::find(given.begin(), given.end(), candidate) == given.end()) port = bind_port(candidate);
  }
  // Every pick was taken: one of the system's.
  if (port < 0) port = bind_port(0);
  if (port > 0) given.push_back(port);
  return port;
}

// A connected client socket with TCP_NODELAY; -1 when refused.
inline int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

inline bool PortAnswers(int port) {
  int fd = ConnectTo(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Our server: the program's globals, the socket layer with its listener
// and sender threads, and one listener whose connections get kind, on a
// free port (returned). Received messages go to the main event list;
// http_threads HTTP threads serve kind 9.
inline int StartOurServer(int kind, int http_threads) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  ggp->fastProcessing = 1;
  ggp->cmd.httpThreads = http_threads;
  InitTCP(false);
  int port = FreePort();
  benchratio::Check(StartListener(port, kind), "our listener opens");
  return port;
}

// Closes every socket and stops the layer's threads.
inline void StopOurServer() { ShutDownTCP(); }

// Starts args (found on PATH) with its output in out; its errors go there
// too, or to err when given. -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const char* err = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err)
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs args to its end: its exit code, -1 when it did not exit normally.
inline int RunWait(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = Spawn(args, out);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a started program and waits for it.
inline void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The file's bytes, as many as could be read: a read error (a /proc file
// of a process that ends meanwhile answers ESRCH) ends the text there
// rather than the whole run, which would leave its servers running.
inline std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

// Whether text shows up in the file at path within ms milliseconds.
inline bool WaitForText(const std::string& path, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

#ifdef TARNO_PROGRAM
// A server tarno on folder/server listening on port (extra: further
// options), started and waited for until its log says it listens; its
// id is also put in *started before the wait, for a cleanup at exit.
// The benchmarks' clients log in as one user, up to 64 of them at once,
// past the server's default of 20 sessions a user: the server is given
// room for them unless extra sets the bound itself.
inline pid_t StartTarnoServer(const std::string& folder, int port, const std::vector<std::string>& extra = {},
                              pid_t* started = nullptr) {
  std::vector<std::string> args = {TARNO_PROGRAM, "--workdir", folder + "/server", "--server", "--port",
                                   std::to_string(port)};
  bool bounded = false;
  for (const std::string& option : extra) bounded = bounded || option.rfind("--sessions-per-user=", 0) == 0;
  if (!bounded) args.push_back("--sessions-per-user=1000");
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t server = Spawn(args, folder + "/server.out");
  if (started) *started = server;
  benchratio::Check(server > 0 && WaitForText(folder + "/server/tarno.log",
                                              "Listening on port: " + std::to_string(port), 30000),
                    "the server starts");
  return server;
}
#endif

// This program as a server's client over sockets, company 1 asked for.
inline void UseAsClient() {
  ggp->fastProcessing = 1;
  InitTCP(false);
  UseSocketTransport();
  SetRequestTimeoutMs(30000);
  SetServerCompanyAsked(1);
}

// A PostgreSQL cluster in folder/pg on a free port of 127.0.0.1, run as
// the user postgres when this program runs as root.
struct Postgres {
  std::string dir, bin, user;
  int port = 0;
  std::vector<std::string> As(std::vector<std::string> args) const {
    if (user.empty()) return args;
    std::vector<std::string> out = {"runuser", "-u", user, "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  // auth: initdb's authentication options; options: further server
  // options after the port, socket folder and listen address.
  bool StartCluster(const std::string& folder, const std::vector<std::string>& auth = {"-A", "trust"},
                    const std::string& options = "") {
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
    port = FreePort();
    std::vector<std::string> initdb = {bin + "/initdb", "-D", dir + "/data"};
    initdb.insert(initdb.end(), auth.begin(), auth.end());
    initdb.insert(initdb.end(), {"-U", "postgres"});
    if (RunWait(As(initdb), folder + "/initdb.log") != 0) return false;
    const std::string all =
        "-p " + std::to_string(port) + " -k " + dir + " -c listen_addresses=127.0.0.1" + options;
    return RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-o", all, "-w", "-l", dir + "/server.log", "start"}),
                   folder + "/pgctl.log") == 0;
  }
  // pgbench with args against the cluster's database postgres, as its
  // user.
  std::vector<std::string> Bench(std::vector<std::string> args) const {
    std::vector<std::string> out = {"pgbench", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "postgres"};
    out.insert(out.end(), args.begin(), args.end());
    out.push_back("postgres");
    return As(out);
  }
  // The connection string for 127.0.0.1 as the user postgres.
  std::string Info() const {
    return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres";
  }
  void StopCluster() {
    if (!bin.empty() && !dir.empty())
      (void)RunWait(As({bin + "/pg_ctl", "-D", dir + "/data", "-m", "fast", "-w", "stop"}), dir + "/../pgstop.log");
  }
};

// The number after "label" in text (a tool's report); -1 when absent.
inline double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atof(text.c_str() + at + label.size());
}

// What a program started beside it: stopped by StopPeers, which the
// program also runs at exit (a failed check leaves nothing running).
inline pid_t gPeerServer = -1;
inline Postgres* gPeerPostgres = nullptr;
inline void StopPeers() {
  if (gPeerPostgres) gPeerPostgres->StopCluster();
  gPeerPostgres = nullptr;
  StopProcess(gPeerServer);
  gPeerServer = -1;
}

}  // namespace netbench
