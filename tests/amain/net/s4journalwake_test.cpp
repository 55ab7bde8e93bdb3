// The journaled server's wake at the end of a journal sync: a commit
// queued during the sync is written by the main thread's event source
// even when the main thread is inside a send or a wait for an answer,
// where the source treats no event.
#include <poll.h>

#include <cstring>

#include "../engine/d4jfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4message.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"
#include "servedslot.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace journalwake {

void HoldSyncs(int kind, const char*, uint64_t, const void*, int) { syncgate::HoldSync(kind); }

void install_source(void*) { InstallMainEventSource(); }

// A received remote call on slot: a request that commits its writes.
m4msghdr* remote_call(socket_ref slot) {
  m4area* area = NewM4Area();
  const uint32_t total = PrepareMessage(area, mpRemoteCall, 1, nullptr, 0, 0);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  *message = m4msghdr{};
  message->type = msg_data;
  message->socket = slot;
  message->data = m4malloc(int(total));
  std::memcpy(message->data, bytes.data(), total);
  return message;
}

}  // namespace journalwake

namespace {

using namespace journalwake;

class JournalWake : public JTest {
 protected:
  // A journaled database whose syncs run on the sync thread and wait at
  // the gate: the first commit's sync is under way, the second commit is
  // queued behind it.
  void QueueACommitBehindAHeldSync() {
    CreateJournaled();
    HoldRepliesForJournalSyncs();
    JournalSetWorkReadyFn([] { return true; });  // every commit's sync on the sync thread
    JournalSetFileHook(HoldSyncs);
    D4E().delayFlush = true;
    syncgate::mainThread = std::this_thread::get_id();
    syncgate::blockSyncs = true;
    syncgate::syncsEntered = 0;
    (void)DelayedCommit(std::vector<uint8_t>(300, 1));
    syncgate::WaitForSyncsEntered(1);
    (void)DelayedCommit(std::vector<uint8_t>(300, 2));
    ASSERT_TRUE(JournalCommitQueued());
  }
  // Waits for the last sync and puts the journal's hooks back.
  void EndDeferredSyncs() {
    JournalWaitForSync();
    JournalSetFileHook(nullptr);
    JournalSetSyncedHook(nullptr);
    JournalSetWorkReadyFn(nullptr);
    JournalSetDeferredSync(false);
    SetHeldReplyTicketSource(nullptr);
    D4E().delayFlush = false;
  }
};

TEST_F(JournalWake, TheSyncEndWritesTheQueuedCommitWhileTheMainThreadWaitsForAnAnswer) {
  nettest::start_layer();
  nettest::drain_events();
  OSPerformOnMainThread(install_source, nullptr, false);
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  ASSERT_TRUE(MainEventSourceInstalled());
  ASSERT_NO_FATAL_FAILURE(QueueACommitBehindAHeldSync());

  // The main thread is inside a send: its event source treats nothing.
  SetThreadSendLevel(1);
  syncgate::ReleaseSyncs();
  // The end of the sync signals the main thread; its pass takes the wake.
  pollfd wake{MainEventFd(), POLLIN, 0};
  ASSERT_EQ(poll(&wake, 1, 10000), 1) << "the end of the sync did not wake the main thread";
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  SetThreadSendLevel(0);
  EXPECT_FALSE(JournalCommitQueued()) << "the wake was used up and the queued commit left unwritten";

  EndDeferredSyncs();
}

// The first treated request of a round ends the sync the groups before it
// queued their commit behind: before the next request is treated that
// commit is written, with the first request's writes, and its sync starts
// while the rest of the round is treated.
std::vector<uint8_t> g_roundData;
void (*g_afterFirst)() = nullptr;
int g_treated = 0;
bool g_queuedAtSecond = true;
uint64_t g_writtenAtSecond = 0;

void treat_store(m4msghdr* event) {
  if (g_treated == 1) {
    g_queuedAtSecond = JournalCommitQueued();
    g_writtenAtSecond = JournalCommitsWritten();
  }
  int32_t n = 0;
  D4SegmentStore(g_roundData.data(), int32_t(g_roundData.size()), kSegRecord, "Reg", 0, &n, 1, D4E().MasterDVp);
  JournalRecord(kJInsert, "1:Reg", g_roundData, "", {}, 0, n);
  if (g_treated++ == 0 && g_afterFirst) g_afterFirst();
  m4free(event->data);
  m4free(event);
}

TEST_F(JournalWake, ASyncEndedWithinARoundStartsTheQueuedCommitAtTheNextRequest) {
  nettest::start_layer();
  nettest::drain_events();
  ASSERT_NO_FATAL_FAILURE(QueueACommitBehindAHeldSync());
  const uint64_t written = JournalCommitsWritten();

  // Client connections' slots, whose requests the commit groups hold the
  // replies of.
  nettest::ServedSlot a(s_client), b(s_client), c(s_client);
  m4msghdr* round[] = {remote_call(a.ref()), remote_call(b.ref()), remote_call(c.ref())};
  ASSERT_TRUE(EventCommitsWrites(round[0]));
  g_roundData.assign(200, 3);
  g_treated = 0;
  g_afterFirst = [] {
    syncgate::ReleaseSyncs();
    JournalWaitForSync();
  };
  TreatEventsCommittedTogether(round, 3, treat_store);
  g_afterFirst = nullptr;
  EXPECT_EQ(g_treated, 3);
  EXPECT_FALSE(g_queuedAtSecond) << "the queued commit waited for the end of the round";
  EXPECT_EQ(g_writtenAtSecond, written + 1);

  EndDeferredSyncs();
}

// A request handed to the main thread and not yet treated is work that
// overlaps a commit's sync: with one counted the delayed commit goes to
// the sync thread, with none it is forced on the main thread at once.
TEST_F(JournalWake, AMessageNotYetTreatedSendsTheCommitToTheSyncThread) {
  nettest::start_layer();
  nettest::drain_events();
  CreateJournaled();
  HoldRepliesForJournalSyncs();
  D4E().delayFlush = true;
  ASSERT_EQ(EventCount(), 0);
  const uint64_t before = JournalCommitsWritten();
  (void)DelayedCommit(std::vector<uint8_t>(300, 1));
  EXPECT_EQ(JournalCommitsWritten(), before) << "with nothing else to treat the sync runs here";

  EventCountAdd(1);
  (void)DelayedCommit(std::vector<uint8_t>(300, 2));
  EventCountAdd(-1);
  EXPECT_EQ(JournalCommitsWritten(), before + 1) << "a message waiting for the main thread did not count";

  EndDeferredSyncs();
}

}  // namespace
