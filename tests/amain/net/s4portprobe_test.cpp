// The port probes: a UDP port that another socket holds for sharing is
// taken for UDP although TCP finds it free, and free again once released.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/s4listen.h"
#include "testenv.h"

namespace {

TEST(PortProbe, AUdpPortHeldForSharingIsTakenForUdpOnly) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  const int one = 1;
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const int port = ntohs(a.sin_port);

  EXPECT_FALSE(UDPPortAvailable(port, "127.0.0.1"));
  EXPECT_FALSE(UDPPortAvailable(port, "0.0.0.0"));
  EXPECT_TRUE(TCPPortAvailable(port, "127.0.0.1"));

  close(holder);
  EXPECT_TRUE(UDPPortAvailable(port, "127.0.0.1"));
}

}  // namespace
