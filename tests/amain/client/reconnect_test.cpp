// Reconnecting to a server that does not answer: the attempts go on with
// a growing wait between them until reconnection is switched off.
#include <gtest/gtest.h>

#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "client/m4outstanding.h"

using namespace dbfixture;

namespace {

std::vector<int> g_waits;

// Records each wait; after the ninth the user switches reconnection off.
void RecordWait(int ms) {
  g_waits.push_back(ms);
  if (g_waits.size() == 9) SetReconnect(false);
}

class Reconnect : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    nettest::start_layer();
    g_waits.clear();
    saved_ = SetReconnectWait(RecordWait);
  }
  void TearDown() override {
    SetReconnectWait(saved_);
    SetReconnect(false);
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    DbTest::TearDown();
  }
  ReconnectWaitFn saved_ = nullptr;
};

TEST_F(Reconnect, FailedAttemptsWaitLongerEachTimeUpToTheCap) {
  // A port nobody can listen on (held closed) becomes the address to
  // reconnect to.
  const nettest::closed_port closed;
  const int port = closed.port();
  ASSERT_FALSE(ConnectToServer("127.0.0.1", port, 1));
  SetReconnect(true);
  EXPECT_FALSE(ReConnectToServer());
  EXPECT_EQ(g_waits, (std::vector<int>{100, 200, 400, 800, 1600, 3200, 6400, 12800, 12800}));
  EXPECT_FALSE(ClientReconnectingNow());
}

}  // namespace
