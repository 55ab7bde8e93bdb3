// The print-server link against a fake print server on 127.0.0.1, and the
// look-up of open connections by host, port and kind.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <tuple>
#include <vector>

#include "client/m4server2server.h"
#include "net/s4printsvr.h"
#include "net/s4listen.h"
#include "netfixture.h"
#include "records/m4blocks.h"
#include "testenv.h"

using namespace nettest;

namespace {

// The next connection to the fake print server (it says nothing first).
int accept_one(int listen_fd, int ms) {
  pollfd p{listen_fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

struct Announced {
  bool renewed;  // the announcement of an already open connection
  socket_ref slot;
  int port;
};
std::vector<Announced> g_announced;
bool Info(socket_ref slot, int port) {
  g_announced.push_back({false, slot, port});
  return true;
}
bool Info2(socket_ref slot, int port) {
  g_announced.push_back({true, slot, port});
  return true;
}

class PrintServer : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    g_announced.clear();
    SetPrintServerAnnounce(Info, Info2);
    listen_fd = hold_port(&port);
    ASSERT_GE(listen_fd, 0);
  }
  void TearDown() override {
    SetPrintServerAnnounce(SendSocketInfo, SendSocketInfo2);
    Settings(0, "", 0);
    for (socket_ref slot : opened) CloseSocketNowFn(slot, "test");
    for (int fd : peers) close(fd);
    close(listen_fd);
    drain_events();
  }
  static void Settings(int on, const char* host, int at) {
    const int company = GetThreadCompno();
    M4BlockSetInt(company, "ProgramStatusBlock", "AutoPrintServer", on);
    M4BlockSetText(company, "ProgramStatusBlock", "autoServerIP", hstring().copyc(host));
    M4BlockSetInt(company, "ProgramStatusBlock", "PrintServerPort", at);
  }
  // Connects a slot of the kind to the held port; the fake server takes it.
  socket_ref Open(int kind) {
    hstring host;
    host.copyc("127.0.0.1");
    const socket_ref slot = OpenConnection(host, port, false, kind, 5);
    if (slot >= 0) opened.push_back(slot);
    const int fd = accept_one(listen_fd, 3000);
    if (fd >= 0) peers.push_back(fd);
    return slot;
  }
  int listen_fd = -1, port = 0;
  std::vector<socket_ref> opened;
  std::vector<int> peers;
};

TEST_F(PrintServer, FindConnectionMatchesHostPortAndKind) {
  const socket_ref slot = Open(s_server_from_ps);
  ASSERT_GE(slot, 0);
  struct Case {
    const char* host;
    int port, kind;
    socket_ref expected;
  };
  for (const Case& c : {Case{"127.0.0.1", port, -1, slot}, Case{"127.0.0.1", port, s_server_from_ps, slot},
                        Case{"127.0.0.1", port, s_server, -1}, Case{"127.0.0.1", port + 1, -1, -1},
                        Case{"127.0.0.2", port, -1, -1}, Case{"", port, -1, -1}}) {
    SCOPED_TRACE(std::string(c.host) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(FindConnection(c.host, c.port, c.kind), c.expected);
  }
  // A closed connection is not found.
  {
    ServerLock lock;
    DoCloseSocket(slot);
  }
  EXPECT_EQ(FindConnection("127.0.0.1", port, -1), -1);
}

// Switched off (or without a host or port) nothing is opened; switched on
// the first login opens and announces the connection, the next announces
// the one it finds open.
TEST_F(PrintServer, LoginOpensOnceAndAnnouncesNewThenOpenConnections) {
  for (auto [on, host, at] : {std::tuple{0, "127.0.0.1", port}, std::tuple{1, "", port},
                              std::tuple{1, "127.0.0.1", 0}}) {
    Settings(on, host, at);
    LoginPrintServer();
  }
  EXPECT_TRUE(g_announced.empty());
  EXPECT_EQ(FindConnection("127.0.0.1", port, -1), -1);

  Settings(1, "127.0.0.1", port);
  std::thread server([&] {
    const int fd = accept_one(listen_fd, 5000);
    if (fd >= 0) peers.push_back(fd);
  });
  LoginPrintServer();
  server.join();
  const socket_ref slot = FindConnection("127.0.0.1", port, s_server_from_ps);
  ASSERT_GE(slot, 0);
  opened.push_back(slot);
  LoginPrintServer();
  ASSERT_EQ(g_announced.size(), 2u);
  EXPECT_FALSE(g_announced[0].renewed);
  EXPECT_EQ(g_announced[0].slot, slot);
  EXPECT_EQ(g_announced[0].port, port);
  EXPECT_TRUE(g_announced[1].renewed);
  EXPECT_EQ(g_announced[1].slot, slot);
}

}  // namespace
