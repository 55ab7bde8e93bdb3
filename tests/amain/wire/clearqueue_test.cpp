// Emptying the main event list (the database reset): every event is taken
// off and none is treated.
#include <gtest/gtest.h>

#include <cstring>

#include "amain/net/netfixture.h"
#include "base/m4alloc.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "wire/c4events.h"

namespace {

int g_treated = 0;
int Count(kTxMessageType, void* data, socket_ref, TimingData*) {
  g_treated++;
  m4free(data);
  return 0;
}

TEST(ClearTxQueue, DropsEveryEventUntreated) {
  nettest::start_layer();
  nettest::drain_events();
  SetMessageHandler(msg_bonjour, Count);
  g_treated = 0;
  for (int i = 0; i < 3; i++) {
    void* data = m4malloc(8);
    std::memset(data, 0, 8);
    CommonEnqueueMessage(data, msg_bonjour, -1, i);
  }
  ClearTxQueue();
  EXPECT_EQ(DequeueMessage(), nullptr);
  TreatTxQueue(0);
  EXPECT_EQ(g_treated, 0);
  // Events queued after are treated as before.
  void* data = m4malloc(8);
  CommonEnqueueMessage(data, msg_bonjour, -1, 0);
  TreatTxQueue(0);
  EXPECT_EQ(g_treated, 1);
  SetMessageHandler(msg_bonjour, nullptr);
}

}  // namespace
