// The journaled server's wake at the end of a journal sync: a commit
// queued during the sync is written by the main thread's event source
// even when the main thread is inside a send or a wait for an answer,
// where the source treats no event.
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../engine/d4jfixture.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"

namespace journalwake {

std::mutex g_m;
std::condition_variable g_cv;
bool g_block = false;
int g_entered = 0;
std::thread::id g_main;

// Holds the sync thread in its device flush until the test lets it go.
void HoldSyncs(int kind, const char*, uint64_t, const void*, int) {
  if (kind != 1 || std::this_thread::get_id() == g_main) return;
  std::unique_lock<std::mutex> lock(g_m);
  g_entered++;
  g_cv.notify_all();
  g_cv.wait(lock, [] { return !g_block; });
}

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
  g_main = std::this_thread::get_id();
  g_block = true;
  g_entered = 0;
  auto commit = [this](uint8_t fill) {
    D4DiskHold();
    (void)StoreJ(std::vector<uint8_t>(300, fill));
    D4DiskFlush();
  };
  commit(1);
  {
    std::unique_lock<std::mutex> lock(g_m);
    g_cv.wait(lock, [] { return g_entered == 1; });
  }
  commit(2);
  ASSERT_TRUE(JournalCommitQueued());

  // The main thread is inside a send: its event source treats nothing.
  SetThreadSendLevel(1);
  {
    std::lock_guard<std::mutex> lock(g_m);
    g_block = false;
    g_cv.notify_all();
  }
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

}  // namespace
