// The hot backup copy, run for real: a database written and committed
// while its copy thread works, and the copy's pacing arithmetic.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "d4fixture.h"
#include "engine/d4check.h"
#include "engine/d4file.h"
#include "engine/d4hotcopy.h"
#include "records/m4blocks.h"
#include "startup/m4global.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void WriteHotFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class HotCopyTest : public D4Test {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    // Small blocks and short pauses: the bulk copy takes many steps, so
    // commits happen while it runs.
    M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "DBCopyBufferSize", 8192);
    M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "DBCopyDelay", 20000);
    ggp->sw.noDBCopy = 0;
  }
  void TearDown() override {
    WaitForCopy();
    M4BlockClearAll();
    D4Test::TearDown();
  }
  // Waits until the copy thread is ready for the next copy.
  void WaitForCopy() {
    for (int i = 0; i < 3000 && D4CopyRunning(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(D4CopyRunning());
  }
  void Commit(int32_t& id, uint32_t seed) {
    D4DiskHold();
    if (seed % 3 == 0 && id > 0) {
      ASSERT_EQ(D4SegmentUpdate(id, Pattern(700, seed).data(), 700, kSegRecord, "Reg", 0, 1, V()), 1);
    } else {
      id = Store(Pattern(int32_t(300 + seed % 2000), seed));
    }
    D4DiskFlush();
  }
  void Fill(int n) {
    int32_t id = 0;
    for (int i = 1; i <= n; i++) Commit(id, uint32_t(i) * 7 + 1);
  }
  std::string CopyPath() const { return path + ".COPY"; }
};

TEST(HotCopySettings, BufferSizeDelayAndAutotune) {
  struct {
    int64_t setting;
    bool autotune;
    int32_t size;
  } sizes[] = {{10000, false, 8192}, {5000, false, 65536}, {0, false, 65536},
               {8192, false, 8192},  {1 << 20, false, 1 << 20}, {4096, true, 8388608}};
  for (auto& c : sizes) EXPECT_EQ(D4CopyBufferSize(c.setting, c.autotune), c.size) << c.setting;
  EXPECT_EQ(D4CopyDelay(0), 50000);
  EXPECT_EQ(D4CopyDelay(-5), 50000);
  EXPECT_EQ(D4CopyDelay(1234), 1234);

  struct {
    double sleep;
    int32_t latency;
    double after;
  } steps[] = {{1000, 500, 993}, {10, 300, 10}, {1000, 300, 985}, {1000, 800, 1000},
               {1000, 1300, 1010}, {5000, 2000, 5000}, {1000, 1200, 1000}};
  for (auto& c : steps) EXPECT_NEAR(D4AutotuneStep(c.sleep, c.latency), c.after, 1e-9) << c.latency;
}

TEST(HotCopySettings, ReadLatencyAverage) {
  D4ClearDiskIoStats();
  EXPECT_EQ(AverageReadLatency(), 0);
  AddReadDiskStats(100);
  AddReadDiskStats(301);
  EXPECT_EQ(AverageReadLatency(), 200);
  D4ClearDiskIoStats();
}

// Commits go on while the copy runs; the copy equals the database file as
// it stood at the header write that ended the copy, later commits do not
// reach it, it passes the checker, and the previous copy became ".OLD".
TEST_F(HotCopyTest, CopyDuringWritesEqualsDatabaseAtItsHeaderWrite) {
  Create();
  Fill(400);
  WriteHotFile(CopyPath(), "previous copy");
  LogCapture log;
  ASSERT_EQ(StartQDBcopy(), kCopyStarted);
  EXPECT_EQ(StartQDBcopy(), kCopyBusy);
  std::string atHeader;
  int32_t id = 0;
  int commitsDuringCopy = 0;
  uint32_t seed = 5000;
  // Commits while the bulk copy runs; their sectors reach the copy as
  // patches.
  for (; commitsDuringCopy < 40 && D4E().copyState == 1; seed++, commitsDuringCopy++) {
    Commit(id, seed);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Then the copy catches up with the file, however slow the machine, and
  // waits for the next header write.
  for (int i = 0; i < 6000 && D4E().copyState == 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(D4E().copyState.load(), 1);
  // This commit's header write closes the copy.
  if (D4E().copyState == 2) Commit(id, seed);
  atHeader = FileBytes();
  // Later commits must not reach the copy.
  for (int i = 0; i < 20; i++) Commit(id, seed + 100000 + uint32_t(i));
  WaitForCopy();
  EXPECT_GE(commitsDuringCopy, 3);
  ASSERT_FALSE(atHeader.empty());
  std::string copy = ReadWholeFile(CopyPath());
  EXPECT_EQ(copy.size(), atHeader.size());
  EXPECT_TRUE(copy == atHeader);
  EXPECT_NE(copy, FileBytes());
  EXPECT_EQ(ReadWholeFile(CopyPath() + ".OLD"), "previous copy");
  EXPECT_FALSE(Exists(path + ".COPY.TEMP"));
  EXPECT_FALSE(Exists(path + ".COPY.PATCH"));
  D4CheckResult check = D4CheckDatabase(CopyPath().c_str());
  EXPECT_TRUE(check.ok()) << (check.errors.empty() ? "" : check.errors[0]);
  EXPECT_EQ(log.count("Database Copy Finished"), 1);
  EXPECT_EQ(D4E().copyState.load(), 0);
}

// A write that begins in the part already copied and reaches past the
// copy position, then a write of its tail alone, past that position,
// before the bulk copy gets there: the copy holds the tail's later bytes,
// not those of the first write. Here the first write puts other bytes over
// a sector before the position and two from it, and the next two put the
// file's own bytes back, so the file is the database it was; the copy must
// be too.
TEST_F(HotCopyTest, WriteAcrossTheCopyPositionLeavesTheLaterBytesBeyondIt) {
  Create();
  Fill(400);
  D4Engine& e = D4E();
  auto position = [&e] {
    pthread_mutex_lock(&e.writeMutex);
    const uint64_t at = e.copyPosition;
    pthread_mutex_unlock(&e.writeMutex);
    return at;
  };
  ASSERT_EQ(StartQDBcopy(), kCopyStarted);
  // The three writes are made while the copy thread waits between blocks;
  // where it moved on meanwhile, they are made again at its next position.
  bool placed = false;
  uint64_t last = 0;
  while (!placed && e.copyState == 1) {
    const uint64_t at = position();
    const std::string file = FileBytes();
    if (at == last || at == 0 || at + kSectorSize * 2 > file.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    last = at;
    const std::string own = file.substr(at - kSectorSize, kSectorSize * 3);
    const std::vector<uint8_t> other(kSectorSize * 3, 0xA5);
    D4FileWrite(other.data(), D4OffsetToDp(at - kSectorSize), kSectorSize * 3);
    D4FileWrite(own.data() + kSectorSize * 2, D4OffsetToDp(at + kSectorSize), kSectorSize);
    D4FileWrite(own.data(), D4OffsetToDp(at - kSectorSize), kSectorSize * 2);
    placed = position() == at;
  }
  ASSERT_TRUE(placed);
  for (int i = 0; i < 6000 && e.copyState == 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(e.copyState.load(), 2);
  int32_t id = 0;
  Commit(id, 77);
  const std::string atHeader = FileBytes();
  WaitForCopy();
  const std::string copy = ReadWholeFile(CopyPath());
  ASSERT_EQ(copy.size(), atHeader.size());
  EXPECT_TRUE(copy == atHeader);
  EXPECT_EQ(copy.find(std::string(kSectorSize, char(0xA5))), std::string::npos);
  D4CheckResult check = D4CheckDatabase(CopyPath().c_str());
  EXPECT_TRUE(check.ok()) << (check.errors.empty() ? "" : check.errors[0]);
}

// A database nobody writes to: the idle flush writes the header the
// waiting copy needs, so the copy still finishes.
TEST_F(HotCopyTest, IdleFlushFinishesWaitingCopy) {
  Create();
  Fill(50);
  ASSERT_EQ(StartQDBcopy(), kCopyStarted);
  for (int i = 0; i < 3000 && D4E().copyState != 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(D4E().copyState.load(), 2);
  std::string before = FileBytes();
  D4DiskHold();
  D4DiskFlush();
  WaitForCopy();
  EXPECT_TRUE(ReadWholeFile(CopyPath()) == FileBytes());
  EXPECT_TRUE(D4CheckDatabase(CopyPath().c_str()).ok());
}

// The previous copy cannot be moved aside: the new copy is dropped, the
// previous one stays whole, and the failure is logged.
TEST_F(HotCopyTest, FailedCopyKeepsPreviousCopy) {
  Create();
  Fill(50);
  WriteHotFile(CopyPath(), "previous copy");
  ASSERT_EQ(mkdir((CopyPath() + ".OLD").c_str(), 0700), 0);
  WriteHotFile(CopyPath() + ".OLD/x", "x");
  LogCapture log;
  ASSERT_EQ(StartQDBcopy(), kCopyStarted);
  for (int i = 0; i < 3000 && D4CopyRunning(); i++) {
    D4DiskHold();
    D4DiskFlush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  WaitForCopy();
  EXPECT_EQ(ReadWholeFile(CopyPath()), "previous copy");
  EXPECT_EQ(ReadWholeFile(CopyPath() + ".OLD/x"), "x");
  EXPECT_FALSE(Exists(path + ".COPY.TEMP"));
  EXPECT_FALSE(Exists(path + ".COPY.PATCH"));
  EXPECT_EQ(log.count("Database Copy Failed"), 1);
  EXPECT_EQ(log.count("Database Copy Finished"), 0);
  EXPECT_EQ(D4E().copyState.load(), 0);
  // Writes after the failure go on normally and a new copy can start.
  Fill(5);
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// The copy's files cannot be made: nothing starts, nothing is left.
TEST_F(HotCopyTest, CopyFilesThatCannotBeMadeStartNothing) {
  Create();
  Fill(5);
  ASSERT_EQ(mkdir((path + ".COPY.PATCH").c_str(), 0700), 0);
  LogCapture log;
  EXPECT_EQ(StartQDBcopy(), kCopyCannotStart);
  EXPECT_FALSE(D4CopyRunning());
  EXPECT_EQ(D4E().copyState.load(), 0);
  EXPECT_FALSE(Exists(path + ".COPY.TEMP"));
  EXPECT_EQ(log.count("Database Copy Failed"), 1);
  Fill(5);
}

TEST_F(HotCopyTest, MarkerFileRefusesCopy) {
  Create();
  ggp->sw.noDBCopy = 1;
  EXPECT_EQ(StartQDBcopy(), kCopyBusy);
  EXPECT_FALSE(Exists(path + ".COPY.TEMP"));
  ggp->sw.noDBCopy = 0;
}

}  // namespace
