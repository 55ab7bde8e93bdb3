// Threads and their per-thread items, run on threads made the way the
// program makes them (m4thread_create → m4_thread_init).
#include "base/m4thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "client/m4langstate.h"
#include "engine/d4cache.h"
#include "engine/d4file.h"
#include "engine/d4format.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "startup/m4global.h"
#include "testtext.h"
#include "vm/m4exec.h"
#include "platform/osthread.h"
#include "createdthread.h"

namespace {

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++) {
    if (b[i]) return false;
  }
  return true;
}

TEST(ThreadState, CreatedPlainThreadStartsWithItsDefaults) {
  OnCreatedThread([] {
    EXPECT_FALSE(ThisIsMainThread());
    EXPECT_FALSE(IsMainThread());
    EXPECT_GT(GetThreadID(), 0);
    EXPECT_EQ(GetThreadgWn(), -1);
    EXPECT_EQ(GetThreadgTn(), -100);
    InitThisThread(false);
    EXPECT_EQ(GetThreadCompno(), -1);
    EXPECT_EQ(GetThreadSlotno(), BlankSlotId());
    EXPECT_EQ(GetThreadExportFile(), -1);
    EXPECT_EQ(GetThreadImportFile(), -1);
    EXPECT_EQ(*GetThreadImportFilep(), -1);
    EXPECT_EQ(*GetThreadWebDebugFilep(), -1);
    EXPECT_EQ(GetThreadHTTPSocket(), -1);
    EXPECT_EQ(GetThreadDBFD(), -1);
    EXPECT_EQ(GetThreadExec(), nullptr);
    EXPECT_EQ(GetThreadDV(), nullptr);
    EXPECT_EQ(GetThreadDiskCache(), nullptr);
    EXPECT_EQ(GetThreadBlockHash(), nullptr);
    EXPECT_EQ(GetThreadCYBlockFound(), nullptr);
    EXPECT_EQ(int(GetThreadBackupVerbosity()), 1);
    EXPECT_FALSE(GetThreadRepCancel());
    EXPECT_EQ(GetThreadScrTxtH(), nullptr);
    ASSERT_NE(GetThreadCompanyName(), nullptr);
    EXPECT_EQ(GetThreadCompanyName()[0], 0);
    ASSERT_NE(GetThreadLangstate(), nullptr);
    EXPECT_TRUE(AllZero(GetThreadLangstate(), sizeof(m4LangState)));
    ASSERT_NE(GetThreadGlDoc(), nullptr);
    EXPECT_TRUE(AllZero(GetThreadGlDoc(), kThreadGlDocBytes));
    ASSERT_NE(GetThreadWebLangs(), nullptr);
    EXPECT_TRUE(AllZero(GetThreadWebLangs(), sizeof(ThreadWebLangs)));
    for (hstring* s : {&GetThreadWebArgsRef(), &GetThreadWebHeadersRef(), &GetThreadHTTPCtTypeRef(),
                       &GetThreadHTTPRedirectRef(), &GetThreadWebHostRef(), &GetThreadWebAgentRef(),
                       &GetThreadWebRefererRef(), &GetThreadWebMethodRef(), &GetThreadTypsRef(),
                       &GetThreadPrevTypsRef(), &GetThreadBKAddrRef()}) {
      EXPECT_EQ(s->length(), 0);
      EXPECT_EQ(s->data(), nullptr);
    }
    // Its own copy of the global language tables.
    ASSERT_NE(GetThreadLangTables(), nullptr);
    EXPECT_NE(GetThreadLangTables(), &ggp->langTables);
    EXPECT_EQ(std::memcmp(GetThreadLangTables(), &ggp->langTables, sizeof(langtables_t)), 0);
  });
}

TEST(ThreadState, DatabaseThreadGetsCachesAndGivesThemBack) {
  OnCreatedThread([] {
    InitThisThread(true);
    ASSERT_NE(GetThreadDiskCache(), nullptr);
    ASSERT_NE(GetThreadBlockHash(), nullptr);
    EXPECT_TRUE(AllZero(GetThreadBlockHash(), sizeof(void*) * kThreadBlockHashSize));
    ASSERT_NE(GetThreadCYBlockFound(), nullptr);
    EXPECT_TRUE(AllZero(GetThreadCYBlockFound(), kThreadCompanyFlags));
    EXPECT_EQ(m4blocksize(GetThreadCYBlockFound()), kThreadCompanyFlags);
    // Whether or not a database file is open, the cache gets its memory.
    SetupDBThread();
    EXPECT_GT(GetThreadDiskCache()->slotCount, 0);
    EXPECT_GT(GetThreadDiskCache()->bucketCount, 0);
    if (GetThreadDBFD() >= 0) D4FileCloseInThread();
    SetThreadSlotno(12);
    UnInitThisThread();
    EXPECT_EQ(GetThreadDiskCache(), nullptr);
    EXPECT_EQ(GetThreadBlockHash(), nullptr);
    EXPECT_EQ(GetThreadCompanyName(), nullptr);
    EXPECT_EQ(GetThreadSlotno(), BlankSlotId());
    EXPECT_EQ(GetThreadScrTxtHp(), nullptr);
  });
}

// A higher layer's items: its hooks run once per InitThisThread and
// UnInitThisThread, with the thread's kind, however often it registers.
std::atomic<int> g_hookInits{0}, g_hookDbInits{0}, g_hookExits{0};
void CountInit(bool database_thread) {
  g_hookInits++;
  if (database_thread) g_hookDbInits++;
}
void CountExit() { g_hookExits++; }

TEST(ThreadState, HooksOfHigherLayersRunOncePerThread) {
  AddThreadHooks(CountInit, CountExit);
  AddThreadHooks(CountInit, CountExit);
  OnCreatedThread([] {
    InitThisThread(true);
    EXPECT_EQ(g_hookInits.load(), 1);
    EXPECT_EQ(g_hookDbInits.load(), 1);
    UnInitThisThread();
    EXPECT_EQ(g_hookExits.load(), 1);
  });
  OnCreatedThread([] { InitThisThread(false); });
  EXPECT_EQ(g_hookInits.load(), 2);
  EXPECT_EQ(g_hookDbInits.load(), 1);
}

TEST(ThreadState, PlatformThreadEntersOnce) {
  std::thread platform([] {
    EXPECT_TRUE(InitThreadIfNeeded());
    EXPECT_FALSE(InitThreadIfNeeded());
    EXPECT_GT(GetThreadID(), 0);
    EXPECT_FALSE(ThisIsMainThread());
    // It has none of InitThisThread's items: cells read blank, values 0.
    EXPECT_EQ(GetThreadExportFile(), -1);
    EXPECT_EQ(GetThreadImportFile(), -1);
    EXPECT_EQ(GetThreadSlotno(), BlankSlotId());
    EXPECT_EQ(GetThreadCompno(), 0);
    EXPECT_EQ(GetThreadgWn(), 0);
    EXPECT_EQ(int(GetThreadBackupVerbosity()), 0);
    EXPECT_EQ(GetThreadCompanyName(), nullptr);
    // A setter makes the cell it needs.
    SetThreadSlotno(4);
    EXPECT_EQ(GetThreadSlotno(), 4);
    SetThreadCompanyName("Acme");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GetThreadCompanyName()) + 1, 4), "Acme");
    mm_shutdown_this_thread();
  });
  platform.join();
}

TEST(ThreadState, ValueItemsAreCutToTheirTypes) {
  OnCreatedThread([] {
    SetThreadACLevel(70000);
    EXPECT_EQ(GetThreadACLevel(), 4464);
    SetThreadHTTPVersion(-2);
    EXPECT_EQ(GetThreadHTTPVersion(), -2);
    SetThreadgTn(65535);
    EXPECT_EQ(GetThreadgTn(), -1);
    SetThreadRepCancel(256);
    EXPECT_FALSE(GetThreadRepCancel());
    SetThreadWebSecureMode(257);
    EXPECT_TRUE(GetThreadWebSecureMode());
    SetThreadSendLevel(300);
    EXPECT_EQ(GetThreadSendLevel(), 44);
    SetThreadCompno(-5);
    EXPECT_EQ(GetThreadCompno(), -5);
    SetThreadCurAreaSize(1 << 30);
    EXPECT_EQ(GetThreadCurAreaSize(), 1 << 30);
  });
}

TEST(ThreadState, StringItems) {
  OnCreatedThread([] {
    InitThisThread(false);
    SetThreadWebArgs("a=1&b=2");
    hstring& args = GetThreadWebArgsRef();
    const char* buffer = args.data();
    SetThreadWebArgs(args);  // its own string: nothing happens
    EXPECT_EQ(GetThreadWebArgsRef().data(), buffer);
    EXPECT_EQ(S(GetThreadWebArgsRef()), "a=1&b=2");
    SetThreadWebArgs(hstring());
    EXPECT_EQ(GetThreadWebArgsRef().length(), 0);

    hstring headers;
    headers.copyc("Host: x");
    SetThreadWebHeaders(headers);
    hstring out;
    GetThreadWebHeaders(out);
    EXPECT_EQ(S(out), "Host: x");
    EXPECT_NE(out.data(), GetThreadWebHeadersRef().data());  // a copy each way
    EXPECT_NE(headers.data(), GetThreadWebHeadersRef().data());
    SetThreadHTTPCtType("text/html");
    GetThreadHTTPCtType(out);
    EXPECT_EQ(S(out), "text/html");
    SetThreadWebMethod("POST");
    EXPECT_EQ(S(GetThreadWebMethodRef()), "POST");
    SetThreadCompanyName(reinterpret_cast<const unsigned char*>("\x03" "Abc"));
    EXPECT_EQ(std::memcmp(GetThreadCompanyName(), "\x03" "Abc", 4), 0);
  });
}

handle_dummy_struct* Handle(const std::string& bytes) {
  return M4HandleFromMem(bytes.data(), int(bytes.size()));
}
std::string Bytes(handle_dummy_struct* h) {
  return std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h)));
}

TEST(ThreadState, HandleItemsHoldCopies) {
  OnCreatedThread([] {
    handle_dummy_struct* mine = Handle("body");
    SetThreadWebPostData(mine);
    handle_dummy_struct* stored = GetThreadWebPostData();
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, mine);
    EXPECT_EQ(Bytes(stored), "body");
    // Storing the item's own handle again keeps its bytes.
    SetThreadWebPostData(GetThreadWebPostData());
    EXPECT_EQ(Bytes(GetThreadWebPostData()), "body");
    // An empty handle frees the stored one and leaves the item null.
    handle_dummy_struct* empty = Handle("x");
    ASSERT_TRUE(HM2SetSize(&empty, 0));
    SetThreadWebPostData(empty);
    EXPECT_EQ(GetThreadWebPostData(), nullptr);
    SetThreadWebRawPostData(reinterpret_cast<handle_dummy_struct*>(-1));
    EXPECT_EQ(GetThreadWebRawPostData(), nullptr);
    m4free(mine);
    m4free(empty);

    // The screen-text handle is stored as given and freed on disposal; the
    // not-loaded marker is only cleared.
    InitThisThread(false);
    handle_dummy_struct* text = Handle("report");
    SetThreadScrTxtH(text);
    EXPECT_EQ(GetThreadScrTxtH(), text);
    EXPECT_EQ(*GetThreadScrTxtHp(), text);
    DisposeThreadScrTxtH();
    EXPECT_EQ(GetThreadScrTxtH(), nullptr);
    SetThreadScrTxtH(reinterpret_cast<handle_dummy_struct*>(-1));
    DisposeThreadScrTxtH();
    EXPECT_EQ(GetThreadScrTxtH(), nullptr);
    handle_dummy_struct* outside = nullptr;
    SetThreadScrTxtHp(&outside);
    SetThreadScrTxtH(text = Handle("x"));
    EXPECT_EQ(outside, text);
    DisposeThreadScrTxtH();
    EXPECT_EQ(outside, nullptr);
  });
}

// The main thread's state is made once per process; each case runs in a
// child process of its own so that it sees the first InitThreads.
TEST(ThreadState, MainThreadInitialisesOnce) {
  EXPECT_EXIT(
      {
        InitThreads();
        void** blocks = GetThreadBlockHash();
        SetThreadCompno(8);
        InitThreads();  // does nothing the second time
        bool ok = ThisIsMainThread() && IsMainThread() && GetThreadID() == 0 && GetThreadgWn() == 0 &&
                  GetThreadgTn() == 0 && GetThreadCompno() == 8 && blocks && GetThreadBlockHash() == blocks &&
                  GetThreadDiskCache() && GetThreadLangTables() == &ggp->langTables && !InitThreadIfNeeded();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadState, JobsOnADatabaseThread) {
  // A stand-in main version: no database is open here.
  DataBaseVersionType* saved_master = D4E().MasterDVp;
  DataBaseVersionType* master = SetupDVP();
  master->header[100] = 7;
  D4E().MasterDVp = master;
  glExecAreasType* before = ggp->last_started_ea;

  OnCreatedThread([&] {
    InitThisThread(true);
    SetupDBThread();
    SetThreadCompno(3);
    glExecAreasType* areas = nullptr;
    for (int job = 0; job < 3; job++) {
      // Job 1 finds the main version changed since job 0.
      if (job == 1) master->header[kHdrSequence + 7] = 5;
      glExecType* exec = job == 2 ? PrepareThreadQslForNewJob(&areas) : PrepareThreadQslForNewJob(&areas, 7);
      ASSERT_NE(exec, nullptr);
      EXPECT_EQ(GetThreadExec(), exec);
      EXPECT_EQ(ggp->last_started_ea, areas);
      EXPECT_EQ(areas->next_started_ea, before);
      EXPECT_EQ(areas->exec, exec);
      EXPECT_EQ(areas->kind, k4IdleQsl);
      EXPECT_EQ(areas->company, 3);
      EXPECT_EQ(areas->slot, job == 2 ? ggp->defaultSlot : 7);
      ASSERT_NE(exec->dvp, nullptr);
      EXPECT_EQ(GetThreadDV(), exec->dvp);
      EXPECT_EQ(exec->dvp->cache, GetThreadDiskCache());
      // Every job's new version is a copy, also before the main version
      // has moved on (a zeroed version is never taken for a current one).
      EXPECT_EQ(exec->dvp->header[100], 7) << job;
      EXPECT_EQ(std::memcmp(exec->dvp->header + kHdrSequence, master->header + kHdrSequence, 8), 0);
      FinishThreadQslJob(&areas);
      EXPECT_EQ(GetThreadExec(), nullptr);
      EXPECT_EQ(GetThreadDV(), nullptr);
      EXPECT_EQ(ggp->last_started_ea, before);
      EXPECT_EQ(areas, nullptr);  // freed with the job
    }
    if (GetThreadDBFD() >= 0) D4FileCloseInThread();
    UnInitThisThread();
  });

  D4E().MasterDVp = saved_master;
  DisposeDVP(master, true);
}

// Areas made by hand: the started list is a, b, c, newest first.
TEST(ExecAreas, DisposingUnlinksAndHandsParkedItemsOn) {
  glExecAreasType a{}, b{}, c{};
  void* item1[2] = {nullptr, nullptr};
  void* item2[2] = {nullptr, nullptr};
  void* item3[2] = {nullptr, nullptr};
  LockExecArea();
  glExecAreasType* outside = ggp->last_started_ea;
  void* released = ggp->releasedItems;
  ggp->last_started_ea = &a;
  a.next_started_ea = &b;
  b.prev_started_ea = &a;
  b.next_started_ea = &c;
  c.prev_started_ea = &b;
  UnlockExecArea();
  // b holds item1 → item2; c holds item3.
  b.retained = item1;
  item1[1] = item2;
  c.retained = item3;

  DisposeExecArea(&b, false);
  EXPECT_EQ(a.next_started_ea, &c);
  EXPECT_EQ(c.prev_started_ea, &a);
  EXPECT_EQ(b.retained, nullptr);
  // Moved one by one to the front of c's list: item2, item1, item3.
  EXPECT_EQ(c.retained, static_cast<void*>(item2));
  EXPECT_EQ(item2[1], static_cast<void*>(item1));
  EXPECT_EQ(item1[1], static_cast<void*>(item3));

  LockExecArea();
  DisposeExecArea(&a, true);  // the newest: c becomes the head
  EXPECT_EQ(ggp->last_started_ea, &c);
  UnlockExecArea();
  ggp->releasedItems = nullptr;
  DisposeExecArea(&c, false);  // the oldest: its items go to the released list
  EXPECT_EQ(ggp->last_started_ea, nullptr);
  EXPECT_EQ(ggp->releasedItems, static_cast<void*>(item3));
  EXPECT_EQ(item3[1], static_cast<void*>(item1));
  DisposeExecArea(&c, false);  // in no list: nothing changes

  LockExecArea();
  ggp->last_started_ea = outside;
  ggp->releasedItems = released;
  UnlockExecArea();
}

}  // namespace

// The quit flags are written by one thread (the reader of the signal pipe,
// a worker that asks the program to quit or restart) and polled by others,
// so each is a lock-free atomic, safe in a signal handler as well. The
// byte flags keep their width: a pointer to one is handed out as a
// cancel flag.
TEST(QuitFlags, AreLockFreeAtomicsSharedBetweenThreads) {
  EXPECT_TRUE((std::is_same_v<decltype(m4baseenv::quitState), std::atomic<uint8_t>>));
  EXPECT_TRUE((std::is_same_v<decltype(m4baseenv::quitting), std::atomic<uint8_t>>));
  EXPECT_TRUE(std::atomic<uint8_t>::is_always_lock_free);
  const uint8_t before = ggp->quitState;
  std::thread([] { ggp->quitState = 1; }).join();
  EXPECT_EQ(int(ggp->quitState), 1);
  ggp->quitState = before;
}
