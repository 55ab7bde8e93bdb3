// The TLS peer of the tests: it only counts as running once it listens
// itself, and a port another program took is left for a fresh one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "testenv.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"

namespace {

TEST(TlsPeer, APortAnotherProgramHoldsIsLeftForAFreshOne) {
  tlstest::Certificates certs;
  int held = 0;
  const int fd = nettest::hold_port(&held);
  ASSERT_GE(fd, 0);
  tlstest::SServer server(certs.good, "-www", "/dev/null", held);
  EXPECT_TRUE(server.ok());
  EXPECT_NE(server.port(), held);
  const int client = nettest::connect_to(server.port());
  EXPECT_GE(client, 0);
  if (client >= 0) close(client);
  close(fd);
}

TEST(TlsPeer, APeerThatCannotStartIsNotOk) {
  tlstest::Certificates certs;
  tlstest::Pem missing{certs.file("none.pem"), certs.file("none.key")};
  tlstest::SServer server(missing);
  EXPECT_FALSE(server.ok());
}

}  // namespace
