// Updates, deletes, searches in key order, counts and the write-path hooks
// of the record operations.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "d4recfixture.h"
#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "records/m4history.h"
#include "engine/d4journal.h"
#include "engine/d4pack.h"
#include "startup/m4global.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
void Spy(const char* hook, FileDesc2*, int action) { Calls().push_back(std::string(hook) + std::to_string(action)); }

class UpdateTest : public RecordTest {
 protected:
  int32_t a = 0, b = 0;
  const Item itemA{"A1", "Apple", 5, "first"};
  const Item itemB{"B2", "Banana", 7, "second"};
  void SetUp() override {
    RecordTest::SetUp();
    a = StoreItem(itemA);
    b = StoreItem(itemB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    Calls().clear();
  }
  void TearDown() override {
    D4SetWriteHookSpy(nullptr);
    RecordTest::TearDown();
  }
  void ExpectOnly(int32_t id, const Item& now, const std::vector<Item>& gone) {
    Item got;
    ASSERT_TRUE(ReadItem(id, &got));
    EXPECT_EQ(got, now);
    for (const char* key : {"Key0", "Key1", "Key2"}) {
      EXPECT_EQ(Find(key, now), id) << key;
      for (const Item& g : gone) EXPECT_EQ(Find(key, g), -1) << key << " " << g.code;
    }
  }
};

TEST_F(UpdateTest, UpdateOfOtherFieldsKeepsEntriesAndRenewsSequence) {
  m4sequence before = D4RecordGetSequence(reg, a);
  Item changed = itemA;
  changed.note = "changed";
  ASSERT_TRUE(UpdateItem(a, changed));
  EXPECT_GT(D4RecordGetSequence(reg, a), before);
  EXPECT_EQ(D4RecordGetSequence(reg, a), HeaderSeq());
  ExpectOnly(a, changed, {});
  for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Count(key), 2);
  ExpectCheckerPasses();
}

TEST_F(UpdateTest, UpdateOfKeyFieldsMovesEntries) {
  Item changed{"C3", "Cherry", 9, "x"};
  ASSERT_TRUE(UpdateItem(a, changed));
  ExpectOnly(a, changed, {itemA});
  ExpectOnly(b, itemB, {});
  for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Count(key), 2);
  ExpectCheckerPasses();
}

// A name of a hundred letters and a code give a key too long to be stored
// in its index entry, which is then compared by the key rebuilt from the
// record: an update that changes such a key still removes the old entry,
// whichever of the two keys is the long one.
TEST_F(RecordTest, UpdateMovesEntriesWhoseKeysAreRebuiltFromTheRecord) {
  TestReg named(DeclareRegister("LongVc", {{"Code", M4Str, 10}, {"Name", M4Str, 120}}, {{"Code"}, {"Name", "Code"}}));
  auto image = [&](const std::string& name, const char* code = "K1-record") {
    auto img = std::make_unique<TestImage>(named);
    img->setText(0, code);
    img->setText(1, name.c_str());
    return img;
  };
  auto find = [&](const std::string& name) {
    auto img = image(name);
    int32_t id = -5;
    if (!D4RecordReadFirst(named, "Key1", img->bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1)) return -1;
    return id;
  };
  const std::string letters(99, 'x');
  std::string before = "w" + letters;
  int32_t id = -5;
  // Neighbours on both sides of every name: the old entry is looked for
  // by its place among them.
  for (const char* code : {"K2-a-item", "K3-p-item", "K4-x-item"}) {
    const std::string name = code[3] + letters;
    ASSERT_TRUE(D4RecordStore(named, image(name, code)->bytes.data(), &id, 0, 1)) << code;
  }
  ASSERT_TRUE(D4RecordStore(named, image(before)->bytes.data(), &id, 0, 1));
  for (const std::string& name : {"b" + letters, "y" + letters, std::string("short"), "z" + letters, "c" + letters}) {
    m4sequence seq = 0;
    ASSERT_TRUE(D4RecordPostUpdate(named, id, image(name)->bytes.data(), nullptr, &seq, 1, nullptr)) << name;
    EXPECT_EQ(find(name), id) << name;
    EXPECT_EQ(find(before), -1) << before;
    EXPECT_EQ(D4RecordCount(named, "Key1", 1), 4) << name;
    before = name;
  }
  EXPECT_EQ(D4E().damageCount, 0);
  ExpectCheckerPasses({named});
}

// Each update changes some fields: the entries of the keys built from them
// move, the others stay, and every key finds the record by its new values.
// A text that differs only in case may give the same key; either way the
// record is found by it.
TEST_F(UpdateTest, UpdateOfSomeKeyFieldsMovesOnlyTheirEntries) {
  struct Case {
    const char* what;
    Item to;
    std::vector<const char*> moved;
  };
  const Case cases[] = {
      {"qty", {"A1", "Apple", 6, "first"}, {"Key2"}},
      {"name", {"A1", "Avocado", 6, "first"}, {"Key1"}},
      {"code", {"A0", "Avocado", 6, "first"}, {"Key0", "Key2"}},
      {"name's case", {"A0", "AVOCADO", 6, "first"}, {}},
      {"note", {"A0", "AVOCADO", 6, "other"}, {}},
  };
  Item before = itemA;
  for (const Case& c : cases) {
    ASSERT_TRUE(UpdateItem(a, c.to)) << c.what;
    for (const char* key : {"Key0", "Key1", "Key2"}) {
      EXPECT_EQ(Find(key, c.to), a) << c.what << " " << key;
      EXPECT_EQ(Count(key), 2) << c.what << " " << key;
    }
    for (const char* key : c.moved) EXPECT_EQ(Find(key, before), -1) << c.what << " " << key;
    ExpectOnly(b, itemB, {});
    before = c.to;
  }
  ExpectCheckerPasses();
}

// The caller's old image may be stale (a client's): the entries removed are
// those of the record as stored.
// A record read right after it was read before (an update reads the
// record its caller just read) reads what is stored now, whatever wrote in
// between: the record update, a segment write under the record layer, a
// write of another record, the database closed and opened again.
TEST_F(UpdateTest, RecordReadAgainSeesEveryWriteSinceTheLastRead) {
  const Item changed{"A1", "Apple", 6, "changed"};
  const Item otherB{"B2", "Banana", 8, "b"};
  // Its keys are those of itemA.
  const Item noted{"A1", "Apple", 5, "noted"};
  struct Case {
    const char* what;
    std::function<void()> write;
    Item want;
  };
  const std::vector<Case> cases = {
      {"record updated", [&] { ASSERT_TRUE(UpdateItem(a, changed)); }, changed},
      {"other record updated",
       [&] { ASSERT_TRUE(UpdateItem(b, otherB)); }, itemA},
      {"database reopened", [this] { ASSERT_NO_FATAL_FAILURE(Reopen()); }, itemA},
      // In the commit that wrote the record, read right before: the
      // segment is rewritten where it lies.
      {"segment rewritten in the commit that wrote it",
       [&] {
         ASSERT_TRUE(UpdateItem(a, noted));
         m4sequence seq = 0;
         int16_t type = 0;
         D4Handle h(D4SegmentHRead(a, 0, &seq, &type, nullptr, V(), true));
         ASSERT_TRUE(h);
         D4DiskHold();
         ASSERT_TRUE(UpdateItem(a, itemA));
         Item got;
         ASSERT_TRUE(ReadItem(a, &got));
         // Under the sequence its entries hold.
         const m4sequence now = D4RecordGetSequence(reg, a);
         ASSERT_TRUE(D4SegmentUpdate(a, h.get(), m4blocksize(h.get()), kSegRecord, reg->cname, now, 1, V()));
         ASSERT_TRUE(ReadItem(a, &got));
         EXPECT_EQ(got, noted);
         D4DiskFlush();
       },
       noted},
      // Last: the record then holds the other's bytes under its own entries.
      {"segment rewritten",
       [this] {
         m4sequence seq = 0;
         int16_t type = 0;
         D4Handle h(D4SegmentHRead(b, 0, &seq, &type, nullptr, V(), true));
         ASSERT_TRUE(h);
         ASSERT_TRUE(D4SegmentUpdate(a, h.get(), m4blocksize(h.get()), kSegRecord, reg->cname, 0, 1, V()));
       },
       otherB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(UpdateItem(a, itemA));
    Item got;
    ASSERT_TRUE(ReadItem(a, &got));
    ASSERT_EQ(got, itemA);
    c.write();
    ASSERT_TRUE(ReadItem(a, &got));
    EXPECT_EQ(got, c.want);
    m4sequence seq = 0;
    ASSERT_TRUE(ReadItem(a, &got, false, &seq));
    EXPECT_EQ(seq, D4RecordGetSequence(reg, a));
  }
}

TEST_F(UpdateTest, StaleOldImageStillRemovesTheStoredEntries) {
  Item stale{"Q0", "Quince", 1, ""};
  Item changed{"C3", "Cherry", 9, ""};
  ASSERT_TRUE(UpdateItem(a, changed, nullptr, &stale));
  ExpectOnly(a, changed, {itemA, stale});
  for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Count(key), 2);
  ExpectCheckerPasses();
}

TEST_F(UpdateTest, ClashingUpdateRefusedBeforeAnythingChanges) {
  m4sequence seq = HeaderSeq();
  m4sequence recSeq = D4RecordGetSequence(reg, b);
  struct Case {
    Item to;
    const char* key;
  } cases[] = {{{"A1", "Other", 1, ""}, "Key0"}, {{"Z9", "Apple", 1, ""}, "Key1"}, {{"A1", "Banana", 5, ""}, "Key0"}};
  for (const Case& c : cases) {
    std::string clash;
    EXPECT_FALSE(UpdateItem(b, c.to, &clash));
    EXPECT_EQ(clash, c.key);
    EXPECT_EQ(HeaderSeq(), seq);
    EXPECT_EQ(D4RecordGetSequence(reg, b), recSeq);
    ExpectOnly(b, itemB, {});
    ExpectOnly(a, itemA, {});
  }
  // Its own key values are no clash.
  Item same = itemB;
  same.note = "again";
  EXPECT_TRUE(UpdateItem(b, same));
  ExpectCheckerPasses();
}

TEST_F(UpdateTest, UpdateOfMissingRecordFailsUnchanged) {
  EXPECT_FALSE(UpdateItem(b + 50, {"N", "n", 1, ""}));
  EXPECT_EQ(Find("Key0", {"N", "n", 1, ""}), -1);
  EXPECT_EQ(D4E().damageCount, 0);
}

TEST_F(UpdateTest, DeleteByIdRemovesSegmentAndEntries) {
  D4SetWriteHookSpy(Spy);
  ASSERT_TRUE(D4RecordIDDelete(reg, a, 1));
  Item got;
  EXPECT_FALSE(ReadItem(a, &got));
  for (const char* key : {"Key0", "Key1", "Key2"}) {
    EXPECT_EQ(Find(key, itemA), -1);
    EXPECT_EQ(Count(key), 1);
  }
  EXPECT_EQ((std::vector<std::string>{"LogUUIDAction2", "LogDBAction2", "RunDataObservers2"}), Calls());
  // Deleting it again changes nothing and is no damage.
  Calls().clear();
  EXPECT_FALSE(D4RecordIDDelete(reg, a, 1));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(D4E().damageCount, 0);
  ExpectOnly(b, itemB, {});
  ExpectCheckerPasses();
}

// The delete of a simple register's record checks the register first: a
// journal entry or history line for a delete that did not happen would be
// replayed as a real one.
TEST_F(UpdateTest, PostDeleteOnOrdinaryRegisterRefusedBeforeAnyHook) {
  D4SetWriteHookSpy(Spy);
  TestImage img(reg);
  Fill(img, itemA);
  m4sequence seq = HeaderSeq();
  EXPECT_FALSE(D4RecordPostDelete(reg, img.bytes.data(), 1, a));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(HeaderSeq(), seq);
  ExpectOnly(a, itemA, {});
}

TEST_F(UpdateTest, HooksRunInTheirOrderForInsertAndUpdate) {
  D4SetWriteHookSpy(Spy);
  StoreItem({"D4", "Date", 1, ""});
  Item changed = itemA;
  changed.note = "n";
  UpdateItem(a, changed);
  EXPECT_EQ((std::vector<std::string>{"LogDBAction0", "LogUUIDAction0", "RunDataObservers0", "LogDBAction1",
                                      "LogUUIDAction1", "RunDataObservers1"}),
            Calls());
}

TEST_F(UpdateTest, KeyOrderReadsAndCounts) {
  StoreItem({"C3", "Aardvark", 1, ""});
  // Key1 (Name) order: Aardvark, Apple, Banana.
  std::vector<std::string> names;
  for (int n = 1; n <= 4; n++) {
    TestImage img(reg);
    int32_t id = -5;
    m4sequence seq = 0;
    bool damaged = true;
    bool ok = D4RecordReadLogicalNr(reg, "Key1", n, img.bytes.data(), &id, 1, &seq, false, false, &damaged);
    if (!ok) break;
    EXPECT_FALSE(damaged);
    EXPECT_EQ(D4RecordGetSequence(reg, id), seq);
    names.push_back(TextOf(img, kName));
  }
  EXPECT_EQ((std::vector<std::string>{"Aardvark", "Apple", "Banana"}), names);
  EXPECT_EQ(Count("Key1"), 3);
  // The key name must match exactly, and an unknown one fails without a
  // stop.
  EXPECT_EQ(Count("key1"), 0);
  TestImage img(reg);
  int32_t id = -5;
  EXPECT_FALSE(D4RecordReadLogicalNr(reg, "NoSuchKey", 1, img.bytes.data(), &id, 1, nullptr, false, false, nullptr));
  Fill(img, itemA);
  EXPECT_FALSE(D4RecordSearch(reg, "NoSuchKey", img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, 1));
  EXPECT_FALSE(D4RecordReadFirst(reg, "NoSuchKey", img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1));
  // Past the last key: false, the image back in host order.
  TestImage past(reg);
  Fill(past, {"ZZ", "Zz", 123, ""});
  EXPECT_FALSE(D4RecordReadFirst(reg, "Key0", past.bytes.data(), 0, kIxMatchFirst, 1, &id, nullptr, nullptr, 1));
  EXPECT_EQ(*reinterpret_cast<int32_t*>(past.at(kQty)), 123);
  // At or after "B": Banana; backward from "B": Apple.
  TestImage from(reg);
  Fill(from, {"B", "", 0, ""});
  int32_t pos = 0;
  ASSERT_TRUE(D4RecordReadFirst(reg, "Key0", from.bytes.data(), 0, kIxMatchFirst, 1, &id, &pos, nullptr, 1));
  EXPECT_EQ(id, b);
  EXPECT_EQ(TextOf(from, kName), "Banana");
  // Partial key: the first segment of Key2 (Qty) equal to 5.
  TestImage part(reg);
  Fill(part, {"", "", 5, ""});
  ASSERT_TRUE(D4RecordReadFirst(reg, "Key2", part.bytes.data(), 1, kIxMatchEqual, 1, &id, nullptr, nullptr, 1));
  EXPECT_EQ(id, a);
}

// A register with a sequence index: every write moves its entry to the
// record's newest sequence, and the records are found by sequence.
TEST_F(RecordTest, SequenceIndexFollowsEveryWrite) {
  StRc(ggp, nullptr, "SeqVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Begin("SyncIndex", 0, 0, 0, 2, -1);
  Key2Seg("3");
  TestReg seqReg(EndRc(ggp));
  auto store = [&](const char* code) {
    TestImage img(seqReg);
    img.setText(0, code);
    int32_t id = -1;
    EXPECT_TRUE(D4RecordStore(seqReg, img.bytes.data(), &id, 0, 1));
    return id;
  };
  int32_t x = store("X");
  int32_t y = store("Y");
  EXPECT_EQ(D4RecordCount(seqReg, "SyncIndex", 1), 2);
  TestImage img(seqReg);
  img.setText(0, "X2");
  m4sequence seq = 0;
  ASSERT_TRUE(D4RecordPostUpdate(seqReg, x, img.bytes.data(), nullptr, &seq, 1));
  EXPECT_EQ(D4RecordCount(seqReg, "SyncIndex", 1), 2);
  // After y's sequence only x (updated later) follows.
  TestImage out(seqReg);
  int32_t id = -1;
  m4sequence got = 0;
  bool damaged = true;
  ASSERT_TRUE(D4RecordReadFirstSequence(seqReg, "SyncIndex", D4RecordGetSequence(seqReg, y) + 1, out.bytes.data(), 0,
                                        kIxMatchFirst, 1, &id, nullptr, &got, 1, true, &damaged));
  EXPECT_EQ(id, x);
  EXPECT_EQ(got, seq);
  EXPECT_FALSE(damaged);
  ASSERT_TRUE(D4RecordIDDelete(seqReg, x, 1));
  EXPECT_EQ(D4RecordCount(seqReg, "SyncIndex", 1), 1);
  ExpectCheckerPasses({seqReg});
}

TEST_F(RecordTest, SimpleRegisterLivesInItsIndexEntries) {
  TestReg simple(DeclareRegister("SmpVc", {{"Code", M4Str, 10}, {"N", M4Long, 0}}, {{"Code"}}, true));
  auto store = [&](const char* code, int32_t n) {
    TestImage img(simple);
    img.setText(0, code);
    *reinterpret_cast<int32_t*>(img.at(1)) = n;
    int32_t id = -5;
    bool ok = D4RecordStore(simple, img.bytes.data(), &id, 0, 1);
    EXPECT_EQ(ok, id == 0);
    return ok;
  };
  EXPECT_TRUE(store("K1", 11));
  EXPECT_TRUE(store("K2", 22));
  EXPECT_FALSE(store("K1", 33));
  TestImage find(simple);
  find.setText(0, "K2");
  int32_t id = -5;
  ASSERT_TRUE(D4RecordReadFirst(simple, "Key0", find.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 1));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(find.at(1)), 22);
  ASSERT_TRUE(D4RecordPostDelete(simple, find.bytes.data(), 1, 0));
  EXPECT_EQ(D4RecordCount(simple, "Key0", 1), 1);
  // Deleting what is not there changes nothing.
  EXPECT_FALSE(D4RecordPostDelete(simple, find.bytes.data(), 1, 0));
  EXPECT_EQ(D4E().damageCount, 0);
  // A simple register has no update and no delete by id.
  m4sequence seq = 0;
  EXPECT_FALSE(D4RecordPostUpdate(simple, 0, find.bytes.data(), nullptr, &seq, 1));
  EXPECT_FALSE(D4RecordIDDelete(simple, 0, 1));
  ExpectCheckerPasses({simple});
}

// Re-indexing adds a record's entries under every key (here the indexes of
// another company, which a rebuild fills the same way).
TEST_F(UpdateTest, IndexRecordAddsEveryKeysEntry) {
  TestImage img(reg);
  m4sequence seq = 0;
  ASSERT_TRUE(D4RecordReadRecid(reg, a, img.bytes.data(), &seq, false, false));
  ASSERT_TRUE(D4IndexRecord(reg, img.bytes.data(), a, seq, 2));
  for (const char* key : {"Key0", "Key1", "Key2"}) {
    EXPECT_EQ(D4RecordCount(reg, key, 2), 1) << key;
    TestImage find(reg);
    Fill(find, itemA);
    int32_t id = -1;
    EXPECT_TRUE(D4RecordReadFirst(reg, key, find.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, nullptr, 2));
    EXPECT_EQ(id, a) << key;
  }
}

// With journaling on every write leaves its entry: the packed record, its
// id and sequence; a block its bytes.
TEST_F(UpdateTest, WritesAreJournaled) {
  // Each record entry carries the record's identifier as the hook builds
  // it from the host-order image: here the register and the code.
  const EngineHooks saved = gEngineHooks;
  gEngineHooks.buildRecordId = [](const FileDesc2* fd, int, const void* image, unsigned char* out, bool, int maxlen) {
    const hstring& code = *reinterpret_cast<const hstring*>(static_cast<const char*>(image) + FileFields(fd)[kCode].fo);
    const std::string id = std::string(fd->cname) + ":" + std::string(code.data(), size_t(code.length()));
    if (int(id.size()) > maxlen) return false;
    out[0] = uint8_t(id.size());
    std::memcpy(out + 1, id.data(), id.size());
    return true;
  };
  StartJournaling();
  ASSERT_TRUE(JournalIsOpen());
  int32_t c = StoreItem({"C3", "Cherry", 3, ""});
  m4sequence storedSeq = D4RecordGetSequence(reg, c);
  Item changed = itemA;
  changed.name = "Apricot";
  ASSERT_TRUE(UpdateItem(a, changed));
  ASSERT_TRUE(D4RecordIDDelete(reg, b, 1));
  StBl("JBlock", "", "");
  Rec2Field(ggp, "Text", M4Str, 40, "", 0);
  BlockDesc* block = EndBl();
  std::vector<uint8_t> bytes = Pattern(12, 9);
  ASSERT_TRUE(D4BlockStore(block, bytes.data(), 12, 1));
  JournalClose();
  gEngineHooks = saved;

  JournalReader reader;
  std::string why;
  ASSERT_GE(reader.do_open(&why), 1) << why;
  std::vector<JournalEntry> entries;
  JournalEntry e;
  while (reader.ReadEntry(&e, &why))
    if (e.type != kJCommit) entries.push_back(e);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].type, kJInsert);
  EXPECT_EQ(entries[0].recid, c);
  EXPECT_EQ(entries[0].id1, "ItemVc:C3");
  EXPECT_EQ(entries[1].id1, "ItemVc:A1");
  EXPECT_EQ(entries[1].id2, "ItemVc:A1");
  EXPECT_EQ(entries[2].id1, "ItemVc:B2");
  EXPECT_EQ(entries[0].seq, storedSeq);
  TestImage img(reg);
  ASSERT_TRUE(D4RecordUnpack(reg, img.bytes.data(), entries[0].image1.data(), int32_t(entries[0].image1.size()), true));
  Do_ByteTurnPost(reg, img.bytes.data(), kTurnToHost);
  EXPECT_EQ(FromHost(img), (Item{"C3", "Cherry", 3, ""}));
  EXPECT_EQ(entries[1].type, kJUpdate);
  EXPECT_EQ(entries[1].recid, a);
  // The update carries the new record and the one it replaced, both
  // packed records that unpack.
  for (const auto& [packed, want] : {std::pair{&entries[1].image1, changed}, std::pair{&entries[1].image2, itemA}}) {
    TestImage unpacked(reg);
    ASSERT_TRUE(D4RecordUnpack(reg, unpacked.bytes.data(), packed->data(), int32_t(packed->size()), false));
    Do_ByteTurnPost(reg, unpacked.bytes.data(), kTurnToHost);
    EXPECT_EQ(FromHost(unpacked), want);
  }
  EXPECT_EQ(entries[2].type, kJDelete);
  EXPECT_EQ(entries[2].recid, b);
  EXPECT_EQ(entries[3].type, kJBlockSet);
  EXPECT_EQ(entries[3].image1, bytes);
}

// The record checker finds entries missing behind a record's back, entries
// that name no record, and block entries without their segment.
TEST_F(UpdateTest, CheckerFindsIndexesOutOfStepWithRecords) {
  ExpectCheckerPasses();
  KeyDesc* name = NextKey(FirstKey(reg));
  unsigned char index[kMaxFullKeyName + 1];
  ASSERT_TRUE(GetFullKey(reg, name->name, index, 1));
  TestImage img(reg);
  Fill(img, itemA);
  Do_ByteTurnPost(reg, img.bytes.data(), kTurnToStored);
  uint8_t key[kBuildKeyMax];
  int n = BuildKey(reg, name, img.bytes.data(), key, nullptr, kStoreKeyMax);
  ASSERT_TRUE(D4IndexDelete(reg, index, name, a, key, n, 1, V()));
  D4CheckResult r = Check();
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().find("lacks the entry of record " + std::to_string(a)), std::string::npos)
      << r.errors.front();
  // Put back, then an entry for a record that does not exist.
  ASSERT_TRUE(D4IndexStore(reg, index, name, a, key, n, 1, V()));
  ExpectCheckerPasses();
  key[2] ^= 1;
  ASSERT_TRUE(D4IndexStore(reg, index, name, 999, key, n, 1, V()));
  r = Check();
  ASSERT_FALSE(r.errors.empty());
  bool named = false;
  for (const std::string& e : r.errors) named = named || e.find("entry of record 999") != std::string::npos;
  EXPECT_TRUE(named) << r.errors.front();
  // The plain file check knows no register, but it knows that no record
  // 999 is stored.
  r = D4CheckDatabase(path.c_str());
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().find("names record 999, which is not stored"), std::string::npos) << r.errors.front();
}

// A delete whose index entry does not go (here the record's entry stands
// under another key than the record builds) fails: the entries already
// removed are put back, the record stays stored (no entry is left naming
// a released segment) and nothing is logged or given a sequence for it.
// Once the index is mended the same delete goes through.
TEST_F(UpdateTest, DeleteWhoseIndexEntryDoesNotGoFailsAndKeepsTheRecord) {
  KeyDesc* name = NextKey(FirstKey(reg));
  unsigned char index[kMaxFullKeyName + 1];
  ASSERT_TRUE(GetFullKey(reg, name->name, index, 1));
  TestImage img(reg);
  Fill(img, itemA);
  Do_ByteTurnPost(reg, img.bytes.data(), kTurnToStored);
  uint8_t key[kBuildKeyMax];
  const int n = BuildKey(reg, name, img.bytes.data(), key, nullptr, kStoreKeyMax);
  uint8_t moved[kBuildKeyMax];
  std::memcpy(moved, key, sizeof moved);
  moved[2] ^= 1;
  ASSERT_TRUE(D4IndexDelete(reg, index, name, a, key, n, 1, V()));
  ASSERT_TRUE(D4IndexStore(reg, index, name, a, moved, n, 1, V()));
  const m4sequence seq = HeaderSeq();
  Calls().clear();

  EXPECT_FALSE(D4RecordIDDelete(reg, a, 1));
  EXPECT_TRUE(D4E().damaged);
  EXPECT_TRUE(D4SegmentExists(V(), a));
  Item got;
  ASSERT_TRUE(ReadItem(a, &got));
  EXPECT_EQ(got, itemA);
  for (const char* k : {"Key0", "Key2"}) EXPECT_EQ(Find(k, itemA), a) << k;
  EXPECT_EQ(HeaderSeq(), seq);
  EXPECT_TRUE(Calls().empty());

  // Mended (the damaged file is no longer written; the engine's state is).
  ASSERT_TRUE(D4IndexDelete(reg, index, name, a, moved, n, 1, V()));
  ASSERT_TRUE(D4IndexStore(reg, index, name, a, key, n, 1, V()));
  EXPECT_TRUE(D4RecordIDDelete(reg, a, 1));
  EXPECT_FALSE(D4SegmentExists(V(), a));
  for (const char* k : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Find(k, itemA), -1) << k;
  EXPECT_EQ(Find("Key0", itemB), b);
  EXPECT_EQ(HeaderSeq(), seq + 1);
}

// Once the damage is found the engine runs on the header it last
// committed, and nothing reaches the file any more. Whatever the run does
// next (another record changed or stored, sectors taken in any order) must
// not take a sector that header's state or the run's own memory still
// holds: the record the failed delete kept reads back whole, and once the
// index is mended it is deleted while the other records stay sound.
class DamagedUpdate : public UpdateTest {
 protected:
  void DamageThenMend(const std::function<void()>& meanwhile) {
    KeyDesc* name = NextKey(FirstKey(reg));
    unsigned char index[kMaxFullKeyName + 1];
    ASSERT_TRUE(GetFullKey(reg, name->name, index, 1));
    TestImage img(reg);
    Fill(img, itemA);
    Do_ByteTurnPost(reg, img.bytes.data(), kTurnToStored);
    uint8_t key[kBuildKeyMax];
    const int n = BuildKey(reg, name, img.bytes.data(), key, nullptr, kStoreKeyMax);
    uint8_t moved[kBuildKeyMax];
    std::memcpy(moved, key, sizeof moved);
    moved[2] ^= 1;
    ASSERT_TRUE(D4IndexDelete(reg, index, name, a, key, n, 1, V()));
    ASSERT_TRUE(D4IndexStore(reg, index, name, a, moved, n, 1, V()));
    ASSERT_FALSE(D4RecordIDDelete(reg, a, 1));
    ASSERT_TRUE(D4E().damaged);
    ASSERT_NO_FATAL_FAILURE(meanwhile());
    Item got;
    ASSERT_TRUE(ReadItem(a, &got));
    EXPECT_EQ(got, itemA);
    ASSERT_TRUE(D4IndexDelete(reg, index, name, a, moved, n, 1, V()));
    ASSERT_TRUE(D4IndexStore(reg, index, name, a, key, n, 1, V()));
    EXPECT_TRUE(D4RecordIDDelete(reg, a, 1));
    EXPECT_FALSE(D4SegmentExists(V(), a));
    for (const char* k : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Find(k, itemA), -1) << k;
    ASSERT_TRUE(ReadItem(b, &got));
    EXPECT_EQ(got, itemB);
    for (const char* k : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Find(k, itemB), b) << k;
  }
};

TEST_F(DamagedUpdate, AnotherRecordUpdatedMeanwhile) {
  DamageThenMend([this] {
    Item changed = itemB;
    changed.note = "changed";
    EXPECT_TRUE(UpdateItem(b, changed));
    EXPECT_TRUE(UpdateItem(b, itemB));
  });
}

TEST_F(DamagedUpdate, ARecordStoredMeanwhile) {
  const Item itemC{"C3", "Cherry", 9, "third"};
  DamageThenMend([&] {
    const int32_t c = StoreItem(itemC);
    ASSERT_GT(c, 0);
    EXPECT_EQ(Find("Key0", itemC), c);
  });
}

// Sectors taken and written with other bytes, as a store of anything else
// would: the first ones the free space hands out after the damage.
TEST_F(DamagedUpdate, SectorsTakenMeanwhile) {
  DamageThenMend([this] {
    D4DiskHold();
    uint8_t other[kSectorSize];
    std::memset(other, 0x5a, sizeof other);
    for (int i = 0; i < 12; i++) ASSERT_TRUE(D4SectorWrite(other, D4DiskGetFree(kFreeForNode, nullptr, V()), V()));
    D4DiskFlush();
  });
}

// In a cache of a few hundred slots, the run after the damage writes far
// more sectors than the cache holds. What it wrote reaches no file, so it
// must stay readable from memory with its new bytes: every record stored
// meanwhile reads back and is found by its key, under either policy, and
// the file itself keeps every sector but the header as the damage left it.
TEST_F(DamagedUpdate, StoresMeanwhileOutgrowingASmallCacheReadBack) {
  auto item = [](int i) {
    return Item{"S" + std::to_string(i), "Name" + std::to_string(i), i % 50,
                std::string(size_t(60 + i % 90), char('a' + i % 26))};
  };
  auto fileFromSectorOne = [this] {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = size_t(D4DpToOffset(D4SectorDp(1)));
    return bytes.size() > from ? bytes.substr(from) : std::string();
  };
  constexpr int kStores = 400;
  for (int policy : {kCacheClock, kCacheLRU}) {
    SCOPED_TRACE(policy == kCacheClock ? "clock" : "lru");
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(96 * 1024, policy));
    a = StoreItem(itemA);
    b = StoreItem(itemB);
    ASSERT_GT(b, a);
    ASSERT_GT(a, 0);
    std::string before;
    DamageThenMend([&] {
      before = fileFromSectorOne();
      std::vector<int32_t> ids;
      for (int i = 0; i < kStores; i++) {
        ids.push_back(StoreItem(item(i)));
        ASSERT_GT(ids.back(), 0) << i;
      }
      for (int i = 0; i < kStores; i++) {
        Item got;
        ASSERT_TRUE(ReadItem(ids[size_t(i)], &got)) << i;
        EXPECT_EQ(got, item(i)) << i;
        EXPECT_EQ(Find("Key0", item(i)), ids[size_t(i)]) << i;
      }
    });
    // The run outgrew the cache it started with.
    EXPECT_GT(V()->cache->slotCount, 96 * 1024 / kCacheSlotBytes);
    D4DiskHold();
    D4DiskFlush();
    EXPECT_EQ(fileFromSectorOne(), before);
  }
}

TEST_F(UpdateTest, CheckerMatchesBlockEntriesWithSegments) {
  StBl("CheckBlock", "", "");
  Rec2Field(ggp, "Text", M4Str, 40, "", 0);
  BlockDesc* block = EndBl();
  std::vector<uint8_t> data = Pattern(30, 4);
  ASSERT_TRUE(D4BlockStore(block, data.data(), 30, 2));
  ExpectCheckerPasses();
  uint8_t key[48];
  int n = D4BuildBlocksKey("CheckBlock", 2, key);
  int32_t id = -1;
  const unsigned char blocks[] = "\x06" "Blocks";
  ASSERT_TRUE(D4IndexSearch(nullptr, blocks, D4BlocksKey(), key, 0, kIxMatchEqual, 1, &id, nullptr, nullptr, n, 0,
                            V()));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(D4IndexDelete(nullptr, blocks, D4BlocksKey(), id, key, n, 0, V()));
  EXPECT_FALSE(Check().ok());
}

// The clock sweep started at a random sector at every eviction (a fixed
// seed), in caches of a few dozen slots: whichever slot the sweep may take
// is taken, and stores and updates of records with three indexes leave a
// database the checker passes and every record found by each of its keys.
uint32_t RandomClockStart(uint32_t last) {
  static std::mt19937 pick(24);
  return uint32_t(pick() % (uint64_t(last) + 1));
}

TEST_F(UpdateTest, AnyClockVictimKeepsRecordsAndIndexesSound) {
  auto item = [](int i, int round) {
    return Item{"C" + std::to_string(i), "N" + std::to_string((i * 7919 + round * 31) % 1000) + "x" + std::to_string(i),
                (i * 13 + round) % 97, std::string(size_t(20 + (i * 37 + round * 11) % 150), char('a' + i % 26))};
  };
  constexpr int kItems = 600, kRounds = 3;
  for (int slots : {40, 64}) {
    ASSERT_NO_FATAL_FAILURE(CreateWithCache(int64_t(slots) * kCacheSlotBytes, kCacheClock));
    D4SetClockStartHook(RandomClockStart);
    std::vector<int32_t> ids;
    for (int i = 0; i < kItems; i++) {
      ids.push_back(StoreItem(item(i, 0)));
      ASSERT_GT(ids.back(), 0) << slots << " " << i;
    }
    // Round 1 updates every other record, round 2 every third.
    std::vector<int> last(kItems, 0);
    for (int round = 1; round < kRounds; round++)
      for (int i = 0; i < kItems; i += 1 + round) {
        ASSERT_TRUE(UpdateItem(ids[size_t(i)], item(i, round))) << slots << " " << i;
        last[size_t(i)] = round;
      }
    D4SetClockStartHook(nullptr);
    EXPECT_EQ(D4E().damageCount, 0) << slots;
    for (int i = 0; i < kItems; i += 7) {
      const Item want = item(i, last[size_t(i)]);
      Item got;
      ASSERT_TRUE(ReadItem(ids[size_t(i)], &got)) << slots << " " << i;
      EXPECT_EQ(got, want) << slots << " " << i;
      for (const char* key : {"Key0", "Key1", "Key2"}) EXPECT_EQ(Find(key, want), ids[size_t(i)]) << key << " " << i;
    }
    ExpectCheckerPasses();
  }
}

}  // namespace
