#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "testenv.h"
#include "platform/osrunloop.h"

namespace {

// Runs fn on a new thread that holds an allocator context of its own and
// retires it when fn returns, as the system's thread entry does.
template <class Fn>
void OnNewThread(Fn fn) {
  std::thread thread([&] {
    init_thread_mm();
    fn();
    mm_shutdown_this_thread();
  });
  thread.join();
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void FillAndCheck(void* p, int n, unsigned char value) {
  std::memset(p, value, size_t(n));
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < n; i++) ASSERT_EQ(bytes[i], value) << i;
}

}  // namespace

TEST(Alloc, OrderAndRoomFollowTheRequestedSize) {
  struct Case {
    int n;
    int order;
  };
  const Case cases[] = {
      {0, 0},    {1, 1},    {16, 1},    {17, 2},     {1000, 6},  // 1024-byte block
      {1001, 9},                                                  // every request above 1000 gets 8 KiB
      {8176, 9}, {8177, 10}, {100000, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    void* p = m4malloc(c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % 16, 0u);
    EXPECT_EQ(mm_block_order(p), c.order);
    EXPECT_EQ(m4blockroom(p), (16 << c.order) - 16);
    EXPECT_EQ(m4blocksize(p), c.n);
    FillAndCheck(p, c.n, 0x5A);
    m4free(p);
  }
}

TEST(Alloc, LargestRequestIsAWholeRegionOfItsOwn) {
  auto* p = static_cast<char*>(m4malloc(int(kMmMaxRequest)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mm_block_order(p), kMmMaxOrder);
  EXPECT_EQ(m4blockroom(p), int(kMmMaxRequest));
  EXPECT_EQ((Address(p) - kMmHeaderSize) % 4096, 0u);  // the start of a mapping
  p[0] = 1;
  p[kMmMaxRequest - 1] = 2;
  // Shrunk first, in place, so that the debug build's fill of a freed
  // block has nothing to write.
  EXPECT_EQ(m4realloc(p, 0), p);
  m4free(p);
}

TEST(Alloc, FirstSmallRequestOfAFreshContextCarvesTheTopOfANewRegion) {
  OnNewThread([] {
    // Earlier threads of this process may have retired contexts, which a
    // new thread takes over with their blocks: move on until a context no
    // thread has used (those passed over stay held, which is harmless in a
    // test process).
    while (get_mm_ctx()->regions) init_thread_mm();
    mm_ctx* ctx = get_mm_ctx();
    for (int order = 0; order <= kMmMaxOrder; order++) ASSERT_EQ(mm_free_count(order), 0) << order;

    void* p = m4malloc(16);
    // A 64 KiB region (order 12), of which the last 32 bytes are handed out.
    uintptr_t region = Address(p) - kMmHeaderSize + 32 - 65536;
    EXPECT_EQ(region % 4096, 0u);
    EXPECT_EQ(mm_block_order(p), 1);
    // One lower half of each order 11 .. 1 stays behind: order o at
    // region + 64 KiB - (32 << o).
    for (int order = 0; order <= kMmMaxOrder; order++) {
      SCOPED_TRACE(order);
      bool kept = order >= 1 && order <= 11;
      EXPECT_EQ(mm_free_count(order), kept ? 1 : 0);
      if (kept) {
        EXPECT_EQ(Address(ctx->free_lists[order]), region + 65536 - (uintptr_t(32) << order));
      }
    }
    // The next request of that order takes the lower half; the free block
    // of order 1 is gone and nothing new is mapped.
    void* q = m4malloc(16);
    EXPECT_EQ(Address(q), Address(p) - 32);
    EXPECT_EQ(mm_free_count(1), 0);
    m4free(q);
    m4free(p);
  });
}

TEST(Alloc, ReallocStaysInPlaceWhileTheBlockHasRoom) {
  auto* p = static_cast<char*>(m4malloc(100));  // order 3: room 112
  std::memcpy(p, "0123456789", 10);
  EXPECT_EQ(m4realloc(p, 112), p);
  EXPECT_EQ(m4blocksize(p), 112);
  EXPECT_EQ(m4realloc(p, 10), p);  // shrinking only rewrites the size word
  EXPECT_EQ(m4blocksize(p), 10);
  EXPECT_EQ(mm_block_order(p), 3);

  auto* moved = static_cast<char*>(m4realloc(p, 113));
  ASSERT_NE(moved, p);
  EXPECT_EQ(m4blocksize(moved), 113);
  EXPECT_EQ(std::memcmp(moved, "0123456789", 10), 0);
  m4free(moved);

  // A buffer of more than 1000 bytes grows in place up to 8176.
  auto* grown = static_cast<char*>(m4malloc(1001));
  grown[1000] = 'x';
  EXPECT_EQ(m4realloc(grown, 8176), grown);
  grown[8175] = 'y';
  auto* beyond = static_cast<char*>(m4realloc(grown, 8177));
  EXPECT_NE(beyond, grown);
  EXPECT_EQ(beyond[1000], 'x');
  EXPECT_EQ(beyond[8175], 'y');
  m4free(beyond);

  void* fresh = m4realloc(nullptr, 40);
  EXPECT_EQ(m4blocksize(fresh), 40);
  EXPECT_EQ(mm_block_order(fresh), 2);
  m4free(fresh);
  m4free(nullptr);
}

TEST(Alloc, OwnFreeIsReusedAtOnce) {
  void* p = m4malloc(300);
  int order = mm_block_order(p);
  int before = mm_free_count(order);
  m4free(p);
  EXPECT_EQ(mm_free_count(order), before + 1);
  void* again = m4malloc(260);  // same order
  EXPECT_EQ(again, p);
  m4free(again);
}

TEST(Alloc, ForeignFreeReturnsOnlyWhenTheOwnerDrains) {
  void* p = m4malloc(200);
  int order = mm_block_order(p);
  int before = mm_free_count(order);
  OnNewThread([p] { m4free(p); });
  EXPECT_EQ(mm_free_count(order), before);
  mm_thread_cleanup_now();
  EXPECT_EQ(mm_free_count(order), before + 1);
  EXPECT_EQ(m4malloc(200), p);
  m4free(p);
}

TEST(Alloc, TimedDrainWaitsMoreThanASecondAndTheFirstCallOnlyStartsTheStamp) {
  // A stamp taken in the clock's first millisecond would read 0, "not
  // started": a test run alone may get here that early.
  while (MillisecondsSinceStart() < 2) {
  }
  {
    int64_t first = kNoStamp;
    void* p = m4malloc(200);
    int order = mm_block_order(p);
    int before = mm_free_count(order);
    OnNewThread([p] { m4free(p); });

    int64_t stamp = first;
    mm_thread_cleanup(stamp);
    EXPECT_NE(stamp, first);
    EXPECT_EQ(mm_free_count(order), before);
    int64_t started = stamp;
    mm_main_thread_cleanup(stamp);  // far less than 1000 ms later
    EXPECT_EQ(stamp, started);
    EXPECT_EQ(mm_free_count(order), before);

    // A stamp set 1001 ms back.
    int64_t now = int64_t(OSNowMs());
    stamp = now - 1001;
    mm_thread_cleanup(stamp);
    EXPECT_GE(stamp, now);
    EXPECT_EQ(mm_free_count(order), before + 1);
  }
}

TEST(Alloc, NewThreadTakesTheLowestRetiredContextWithItsBlocks) {
  // Two threads hold contexts at the same time, then both retire.
  int first = -1, second = -1;
  std::latch bothHold(2);
  auto hold = [&](int* index) {
    init_thread_mm();
    *index = get_mm_ctx()->index;
    bothHold.arrive_and_wait();
    mm_shutdown_this_thread();
  };
  std::thread a(hold, &first), b(hold, &second);
  a.join();
  b.join();
  ASSERT_NE(first, second);
  int lowest = std::min(first, second);

  // The next thread takes the lower one; it leaves a free block and a
  // block in use behind when it retires.
  void* freed = nullptr;
  void* kept = nullptr;
  OnNewThread([&] {
    EXPECT_EQ(get_mm_ctx()->index, lowest);
    EXPECT_EQ(GetThreadID(), lowest);
    freed = m4malloc(3000);
    kept = m4malloc(3000);
    m4free(freed);
  });
  // A retired context still receives foreign frees.
  m4free(kept);
  OnNewThread([&] {
    EXPECT_EQ(get_mm_ctx()->index, lowest);
    EXPECT_EQ(m4malloc(3000), freed);  // its free block, at once
    mm_thread_cleanup_now();
    EXPECT_EQ(m4malloc(3000), kept);  // the foreign-freed one after a drain
    m4free(kept);
    m4free(freed);
  });
}

TEST(Alloc, FreeAfterRetiringGoesBackThroughTheForeignList) {
  // A thread's last frees (its thread-local objects) may come after it has
  // given its context up, when another thread may already hold it.
  int index = -1;
  void* late = nullptr;
  std::thread thread([&] {
    init_thread_mm();
    index = get_mm_ctx()->index;
    late = m4malloc(500);
    mm_shutdown_this_thread();
    m4free(late);
  });
  thread.join();
  OnNewThread([&] {
    EXPECT_EQ(get_mm_ctx()->index, index);
    mm_thread_cleanup_now();
    EXPECT_EQ(m4malloc(500), late);
    m4free(late);
  });
}

TEST(Alloc, ThreadsFreeingEachOthersBlocksKeepThemApart) {
  // Each thread allocates blocks stamped with its number, hands them to the
  // next thread, frees what it receives after checking the stamps, and
  // drains. Two live blocks sharing memory would show a wrong stamp.
  constexpr int kThreads = 4, kRounds = 20, kBlocks = 200;
  std::mutex mutex;
  std::vector<std::vector<unsigned char*>> inbox(kThreads);
  std::latch done(kThreads);
  std::vector<int> bad(kThreads, 0);
  auto work = [&](int me) {
    init_thread_mm();
    for (int round = 0; round < kRounds; round++) {
      std::vector<unsigned char*> mine;
      for (int i = 0; i < kBlocks; i++) {
        int n = 16 + (i * 37 + round * 11) % 3000;
        auto* p = static_cast<unsigned char*>(m4malloc(n));
        std::memset(p, me + 1, size_t(n));
        mine.push_back(p);
      }
      std::vector<unsigned char*> received;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto& next = inbox[(me + 1) % kThreads];
        next.insert(next.end(), mine.begin(), mine.end());
        received.swap(inbox[me]);
      }
      for (unsigned char* p : received) {
        int n = m4blocksize(p);
        int sender = (me + kThreads - 1) % kThreads;
        for (int i = 0; i < n; i++) bad[me] += p[i] != sender + 1;
        m4free(p);
      }
      mm_thread_cleanup_now();
    }
    done.arrive_and_wait();
    // What is still addressed to this thread.
    for (unsigned char* p : inbox[me]) m4free(p);
    mm_shutdown_this_thread();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back(work, t);
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << t;
}

TEST(Alloc, DatabaseCacheBlockIsMappedAndFreedAsOrderZeroOfContextZero) {
  ASSERT_EQ(get_mm_ctx()->index, 0);
  auto* p = static_cast<char*>(dbcache_malloc(100000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((Address(p) - kMmHeaderSize) % 4096, 0u);
  EXPECT_EQ(m4blocksize(p), 100000);
  FillAndCheck(p, 100000, 0x33);
  int before = mm_free_count(0);
  m4free(p);
  EXPECT_EQ(mm_free_count(0), before + 1);
}

TEST(AllocDeathTest, RequestsOutsideTheRangeStopTheProgram) {
  TempFolder dir;
  for (int n : {int(kMmMaxRequest + 1), -1, INT_MIN}) {
    EXPECT_DEATH(
        {
          (void)!chdir(dir.path().c_str());
          m4malloc(n);
        },
        "too large or too small malloc " + std::to_string(n));
  }
}

TEST(AllocDeathTest, BadPointerCrashesWithItsCauseInTheLog) {
  TempFolder dir;
  EXPECT_DEATH(
      {
        (void)!chdir(dir.path().c_str());
        m4free(reinterpret_cast<void*>(uintptr_t(0x7F0000000AA0)));
      },
      "");
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("CRASING TO COLLECT CRASH DATA, Cause: trying to free a bad pointer"),
            std::string::npos);
}

#if TARNO_MM_DEBUG

namespace {
// Reads a freed block, which the sanitizer would refuse.
__attribute__((no_sanitize("address"))) int CountFreedBytes(const unsigned char* p, int n) {
  int count = 0;
  for (int i = 0; i < n; i++) count += p[i] == kMmFreedByte;
  return count;
}
}  // namespace

TEST(AllocDebug, FreedBytesAreFilled) {
  auto* p = static_cast<unsigned char*>(m4malloc(40));
  std::memset(p, 0x11, 40);
  m4free(p);
  EXPECT_EQ(CountFreedBytes(p, 40), 40);
}

TEST(AllocDebugDeathTest, DoubleAndForeignFreesStop) {
  TempFolder dir;
  auto* freed = static_cast<char*>(m4malloc(40));
  m4free(freed);
  alignas(16) static char notOurs[64] = {};
  EXPECT_DEATH(
      {
        (void)!chdir(dir.path().c_str());
        m4free(freed);
      },
      "m4free of a block that is already free");
  EXPECT_DEATH(
      {
        (void)!chdir(dir.path().c_str());
        m4realloc(freed, 400);
      },
      "m4realloc of a block that is already free");
  EXPECT_DEATH(
      {
        (void)!chdir(dir.path().c_str());
        m4free(notOurs + kMmHeaderSize);
      },
      "m4free of a pointer the allocator did not give");
}

#endif  // TARNO_MM_DEBUG

#if defined(__SANITIZE_ADDRESS__)

namespace {
void Touch(char* p) {
  volatile char* v = p;
  *v = 1;
}
}  // namespace

TEST(AllocDeathTest, SanitizerGuardsFreedBlocksAndSlack) {
  auto* freed = static_cast<char*>(m4malloc(40));
  m4free(freed);
  EXPECT_DEATH(Touch(freed), "use-after-poison");

  auto* p = static_cast<char*>(m4malloc(40));  // room 48
  Touch(p + 39);
  EXPECT_DEATH(Touch(p + 40), "use-after-poison");
  p = static_cast<char*>(m4realloc(p, 20));
  Touch(p + 19);
  EXPECT_DEATH(Touch(p + 20), "use-after-poison");
  p = static_cast<char*>(m4realloc(p, 48));
  Touch(p + 47);
  m4free(p);
}

#endif  // __SANITIZE_ADDRESS__
