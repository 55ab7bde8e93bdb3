#include <map>

#include "d4fixture.h"
#include "engine/d4damage.h"
#include "engine/d4ident.h"

namespace {

using D4Damage = D4Test;

TEST_F(D4Damage, StrictRuleTracesTheSecondEvent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        D4E().rawExportDone = 0;
        DBDamSoftTrace("first");
        if (D4E().damageCount != 1 || D4E().damaged) _exit(9);
        DBDamSoftTrace("second");  // the damage trace: export, then exit
        _exit(8);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(D4Damage, LenientRuleLogsSixEvents) {
  for (int i = 0; i < 6; i++) DBDamSoftPath("path");
  EXPECT_FALSE(D4E().damaged);
  DBDamSoftPath("seventh");
  EXPECT_TRUE(D4E().damaged);  // the damage trace ran (its export is done)
  EXPECT_EQ(D4E().damageCount, 7);
}

TEST_F(D4Damage, CrashOnDamageEndsWithACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        D4E().crashOnDamage = true;
        DBDamSoftTrace("first");
        DBDamSoftTrace("second");
      },
      "crashing to collect crash data");
}

// Once damage has been traced, nothing more reaches the file, and the last
// committed header is marked damaged.
TEST_F(D4Damage, DamagedDatabaseIsNotWrittenAndStaysMarked) {
  Create();
  Store(Pattern(300, 1));
  std::string before = FileBytes();
  DBDamSoftPath("x");
  for (int i = 0; i < 6; i++) DBDamSoftPath("x");
  ASSERT_TRUE(D4E().damaged);
  Store(Pattern(300, 2));
  Close();
  std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(D4Get16(after.data() + kHeaderFileOffset + kHdrDamaged), 1);
  EXPECT_EQ(after.substr(kSectorSize), before.substr(kSectorSize));
  Start(4'000'000);
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(D4E().damaged);
  EXPECT_EQ(Read(1), Pattern(300, 1));
}

// The first flush after the damage goes back to the header last committed
// (read back from the file and marked there). The run goes on with that
// state whole: what the hold changed is gone (an item it stored, or one it
// released is back), and an item stored afterwards reads back as written,
// never as another item's bytes, with every earlier item intact.
TEST_F(D4Damage, TheRunGoesOnWithTheStateLastCommitted) {
  struct Case {
    int mode;
    bool release;
  };
  for (const Case& tc : {Case{kFreeModeList, false}, Case{kFreeModeList, true}, Case{kFreeModeBitmap, false},
                         Case{kFreeModeBitmap, true}}) {
    const int mode = tc.mode;
    const bool release = tc.release;
    SCOPED_TRACE(release ? "an item released in the damaged hold" : "an item stored in the damaged hold");
    SCOPED_TRACE(mode == kFreeModeBitmap ? "free space in a bitmap" : "free space in a list");
    if (open) Close();
    Start(4'000'000);
    D4E().chosenFreeMode = int16_t(mode);
    Create();
    ASSERT_EQ(D4E().freeMode, mode);
    const int32_t a = Store(Pattern(20000, 1));
    const int32_t b = Store(Pattern(700, 2));
    Close();
    const std::string before = FileBytes();
    ASSERT_EQ(Open(), 0);
    for (int i = 0; i < 7; i++) DBDamSoftPath("x");
    ASSERT_TRUE(D4E().damaged);
    D4DiskHold();
    if (release) D4SegmentRelease(a, V(), false);
    const int32_t lost = Store(Pattern(3000, 3));
    D4DiskFlush();
    EXPECT_TRUE(Read(lost).empty());
    EXPECT_EQ(Read(a), Pattern(20000, 1));
    std::map<int32_t, std::vector<uint8_t>> stored;
    for (uint32_t k = 0; k < 3; k++) {
      D4DiskHold();
      const int32_t c = Store(Pattern(20000, 10 + k));
      D4DiskFlush();
      ASSERT_GT(c, b);
      stored[c] = Pattern(20000, 10 + k);
      for (const auto& [id, data] : stored) EXPECT_EQ(Read(id), data) << "id " << id;
      EXPECT_EQ(Read(a), Pattern(20000, 1));
      EXPECT_EQ(Read(b), Pattern(700, 2));
    }
    Close();
    const std::string after = FileBytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.substr(kSectorSize) == before.substr(kSectorSize)) << "a sector reached the file";
  }
}

// After the damage the cache keeps every sector written (the file holds
// their older bytes), growing for them up to its bound. Past the bound a
// write is refused, reported, never a stop; what was kept before still
// reads back as written, and the file is left as it was.
TEST_F(D4Damage, KeptSectorsGrowTheCacheToItsBoundThenWritesAreRefused) {
  for (int policy : {kCacheLRU, kCacheClock}) {
    SCOPED_TRACE(policy);
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(40 * kCacheSlotBytes, policy));
    const int32_t first = Store(Pattern(300, 1));
    Close();
    const std::string before = FileBytes();
    ASSERT_EQ(Open(), 0);
    for (int i = 0; i < 7; i++) DBDamSoftPath("x");
    ASSERT_TRUE(D4E().damaged);
    DiskCache* c = V()->cache;
    const int32_t slotsBefore = c->slotCount;
    // The bound nearly reached: room for 200 more slots.
    c->keptGrowth = kKeptGrowthBytes - 200 * int64_t(kCacheSlotBytes);
    const int damageBefore = D4E().damageCount;
    std::map<int32_t, std::vector<uint8_t>> kept;
    bool refused = false;
    D4DiskHold();
    for (uint32_t i = 0; i < 100 && !refused; i++) {
      const int32_t id = Store(Pattern(5000, 100 + i));
      if (id < 0) {
        refused = true;
      } else {
        kept[id] = Pattern(5000, 100 + i);
        // Read back from the kept slots: the file holds nothing of it.
        EXPECT_EQ(Read(id), kept[id]) << "id " << id;
      }
    }
    ASSERT_TRUE(refused);
    EXPECT_GT(D4E().damageCount, damageBefore);
    EXPECT_GT(kept.size(), 4u) << "the cache grew for the kept sectors";
    EXPECT_GT(c->slotCount, slotsBefore);
    EXPECT_LE(c->keptGrowth, kKeptGrowthBytes);
    // The refused store took nothing kept before with it.
    for (const auto& [id, data] : kept) EXPECT_EQ(Read(id), data) << "id " << id;
    D4DiskFlush();
    Close();
    const std::string after = FileBytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.substr(kSectorSize) == before.substr(kSectorSize)) << "a sector reached the file";
    EXPECT_EQ(D4Get16(after.data() + kHeaderFileOffset + kHdrDamaged), 1);
    Start(4'000'000);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Read(first), Pattern(300, 1));
    Close();
  }
}

TEST(D4DamageDump, DumpLine) {
  const uint8_t bytes[] = {0x41, 0x00, 0x7A};
  char line[140];
  MemToDumpLine(bytes, line, 3);
  EXPECT_STREQ(line, "41 00 7A  - A.z");
}

using D4Ident = D4Test;

TEST_F(D4Ident, IdIsRenewedOnlyAtANewPlace) {
  Create();
  char id[33];
  GetDatabaseID(id);
  EXPECT_STREQ(id, "00000000000000000000000000000000");
  SetupDatabaseID();
  GetDatabaseID(id);
  EXPECT_STRNE(id, "00000000000000000000000000000000");
  std::string first = id;
  ASSERT_NO_FATAL_FAILURE(Reopen());
  SetupDatabaseID();
  GetDatabaseID(id);
  EXPECT_EQ(first, id);
  // The same file seen from another folder is another place.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  SetupDatabaseID();
  GetDatabaseID(id);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(first, id);

  V()->header[kHdrId] = 0x00;
  V()->header[kHdrId + 1] = 0xAB;
  GetDatabaseID(id);
  EXPECT_EQ(std::string(id).substr(0, 4), "00AB");
}

TEST_F(D4Ident, DuringBackupMarkSurvivesAStop) {
  Create();
  EXPECT_FALSE(BackupFailed());
  SetDuringBackup(1);
  EXPECT_EQ(D4Get32(DiskHeader().data() + kHdrDuringBackup), 1u);
  std::string stopped = FileBytes();
  Close();
  { FILE* f = fopen(path.c_str(), "wb"); fwrite(stopped.data(), 1, stopped.size(), f); fclose(f); }
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(BackupFailed());
  SetDuringBackup(0);
  EXPECT_FALSE(BackupFailed());
  char name[256];
  GetDatabaseFileName(name);
  EXPECT_EQ(path, name);
}

}  // namespace
