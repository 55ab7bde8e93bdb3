// Service discovery against a real Avahi daemon: the test starts a
// private D-Bus system bus and an avahi-daemon on it (the program and the
// Avahi tools find the bus through DBUS_SYSTEM_BUS_ADDRESS). Where they
// cannot start (no permission, no multicast interface, a daemon already
// running) the test is skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace nettest;

namespace {

// A child process with its output in a file; stopped at the end of scope
// (SIGTERM, then SIGKILL after 5 s).
class DaemonChild {
 public:
  DaemonChild(const std::vector<std::string>& args, const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~DaemonChild() { Stop(SIGTERM); }  // avahi-daemon removes its pid file
  DaemonChild(const DaemonChild&) = delete;
  DaemonChild& operator=(const DaemonChild&) = delete;
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void Stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    for (int i = 0; i < 500 && Running(); i++) usleep(10000);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

bool wait_for_file_text(const std::string& path, const std::string& text, int ms, DaemonChild* alive = nullptr) {
  int64_t end = now_ms() + ms;
  while (now_ms() < end) {
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (alive && !alive->Running()) break;
    usleep(50000);
  }
  return ReadWholeFile(path).find(text) != std::string::npos;
}

// The resolved "_tarno._tcp" services avahi-browse lists that carry port
// in their service port field (lines "=;iface;proto;name;type;domain;host;
// address;port;txt").
std::vector<std::string> browse_lines(int port) {
  std::vector<std::string> found;
  std::string out = CommandOutput("timeout 5 avahi-browse -rpt _tarno._tcp 2>/dev/null");
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("=;", 0) == 0 && line.find(";" + std::to_string(port) + ";") != std::string::npos)
      found.push_back(line);
  }
  return found;
}

// Waits until avahi-browse sees a service on port (or, with present false,
// no longer sees one); the last line seen goes to line.
bool browse_until(int port, bool present, int ms, std::string* line = nullptr) {
  int64_t end = now_ms() + ms;
  do {
    std::vector<std::string> lines = browse_lines(port);
    if (!lines.empty() && line) *line = lines[0];
    if (lines.empty() != present) return true;
    usleep(200000);
  } while (now_ms() < end);
  return false;
}

class PrivateAvahi {
 public:
  explicit PrivateAvahi(const TempFolder& dir) : dir_(dir) {
    std::ofstream(dir.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path=" << dir.file("bus") << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(dir.file("avahi.conf")) << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nratelimit-burst=1000\n"
                                             "[wide-area]\nenable-wide-area=no\n"
                                             "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  }

  // Empty when both run; else why not.
  std::string Start() {
    for (const char* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"})
      if (CommandOutput(std::string("command -v ") + tool).empty()) return std::string(tool) + " is not installed";
    bus_ = std::make_unique<DaemonChild>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork"},
        dir_.file("bus.log"));
    int64_t end = now_ms() + 5000;
    while (access(dir_.file("bus").c_str(), F_OK) != 0 && now_ms() < end) usleep(20000);
    if (access(dir_.file("bus").c_str(), F_OK) != 0) return "dbus-daemon did not start: " + ReadWholeFile(dir_.file("bus.log"));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("bus")).c_str(), 1);
    return StartDaemon();
  }

  std::string StartDaemon() {
    const std::string log = dir_.file("avahi.log");
    // Emptied here, not only by the child: after a restart the wait below
    // must not find the earlier daemon's start-up line before the child
    // got to truncate the file.
    std::ofstream(log, std::ios::trunc).close();
    daemon_ = std::make_unique<DaemonChild>(std::vector<std::string>{"avahi-daemon", "-f", dir_.file("avahi.conf"),
                                                               "--no-drop-root", "--no-chroot", "--no-rlimits",
                                                               "--no-proc-title"},
                                      log);
    if (!wait_for_file_text(log, "Server startup complete", 10000, daemon_.get()))
      return "avahi-daemon did not start: " + ReadWholeFile(log);
    if (ReadWholeFile(log).find("New relevant interface") == std::string::npos)
      return "no network interface for multicast DNS: " + ReadWholeFile(log);
    return "";
  }

  void StopDaemon() { daemon_.reset(); }

  ~PrivateAvahi() {
    daemon_.reset();
    bus_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  const TempFolder& dir_;
  std::unique_ptr<DaemonChild> bus_, daemon_;
};

TEST(DiscoveryDaemon, ServersAnnounceAndClientsFindThem) {
  TempFolder dir;
  PrivateAvahi avahi(dir);
  std::string why = avahi.Start();
  if (!why.empty()) GTEST_SKIP() << why;

  // A client lists what another program announces, by its TXT port.
  {
    TempFolder client_dir;
    DaemonChild publish({"avahi-publish", "-s", "Peer of the test", "_tarno._tcp", "4000", "port=1200", "dbid=PEERDB",
                   "desc=Peer"},
                  dir.file("publish.log"));
    ASSERT_TRUE(wait_for_file_text(dir.file("publish.log"), "Established", 5000)) << ReadWholeFile(dir.file("publish.log"));
    TarnoProcess client(client_dir.path(), {"--workdir", client_dir.path(), "--debug-sockets"});
    const std::string log = client_dir.file("tarno.log");
    EXPECT_TRUE(client.WaitForText(log, ":1200 dbid PEERDB", 20000)) << ReadWholeFile(log);
    EXPECT_EQ(ReadWholeFile(log).find("service discovery unavailable"), std::string::npos);
    client.Stop(SIGTERM, 10000);
  }

  // A server announces itself with its TXT record, again after the daemon
  // restarts, and no longer once it has stopped.
  {
    TempFolder server_dir;
    int port = free_port();
    // Debug verbosity logs each registration's outcome ("announced as",
    // "registration lost"), which a failure below shows. The server tries
    // a lost registration again after a second rather than the product's
    // 30 seconds. A port another program took before the server bound it
    // is given up for a fresh one.
    setenv("TARNO_DISCOVERY_RETRY_MS", "1000", 1);
    procfix::ListeningProcess run = procfix::StartListening(server_dir, &port, [&](int clients) {
      return std::vector<std::string>{"--workdir", server_dir.path(), "--server", "--port", std::to_string(clients),
                                      "--verbosity=debug"};
    });
    unsetenv("TARNO_DISCOVERY_RETRY_MS");
    const std::string p = std::to_string(port);
    const std::string log = server_dir.file("tarno.log");
    ASSERT_TRUE(run.listening) << run.failures;
    TarnoProcess& server = *run;
    std::string line;
    // A registration the daemon drops while it settles a name (another
    // host on the network with this host's name) is made again on the
    // server's retry; the bound leaves a loaded machine room for several.
    ASSERT_TRUE(browse_until(port, true, 45000, &line))
        << "server log:\n" << ReadWholeFile(log) << "\navahi-daemon log:\n" << ReadWholeFile(dir.file("avahi.log"))
        << "\navahi-browse:\n" << CommandOutput("timeout 5 avahi-browse -rpt _tarno._tcp 2>&1");
    for (const std::string& item : {"\"port=" + p + "\"", std::string("\"dbver=8532\""), std::string("\"protver=8532\"")})
      EXPECT_NE(line.find(item), std::string::npos) << item << " in " << line;
    size_t dbid = line.find("\"dbid=");
    ASSERT_NE(dbid, std::string::npos) << line;
    EXPECT_EQ(line.find('"', dbid + 1) - dbid, size_t(6 + 32)) << line;  // 32 hexadecimal digits
    EXPECT_NE(line.find("\"desc="), std::string::npos) << line;

    // The server registers again on its retry once the daemon is back;
    // the bound leaves a loaded machine room beyond that.
    avahi.StopDaemon();
    ASSERT_EQ(avahi.StartDaemon(), "");
    EXPECT_TRUE(browse_until(port, true, 120000)) << ReadWholeFile(log);

    EXPECT_NE(server.Stop(SIGTERM, 10000), -2);
    EXPECT_TRUE(browse_until(port, false, 5000));
  }

  // The marker file turns discovery off.
  {
    TempFolder server_dir;
    std::ofstream(server_dir.file("EnabNoBo")) << "";
    int port = free_port();
    procfix::ListeningProcess run = procfix::StartListening(server_dir, &port, [&](int clients) {
      return std::vector<std::string>{"--workdir", server_dir.path(), "--server", "--port", std::to_string(clients)};
    });
    ASSERT_TRUE(run.listening) << run.failures;
    TarnoProcess& server = *run;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(browse_lines(port).empty());
    server.Stop(SIGTERM, 10000);
  }
}

}  // namespace
