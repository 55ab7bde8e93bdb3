// Starting a `tarno --server` for a test: a port another program took
// before the server bound it is left for a fresh one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

TEST(ServerStart, APortAnotherProgramHoldsIsLeftForAFreshOne) {
  TempFolder folder;
  int held = 0;
  const int fd = nettest::hold_port(&held);
  ASSERT_GE(fd, 0);
  int port = held;
  auto server = servertest::StartListeningServer(folder, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", folder.path(), "--server", "--port", std::to_string(p)};
  });
  close(fd);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(port, held);
  EXPECT_TRUE(server->Running());
  const int client = nettest::connect_to(port);
  EXPECT_GE(client, 0);
  if (client >= 0) close(client);
  EXPECT_EQ(server->Stop(), 0) << server->Err();
}

}  // namespace
