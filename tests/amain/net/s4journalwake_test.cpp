// The journaled server's wake at the end of a journal sync: a commit
// queued during the sync is written by the main thread's event source
// even when the main thread is inside a send or a wait for an answer,
// where the source treats no event.
#include <poll.h>

#include "../engine/d4jfixture.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4message.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"

namespace journalwake {

void HoldSyncs(int kind, const char*, uint64_t, const void*, int) { syncgate::HoldSync(kind); }

void install_source(void*) { InstallMainEventSource(); }

}  // namespace journalwake

namespace {

using namespace journalwake;

class JournalWake : public JTest {};

TEST_F(JournalWake, TheSyncEndWritesTheQueuedCommitWhileTheMainThreadWaitsForAnAnswer) {
  nettest::start_layer();
  nettest::drain_events();
  OSPerformOnMainThread(install_source, nullptr, false);
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  ASSERT_TRUE(MainEventSourceInstalled());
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

  // The main thread is inside a send: its event source treats nothing.
  SetThreadSendLevel(1);
  syncgate::ReleaseSyncs();
  // The end of the sync signals the main thread; its pass takes the wake.
  pollfd wake{MainEventFd(), POLLIN, 0};
  ASSERT_EQ(poll(&wake, 1, 10000), 1) << "the end of the sync did not wake the main thread";
  (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  SetThreadSendLevel(0);
  EXPECT_FALSE(JournalCommitQueued()) << "the wake was used up and the queued commit left unwritten";

  JournalWaitForSync();
  JournalSetFileHook(nullptr);
  JournalSetSyncedHook(nullptr);
  JournalSetWorkReadyFn(nullptr);
  JournalSetDeferredSync(false);
  SetHeldReplyTicketSource(nullptr);
  D4E().delayFlush = false;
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

  JournalWaitForSync();
  JournalSetSyncedHook(nullptr);
  JournalSetWorkReadyFn(nullptr);
  JournalSetDeferredSync(false);
  SetHeldReplyTicketSource(nullptr);
  D4E().delayFlush = false;
}

}  // namespace
