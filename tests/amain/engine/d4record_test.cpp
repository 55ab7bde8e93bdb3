#include "engine/d4record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "d4recfixture.h"
#include "defs/d8build.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4pack.h"
#include "engine/d4segtree.h"
#include "values/m4pack.h"
#include "startup/m4global.h"

namespace {

TEST(D4DBSetUp, BlocksKeyHasNameAndCompanySegments) {
  D4DBInit(1'000'000);
  KeyDesc* kd = D4BlocksKey();
  ASSERT_NE(kd, nullptr);
  ASSERT_EQ(kd->segCount, 2);
  EXPECT_EQ(KeySegs(kd)[0].segLength, 22);
  EXPECT_EQ(KeySegs(kd)[1].segFo, 22);
  EXPECT_EQ(KeySegs(kd)[1].segType, M4Int);
  ASSERT_NE(D4IndexOfIndexesKey(), nullptr);
  EXPECT_EQ(D4IndexOfIndexesKey()->segCount, 1);
  EXPECT_EQ(KeySegs(D4IndexOfIndexesKey())[0].segLength, 62);
}

TEST_F(D4Test, DBCreateOpenCloseAndLongPathsRefused) {
  D4DBInit(1'000'000);
  ASSERT_TRUE(D4DBCreate(path.c_str()));
  D4DBClose();
  EXPECT_EQ(D4DBOpen(path.c_str(), false), 0);
  D4DBClose();
  // A path over 255 bytes would be cut to its length byte and name another
  // file: refused.
  std::string longPath = tmp.file(std::string(300, 'x') + ".QDB");
  EXPECT_FALSE(D4DBCreate(longPath.c_str()));
  EXPECT_EQ(D4DBOpen(longPath.c_str(), false), kOpenPathTooLong);
}

TEST_F(RecordTest, StoreGivesIdsAndSequencesAndReadsBack) {
  m4sequence before = HeaderSeq();
  Item a{"A1", "Apple", 5, std::string(150, 'n')};
  Item b{"B2", "Banana", 7, ""};
  int32_t ia = StoreItem(a);
  int32_t ib = StoreItem(b);
  ASSERT_GT(ia, 0);
  ASSERT_GT(ib, ia);
  EXPECT_EQ(HeaderSeq(), before + 2);
  Item got;
  m4sequence seq = 0;
  ASSERT_TRUE(ReadItem(ia, &got, false, &seq));
  EXPECT_EQ(got, a);
  EXPECT_EQ(seq, before + 1);
  EXPECT_EQ(D4RecordGetSequence(reg, ib), before + 2);
  m4sequence s2 = 0;
  EXPECT_TRUE(D4RecordRecidGetSeqNr(reg, ib, &s2));
  EXPECT_EQ(s2, before + 2);
  for (const char* key : {"Key0", "Key1", "Key2"}) {
    EXPECT_EQ(Find(key, a), ia) << key;
    EXPECT_EQ(Find(key, b), ib) << key;
    EXPECT_EQ(Count(key), 2) << key;
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_TRUE(ReadItem(ib, &got));
  EXPECT_EQ(got, b);
  ExpectCheckerPasses();
}

TEST_F(RecordTest, GivenSequenceKeptOnlyWhileTheJournalIsApplied) {
  StoreItem({"A", "a", 1, ""});
  m4sequence next = HeaderSeq() + 1;
  // Outside a replay the given sequence is ignored.
  int32_t id = StoreItem({"B", "b", 1, ""}, nullptr, next + 100);
  EXPECT_EQ(D4RecordGetSequence(reg, id), next);
  D4E().journalApplying = true;
  int32_t number = 0;
  {
    TestImage img(reg);
    Fill(img, {"C", "c", 1, ""});
    number = int32_t(D4Hdr32(V(), kHdrSegCounter)) + 1;
    int32_t given = number;
    ASSERT_TRUE(D4RecordStore(reg, img.bytes.data(), &given, next + 50, 1));
    EXPECT_EQ(given, number);
  }
  D4E().journalApplying = false;
  EXPECT_EQ(D4RecordGetSequence(reg, number), next + 50);
  EXPECT_EQ(HeaderSeq(), next + 50);
}

// A replayed store keeps its given number also when it is the register's
// first and makes its index heads: the heads take the numbers after it, as
// when the store first ran (they once took the record's own number).
TEST_F(RecordTest, AReplayedFirstStoreKeepsItsNumberBesideNewIndexHeads) {
  const Item item{"C", "c", 1, ""};
  TestImage img(reg);
  Fill(img, item);
  const int32_t number = int32_t(D4Hdr32(V(), kHdrSegCounter)) + 1;
  int32_t given = number;
  D4E().journalApplying = true;
  bool stored = D4RecordStore(reg, img.bytes.data(), &given, 0, 1);
  D4E().journalApplying = false;
  ASSERT_TRUE(stored);
  EXPECT_EQ(given, number);
  Item got;
  ASSERT_TRUE(ReadItem(number, &got));
  EXPECT_EQ(got, item);
  for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Find(key, item), number) << key;
  ExpectCheckerPasses();
}

// A clashing store is refused with id -1 and the key's name, and nothing
// changes: no segment, no entry, no sequence; the process goes on.
TEST_F(RecordTest, DuplicateKeysRefusedWithoutChange) {
  int32_t first = StoreItem({"A1", "Apple", 5, ""});
  ASSERT_GT(first, 0);
  struct Case {
    Item item;
    const char* key;
  } cases[] = {
      {{"A1", "Other", 9, ""}, "Key0"},   // same code
      {{"Z9", "Apple", 9, ""}, "Key1"},   // same name
  };
  for (const Case& c : cases) {
    m4sequence seq = HeaderSeq();
    int32_t segs = int32_t(D4Hdr32(V(), kHdrSegCount));
    std::string clash;
    EXPECT_EQ(StoreItem(c.item, &clash), -1);
    EXPECT_EQ(clash, c.key);
    EXPECT_EQ(HeaderSeq(), seq);
    EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), segs);
    for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Count(key), 1) << key;
  }
  ExpectCheckerPasses();
}

// A whole-key look-up followed by a store of that key: the store's own
// check answers from the look-up only while the index is unchanged, so a
// store, update or delete in between is seen.
TEST_F(RecordTest, UniqueChecksAfterALookUpSeeTheIndexAsItIsNow) {
  const Item apple{"A1", "Apple", 5, ""};
  EXPECT_EQ(Find("Key0", apple), -1);
  const int32_t first = StoreItem(apple);
  ASSERT_GT(first, 0);
  std::string clash;
  EXPECT_EQ(StoreItem({"A1", "Pear", 1, ""}, &clash), -1);  // stored since the look-up
  EXPECT_EQ(clash, "Key0");
  EXPECT_EQ(Find("Key0", apple), first);
  EXPECT_EQ(StoreItem({"A1", "Plum", 2, ""}, &clash), -1);  // found by the look-up
  EXPECT_EQ(clash, "Key0");
  EXPECT_EQ(Find("Key0", apple), first);
  ASSERT_TRUE(UpdateItem(first, {"B2", "Apple", 5, ""}));
  const int32_t second = StoreItem({"A1", "Plum", 2, ""});  // the key left with the update
  ASSERT_GT(second, 0);
  EXPECT_EQ(Find("Key0", apple), second);
  ASSERT_TRUE(D4RecordIDDelete(reg, second, 1));
  EXPECT_GT(StoreItem({"A1", "Fig", 3, ""}), 0);  // deleted since the look-up
  EXPECT_EQ(Count("Key0"), 2);
  ExpectCheckerPasses();
}

TEST_F(RecordTest, ReadOfMissingIdFailsWithoutDamage) {
  int32_t id = StoreItem({"A", "a", 1, ""});
  Item got;
  EXPECT_FALSE(ReadItem(id + 100, &got));
  EXPECT_FALSE(ReadItem(id + 100, &got, true));
  EXPECT_EQ(D4E().damageCount, 0);
}

// A segment of a record that does not unpack: the tolerant read reports
// false, so that its callers flag the record as damaged.
TEST_F(RecordTest, FailedTolerantUnpackReturnsFalse) {
  std::vector<uint8_t> junk = {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2};
  // Plain storage is off: the segment is uncompressed first, so store what
  // the compressor makes of the bytes.
  void* h = m4malloc(int(junk.size()));
  std::memcpy(h, junk.data(), junk.size());
  D4Handle raw(static_cast<handle_dummy_struct*>(h));
  D4Handle packed(M4PackHandle(raw.get(), 0, 0));
  D4DiskHold();
  int32_t number = -1;
  D4SegmentStore(packed.get(), m4blocksize(packed.get()), kSegRecord, "ItemVc", 0, &number, 1, V());
  D4DiskFlush();
  ASSERT_GT(number, 0);
  Item got;
  EXPECT_FALSE(ReadItem(number, &got, true));
}

// A record whose uncompressed form fits the first sector of its segment is
// stored uncompressed (the mark FF FF FF FF, then the bytes), a longer one
// compressed, through store and update alike. Both forms read back here,
// after a reopen, and through the general unpacker that earlier builds read
// records with.
TEST_F(RecordTest, ShortRecordsStoredUncompressedLongOnesCompressed) {
  const Item shortItem{"S1", "Short", 1, "x"};
  const Item longItem{"L1", "Long", 2, std::string(1500, 'a')};
  auto stored = [&](int32_t id, bool* uncompressed) {
    D4Handle raw(D4SegmentHRead(id, 0, nullptr, nullptr, nullptr, V(), false));
    EXPECT_NE(raw, nullptr);
    if (!raw) return Item{};
    const auto* b = reinterpret_cast<const uint8_t*>(raw.get());
    *uncompressed = m4blocksize(raw.get()) > 4 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
    D4Handle plain(M4UnpackHandle(raw.get(), 0));
    EXPECT_NE(plain, nullptr);
    if (!plain) return Item{};
    TestImage img(reg);
    EXPECT_TRUE(D4RecordUnpack(reg, img.bytes.data(), plain.get(), m4blocksize(plain.get()), false));
    Do_ByteTurnPost(reg, img.bytes.data(), kTurnToHost);
    return FromHost(img);
  };
  const int32_t s = StoreItem(shortItem);
  const int32_t l = StoreItem(longItem);
  ASSERT_GT(s, 0);
  ASSERT_GT(l, 0);
  bool uncompressed = false;
  EXPECT_EQ(stored(s, &uncompressed), shortItem);
  EXPECT_TRUE(uncompressed);
  EXPECT_EQ(stored(l, &uncompressed), longItem);
  EXPECT_FALSE(uncompressed);

  // Updates move a record between the forms.
  const Item grown{"S1", "Short", 3, std::string(1500, 'b')};
  const Item shrunk{"L1", "Long", 4, "y"};
  ASSERT_TRUE(UpdateItem(s, grown));
  ASSERT_TRUE(UpdateItem(l, shrunk));
  EXPECT_EQ(stored(s, &uncompressed), grown);
  EXPECT_FALSE(uncompressed);
  EXPECT_EQ(stored(l, &uncompressed), shrunk);
  EXPECT_TRUE(uncompressed);

  ASSERT_NO_FATAL_FAILURE(Reopen());
  Item got;
  ASSERT_TRUE(ReadItem(s, &got));
  EXPECT_EQ(got, grown);
  ASSERT_TRUE(ReadItem(l, &got));
  EXPECT_EQ(got, shrunk);
  EXPECT_EQ(Find("Key1", shrunk), l);
  ExpectCheckerPasses();
}

// Printable text of n bytes that does not compress, from a seeded
// sequence: each call goes on where the last one ended.
struct NoiseText {
  uint32_t state;
  std::string operator()(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
      state = state * 1103515245u + 12345u;
      out += char(33 + (state >> 16) % 94);
    }
    return out;
  }
};

// Records whose stored bytes fill part of their first sector, all of it
// or run on into further sectors read back whole, also when read again
// right away and after an update moves them across that boundary.
TEST_F(RecordTest, RecordsAroundTheFirstSectorReadBackWhole) {
  TestReg wide{DeclareRegister("WideVc",
                               {{"Code", M4Str, 20}, {"A", M4Str, 200}, {"B", M4Str, 200}, {"C", M4Str, 200}},
                               {{"Code"}})};
  // Text that does not compress: the stored length follows its length.
  NoiseText noise{12345};
  auto store = [&](int32_t id, const std::vector<std::string>& texts) {
    TestImage img(wide);
    img.setText(0, texts[0]);
    for (int f = 1; f < 4; f++) img.setText(f, texts[size_t(f)]);
    if (id < 0) {
      unsigned char key[kClashKeyBytes] = {};
      EXPECT_TRUE(D4RecordStore(wide, img.bytes.data(), &id, 0, 1, key));
      return id;
    }
    m4sequence seq = 0;
    unsigned char key[kClashKeyBytes] = {};
    EXPECT_TRUE(D4RecordPostUpdate(wide, id, img.bytes.data(), nullptr, &seq, 1, key));
    return id;
  };
  auto read = [&](int32_t id) {
    TestImage img(wide);
    std::vector<std::string> texts;
    EXPECT_TRUE(D4RecordReadRecid(wide, id, img.bytes.data(), nullptr, false, false));
    Do_ByteTurnPost(wide, img.bytes.data(), kTurnToHost);
    for (int f = 0; f < 4; f++) texts.push_back(TextOf(img, f));
    return texts;
  };
  auto storedSize = [&](int32_t id) {
    D4Handle raw(D4SegmentHRead(id, 0, nullptr, nullptr, nullptr, V(), false));
    return raw ? m4blocksize(raw.get()) : -1;
  };
  std::vector<std::vector<std::string>> kept;
  std::vector<int32_t> ids;
  for (size_t n : {10u, 120u, 140u, 150u, 160u, 200u}) {
    SCOPED_TRACE(n);
    kept.push_back({"K" + std::to_string(n), noise(n), noise(n), noise(n)});
    ids.push_back(store(-1, kept.back()));
    ASSERT_GT(ids.back(), 0);
  }
  EXPECT_LT(storedSize(ids.front()), kChainFirstData);
  EXPECT_GT(storedSize(ids.back()), kChainFirstData);
  for (int round = 0; round < 2; round++) {
    for (size_t i = 0; i < ids.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(read(ids[i]), kept[i]);
      EXPECT_EQ(read(ids[i]), kept[i]);
    }
    // The short and the long one change places across the boundary.
    std::swap(kept.front()[1], kept.back()[1]);
    std::swap(kept.front()[2], kept.back()[2]);
    std::swap(kept.front()[3], kept.back()[3]);
    store(ids.front(), kept.front());
    store(ids.back(), kept.back());
  }
  ExpectCheckerPasses({wide});
}

// A damaged record (its segment does not unpack) is reported and the
// delete fails, leaving everything as it was; the program goes on.
TEST_F(RecordTest, DeleteOfDamagedRecordFailsWithoutStop) {
  std::vector<uint8_t> junk = {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2};
  void* h = m4malloc(int(junk.size()));
  std::memcpy(h, junk.data(), junk.size());
  D4Handle raw(static_cast<handle_dummy_struct*>(h));
  D4Handle packed(M4PackHandle(raw.get(), 0, 0));
  D4DiskHold();
  int32_t number = -1;
  D4SegmentStore(packed.get(), m4blocksize(packed.get()), kSegRecord, "ItemVc", 0, &number, 1, V());
  D4DiskFlush();
  ASSERT_GT(number, 0);
  m4sequence seq = HeaderSeq();
  EXPECT_FALSE(D4RecordIDDelete(reg, number, 1));
  EXPECT_TRUE(D4SegmentExists(V(), number));
  EXPECT_EQ(HeaderSeq(), seq);
}

// "--only-store=" naming another register: the store does nothing and
// leaves the record id as it was.
TEST_F(RecordTest, OnlyStoreSkipsOtherRegisters) {
  ggp->cmd.onlyStore.copyc("OtherVc");
  TestImage img(reg);
  Fill(img, {"A", "a", 1, ""});
  int32_t id = 77;
  EXPECT_TRUE(D4RecordStore(reg, img.bytes.data(), &id, 0, 1));
  ggp->cmd.onlyStore.copyc("");
  EXPECT_EQ(id, 77);
  EXPECT_EQ(Count("Key0"), 0);
}

// An id naming a block or another register's record (what a request may
// send) reads nothing and is no damage.
TEST_F(RecordTest, IdOfABlockOrOtherRegisterIsNoRecord) {
  int32_t block = Store(Pattern(40, 1), kSegBlock);
  TestReg other(DeclareRegister("OtherVc", {{"Code", M4Str, 20}}, {{"Code"}}));
  TestImage img(other);
  img.setText(0, "X");
  int32_t foreign = -1;
  ASSERT_TRUE(D4RecordStore(other, img.bytes.data(), &foreign, 0, 1));
  Item got;
  for (bool tolerant : {false, true}) {
    EXPECT_FALSE(ReadItem(block, &got, tolerant));
    EXPECT_FALSE(ReadItem(foreign, &got, tolerant));
  }
  EXPECT_FALSE(D4RecordIDDelete(reg, foreign, 1));
  EXPECT_TRUE(D4SegmentExists(V(), foreign));
  EXPECT_EQ(D4E().damageCount, 0);
}

// Record ids are shared by all companies of the file, the indexes are
// not: a session of one company may send the id of another company's
// record. Deleting or updating it from that company is refused, before
// any entry is touched; the record stays whole and nothing is damaged.
TEST_F(RecordTest, IdOfAnotherCompanysRecordIsNoRecordThere) {
  const Item apple{"A1", "Apple", 5, "first"};
  const int32_t id = StoreItem(apple);
  ASSERT_GT(id, 0);
  m4sequence seq = HeaderSeq();
  EXPECT_FALSE(D4RecordIDDelete(reg, id, 9));
  TestImage img(reg);
  Fill(img, {"B2", "Banana", 7, ""});
  m4sequence used = 0;
  EXPECT_FALSE(D4RecordPostUpdate(reg, id, img.bytes.data(), nullptr, &used, 9, nullptr));
  EXPECT_EQ(HeaderSeq(), seq);
  EXPECT_EQ(D4E().damageCount, 0);
  EXPECT_FALSE(D4E().damaged);
  Item got;
  ASSERT_TRUE(ReadItem(id, &got));
  EXPECT_EQ(got, apple);
  EXPECT_EQ(Find("Key0", apple), id);
  ExpectCheckerPasses();
  // In its own company it is deleted as ever.
  EXPECT_TRUE(D4RecordIDDelete(reg, id, 1));
  EXPECT_EQ(Count("Key0"), 0);
  ExpectCheckerPasses();
}

// The company check of a write by id is taken from the read of the stored
// record: for a record held in its first sector and for one that runs on
// into further sectors, read just before (the read kept) or not, another
// company's delete and update are refused and its own company's go.
TEST_F(RecordTest, AnotherCompanysWriteByIdIsRefusedWhateverTheRecordsSize) {
  TestReg wide{DeclareRegister("WideCoVc",
                               {{"Code", M4Str, 20}, {"A", M4Str, 200}, {"B", M4Str, 200}, {"C", M4Str, 200}},
                               {{"Code"}})};
  NoiseText noise{777};
  int serial = 0;
  for (size_t n : {20u, 190u}) {
    for (bool readFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (readFirst ? " read first" : ""));
      TestImage img(wide);
      img.setText(0, "K" + std::to_string(++serial));
      for (int f = 1; f < 4; f++) img.setText(f, noise(n));
      int32_t id = -1;
      ASSERT_TRUE(D4RecordStore(wide, img.bytes.data(), &id, 0, 1));
      {
        D4Handle raw(D4SegmentHRead(id, 0, nullptr, nullptr, nullptr, V(), false));
        ASSERT_TRUE(raw);
        EXPECT_EQ(m4blocksize(raw.get()) > kChainFirstData, n > 100);
      }
      TestImage got(wide);
      if (readFirst) {
        ASSERT_TRUE(D4RecordReadRecid(wide, id, got.bytes.data(), nullptr, false, false));
      }
      EXPECT_FALSE(D4RecordIDDelete(wide, id, 9));
      TestImage changed(wide);
      changed.setText(0, "X" + std::to_string(serial));
      m4sequence used = 0;
      EXPECT_FALSE(D4RecordPostUpdate(wide, id, changed.bytes.data(), nullptr, &used, 9, nullptr));
      EXPECT_TRUE(D4SegmentExists(V(), id));
      EXPECT_TRUE(D4RecordReadRecid(wide, id, got.bytes.data(), nullptr, false, false));
      Do_ByteTurnPost(wide, got.bytes.data(), kTurnToHost);
      EXPECT_EQ(TextOf(got, 0), "K" + std::to_string(serial));
      EXPECT_TRUE(D4RecordIDDelete(wide, id, 1));
      EXPECT_FALSE(D4SegmentExists(V(), id));
    }
  }
  EXPECT_EQ(D4E().damageCount, 0);
  EXPECT_FALSE(D4E().damaged);
  ExpectCheckerPasses({wide});
}

TEST_F(RecordTest, ReadOnSimpleRegisterIsRefusedNotFatal) {
  TestReg simple(DeclareRegister("SmpVc", {{"Code", M4Str, 10}}, {{"Code"}}, true));
  TestImage img(simple);
  EXPECT_FALSE(D4RecordReadRecid(simple, 0, img.bytes.data(), nullptr, false, false));
}

TEST_F(RecordTest, BlocksStoreReadSizeAndSequence) {
  StBl("TestBlock", "", "");
  Rec2Field(ggp, "Text", M4Str, 40, "", 0);
  BlockDesc* block = EndBl();
  ASSERT_NE(block, nullptr);
  uint8_t key[48];
  EXPECT_EQ(D4BuildBlocksKey("TenLetters", 3, key), 16);
  EXPECT_EQ(key[0], 10);
  EXPECT_EQ(key[1], 12);
  EXPECT_EQ(key[12], 0);
  EXPECT_EQ(key[13], 3);

  std::vector<uint8_t> buf(64, 0xAA);
  EXPECT_TRUE(D4BlockRead(block, buf.data(), 64, 1));
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(D4BlockGetSize(block, 1), 0);
  EXPECT_EQ(D4BlockGetSequence(block, 1), 0);

  std::vector<uint8_t> one = Pattern(30, 1), two = Pattern(50, 2), other = Pattern(20, 3);
  ASSERT_TRUE(D4BlockStore(block, one.data(), 30, 1));
  ASSERT_TRUE(D4BlockStore(block, other.data(), 20, 2));
  m4sequence s1 = D4BlockGetSequence(block, 1);
  EXPECT_EQ(s1, HeaderSeq() - 1);
  ASSERT_TRUE(D4BlockStore(block, two.data(), 50, 1));
  EXPECT_GT(D4BlockGetSequence(block, 1), s1);
  EXPECT_EQ(D4BlockGetSize(block, 1), 50);
  EXPECT_EQ(D4BlockGetSize(block, 2), 20);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  std::vector<uint8_t> out(50);
  ASSERT_TRUE(D4BlockRead(block, out.data(), 50, 1));
  EXPECT_EQ(out, two);
  out.assign(20, 0);
  ASSERT_TRUE(D4BlockRead(block, out.data(), 20, 2));
  EXPECT_EQ(out, other);
  ExpectCheckerPasses();
}

// Reads and loop steps that name one key text ("Key1") on two registers
// and under two companies each reach their own index, in any order: on
// the items it is the name's, on the other register the note's, and
// company 2 holds nothing. Rounds repeat so that every read follows a
// read of another index with the same text.
TEST_F(RecordTest, OneKeyTextOnTwoRegistersAndCompaniesReadsEachIndex) {
  TestReg other{DeclareRegister("ItemByNoteVc",
                                {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0}, {"Note", M4Str, 200}},
                                {{"Code"}, {"Note"}})};
  D4DiskHold();
  for (int i = 0; i < 6; i++) {
    // Names descend as codes ascend; notes ascend with them.
    Item it{"C" + std::to_string(i), "N" + std::to_string(9 - i), i, "Z" + std::to_string(i)};
    ASSERT_GE(StoreItem(it), 0);
    TestImage img(other);
    Fill(img, it);
    int32_t id = -1;
    unsigned char clash[kClashKeyBytes] = {};
    ASSERT_TRUE(D4RecordStore(other, img.bytes.data(), &id, 0, 1, clash));
  }
  D4DiskFlush();
  // The first record's code by Key1; "" when none.
  auto first = [&](FileDesc2* r, int16_t company) {
    TestImage img(r);
    int32_t id = -1, position = 0;
    if (!D4RecordReadFirst(r, "Key1", img.bytes.data(), 0, kIxMatchFirst, 1, &id, &position, nullptr, company))
      return std::string();
    return TextOf(img, kCode);
  };
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(first(reg, 1), "C5") << round;
    EXPECT_EQ(first(other, 1), "C0") << round;
    EXPECT_EQ(first(reg, 2), "") << round;
  }
  // Two loops over Key1 stepped in turns, with a company 2 step between.
  std::string byName, byNote;
  int32_t namePos = 0, nameId = -1, notePos = 0, noteId = -1, emptyPos = 0, emptyId = -1;
  for (int step = 0; step < 6; step++) {
    TestImage a(reg), b(other), c(reg);
    ASSERT_TRUE(D4RecordLoopStep(reg, "Key1", 1, &namePos, a.bytes.data(), &nameId, 1, nullptr, false, nullptr));
    EXPECT_FALSE(D4RecordLoopStep(reg, "Key1", 1, &emptyPos, c.bytes.data(), &emptyId, 2, nullptr, false, nullptr));
    ASSERT_TRUE(D4RecordLoopStep(other, "Key1", 1, &notePos, b.bytes.data(), &noteId, 1, nullptr, false, nullptr));
    byName += TextOf(a, kCode);
    byNote += TextOf(b, kCode);
  }
  EXPECT_EQ(byName, "C5C4C3C2C1C0");
  EXPECT_EQ(byNote, "C0C1C2C3C4C5");
}

// Keys that differ from one another at every byte position, in texts of
// 1 to 13 bytes (a difference in the first eight, in the four after them
// or in the last bytes) and after a number: each is found by its whole
// key, and a key between them is not.
TEST_F(RecordTest, KeysDifferingAtEveryBytePositionAreFoundExactly) {
  std::vector<std::string> codes;
  for (size_t length = 1; length <= 13; length++) {
    const std::string base(length, 'M');
    codes.push_back(base);
    for (size_t at = 0; at < length; at++)
      for (char c : {'A', 'Z'}) {
        std::string code = base;
        code[at] = c;
        codes.push_back(code);
      }
  }
  D4DiskHold();
  std::vector<int32_t> ids;
  for (size_t i = 0; i < codes.size(); i++) {
    ids.push_back(StoreItem({codes[i], std::string("N").append(std::to_string(i)), int32_t(i % 3), ""}));
    ASSERT_GT(ids.back(), 0) << codes[i];
  }
  D4DiskFlush();
  for (size_t i = 0; i < codes.size(); i++) {
    const Item it{codes[i], "", int32_t(i % 3), ""};
    EXPECT_EQ(Find("Key0", it), ids[i]) << codes[i];
    EXPECT_EQ(Find("Key2", it), ids[i]) << codes[i];
    EXPECT_EQ(Find("Key2", Item{codes[i], "", int32_t(i % 3) + 3, ""}), -1) << codes[i];
    std::string between = codes[i];
    for (char& c : between)
      if (c != 'M') c = 'B';
    if (between != codes[i]) {
      EXPECT_EQ(Find("Key0", Item{between, "", 0, ""}), -1) << between;
    }
  }
  ExpectCheckerPasses();
}

// Stores and updates of two registers under three companies, in turns:
// every write names the index of its own register, key and company, and
// each index holds its own records.
TEST_F(RecordTest, WritesOfTwoRegistersUnderThreeCompaniesKeepToTheirOwnIndexes) {
  TestReg other{DeclareRegister("ItemByNote3Vc",
                                {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0}, {"Note", M4Str, 200}},
                                {{"Code"}, {"Note"}})};
  auto store = [&](FileDesc2* r, int16_t company, const Item& it) {
    TestImage img(r);
    Fill(img, it);
    int32_t id = -1;
    unsigned char clash[kClashKeyBytes] = {};
    EXPECT_TRUE(D4RecordStore(r, img.bytes.data(), &id, 0, company, clash)) << r->cname << " " << company;
    return id;
  };
  auto update = [&](FileDesc2* r, int16_t company, int32_t id, const Item& it) {
    TestImage img(r);
    Fill(img, it);
    m4sequence seq = 0;
    unsigned char clash[kClashKeyBytes] = {};
    EXPECT_TRUE(D4RecordPostUpdate(r, id, img.bytes.data(), nullptr, &seq, company, clash))
        << r->cname << " " << company;
  };
  // The id found by the key's text under the company; -1 when none.
  auto find = [&](FileDesc2* r, const char* key, int16_t company, const Item& it) {
    TestImage img(r);
    Fill(img, it);
    int32_t id = -1;
    m4sequence seq = 0;
    if (!D4RecordReadFirst(r, key, img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, &seq, company)) return -1;
    return int(id);
  };
  auto item = [](int i, int16_t company, const char* name) {
    return Item{std::string("C").append(std::to_string(i)), std::string(name).append(std::to_string(i * 10 + company)), i,
                std::string("Z").append(std::to_string(i))};
  };
  std::map<std::pair<FileDesc2*, int16_t>, std::vector<int32_t>> ids;
  for (int i = 0; i < 4; i++)
    for (int16_t company : {1, 2, 3}) {
      ids[{reg, company}].push_back(store(reg, company, item(i, company, "N")));
      ids[{other, company}].push_back(store(other, company, item(i, company, "N")));
      update(reg, company, ids[{reg, company}].back(), item(i, company, "R"));
    }
  for (FileDesc2* r : {static_cast<FileDesc2*>(reg), static_cast<FileDesc2*>(other)})
    for (int16_t company : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << r->cname << " " << company);
      EXPECT_EQ(D4RecordCount(r, "Key0", company), 4);
      EXPECT_EQ(D4RecordCount(r, "Key1", company), 4);
      for (int i = 0; i < 4; i++) {
        const int32_t id = ids[{r, company}][size_t(i)];
        EXPECT_EQ(find(r, "Key0", company, item(i, company, "")), id) << i;
        if (r == reg) {
          EXPECT_EQ(find(r, "Key1", company, item(i, company, "R")), id) << i;
          EXPECT_EQ(find(r, "Key1", company, item(i, company, "N")), -1) << i;
        }
      }
    }
  EXPECT_EQ(D4RecordCount(reg, "Key0", 4), 0);
  ExpectCheckerPasses({other});
}

// A read by key builds its key from the image's numbers, dates and texts
// in stored order and hands the record back in host order, for keys over
// one number, over a date, a number and a text, and over a field named
// twice; a key that finds nothing leaves the image byte for byte as it was.
TEST_F(RecordTest, AReadByKeyFindsByEveryKindOfSegmentAndLeavesAMissedImageAsItWas) {
  TestReg dated{DeclareRegister(
      "DatedVc", {{"No", M4Long, 0}, {"Day", M4Date, 0}, {"Kind", M4Int, 0}, {"Code", M4Str, 20}, {"Qty", M4Long, 0}},
      {{"No"}, {"Day", "Kind", "Code"}, {"Kind", "No", "Kind"}})};
  enum { kNo = 0, kDay = 1, kKind = 2, kText = 3, kAmount = 4 };
  // Host-order values whose bytes differ from their turned form.
  auto fill = [&](TestImage& img, int i) {
    const int32_t no = 0x01020300 + i;
    const int16_t day[3] = {int16_t(1 + i), 3, 2026};
    const int16_t kind = int16_t(0x0102 + i);
    std::memcpy(img.at(kNo), &no, sizeof no);
    std::memcpy(img.at(kDay), day, sizeof day);
    std::memcpy(img.at(kKind), &kind, sizeof kind);
    img.setText(kText, "C" + std::to_string(i));
  };
  auto amount = [](TestImage& img) {
    int32_t v = 0;
    std::memcpy(&v, img.at(kAmount), sizeof v);
    return v;
  };
  D4DiskHold();
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; i++) {
    TestImage img(dated);
    fill(img, i);
    const int32_t qty = 0x0A0B0C00 + i;
    std::memcpy(img.at(kAmount), &qty, sizeof qty);
    int32_t id = -1;
    unsigned char clash[kClashKeyBytes] = {};
    ASSERT_TRUE(D4RecordStore(dated, img.bytes.data(), &id, 0, 1, clash));
    ids.push_back(id);
  }
  D4DiskFlush();
  for (const char* key : {"Key0", "Key1", "Key2"})
    for (int i = 0; i < 3; i++) {
      TestImage img(dated), want(dated);
      fill(img, i);
      fill(want, i);
      int32_t id = -1;
      ASSERT_TRUE(D4RecordReadFirst(dated, key, img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1))
          << key << " " << i;
      EXPECT_EQ(id, ids[size_t(i)]) << key;
      EXPECT_EQ(amount(img), 0x0A0B0C00 + i) << key;
      for (int f : {kNo, kDay, kKind})
        EXPECT_EQ(std::memcmp(img.at(f), want.at(f), f == kDay ? 6 : f == kNo ? 4 : 2), 0) << key << " " << f;
      EXPECT_EQ(TextOf(img, kText), "C" + std::to_string(i)) << key;
    }
  for (const char* key : {"Key0", "Key1", "Key2"}) {
    TestImage img(dated);
    fill(img, 7);
    const int32_t qty = 0x0A0B0C0D;
    std::memcpy(img.at(kAmount), &qty, sizeof qty);
    const std::vector<uint8_t> before = img.bytes;
    int32_t id = 5;
    EXPECT_FALSE(D4RecordReadFirst(dated, key, img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1));
    EXPECT_EQ(id, -1) << key;
    EXPECT_EQ(img.bytes, before) << key;
  }
}

}  // namespace
