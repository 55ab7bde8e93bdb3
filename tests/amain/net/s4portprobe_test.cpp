// The port probes: a UDP port that another socket holds for sharing is
// taken for UDP although TCP finds it free, and free again once released.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/s4listen.h"
#include "testenv.h"

namespace {

TEST(PortProbe, AUdpPortHeldForSharingIsTakenForUdpOnly) {
  // A UDP port the kernel gives, held in the shared way, whose TCP side is
  // free (other programs of the machine may hold the TCP side of a given
  // port: then the next port the kernel gives is taken).
  int holder = -1, port = 0;
  for (int attempt = 0; attempt < 100 && holder < 0; attempt++) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    if (TCPPortAvailable(ntohs(a.sin_port), "127.0.0.1")) {
      holder = s;
      port = ntohs(a.sin_port);
    } else {
      close(s);
    }
  }
  ASSERT_GE(holder, 0) << "no UDP port with a free TCP side";

  EXPECT_FALSE(UDPPortAvailable(port, "127.0.0.1"));
  EXPECT_FALSE(UDPPortAvailable(port, "0.0.0.0"));

  close(holder);
  EXPECT_TRUE(UDPPortAvailable(port, "127.0.0.1"));
}

TEST(PortProbe, NoSocketAnswersNotAvailableAndGoesOn) {
  // In a child that may open no descriptor at all: both probes answer
  // "not available" and the child goes on to its own exit.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {0, 0};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    if (TCPPortAvailable(0, "127.0.0.1")) _exit(11);
    if (UDPPortAvailable(0, "127.0.0.1")) _exit(12);
    _exit(7);  // not a status the program's own exit gives
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
