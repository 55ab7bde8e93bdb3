// The blocks of received messages: a message is a copy of its bytes, and
// the block its consumer frees on another thread serves the next message
// cut by the same thread, so a long stream of messages keeps reusing a
// few blocks instead of taking fresh memory for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/s4recv.h"
#include "net/s4streams.h"
#include "netfixture.h"

using namespace nettest;

namespace {

TEST(ReceivedBlocks, AMessageFreedByItsConsumerLendsItsBlockToTheNext) {
  start_layer();
  drain_events();
  socket_ref ref = DoFindUnusedStream(false);
  ASSERT_GE(ref, 0);
  {
    ServerLock lock;
    // Without a framing routine all held bytes are one message.
    SetSocketUse(ref, s_qsl);
  }
  std::vector<const void*> blocks;
  for (int i = 0; i < 4; i++) {
    // Sizes within one block order, as a report's stream sends them.
    const std::string body(size_t(5000 + 100 * i), char('a' + i));
    {
      ServerLock lock;
      FeedSocketBytes(ref, body.data(), int(body.size()));
    }
    m4msghdr* m = next_event(3000);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->type, msg_data);
    EXPECT_EQ(std::string(static_cast<const char*>(m->data), size_t(m4blocksize(m->data))), body);
    blocks.push_back(m->data);
    // The consumer is another thread, as the main thread is for the
    // listener's messages.
    ASSERT_TRUE(finished_on_other_thread([m] { treat(m); }, 3000));
  }
  for (size_t i = 1; i < blocks.size(); i++) EXPECT_EQ(blocks[i], blocks[0]) << "message " << i;
  ServerLock lock;
  DoCloseSocket(ref);
}

}  // namespace
