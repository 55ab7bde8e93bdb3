// The space tool on real files: a crash leaves lost sectors behind; the
// listing counts them, recovery hands them to the free list, and every item
// stays intact.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <random>
#include <string>

#include "d4jfixture.h"
#include "d4killindex.h"
#include "engine/d4file.h"
#include "engine/d4index.h"
#include "engine/d4segtree.h"
#include "engine/d4space.h"

namespace {

class Space : public JTest {
 protected:
  std::map<int32_t, std::vector<uint8_t>> items;

  // Items, some released, then 64 sectors below the logical end that
  // nothing reaches (as a lost write of the free list would leave).
  void Build() {
    Create();
    for (int i = 0; i < 20; i++) items[Store(Pattern(300 + 700 * i, uint32_t(i)))] = Pattern(300 + 700 * i, uint32_t(i));
    for (int i = 1; i <= 20; i += 5) {
      D4SegmentRelease(i, V(), false);
      items.erase(i);
    }
    D4DiskHold();
    D4SetHdr32(V(), kHdrLogicalEnd, D4SectorDp(D4LogicalEndSector(V()) + 64));
    D4DiskFlush();
    Close();
  }
  // Items and an index over ids 1..n, deep enough for inner nodes.
  KillIndex ix;
  void BuildIndexed(int n) {
    Create();
    ASSERT_TRUE(ix.Declare());
    D4DiskHold();
    for (int i = 0; i < n; i++) {
      std::vector<uint8_t> data = Pattern(40 + (i % 7) * 300, uint32_t(i));
      int32_t id = Store(data);
      items[id] = data;
      ASSERT_TRUE(ix.Store(id, V()));
    }
    D4DiskFlush();
    for (int id = 5; id <= n; id += 9) {
      D4DiskHold();
      D4SegmentRelease(id, V(), false);
      ASSERT_TRUE(ix.Delete(id, V()));
      items.erase(id);
      D4DiskFlush();
    }
  }
  // The bin files the walk makes beside the database.
  int BinFiles() {
    std::string folder = path.substr(0, path.rfind('/'));
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).find(".bin") != std::string::npos;
      closedir(d);
    }
    return n;
  }
  void ExpectItems() {
    for (const auto& [id, data] : items) EXPECT_EQ(Read(id), data) << "id " << id;
  }
};

TEST_F(Space, ListThenRecoverLostSectors) {
  Build();
  ASSERT_EQ(Open(), 0);
  std::string before = FileBytes();
  D4SpaceResult l = ListGarbage(kGarbageList);
  ASSERT_TRUE(l.done);
  EXPECT_GE(l.counts[kUseLost], 64);
  EXPECT_GT(l.counts[kUseFree], 0);
  EXPECT_EQ(l.counts[kUseRecoverable], 0);
  long long sum = 0;
  for (long long c : l.counts) sum += c;
  EXPECT_EQ(sum, l.total);
  m4sequence seq = Seq();

  D4SpaceResult rec = ListGarbage(kGarbageRecover);
  ASSERT_TRUE(rec.done);
  EXPECT_EQ(rec.counts[kUseLost], l.counts[kUseLost]);
  EXPECT_EQ(Seq(), seq) << "no m4sequence raised";
  D4SpaceResult after = ListGarbage(kGarbageList);
  EXPECT_EQ(after.counts[kUseLost], 0);
  ExpectItems();
  // The recovered sectors are used before the file's logical end moves.
  uint32_t end = D4LogicalEndSector(V());
  (void)Store(Pattern(20000, 5));
  D4DiskHold();
  D4DiskFlush();
  EXPECT_EQ(D4LogicalEndSector(V()), end);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.leaked, 0);
}

TEST(SpaceBins, SizeFollowsTheCache) {
  const int64_t MiB = 1 << 20;
  struct {
    int64_t cache;
    uint64_t bin;
  } cases[] = {{120 * MiB, 110 * MiB}, {20 * MiB, 50 * MiB}, {60 * MiB, 50 * MiB}, {61 * MiB, 51 * MiB}, {0, 50 * MiB}};
  for (const auto& c : cases) EXPECT_EQ(D4SpaceBinSize(c.cache), c.bin) << c.cache;
}

// The bin-driven walk finds what the consistency check finds, kind by
// kind, through an index with inner nodes and a free list of several pages.
TEST_F(Space, ListingAgreesWithTheCheck) {
  BuildIndexed(4000);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  ASSERT_TRUE(r.ok()) << r.errors[0];
  long long want[kUseKinds] = {};
  for (uint32_t s = 0; s < r.owner.size(); s++) {
    switch (r.owner[s]) {
      case kOwnTreeNode: want[kUseSegmentTree]++; break;
      case kOwnItem: want[kUseRecordStorage]++; break;
      case kOwnIndexNode: want[kUseIndex]++; break;
      case kOwnFreePage:
      case kOwnFreeEntry: want[kUseFree]++; break;
      case kOwnNothing: want[kUseLost]++; break;
      default: want[kUseOther]++; break;
    }
  }
  ASSERT_GT(want[kUseFree], 2 * 122) << "the free list spans pages";
  ASSERT_EQ(Open(), 0);
  D4SpaceResult l = ListGarbage(kGarbageList);
  ASSERT_TRUE(l.done);
  EXPECT_EQ(l.total, (long long)r.owner.size());
  for (int k = 0; k < kUseKinds; k++) EXPECT_EQ(l.counts[k], want[k]) << "kind " << k;
  EXPECT_EQ(BinFiles(), 0) << "bin files left behind";
  ExpectItems();
}

// The free list loses everything behind its head page (a lost write of the
// page's link): recovery finds those sectors unreached and lists them again.
TEST_F(Space, RecoveryRebuildsACutFreeList) {
  BuildIndexed(3000);
  D4SpaceResult before = ListGarbage(kGarbageList);
  ASSERT_TRUE(before.done);
  ASSERT_EQ(before.counts[kUseLost], 0);
  ASSERT_GT(before.counts[kUseFree], 2 * 122) << "the list spans pages";
  D4DiskHold();
  D4Put32(D4E().diskFree->page, kNoDp);
  D4E().diskFree->changed = true;
  D4DiskFlush();
  D4SpaceResult cut = ListGarbage(kGarbageList);
  ASSERT_GT(cut.counts[kUseLost], 122);
  ASSERT_TRUE(ListGarbage(kGarbageRecover).done);
  D4SpaceResult after = ListGarbage(kGarbageList);
  EXPECT_EQ(after.counts[kUseLost], 0);
  EXPECT_GE(after.counts[kUseFree], before.counts[kUseFree] - 2);
  ExpectItems();
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.leaked, 0);
}

TEST_F(Space, ZeroingAndRefusals) {
  Build();
  ASSERT_EQ(Open(), 0);
  D4SpaceResult z = ListGarbage(kGarbageZero);
  ASSERT_TRUE(z.done);
  ExpectItems();
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  // A sector reached twice: refused before anything is written.
  std::string good = FileBytes();
  std::string bad = good;
  uint32_t root = D4DpSector(D4Get32(good.data() + kHeaderFileOffset + kHdrSegRoot));
  D4Put32(bad.data() + kHeaderFileOffset + kHdrFreeHead, D4SectorDp(root));
  WriteFile(path, bad);
  D4E().skipFreeLists = false;
  if (Open() == 0) {
    std::string disk = FileBytes();
    EXPECT_FALSE(ListGarbage(kGarbageRecover).done);
    D4JSwitches().suppressCommits = true;
    // Leave without a header write.
    D4FileClose();
    open = false;
    EXPECT_TRUE(FileBytes().substr(kSectorSize) == disk.substr(kSectorSize)) << "written before refusing";
  }
}

TEST_F(Space, CompactionShrinksTheFileAndKeepsEveryItem) {
  Build();
  // Free space in the middle: release a run of early items.
  ASSERT_EQ(Open(), 0);
  for (int id = 2; id <= 9; id++)
    if (items.count(id)) {
      D4SegmentRelease(id, V(), false);
      items.erase(id);
    }
  D4DiskHold();
  D4DiskFlush();
  size_t before = FileBytes().size();
  D4SpaceResult c = ListGarbage(kGarbageRecoverAndCompact);
  ASSERT_TRUE(c.done);
  ExpectItems();
  int32_t id = Store(Pattern(900, 77));
  D4DiskHold();
  D4DiskFlush();
  Close();
  EXPECT_LT(FileBytes().size(), before);
  D4CheckResult r = D4CheckDatabase(path.c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  ASSERT_EQ(Open(), 0);
  ExpectItems();
  EXPECT_EQ(Read(id), Pattern(900, 77));
}

// Sectors in order: kept items, a run of items to be released (about 2,300
// sectors), a chain of about 2,000 sectors, then an index and more items.
// Compacting moves whatever lies above the new end (the file less its free
// space, plus 512 KiB): the chain's first sector stays and its link to the
// part above is patched, the index's root moves, and so does its head
// record's pointer to it.
class Compact : public Space {
 protected:
  int32_t chain = 0;
  void BuildSpread() {
    Create();
    ASSERT_TRUE(ix.Declare());
    std::vector<int32_t> released;
    for (int i = 0; i < 150; i++) {
      std::vector<uint8_t> data = Pattern(10000, uint32_t(i));
      int32_t id = Store(data);
      if (i >= 30) released.push_back(id);
      else items[id] = data;
    }
    std::vector<uint8_t> big = Pattern(1000000, 99);
    chain = Store(big);
    items[chain] = big;
    D4DiskHold();
    for (int i = 0; i < 600; i++) {
      std::vector<uint8_t> data = Pattern(30 + i % 200, uint32_t(1000 + i));
      int32_t id = Store(data);
      items[id] = data;
      ASSERT_TRUE(ix.Store(id, V()));
    }
    D4DiskFlush();
    D4DiskHold();
    for (int32_t id : released) D4SegmentRelease(id, V(), false);
    D4DiskFlush();
  }
  DiskPtr Where(int32_t id) {
    int16_t index = -1;
    DiskPtr at = kNoDp;
    FindSegment(id, &index, &at, V(), false, false);
    return at;
  }
  // Every item reads back, the index holds every indexed id, and the
  // check finds the file whole.
  void ExpectWhole() {
    ExpectItems();
    EXPECT_EQ(D4IndexRecCnt(ix.name, ix.key, 1, V()), 600);
    Close();
    D4CheckResult r = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    ASSERT_EQ(Open(), 0);
  }
};

TEST_F(Compact, MovesWhatLiesAboveTheNewEndAndPatchesItsReferrers) {
  BuildSpread();
  DiskPtr first = Where(chain);
  size_t before = FileBytes().size();
  D4SpaceResult c = ListGarbage(kGarbageCompact);
  ASSERT_TRUE(c.done);
  EXPECT_GT(c.moved, 500);
  EXPECT_GE(c.patched, 1) << "the chain's link from its first sector";
  EXPECT_GE(c.rootsMoved, 1) << "the index root, through its head record";
  EXPECT_EQ(Where(chain), first) << "the chain's first sector stays";
  EXPECT_EQ(BinFiles(), 0);
  ExpectWhole();
  Close();
  size_t after = FileBytes().size();
  EXPECT_LT(after, before - 1000 * kSectorSize);
  EXPECT_LT(after, before - 2200 * kSectorSize + 1100 * kSectorSize) << "at most the slack above the used space";
  // The file goes on growing and shrinking from here.
  ASSERT_EQ(Open(), 0);
  int32_t id = Store(Pattern(5000, 7));
  EXPECT_EQ(Read(id), Pattern(5000, 7));
  items[id] = Pattern(5000, 7);
  ExpectWhole();
}

TEST_F(Compact, FreeSpaceOnlyAtTheEndIsCut) {
  Create();
  for (int i = 0; i < 40; i++) items[Store(Pattern(3000, uint32_t(i)))] = Pattern(3000, uint32_t(i));
  // 300 sectors past the last one in use, given to the free list.
  D4DiskHold();
  D4SetHdr32(V(), kHdrLogicalEnd, D4SectorDp(D4LogicalEndSector(V()) + 300));
  D4DiskFlush();
  ASSERT_TRUE(ListGarbage(kGarbageRecover).done);
  Close();
  D4CheckResult r = D4CheckDatabase(path.c_str());
  ASSERT_TRUE(r.ok());
  uint32_t highest = 0;
  for (uint32_t s = 0; s < r.owner.size(); s++)
    if (r.owner[s] != kOwnNothing && r.owner[s] != kOwnFreeEntry && r.owner[s] != kOwnFreePage) highest = s;
  ASSERT_LT(highest + 250, r.owner.size()) << "the free space lies at the end";
  ASSERT_EQ(Open(), 0);
  D4SpaceResult c = ListGarbage(kGarbageCompact);
  ASSERT_TRUE(c.done);
  EXPECT_EQ(c.moved, 0);
  EXPECT_EQ(c.patched, 0);
  // Cut after the last sector in use; the flush then writes the free
  // list's head page to one fresh sector.
  EXPECT_EQ(D4LogicalEndSector(V()), highest + 2);
  ExpectItems();
  Close();
  EXPECT_LE(FileBytes().size(), size_t(highest + 2) * kSectorSize);
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// A free-sector count above what the free list holds: the targets run out
// before everything above the new end has one. The compaction stops before
// writing anything.
TEST_F(Compact, NoFreeSectorLeftLeavesTheFileAsItWas) {
  BuildSpread();
  Close();
  std::string before = FileBytes();
  ASSERT_EQ(Open(), 0);
  D4E().freeSectorCount += 3000;
  D4SpaceResult c = ListGarbage(kGarbageCompact);
  EXPECT_FALSE(c.done);
  EXPECT_EQ(BinFiles(), 0);
  ExpectItems();
  Close();
  std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.substr(kSectorSize) == before.substr(kSectorSize)) << "written before stopping";
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// Stopped before its n-th write, for n spread over the whole run: the file
// is whole each time, every item and index entry still there.
int g_writesLeft = -1;
void DieAtWrite(int kind, uint64_t, const void*, int) {
  if (kind == 0 && --g_writesLeft < 0) _exit(0);
}

TEST_F(Compact, StoppedAtAnyWriteLeavesAWholeFile) {
  BuildSpread();
  Close();
  std::string built = FileBytes();
  ASSERT_EQ(Open(), 0);
  uint64_t writes = D4GetFileCounters().writes;
  ASSERT_TRUE(ListGarbage(kGarbageCompact).done);
  writes = D4GetFileCounters().writes - writes;
  Close();
  ASSERT_GT(writes, 3u);
  for (uint64_t k = 0; k <= 24; k++) {
    WriteFile(path, built);
    int n = int(k * writes / 24);
    pid_t pid = fork();
    if (pid == 0) {
      if (Open() != 0) _exit(2);
      g_writesLeft = n;
      D4SetFileHook(DieAtWrite);
      (void)ListGarbage(kGarbageCompact);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "write " << n;
    D4CheckResult r = D4CheckDatabase(path.c_str());
    ASSERT_TRUE(r.ok()) << "stopped at write " << n << ": " << r.errors[0];
    ASSERT_EQ(Open(), 0);
    ExpectWhole();
    Close();
  }
}

// The file's name no longer leads to the file being compacted once the run
// ends (moved away, or replaced by another file): the engine cannot take it
// up again by its name. The run is reported as failed, the engine lets go of
// the file without writing, and closing afterwards (as the program does)
// writes nothing either: the compacted file is whole where it now lies, and
// whatever lies at the name is left as it was.
// Or the open itself is refused: no descriptor is left for it.
std::string g_renameFrom, g_renameTo, g_putInPlace;
bool g_putSomething = false, g_noDescriptors = false;
void ReplaceAtFirstWrite(int kind, uint64_t, const void*, int) {
  if (kind != 0 || g_renameFrom.empty()) return;
  if (g_noDescriptors) {
    struct rlimit none = {3, 3};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(4);
  } else if (rename(g_renameFrom.c_str(), g_renameTo.c_str()) != 0) {
    _exit(4);
  }
  if (g_putSomething) WriteFile(g_renameFrom, g_putInPlace);
  g_renameFrom.clear();
}

TEST_F(Compact, AFileMovedOrReplacedDuringTheRunIsReportedAndKeptWhole) {
  BuildSpread();
  Close();
  const std::string built = FileBytes();
  const std::string moved = path + ".moved";
  struct Case {
    const char* name;
    bool put;
    std::string inPlace;
    bool noDescriptors;
  };
  const Case cases[] = {
      {"moved away", false, "", false},
      {"replaced by a file too short for a header", true, std::string(100, 'x'), false},
      {"replaced by a copy of the database", true, built, false},
      {"no descriptor left to open it", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(moved.c_str());
    WriteFile(path, built);
    pid_t pid = fork();
    if (pid == 0) {
      if (Open() != 0) _exit(2);
      g_renameFrom = path;
      g_renameTo = moved;
      g_putSomething = c.put;
      g_putInPlace = c.inPlace;
      g_noDescriptors = c.noDescriptors;
      D4SetFileHook(ReplaceAtFirstWrite);
      bool done = ListGarbage(kGarbageCompact).done;
      D4SetFileHook(nullptr);
      Close();
      _exit(done ? 3 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: reported as done";
    if (c.noDescriptors) ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    else if (c.put) EXPECT_TRUE(FileBytes() == c.inPlace) << "the file put at the name was written";
    else EXPECT_NE(access(path.c_str(), F_OK), 0);
    D4CheckResult r = D4CheckDatabase(moved.c_str());
    ASSERT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_LT(ReadWholeFile(moved).size(), built.size()) << "the compaction reached the file";
    ASSERT_EQ(rename(moved.c_str(), path.c_str()), 0);
    ASSERT_EQ(Open(), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectWhole());
    Close();
  }
}

// Killed at random points during compaction: the old file or the new one,
// each whole.
TEST_F(Space, CompactionSurvivesKills) {
  Build();
  std::mt19937 rnd(5);
  for (int round = 0; round < 12; round++) {
    pid_t pid = fork();
    if (pid == 0) {
      if (Open() != 0) _exit(2);
      (void)ListGarbage(kGarbageCompact);
      _exit(0);
    }
    usleep(useconds_t(rnd() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    D4CheckResult r = D4CheckDatabase(path.c_str());
    ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.errors[0];
    ASSERT_EQ(Open(), 0);
    ExpectItems();
    Close();
  }
}

TEST_F(Space, BitmapModeListsOnly) {
  D4E().chosenFreeMode = kFreeModeBitmap;
  Build();
  ASSERT_EQ(Open(), 0);
  D4SpaceResult l = ListGarbage(kGarbageList);
  ASSERT_TRUE(l.done);
  EXPECT_GT(l.counts[kUseOther], 513);
  EXPECT_FALSE(ListGarbage(kGarbageRecover).done);
  EXPECT_FALSE(ListGarbage(kGarbageZero).done);
  EXPECT_FALSE(ListGarbage(kGarbageCompact).done);
  ExpectItems();
}

TEST_F(Space, JournaledDatabaseKeepsItsSequence) {
  CreateJournaled();
  (void)StoreJ(Pattern(100, 1));
  Commit();
  m4sequence seq = Seq();
  std::string j = ReadWholeFile(jfile(1));
  ASSERT_TRUE(ListGarbage(kGarbageRecover).done);
  EXPECT_EQ(Seq(), seq);
  EXPECT_EQ(ReadWholeFile(jfile(1)), j);
}

}  // namespace

namespace {

// Through the program: --recover-and-compact recovers, compacts where the
// file lies and ends the run; the database then opens and lists whole.
TEST(SpaceCli, RecoverAndCompactThroughTheProgram) {
  TempFolder dir;
  RunResult run = RunTarnoUntilStarted(dir.path(), {});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTarno(dir.path(), {"--workdir", dir.path(), "--recover-and-compact"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("-------------- Recovering Lost Space in QDB ----------------"), std::string::npos);
  EXPECT_NE(log.find("------------------ Compacting QDB file  --------------------"), std::string::npos);
  EXPECT_NE(log.find("----------------- Compacting ---------------------"), std::string::npos);
  EXPECT_NE(access(dir.file("garb000.bin").c_str(), F_OK), 0) << "bin file left behind";
  EXPECT_NE(access(dir.file("segqueue.bin").c_str(), F_OK), 0);
  D4CheckResult r = D4CheckDatabase(dir.file("TARNO.QDB").c_str());
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
  run = RunTarno(dir.path(), {"--workdir", dir.path(), "--list-garbage"});
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
