// Where the line command port listens: passwords cross it in the clear, so
// it takes the loopback address unless an option names another, and then
// says so at start; without "EnabOTCP" the option opens nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "amain/net/netfixture.h"
#include "client/m4client.h"
#include "net/s4portsettings.h"
#include "net/s4opentcp.h"
#include "testenv.h"

namespace {

// The address the kind-7 listener of the port is bound to; empty when
// none listens there.
std::string OtcpListenAddress(int port) {
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (s.use != s_listener || s.port != port || s.listen_use != s_opentcp) continue;
    sockaddr_in in{};
    socklen_t length = sizeof in;
    if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return "?";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return text;
  }
  return "";
}

TEST(OpenTcpListener, TakesTheLoopbackUnlessTold) {
  nettest::start_layer();
  StopTcpIpServer();
  const uint8_t savedMarker = ggp->sw.openTcpMarker;
  const int32_t savedPort = ggp->cmd.openTcpPort;
  const uint8_t savedServer = ggp->cmd.server;
  ggp->cmd.server = 0;
  SetServerPortSettings(ServerPortSettings{});
  const std::string warning = "WARNING: the line command port";
  struct Case {
    bool marker;
    const char* bind;
    const char* address;  // empty: no listener
    int warnings;
  };
  for (const Case& c : {Case{true, "", "127.0.0.1", 0}, Case{true, "0.0.0.0", "0.0.0.0", 1}, Case{false, "", "", 0}}) {
    LogCapture log;
    // Held: no other program takes it before the listener binds it.
    const nettest::held_port held;
    const int port = held.port();
    ggp->sw.openTcpMarker = c.marker ? 1 : 0;
    ggp->cmd.openTcpPort = port;
    std::snprintf(ggp->cmd.openTcpBind, sizeof ggp->cmd.openTcpBind, "%s", c.bind);
    StartTcpIpServer();
    EXPECT_EQ(OtcpListenAddress(port), c.address) << c.bind;
    EXPECT_EQ(log.count(warning), c.warnings) << c.bind;
    StopTcpIpServer();
  }
  ggp->cmd.openTcpBind[0] = 0;
  ggp->cmd.openTcpPort = savedPort;
  ggp->sw.openTcpMarker = savedMarker;
  ggp->cmd.server = savedServer;
}

}  // namespace
