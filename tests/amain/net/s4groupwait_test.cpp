// A default-mode server's commit group waits at the end of its round for
// the clients whose replies went and who are on their way back: a request
// that arrives meanwhile is read by the main thread's socket round and
// treated inside the group, its writes committed with the group's and its
// reply held until that commit is on the device.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "../engine/d4jfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4message.h"
#include "net/s4poll.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "servedslot.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4wireenv.h"

namespace groupwait {

// The bytes of a remote call: a request that commits its writes.
std::string remote_call_bytes() {
  m4area* area = NewM4Area();
  const uint32_t total = PrepareMessage(area, mpRemoteCall, 1, nullptr, 0, 0);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  return std::string(bytes.data(), total);
}

m4msghdr* remote_call(socket_ref slot) {
  const std::string bytes = remote_call_bytes();
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  *message = m4msghdr{};
  message->type = msg_data;
  message->socket = slot;
  message->data = m4malloc(int(bytes.size()));
  std::memcpy(message->data, bytes.data(), bytes.size());
  return message;
}

std::vector<uint8_t> g_data(200, 7);

void store() {
  int32_t n = 0;
  D4SegmentStore(g_data.data(), int32_t(g_data.size()), kSegRecord, "Reg", 0, &n, 1, D4E().MasterDVp);
}

void treat_store(m4msghdr* event) {
  store();
  m4free(event->data);
  m4free(event);
}

// What the request read from the socket found when it was treated.
struct Seen {
  int treated = 0;
  int holdCnt = -1;
  uint32_t outputHeld = 0;
} g_seen;
socket_ref g_readSlot = -1;

int treat_read(kTxMessageType, void* data, socket_ref socket, TimingData*) {
  if (socket == g_readSlot) {
    g_seen.treated++;
    g_seen.holdCnt = D4E().MasterDVp->holdCnt;
    ServerLock lock;
    g_seen.outputHeld = g_net.socketTable[socket].output_held;
  }
  store();
  m4free(data);
  return 0;
}

}  // namespace groupwait

namespace {

using namespace groupwait;

class GroupWait : public JTest {};

TEST_F(GroupWait, ARequestReadWhileTheGroupWaitsForItsClientsJoinsTheGroup) {
  nettest::start_layer();
  nettest::drain_events();
  // Requests handed to the main thread directly, as the server's are.
  const int fast = ggp->fastProcessing;
  ggp->fastProcessing = 0;
  Create();
  HoldRepliesForJournalSyncs();
  ASSERT_GE(ListenerEventInstance(), 0);

  nettest::ServedSlot first(s_client), second(s_client);
  nettest::ServedSlot coming(s_client);
  coming.ReadByRounds();
  g_readSlot = coming.ref();
  g_seen = Seen{};
  SetMessageHandler(msg_data, treat_read);

  // The first client's group is committed and its reply goes: the client
  // is awaited.
  m4msghdr* one[] = {remote_call(first.ref())};
  TreatEventsCommittedTogether(one, 1, treat_store);
  ASSERT_EQ(V()->holdCnt, 0);

  // Another client's request is on the socket when the next group, of the
  // second client, ends its round.
  ASSERT_TRUE(coming.Send(remote_call_bytes()));
  // The listener's thread reads it and lists it for the main thread.
  const int64_t until = nettest::now_ms() + 20000;
  while (!__atomic_load_n(&gwirep->eventListHead, __ATOMIC_ACQUIRE) && nettest::now_ms() < until) {
    pollfd p = {MainEventFd(), POLLIN, 0};
    (void)poll(&p, 1, 10);
  }
  ASSERT_TRUE(__atomic_load_n(&gwirep->eventListHead, __ATOMIC_ACQUIRE)) << "the request was never read";
  m4msghdr* two[] = {remote_call(second.ref())};
  TreatEventsCommittedTogether(two, 1, treat_store);

  EXPECT_EQ(g_seen.treated, 1) << "the request on its way was not treated while the group waited";
  EXPECT_EQ(g_seen.holdCnt, 1) << "the request was treated outside the group's hold";
  EXPECT_GT(g_seen.outputHeld, 0u) << "the request's reply was not held for the group's commit";
  EXPECT_EQ(V()->holdCnt, 0) << "the group's hold was left open";

  SetMessageHandler(msg_data, nullptr);
  g_readSlot = -1;
  JournalSetSyncedHook(nullptr);
  JournalSetWorkReadyFn(nullptr);
  JournalSetDeferredSync(false);
  SetHeldReplyTicketSource(nullptr);
  ggp->fastProcessing = fast;
  nettest::drain_events();
}

}  // namespace
