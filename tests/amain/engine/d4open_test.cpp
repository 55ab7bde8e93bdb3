#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/m4filelock.h"
#include "d4fixture.h"
#include "engine/d4check.h"
#include "engine/d4damage.h"
#include "engine/d4free.h"
#include "engine/d4hooks.h"
#include "engine/d4journal_int.h"
#include "engine/d4open.h"
#include "testtext.h"

namespace {

using D4Open = D4Test;

int g_open_writes = 0;
void CountWrites(int kind, uint64_t, const void*, int) { g_open_writes += kind == 0; }

TEST_F(D4Open, MissingFileAndMemoryMode) {
  EXPECT_EQ(Open(), kOpenMissing);
  D4E().ramDB = true;
  EXPECT_EQ(Open(), kOpenMissing);
  D4E().ramDB = false;
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A child forked while the company is open (by any thread, between its
// fork and its exec) holds a copy of the database's descriptor and so of
// its open file description, which the lock belongs to. The close lets go
// of the lock all the same: the company opens again at once, and that
// open's own lock still keeps a second open out.
TEST_F(D4Open, AChildHoldingACopyOfTheDescriptorKeepsNoLockPastTheClose) {
  Create();
  const int32_t stored = Store(Pattern(100, 1));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c;
    close(gate[1]);
    if (read(gate[0], &c, 1) < 0) _exit(1);  // lives until the parent is done
    _exit(0);
  }
  close(gate[0]);
  Close();
  EXPECT_EQ(Open(), kOpenOK);
  EXPECT_EQ(Read(stored), Pattern(100, 1));
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(LockFD(other)) << "the open holds no lock";
  close(other);
  close(gate[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(D4Open, ForeignByteOrderAndOtherVersionsLeaveTheFileAlone) {
  Create();
  Close();
  std::string good = FileBytes();

  std::string foreign = good;
  foreign[0] = 1;
  WriteFile(path, foreign);
  EXPECT_EQ(D4DiskOpen(PStr(path).p(), V(), false), kOpenOK);
  EXPECT_TRUE(D4E().recoveryMode);
  EXPECT_STREQ(D4E().recoveryReason, "Wrong byte order in database");
  EXPECT_EQ(FileBytes(), foreign);
  Start(4'000'000);

  std::string older = good;
  D4Put32(older.data() + kHeaderFileOffset + kHdrVersion, 8531);
  WriteFile(path, older);
  EXPECT_EQ(Open(), kOpenWrongVersion);
  EXPECT_EQ(FileBytes(), older);
}

TEST_F(D4Open, OpenFlagMarksUncleanShutdown) {
  // A run that stops without closing is found out at the next open, the
  // run that created the file as well as one that opened it.
  for (const bool reopened : {true, false}) {
    SCOPED_TRACE(reopened ? "opened" : "created");
    ::unlink(path.c_str());
    Create();
    if (reopened) {
      ASSERT_NO_FATAL_FAILURE(Reopen());
    }
    Store(Pattern(100, 1));  // the commit writes the open flag
    EXPECT_EQ(D4Get16(DiskHeader().data() + kHdrOpen), 1);
    // Stop without closing: a copy of the file as it is now.
    std::string crashed = FileBytes();
    Close();
    EXPECT_EQ(D4Get16(DiskHeader().data() + kHdrOpen), 0);
    WriteFile(path, crashed);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(D4E().openFlagAtOpen, 1);
    Close();
  }
}

TEST_F(D4Open, CommitsWriteOnlyWhatChanged) {
  Create();
  Store(Pattern(100, 1));
  g_open_writes = 0;
  D4SetFileHook(CountWrites);
  D4DiskHold();
  D4DiskFlush();
  EXPECT_EQ(g_open_writes, 0);

  D4DiskHold();
  D4DiskHold();
  Store(Pattern(100, 2));
  D4DiskFlush();
  EXPECT_EQ(V()->holdCnt, 1);
  EXPECT_EQ(g_open_writes, 0);
  D4DiskFlush();
  EXPECT_GT(g_open_writes, 0);
  EXPECT_EQ(V()->holdCnt, 0);
}

TEST_F(D4Open, DelayedFlushesWriteNothingUntilClose) {
  Create();
  D4E().delayFlush = true;
  g_open_writes = 0;
  D4SetFileHook(CountWrites);
  for (uint32_t i = 0; i < 10; i++) Store(Pattern(100, i));
  EXPECT_EQ(g_open_writes, 0);
  EXPECT_EQ(D4E().delayedFlushes, 10);
  Close();
  EXPECT_GT(g_open_writes, 0);
  D4E().delayFlush = false;
  ASSERT_EQ(Open(), 0);
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(Read(int32_t(i + 1)), Pattern(100, i));
}

// The bound of changed sectors turns the delayed flushes into a real one,
// never inside a transaction; with the bounds off nothing is written. The
// flushed header holds every delayed commit: a reopen without the delay
// reads them all.
TEST_F(D4Open, DelayedFlushesBecomeARealFlushAtTheSectorBound) {
  struct Case {
    int32_t sectors;
    bool flushes;
  };
  for (const Case& c : {Case{0, false}, Case{6, true}, Case{40, true}}) {
    SCOPED_TRACE(c.sectors);
    Create();
    D4E().delayFlush = true;
    D4E().delayFlushMaxSectors = c.sectors;
    D4E().delayFlushMaxSeconds = 0;
    g_open_writes = 0;
    D4SetFileHook(CountWrites);
    bool flushed = false;
    for (uint32_t i = 0; i < 10 && !flushed; i++) {
      Store(Pattern(3000, i));
      const int32_t changed = D4SectorsChangedSinceFlush();
      D4DiskHold();
      EXPECT_FALSE(D4DelayedFlushDue()) << "inside a transaction";
      D4DiskFlush();
      EXPECT_EQ(D4DelayedFlushDue(), c.sectors > 0 && changed >= c.sectors);
      D4FlushDelayedIfDue();
      flushed = g_open_writes > 0;
      EXPECT_EQ(flushed, c.sectors > 0 && changed >= c.sectors) << "store " << i;
      EXPECT_EQ(D4E().delayedFlushes == 0, flushed);
    }
    EXPECT_EQ(flushed, c.flushes);
    D4SetFileHook(nullptr);
    // Stopped without a close: only what a header reached is there.
    const int32_t stored = int32_t(D4Hdr32(V(), kHdrSegCount));
    D4FileClose();
    D4E().delayFlush = false;
    D4E().delayedFlushes = 0;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), c.flushes ? stored : 0);
    Close();
  }
}

// The reports the switch to unsafe mode sees running, and what each of
// its polls found.
int g_reportsLeft = 0;
int g_polls = 0;
bool g_heldEachPoll = true;
bool g_safeEachPoll = true;

// The switch to unsafe mode waits, polling, until the reports of other
// threads have ended, and holds the idle tasks off meanwhile; the mode is
// unsafe only after the wait.
TEST_F(D4Open, UnsafeModeWaitsForRunningReportsWithIdleTasksHeld) {
  Create();
  const EngineHooks saved = gEngineHooks;
  g_reportsLeft = 3;
  gEngineHooks.otherReportsRunning = [] { return g_reportsLeft-- > 0; };
  gEngineHooks.pollWhileWaiting = [] {
    g_polls++;
    g_heldEachPoll = g_heldEachPoll && D4RecoverySwitching();
    g_safeEachPoll = g_safeEachPoll && D4E().transactionMode == kTransactionModeSafe;
  };
  D4SetRecovery(0);
  gEngineHooks = saved;
  EXPECT_EQ(g_polls, 3);
  EXPECT_TRUE(g_heldEachPoll);
  EXPECT_TRUE(g_safeEachPoll);
  EXPECT_FALSE(D4RecoverySwitching());
  EXPECT_NE(D4E().transactionMode, kTransactionModeSafe);
  // Back to safe mode: nothing to wait for.
  D4SetRecovery(1);
  EXPECT_EQ(D4E().transactionMode, kTransactionModeSafe);
  Close();
}

// A run that stops while the file is changed in place leaves the unsafe
// mark behind, and the next open reports the damage instead of trusting
// the file.
TEST_F(D4Open, StopInUnsafeModeIsFoundAtTheNextOpen) {
  Create();
  Store(Pattern(100, 1));
  Close();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (Open() != 0) _exit(2);
    D4SetRecovery(0);
    for (uint32_t i = 0; i < 20; i++) Store(Pattern(3000, i));
    _exit(0);  // no close
  }
  int status;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(DiskHeader()[kHdrUnsafeMark], 1);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(D4E().damageCount, 1);
  EXPECT_TRUE(D4E().damaged);
  Close();

  // Back to safe mode in time: no mark, no damage.
  std::filesystem::remove(path);
  Start(4'000'000);
  Create();
  D4SetRecovery(0);
  for (uint32_t i = 0; i < 20; i++) Store(Pattern(3000, i));
  D4SetRecovery(1);
  EXPECT_EQ(DiskHeader()[kHdrUnsafeMark], 0);
  Close();
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(D4E().damageCount, 0);
  for (uint32_t i = 0; i < 20; i++) EXPECT_EQ(Read(int32_t(i + 1)), Pattern(3000, i));
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// A header whose logical end the file cannot hold (a hostile or damaged
// file) opens as damaged and is never written: the growth rule would
// otherwise fill the file up to the next sector taken there.
TEST_F(D4Open, LogicalEndPastWhatTheFileHoldsOpensDamagedAndUnwritten) {
  Create();
  Store(Pattern(100, 1));
  Close();
  std::string bytes = FileBytes();
  const uint32_t sectors = uint32_t(bytes.size() / kSectorSize);
  D4Put32(reinterpret_cast<uint8_t*>(bytes.data()) + kHeaderFileOffset + kHdrLogicalEnd, D4SectorDp(sectors * 1000));
  { FILE* f = fopen(path.c_str(), "wb"); fwrite(bytes.data(), 1, bytes.size(), f); fclose(f); }
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(D4E().damaged);
  EXPECT_EQ(D4E().damageCount, 1);
  Store(Pattern(3000, 2));
  Close();
  EXPECT_EQ(FileBytes().size(), bytes.size());
}

// The free-space check looks at the volume of the database's folder.
TEST_F(D4Open, FreeSpaceIsThatOfTheDatabaseVolume) {
  char pattern[] = "/dev/shm/tarno-test-XXXXXX";
  if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  std::string folder = pattern;
  path = folder + "/TEST.QDB";
  Create();
  struct statvfs shm, here;
  ASSERT_EQ(statvfs(folder.c_str(), &shm), 0);
  ASSERT_EQ(statvfs(".", &here), 0);
  int64_t expected = int64_t(uint64_t(shm.f_bavail) * shm.f_frsize / 1024);
  int64_t got = D4FreeSpaceKiB();
  EXPECT_NEAR(double(got), double(expected), 1024.0 * 64);
  if (shm.f_fsid != here.f_fsid) {
    EXPECT_NE(got, int64_t(uint64_t(here.f_bavail) * here.f_frsize / 1024));
  }
  Close();
  std::filesystem::remove_all(folder);
}

// A file too short for a header but not empty is damage, not a creation
// cut short: refused and left as it is.
TEST_F(D4Open, ShortFilesAreRefusedUnchanged) {
  for (size_t size : {size_t(1), size_t(511)}) {
    std::string bytes(size, 'q');
    WriteFile(path, bytes);
    EXPECT_EQ(Open(), kOpenNoHeader) << size;
    EXPECT_EQ(D4Thread().dbfd, -1) << size;
    EXPECT_EQ(FileBytes(), bytes) << size;
  }
}

TEST_F(D4Open, EmptyOrUnfinishedFilesCountAsMissing) {
  WriteFile(path, "");
  EXPECT_EQ(Open(), kOpenMissing);
  // A header written by the creation, but no commit after it.
  D4E().ramDB = false;
  ASSERT_TRUE(D4DiskCreate(PStr(path).p()));
  D4FileClose();
  Start(4'000'000);
  EXPECT_EQ(Open(), kOpenMissing);
  Create();
  EXPECT_EQ(Store(Pattern(10, 1)), 1);
}

// A server's default-mode commit: the main thread writes the sectors and
// the sync thread writes the header between two device flushes, held here
// in the second until the test lets it go.
namespace overlap {
std::mutex m;
std::condition_variable cv;
std::thread::id mainThread;
bool block = false;    // the sync thread waits in each second flush
bool blockFirst = false;  // or in each first one (before the header write)
bool blocked = false;  // and is waiting now
int syncFlushes = 0;
int mainFlushes = 0;
bool recording = false;
std::set<uint32_t> written;  // sectors the main thread wrote while recording

void Hook(int kind, uint64_t offset, const void*, int length) {
  if (std::this_thread::get_id() == mainThread) {
    mainFlushes += kind == 1;
    if (kind == 0 && recording)
      for (uint64_t at = offset; at < offset + uint64_t(length); at += kSectorSize) written.insert(uint32_t(at / kSectorSize));
    return;
  }
  if (kind != 1) return;
  std::unique_lock<std::mutex> lock(m);
  if (++syncFlushes % 2 != (blockFirst ? 1 : 0) || !block) return;
  blocked = true;
  cv.notify_all();
  cv.wait(lock, [] { return !block; });
  blocked = false;
}

std::string CommittedHeader() {
  return std::string(reinterpret_cast<const char*>(D4E().CommittedDVp->header), kHeaderSize);
}

// Takes n sectors in the caller's hold and gives them back; the sectors taken.
std::vector<uint32_t> TakeAndGiveBack(size_t n, DataBaseVersionType* v) {
  std::vector<DiskPtr> taken;
  for (size_t i = 0; i < n; i++) taken.push_back(D4DiskGetFree(0, nullptr, v));
  std::vector<uint32_t> sectors;
  for (DiskPtr dp : taken) {
    sectors.push_back(uint32_t(D4DpToOffset(dp) / kSectorSize));
    D4DiskRelease(dp, false, false, v);
  }
  return sectors;
}
void WaitBlocked() {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [] { return blocked; });
}

void Unblock() {
  std::lock_guard<std::mutex> lock(m);
  block = false;
  cv.notify_all();
}

std::string MasterHeader(DataBaseVersionType* v) { return std::string(reinterpret_cast<const char*>(v->header), kHeaderSize); }

// The sync thread held before each header write; the engine's file hook set.
struct Deferring {
  explicit Deferring(bool first) {
    mainThread = std::this_thread::get_id();
    syncFlushes = 0;
    mainFlushes = 0;
    blockFirst = first;
    block = true;
    D4SetFileHook(Hook);
    JournalSetDeferredSync(true);
  }
  ~Deferring() {
    Unblock();
    JournalWaitForSync();
    JournalSetDeferredSync(false);
    D4SetFileHook(nullptr);
    JournalStopSyncThread();
    blockFirst = false;
  }
};
}  // namespace overlap

// Commits whose headers go to the sync thread: each test starts with a
// record spread over many sectors, committed alone, and ends by reading
// what it kept after a reopen.
class D4OpenOverlap : public D4Test {
 protected:
  // Stores a record of 30,000 bytes in a commit of its own, the engine's
  // file hook set: the sectors that commit wrote, the header's left out.
  std::set<uint32_t> StoreSpread(int32_t* id, uint32_t seed) {
    using namespace overlap;
    mainThread = std::this_thread::get_id();
    D4SetFileHook(Hook);
    recording = true;
    D4DiskHold();
    *id = Store(Pattern(30000, seed));
    D4DiskFlush();
    recording = false;
    written.erase(0);
    return written;
  }
  // Inside a Deferring scope: a commit that frees the spread record and
  // stores one of 300 bytes hands its header over; returns once the sync
  // thread waits in that commit's first flush, with the small record's
  // number and the count of commits written then.
  int32_t HandOverFreeing(int32_t spread, uint32_t seed, uint64_t* commits) {
    using namespace overlap;
    D4DiskHold();
    D4SegmentRelease(spread, V(), false);
    const int32_t id = Store(Pattern(300, seed));
    D4DiskFlushOverlapped();
    *commits = JournalCommitsWritten();
    WaitBlocked();
    return id;
  }
  // After a reopen: the records kept read back, the spread one is gone,
  // and the file checks whole with no sector lost.
  void ExpectKeptOverReopen(int32_t spread, const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& kept) {
    ASSERT_NO_FATAL_FAILURE(Reopen());
    for (const auto& [id, bytes] : kept) EXPECT_EQ(Read(id), bytes) << "record " << id;
    EXPECT_FALSE(D4SegmentExists(V(), spread));
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.leaked, 0);
  }
};

namespace {
// Whether a request is ready, and whether one comes at a device flush
// (the engine's file hook, on any thread).
std::atomic<bool> g_requestReady{false};
std::atomic<bool> g_readyAtFlush{false};
}  // namespace

// A commit group's flush with nothing on its way to the device and no
// other request ready commits on the calling thread, its header on the
// file on return; once requests came during such a commit, the next idle
// group hands its header over, as a busy one does.
TEST_F(D4Open, AnIdleCommitGroupCommitsHereUntilRequestsComeDuringOne) {
  using namespace overlap;
  Create();
  Deferring deferring(false);
  block = false;
  // A request comes during the commit's device flush when asked.
  D4SetFileHook([](int kind, uint64_t, const void*, int) {
    if (kind == 1 && g_readyAtFlush) g_requestReady = true;
  });
  JournalSetWorkReadyFn([] { return g_requestReady.load(); });
  struct Step {
    const char* name;
    bool readyBefore, requestDuring, handedOver;
  } steps[] = {{"an idle group", false, false, false},
               {"an idle group during which a request comes", false, true, false},
               {"the idle group after it", false, false, true},
               {"a group with a request ready", true, false, true}};
  for (const Step& step : steps) {
    g_requestReady = step.readyBefore;
    g_readyAtFlush = step.requestDuring;
    D4DiskHold();
    (void)Store(Pattern(300, 7));
    const uint64_t before = JournalCommitsWritten();
    D4DiskFlushOverlapped();
    g_readyAtFlush = false;
    EXPECT_EQ(JournalCommitsWritten(), before + (step.handedOver ? 1 : 0)) << step.name;
    JournalWaitForSync();
    EXPECT_EQ(DiskHeader(), MasterHeader(V())) << step.name << ": the header is not on the file";
    EXPECT_EQ(CommittedHeader(), DiskHeader()) << step.name << ": readers do not see the durable state";
  }
  JournalSetWorkReadyFn(nullptr);
}

// Only the commit group's flush leaves its header to the sync thread: any
// other flush, and a forced one, has the header on the file on return.
TEST_F(D4Open, OnlyTheAskingFlushLeavesItsHeaderToTheSyncThread) {
  using namespace overlap;
  Create();
  struct Case {
    const char* name;
    bool overlapped, force;
  } cases[] = {{"plain flush", false, false}, {"forced overlapped flush", true, true}};
  Deferring deferring(true);
  for (const Case& c : cases) {
    D4DiskHold();
    (void)Store(Pattern(300, 4));
    D4E().forceFlush = c.force;
    if (c.overlapped) D4DiskFlushOverlapped();
    else D4DiskFlush();
    D4E().forceFlush = false;
    EXPECT_EQ(DiskHeader(), MasterHeader(V())) << c.name << ": the header is not on the file";
    EXPECT_EQ(JournalCommitsSynced(), JournalCommitsWritten()) << c.name;
    // A header handed over all the same is let go before the next case.
    Unblock();
    JournalWaitForSync();
    block = true;
  }
}

// A plain flush while a header is on its way: its header follows that one
// through the sync thread, whose flush of the header before forces this
// commit's sectors too, and the flush returns once it is durable. The main
// thread forces nothing itself, the commit before is not waited for first,
// and what it freed is free again for the next commit.
TEST_F(D4OpenOverlap, APlainFlushJoinsTheHeaderOnItsWayAndReturnsDurable) {
  using namespace overlap;
  Create();
  int32_t a = 0;
  const std::set<uint32_t> aSectors = StoreSpread(&a, 21);
  ASSERT_GT(aSectors.size(), 50u);
  int32_t b = 0, c = 0;
  {
    Deferring deferring(true);
    uint64_t first = 0;
    b = HandOverFreeing(a, 22, &first);
    // Let go once the plain flush below has handed its header over.
    std::thread release([first] {
      while (JournalCommitsWritten() == first) std::this_thread::yield();
      Unblock();
    });
    D4DiskHold();
    c = Store(Pattern(5000, 23));
    D4DiskFlush();
    release.join();
    EXPECT_EQ(JournalCommitsWritten(), first + 1) << "the plain flush did not hand its header over";
    EXPECT_EQ(JournalCommitsSynced(), JournalCommitsWritten()) << "the plain flush returned before its header was durable";
    EXPECT_EQ(DiskHeader(), MasterHeader(V()));
    EXPECT_EQ(CommittedHeader(), DiskHeader()) << "readers do not see the durable state";
    EXPECT_EQ(mainFlushes, 0) << "the main thread forced the device itself";
    EXPECT_EQ(syncFlushes, 3) << "the header before and the next sectors were not forced together";
    D4DiskHold();
    size_t back = 0;
    for (uint32_t sector : TakeAndGiveBack(3 * aSectors.size(), V())) back += aSectors.count(sector);
    D4DiskFlush();
    EXPECT_GT(back, aSectors.size() / 2) << "the sectors the first commit freed did not come back";
  }
  ExpectKeptOverReopen(a, {{b, Pattern(300, 22)}, {c, Pattern(5000, 23)}});
}

// What a handed-over commit freed comes back to free space by the close
// that follows with nothing else done: the file has no lost sectors, and
// none after a reopen and close either.
TEST_F(D4Open, SectorsFreedByAHandedOverCommitComeBackAtAnIdleClose) {
  using namespace overlap;
  Create();
  D4DiskHold();
  const int32_t a = Store(Pattern(30000, 5));
  const int32_t b = Store(Pattern(300, 6));
  D4DiskFlush();
  {
    Deferring deferring(false);
    D4DiskHold();
    D4SegmentRelease(a, V(), false);
    D4DiskFlushOverlapped();
    EXPECT_LT(JournalCommitsSynced(), JournalCommitsWritten()) << "the header was not handed over";
  }
  for (int round = 0; round < 2; round++) {
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.leaked, 0) << "round " << round;
    ASSERT_EQ(Open(), 0);
  }
  EXPECT_EQ(Read(b), Pattern(300, 6));
}

// A header the sync thread fails to write stops the program there, even
// while the engine believes itself damaged (its error handling then lets a
// failure pass): the commit is never counted synced, so the replies
// waiting for it never go.
TEST_F(D4Open, FailedHandedOverHeaderWriteStopsBeforeTheSyncedHook) {
  using namespace overlap;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Create();
  EXPECT_EXIT(
      {
        Deferring deferring(true);
        // Reaching the synced hook ends the child without the fatal text.
        JournalSetSyncedHook([](uint64_t) { _exit(3); });
        D4DiskHold();
        (void)Store(Pattern(300, 8));
        D4DiskFlushOverlapped();
        WaitBlocked();
        // From here every descriptor of the database file refuses writes.
        const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (readOnly < 0) _exit(4);
        const auto file = std::filesystem::canonical(path);
        std::vector<int> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
          std::error_code ec;
          const int fd = std::stoi(entry.path().filename().string());
          if (fd != readOnly && std::filesystem::read_symlink(entry.path(), ec) == file) fds.push_back(fd);
        }
        for (int fd : fds) dup2(readOnly, fd);
        D4E().damaged = true;
        Unblock();
        JournalWaitForSync();
        _exit(0);
      },
      [](int) { return true; }, "failed to write the database header");
}

// The database's descriptor closed right after a handed-over commit, and
// its number taken by another file: the header still reaches the database,
// and the other file gets nothing.
TEST_F(D4Open, HandedOverHeaderReachesAFileClosedAtOnce) {
  using namespace overlap;
  Create();
  const std::string otherPath = path + ".other";
  std::string header;
  int32_t b = 0;
  int other = -1;
  {
    Deferring deferring(true);
    D4DiskHold();
    b = Store(Pattern(300, 7));
    D4DiskFlushOverlapped();
    WaitBlocked();
    header = MasterHeader(V());
    D4FileClose();
    other = ::open(otherPath.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
  }
  EXPECT_EQ(lseek(other, 0, SEEK_END), 0) << "the header went to the file that reused the descriptor";
  close(other);
  std::filesystem::remove(otherPath);
  EXPECT_EQ(DiskHeader(), header) << "the header did not reach the database";
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Read(b), Pattern(300, 7));
}

// Until the header's second device flush has ended, the commit's ticket is
// not reached (its replies wait), readers keep the state before it, and no
// sector the commit freed is handed out (the durable header may still be
// the one before, which reaches them); after it, they come back.
TEST_F(D4Open, ServerCommitHeaderForcedOnTheSyncThread) {
  using namespace overlap;
  Create();
  mainThread = std::this_thread::get_id();
  D4SetFileHook(Hook);
  recording = true;
  D4DiskHold();
  const int32_t a = Store(Pattern(30000, 1));
  D4DiskFlush();
  recording = false;
  written.erase(0);
  const std::set<uint32_t> aSectors = written;
  ASSERT_GT(aSectors.size(), 50u);

  JournalSetDeferredSync(true);
  block = true;
  const std::string before = CommittedHeader();
  D4DiskHold();
  D4SegmentRelease(a, V(), false);
  const int32_t b = Store(Pattern(300, 2));
  D4DiskFlushOverlapped();
  const uint64_t ticket = JournalCommitsWritten();
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [] { return blocked; });
  }
  EXPECT_LT(JournalCommitsSynced(), ticket) << "the ticket was reached before the header's flush ended";
  EXPECT_EQ(CommittedHeader(), before) << "readers see a state whose header is not durable";
  EXPECT_NE(DiskHeader(), before) << "the header was not written before its flush";

  D4DiskHold();
  for (uint32_t sector : TakeAndGiveBack(3 * aSectors.size(), V()))
    EXPECT_EQ(aSectors.count(sector), 0u) << "sector " << sector << " freed by the pending commit handed out";
  {
    std::lock_guard<std::mutex> lock(m);
    block = false;
    cv.notify_all();
  }
  D4DiskFlush();
  EXPECT_GE(JournalCommitsSynced(), ticket);
  JournalWaitForSync();
  EXPECT_EQ(CommittedHeader(), DiskHeader()) << "readers do not see the durable state";

  D4DiskHold();
  size_t back = 0;
  for (uint32_t sector : TakeAndGiveBack(3 * aSectors.size(), V())) back += aSectors.count(sector);
  D4DiskFlush();
  JournalWaitForSync();
  EXPECT_GT(back, aSectors.size() / 2) << "the freed sectors did not come back";

  JournalSetDeferredSync(false);
  D4SetFileHook(nullptr);
  JournalStopSyncThread();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Read(b), Pattern(300, 2));
  EXPECT_FALSE(D4SegmentExists(V(), a));
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
}

// A commit handed over while the header before it is still being forced
// does not wait for it: it writes none of the sectors the commit before
// freed (the durable header may still reach them), and the device flush
// that forces the header before forces its sectors too, so two commits
// cost the sync thread three flushes. Both become durable in order, and
// readers see the last one.
TEST_F(D4OpenOverlap, CommitsGoOnWhileTheHeaderBeforeThemIsForced) {
  using namespace overlap;
  Create();
  int32_t a = 0;
  const std::set<uint32_t> aSectors = StoreSpread(&a, 11);
  ASSERT_GT(aSectors.size(), 50u);
  int32_t b = 0, c = 0;
  uint64_t first = 0, second = 0;
  {
    Deferring deferring(true);
    b = HandOverFreeing(a, 12, &first);

    written.clear();
    recording = true;
    D4DiskHold();
    for (uint32_t sector : TakeAndGiveBack(3 * aSectors.size(), V()))
      EXPECT_EQ(aSectors.count(sector), 0u) << "sector " << sector << " freed by the pending commit handed out";
    c = Store(Pattern(5000, 13));
    D4DiskFlushOverlapped();
    recording = false;
    second = JournalCommitsWritten();
    EXPECT_GT(second, first) << "the second commit's header was not handed over";
    EXPECT_LT(JournalCommitsSynced(), first) << "the second commit waited for the first's header";
    for (uint32_t sector : written)
      EXPECT_EQ(aSectors.count(sector), 0u) << "sector " << sector << " freed by the pending commit written";
    Unblock();
    JournalWaitForSync();
    EXPECT_EQ(syncFlushes, 3) << "the header before and the next sectors were not forced together";
    EXPECT_EQ(DiskHeader(), MasterHeader(V()));
    EXPECT_EQ(CommittedHeader(), DiskHeader()) << "readers do not see the durable state";
  }
  ExpectKeptOverReopen(a, {{b, Pattern(300, 12)}, {c, Pattern(5000, 13)}});
}

}  // namespace
