#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/m4thread.h"
#include "d4fixture.h"
#include "engine/d4check.h"
#include "engine/d4journal_int.h"
#include "engine/d4thread.h"

namespace {

// The bytes of segment id as version v reads them; empty when unreadable.
std::vector<uint8_t> ReadThrough(int32_t id, DataBaseVersionType* v) {
  m4sequence seq;
  int16_t type;
  D4Handle h(D4SegmentHRead(id, 0, &seq, &type, nullptr, v, true));
  if (!h) return {};
  const uint8_t* b = reinterpret_cast<const uint8_t*>(h.get());
  return std::vector<uint8_t>(b, b + m4blocksize(h.get()));
}

class D4Readers : public D4Test {
 protected:
  // The main thread rewrites and deletes records, commit after commit, so
  // that the sectors the reader's version reaches are freed and, unless
  // the reader holds them, taken again for other records' bytes (in
  // bitmap mode once the idle steps clear their bits).
  void ChurnRecords(int32_t watched, std::vector<int32_t>& others) {
    for (int round = 0; round < 4; round++) {
      ASSERT_TRUE(D4SegmentUpdate(watched, Pattern(5000, 100 + round).data(), 5000, kSegRecord, "Reg", 0, 1, V()));
      for (int32_t& id : others) {
        D4SegmentRelease(id, V(), false);
        id = Store(Pattern(5000, 200 + round));
        while (SyncOneChunkFreeList()) {
        }
      }
    }
  }

  // The readers gone, what they held goes back to free space at the next
  // commit; with sizeKept the same churn again then fits in the file as
  // it is.
  void ExpectHeldSectorsComeBack(int32_t watched, std::vector<int32_t>& others, bool sizeKept) {
    ChurnRecords(watched, others);
    EXPECT_EQ(D4E().waiting, nullptr);
    const size_t size = FileBytes().size();
    ChurnRecords(watched, others);
    if (sizeKept) {
      EXPECT_EQ(FileBytes().size(), size);
    }
  }
};

// How a reader on another thread gets its version of the committed state.
enum class Reader { kThreadView, kJobVersion };

// A reader on a worker thread takes its version, the main thread then
// commits rewrites and deletes until freed sectors are reused, and the
// reader goes on reading through the version it took: it sees that
// version's bytes, never another record's. Moving on shows the new state,
// and once no reader needs them the held sectors are reused again.
TEST_F(D4Readers, AVersionInUseKeepsItsSectorsUntilItMovesOn) {
  for (Reader kind : {Reader::kThreadView, Reader::kJobVersion}) {
    SCOPED_TRACE(kind == Reader::kThreadView ? "thread view" : "job version");
    path = tmp.file(kind == Reader::kThreadView ? "VIEW.QDB" : "JOB.QDB");
    Create();
    int32_t watched = Store(Pattern(5000, 1));
    std::vector<int32_t> others;
    for (int i = 0; i < 3; i++) others.push_back(Store(Pattern(5000, 50 + i)));

    std::promise<void> taken, churned, movedOn, done;
    std::vector<uint8_t> before, during, after;
    std::thread worker([&] {
      init_thread_mm();
      InitThisThread(true);
      DataBaseVersionType* job = nullptr;
      if (OpenThreadDatabaseView() && kind == Reader::kJobVersion) {
        // A job's version: its own copy of the committed state, read
        // through the thread's descriptor and cache.
        job = SetupDVP();
        (void)D4CopyCommittedView(job);
        job->cache = GetThreadDiskCache();
        SetThreadDV(job);
      }
      DataBaseVersionType* v = GetThreadDV();
      if (v) before = ReadThrough(watched, v);
      taken.set_value();
      churned.get_future().wait();
      // Read from the file, as once the thread's cache let them go.
      if (v) VoidCache(v, GetThreadDiskCache());
      if (v) during = ReadThrough(watched, v);
      if (job) {
        SetThreadDV(nullptr);
        DisposeDVP(job, true);
      }
      (void)OpenThreadDatabaseView();
      if (GetThreadDV()) after = ReadThrough(watched, GetThreadDV());
      movedOn.set_value();
      done.get_future().wait();
      UnInitThisThread();
      mm_shutdown_this_thread();
    });
    taken.get_future().wait();
    ChurnRecords(watched, others);
    churned.set_value();
    movedOn.get_future().wait();
    done.set_value();
    worker.join();

    EXPECT_EQ(before, Pattern(5000, 1));
    EXPECT_EQ(during, Pattern(5000, 1));
    EXPECT_EQ(after, Pattern(5000, 103));
    EXPECT_EQ(D4E().damageCount, 0);

    ExpectHeldSectorsComeBack(watched, others, true);
    EXPECT_EQ(Read(watched), Pattern(5000, 103));
    Close();
  }
}

// While armed, the commit's first device flush (its sectors written, its
// header not yet) lets a reader on another thread take its version and
// waits until it has: the reader comes while the flush frees sectors of
// the state it takes.
std::atomic<bool> g_lateArmed{false};
std::promise<void>* g_lateGo = nullptr;
std::future<void>* g_lateTaken = nullptr;
void LetAReaderInDuringTheFlush(int kind, uint64_t, const void*, int) {
  if (kind != 1 || !g_lateArmed.exchange(false)) return;
  g_lateGo->set_value();
  g_lateTaken->wait();
}

int32_t HeldSectors() {
  int32_t n = 0;
  for (const MemFreeList* l = D4E().waiting; l; l = l->next) n += l->count();
  return n;
}

// Free in memory and not yet on the file: what a crash may leave claimed
// by nothing.
int32_t UnlistedFreeSectors() {
  const D4Engine& e = D4E();
  int32_t n = HeldSectors() + e.pending->count();
  for (int i = 0; i < e.chunkListCount; i++) n += e.chunkLists[i] ? e.chunkLists[i]->count() : 0;
  return n;
}

// A reader that takes the last state while a commit's flush gives back at
// once what the commit freed (no reader held that state when the flush
// began) reads that state's bytes through the commits after it, which
// take free space again; a version taken once the commit returned reads
// the commit's bytes. What the late reader keeps from reuse is held, so a
// crash meanwhile leaks no more than the held sectors; once it moves on,
// they are free space again.
TEST_F(D4Readers, AReaderThatComesDuringAFlushKeepsTheStateItTook) {
  for (int16_t mode : {kFreeModeList, kFreeModeBitmap}) {
    SCOPED_TRACE(mode == kFreeModeList ? "free list" : "bitmap");
    path = tmp.file(mode == kFreeModeList ? "LIST.QDB" : "BITMAP.QDB");
    D4E().chosenFreeMode = mode;
    // Bitmap mode takes freed space again as soon as there is any.
    const int reclaimLevel = D4E().reclaimLevel;
    if (mode == kFreeModeBitmap) D4E().reclaimLevel = 0;
    Create();
    int32_t watched = Store(Pattern(5000, 1));
    std::vector<int32_t> others;
    for (int i = 0; i < 3; i++) others.push_back(Store(Pattern(5000, 50 + i)));

    std::promise<void> go, taken, acknowledged, afterTaken, churned, movedOn, done;
    std::future<void> takenFuture = taken.get_future();
    g_lateGo = &go;
    g_lateTaken = &takenFuture;
    std::vector<uint8_t> early, acked, during, after;
    std::thread worker([&] {
      init_thread_mm();
      InitThisThread(true);
      go.get_future().wait();
      DataBaseVersionType* v = OpenThreadDatabaseView() ? GetThreadDV() : nullptr;
      if (v) early = ReadThrough(watched, v);
      taken.set_value();
      acknowledged.get_future().wait();
      // A version of its own, taken after the commit returned.
      DataBaseVersionType* job = SetupDVP();
      (void)D4CopyCommittedView(job);
      job->cache = GetThreadDiskCache();
      acked = ReadThrough(watched, job);
      DisposeDVP(job, true);
      afterTaken.set_value();
      churned.get_future().wait();
      // Read from the file, as once the thread's cache let them go.
      if (v) VoidCache(v, GetThreadDiskCache());
      if (v) during = ReadThrough(watched, v);
      (void)OpenThreadDatabaseView();
      if (GetThreadDV()) after = ReadThrough(watched, GetThreadDV());
      D4ThreadLeaveView();
      movedOn.set_value();
      done.get_future().wait();
      UnInitThisThread();
      mm_shutdown_this_thread();
    });
    D4SetFileHook(LetAReaderInDuringTheFlush);
    g_lateArmed = true;
    ASSERT_TRUE(D4SegmentUpdate(watched, Pattern(5000, 2).data(), 5000, kSegRecord, "Reg", 0, 1, V()));
    D4SetFileHook(nullptr);
    EXPECT_FALSE(g_lateArmed.load());
    acknowledged.set_value();
    afterTaken.get_future().wait();
    ChurnRecords(watched, others);
    // A crash now: the file as it is.
    const std::string crashed = FileBytes();
    const int32_t unlisted = UnlistedFreeSectors();
    const std::vector<int32_t> othersThen = others;
    EXPECT_GT(HeldSectors(), 0);
    churned.set_value();
    movedOn.get_future().wait();

    EXPECT_EQ(early, Pattern(5000, 1));
    EXPECT_EQ(acked, Pattern(5000, 2));
    EXPECT_EQ(during, Pattern(5000, 1));
    EXPECT_EQ(after, Pattern(5000, 103));
    EXPECT_EQ(D4E().damageCount, 0);

    // The free list takes again what the reader kept.
    ExpectHeldSectorsComeBack(watched, others, mode == kFreeModeList);
    done.set_value();
    worker.join();
    Close();

    WriteFile(path, crashed);
    const D4CheckResult r = D4CheckDatabaseForm(path.c_str());
    EXPECT_TRUE(r.ok());
    EXPECT_LE(r.leaked, unlisted);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Read(watched), Pattern(5000, 103));
    for (int32_t id : othersThen) EXPECT_EQ(Read(id), Pattern(5000, 203));
    Close();
    D4E().reclaimLevel = reclaimLevel;
  }
}

// Where held sectors that the last state may still reach go back before
// a flush's writes, no version takes that state meanwhile: a copy made
// then is of the flush's own state.
TEST_F(D4Readers, ACopyWaitsWhileHeldSectorsOfItsStateGoBack) {
  Create();
  int32_t id = Store(Pattern(5000, 1));
  const D4FreeingReaders r = D4BeginFreeing(false, D4LastCommittedState());
  ASSERT_TRUE(r.currentUnread);

  std::promise<void> copying;
  std::vector<uint8_t> header;
  std::thread worker([&] {
    init_thread_mm();
    DataBaseVersionType* job = SetupDVP();
    copying.set_value();
    if (D4CopyCommittedView(job)) header.assign(job->header, job->header + kHeaderSize);
    DisposeDVP(job, true);
    mm_shutdown_this_thread();
  });
  copying.get_future().wait();
  // The commit's flush publishes its state and ends the freeing.
  ASSERT_TRUE(D4SegmentUpdate(id, Pattern(6000, 2).data(), 6000, kSegRecord, "Reg", 0, 1, V()));
  worker.join();
  EXPECT_EQ(header, std::vector<uint8_t>(D4E().CommittedDVp->header, D4E().CommittedDVp->header + kHeaderSize));
}

// Commits whose headers go to the sync thread (a server that holds its
// replies): what each freed is kept until its header is durable and then
// held for the readers of the states before it. A reader of the state
// before a commit, and one of the commit's own state, taken once it was
// durable, read their bytes through the commits after it, which take
// free space again; once both move on the held sectors are free again.
TEST_F(D4Readers, ReadersKeepTheirStatesAcrossHandedOverCommits) {
  Create();
  int32_t watched = Store(Pattern(5000, 1));
  std::vector<int32_t> others;
  for (int i = 0; i < 3; i++) others.push_back(Store(Pattern(5000, 50 + i)));
  JournalSetDeferredSync(true);
  // A request always waits: every commit group hands its header over.
  JournalSetWorkReadyFn([] { return true; });
  // Rewrites and deletes as ChurnRecords, each round one commit group.
  auto churn = [&] {
    for (int round = 0; round < 4; round++) {
      D4DiskHold();
      ASSERT_TRUE(D4SegmentUpdate(watched, Pattern(5000, 100 + round).data(), 5000, kSegRecord, "Reg", 0, 1, V()));
      for (int32_t& id : others) {
        D4SegmentRelease(id, V(), false);
        id = Store(Pattern(5000, 200 + round));
      }
      const uint64_t before = JournalCommitsWritten();
      D4DiskFlushOverlapped();
      ASSERT_EQ(JournalCommitsWritten(), before + 1) << "the header was not handed over";
    }
    JournalWaitForSync();
  };

  std::promise<void> taken, committed, secondTaken, churned, movedOn;
  std::vector<uint8_t> first, second, firstLater, secondLater, after;
  std::thread worker([&] {
    init_thread_mm();
    InitThisThread(true);
    DataBaseVersionType* v = OpenThreadDatabaseView() ? GetThreadDV() : nullptr;
    if (v) first = ReadThrough(watched, v);
    taken.set_value();
    committed.get_future().wait();
    DataBaseVersionType* job = SetupDVP();
    (void)D4CopyCommittedView(job);
    job->cache = GetThreadDiskCache();
    second = ReadThrough(watched, job);
    secondTaken.set_value();
    churned.get_future().wait();
    VoidCache(job, GetThreadDiskCache());
    if (v) firstLater = ReadThrough(watched, v);
    secondLater = ReadThrough(watched, job);
    DisposeDVP(job, true);
    (void)OpenThreadDatabaseView();
    if (GetThreadDV()) after = ReadThrough(watched, GetThreadDV());
    D4ThreadLeaveView();
    movedOn.set_value();
    UnInitThisThread();
    mm_shutdown_this_thread();
  });
  taken.get_future().wait();
  D4DiskHold();
  ASSERT_TRUE(D4SegmentUpdate(watched, Pattern(5000, 2).data(), 5000, kSegRecord, "Reg", 0, 1, V()));
  D4DiskFlushOverlapped();
  JournalWaitForSync();
  committed.set_value();
  secondTaken.get_future().wait();
  churn();
  churned.set_value();
  movedOn.get_future().wait();
  worker.join();

  EXPECT_EQ(first, Pattern(5000, 1));
  EXPECT_EQ(second, Pattern(5000, 2));
  EXPECT_EQ(firstLater, Pattern(5000, 1));
  EXPECT_EQ(secondLater, Pattern(5000, 2));
  EXPECT_EQ(after, Pattern(5000, 103));
  EXPECT_EQ(D4E().damageCount, 0);
  // No reader left: the next commits give everything back.
  churn();
  churn();
  EXPECT_EQ(D4E().waiting, nullptr);
  JournalSetWorkReadyFn(nullptr);
  JournalSetDeferredSync(false);
  JournalStopSyncThread();
  Close();
  const D4CheckResult r = D4CheckDatabaseForm(path.c_str());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.leaked, 0);
}

// Closing the file while a reader still holds its state gives what it
// held back to the free space the next open finds.
TEST_F(D4Readers, CloseGivesBackWhatReadersHold) {
  Create();
  int32_t watched = Store(Pattern(5000, 1));
  std::vector<int32_t> others;
  for (int i = 0; i < 3; i++) others.push_back(Store(Pattern(5000, 50 + i)));
  std::promise<void> taken, closed;
  std::thread worker([&] {
    init_thread_mm();
    InitThisThread(true);
    (void)OpenThreadDatabaseView();
    taken.set_value();
    closed.get_future().wait();
    UnInitThisThread();
    mm_shutdown_this_thread();
  });
  taken.get_future().wait();
  ChurnRecords(watched, others);
  ASSERT_NE(D4E().waiting, nullptr);
  Close();
  closed.set_value();
  worker.join();
  const D4CheckResult r = D4CheckDatabaseForm(path.c_str());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.leaked, 0);
}

// A thread that read and then waits for its next work keeps nothing from
// reuse: what the main thread frees meanwhile goes back to free space as
// with no reader. Taken up again with no commit in between, its view is
// the same state, not copied anew; after a commit it reads the new bytes.
TEST_F(D4Readers, AnIdleThreadHoldsNoSectors) {
  Create();
  int32_t watched = Store(Pattern(5000, 1));
  std::vector<int32_t> others;
  for (int i = 0; i < 3; i++) others.push_back(Store(Pattern(5000, 50 + i)));
  std::promise<void> idle, churned, again, done;
  std::vector<uint8_t> first, second;
  bool copiedAgain = true;
  std::thread worker([&] {
    init_thread_mm();
    InitThisThread(true);
    (void)OpenThreadDatabaseView();
    DataBaseVersionType* v = GetThreadDV();
    D4ThreadLeaveView();
    // Nothing committed since: held again as it is.
    copiedAgain = v && D4CopyCommittedView(v);
    if (v) first = ReadThrough(watched, v);
    D4ThreadLeaveView();
    idle.set_value();
    churned.get_future().wait();
    (void)OpenThreadDatabaseView();
    if (GetThreadDV()) second = ReadThrough(watched, GetThreadDV());
    D4ThreadLeaveView();
    again.set_value();
    done.get_future().wait();
    UnInitThisThread();
    mm_shutdown_this_thread();
  });
  idle.get_future().wait();
  ChurnRecords(watched, others);
  EXPECT_EQ(D4E().waiting, nullptr);
  churned.set_value();
  again.get_future().wait();
  EXPECT_FALSE(copiedAgain);
  EXPECT_EQ(first, Pattern(5000, 1));
  EXPECT_EQ(second, Pattern(5000, 103));
  const size_t size = FileBytes().size();
  ChurnRecords(watched, others);
  EXPECT_EQ(FileBytes().size(), size);
  done.set_value();
  worker.join();
  Close();
}

// Updates of one record in one commit, the later ones rewriting the
// sector the first wrote: a reader that holds the state before that
// commit reads its bytes from the file after it, and moving on reads the
// last update's.
TEST_F(D4Readers, RewritesWithinACommitLeaveTheHeldStateAlone) {
  Create();
  const int32_t watched = Store(Pattern(300, 1));
  const int32_t neighbour = Store(Pattern(300, 9));
  std::promise<void> taken, committed, movedOn;
  std::vector<uint8_t> before, during, after, beside;
  std::thread worker([&] {
    init_thread_mm();
    InitThisThread(true);
    DataBaseVersionType* v = OpenThreadDatabaseView() ? GetThreadDV() : nullptr;
    if (v) before = ReadThrough(watched, v);
    taken.set_value();
    committed.get_future().wait();
    if (v) VoidCache(v, GetThreadDiskCache());
    if (v) during = ReadThrough(watched, v);
    if (v) beside = ReadThrough(neighbour, v);
    (void)OpenThreadDatabaseView();
    if (GetThreadDV()) after = ReadThrough(watched, GetThreadDV());
    movedOn.set_value();
    UnInitThisThread();
    mm_shutdown_this_thread();
  });
  taken.get_future().wait();
  D4DiskHold();
  for (uint32_t round = 2; round <= 4; round++)
    ASSERT_TRUE(D4SegmentUpdate(watched, Pattern(300, round).data(), 300, kSegRecord, "Reg", 0, 1, V()));
  D4DiskFlush();
  committed.set_value();
  movedOn.get_future().wait();
  worker.join();
  EXPECT_EQ(before, Pattern(300, 1));
  EXPECT_EQ(during, Pattern(300, 1));
  EXPECT_EQ(beside, Pattern(300, 9));
  EXPECT_EQ(after, Pattern(300, 4));
  EXPECT_EQ(Read(watched), Pattern(300, 4));
  EXPECT_EQ(D4E().damageCount, 0);
  Close();
}

}  // namespace
