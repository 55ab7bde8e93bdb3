// Importing records: replacement by the overwrite flag and by sequence,
// unique-key clashes kept in "ignoredrecords.txt" (found by the store
// itself, or before it where the store would not test them), a clashing
// "UUID" replaced, and the unique-key test with and without the record's
// own entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "amain/records/dbfixture.h"
#include "engine/d4key.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4import.h"
#include "testenv.h"
#include "testtext.h"

namespace {

using namespace dbfixture;

class ImportTest : public DbTest {
 protected:
  FileDesc2* uq = nullptr;
  FileDesc2* simple = nullptr;  // UQVc's keys, its records in its index entries
  char cwd_[PATH_MAX] = {};
  void DeclareTestRegisters() override { dbfixture::DeclareUniqueRefRegister("UQSmVc", 1); }
  void SetUp() override {
    DbTest::SetUp();
    uq = NameToVc(ggp, "UQVc");
    simple = NameToVc(ggp, "UQSmVc");
    ASSERT_NE(uq, nullptr);
    ASSERT_TRUE(simple && simple->simple);
    // "ignoredrecords.txt" goes to the working folder.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    SetImportReplace(false);
  }
  void TearDown() override {
    SetImportReplace(false);
    EXPECT_EQ(chdir(cwd_), 0);
    DbTest::TearDown();
  }
  void Fill(Rec& r, const char* code, const char* ref, int32_t n) {
    r.set("Code", code);
    r.set("Ref", ref);
    r.l("SerNr") = n;
  }
  // The stored record of the code: its SerNr, -1 when none.
  int32_t StoredSerNr(const char* code) {
    Rec r(uq);
    r.set("Code", code);
    int32_t id = -1;
    if (!m4_ReadFirstLPMain(uq, r.p(), 0, 1, &id, nullptr)) return -1;
    return r.l("SerNr");
  }
  std::string Ignored() { return ReadWholeFile(tmp.file("ignoredrecords.txt")); }
};

TEST_F(ImportTest, UniqueKeysWithAndWithoutTheOwnRecord) {
  Rec a(uq);
  Fill(a, "A", "R1", 1);
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(uq, a.p(), &id, true, 1));
  unsigned char clash[64];
  // The record itself: its own entries clash unless they are excluded.
  EXPECT_FALSE(CheckKeysUnique(uq, a.p(), clash));
  EXPECT_TRUE(CheckKeysUnique2(uq, a.p(), clash, true, id));
  EXPECT_EQ(clash[0], 0);
  // Another record with the same second key.
  Rec b(uq);
  Fill(b, "B", "R1", 2);
  EXPECT_FALSE(CheckKeysUnique2(uq, b.p(), clash, true, id + 1000));
  EXPECT_EQ(S(clash), "Ref");
  b.set("Ref", "R2");
  EXPECT_TRUE(CheckKeysUnique(uq, b.p(), clash));
  // The image is left in host order.
  EXPECT_EQ(b.l("SerNr"), 2);
}

// A run of records into a register that was empty when the run began
// (intoEmpty) replaces a record of the run exactly as any other import
// does: the flag, the replace switch and a newer sequence replace it,
// and nothing else does.
class ImportReplacement : public ImportTest, public testing::WithParamInterface<bool> {
 protected:
  void FollowsOverwriteAndTheReplaceSwitch(bool intoEmpty) {
    Rec a(uq);
    Fill(a, "A", "R1", 1);
    EXPECT_TRUE(RecordImport(uq, a.p(), false, 0, false, intoEmpty));
    Fill(a, "A", "R1", 2);
    EXPECT_FALSE(RecordImport(uq, a.p(), false, 0, false, intoEmpty));
    EXPECT_EQ(StoredSerNr("A"), 1);
    EXPECT_TRUE(RecordImport(uq, a.p(), true, 0, false, intoEmpty));
    EXPECT_EQ(StoredSerNr("A"), 2);
    SetImportReplace(true);
    Fill(a, "A", "R1", 3);
    EXPECT_TRUE(RecordImport(uq, a.p(), false, 0, false, intoEmpty));
    EXPECT_EQ(StoredSerNr("A"), 3);
    EXPECT_EQ(Ignored(), "");
  }

  void BySequence(bool intoEmpty) {
    Rec a(uq);
    Fill(a, "A", "R1", 1);
    ASSERT_TRUE(RecordImport(uq, a.p(), false, 0, false, intoEmpty));
    Rec stored(uq);
    stored.set("Code", "A");
    int32_t id = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(uq, stored.p(), 0, 1, &id, nullptr));
    uint64_t seq = 0;
    ASSERT_TRUE(Do_ReadPostIDNr(uq, id, stored.p(), &seq));
    // An older sequence leaves the stored record, whatever the flag says.
    Fill(a, "A", "R1", 5);
    EXPECT_FALSE(RecordImport(uq, a.p(), true, seq - 1 > 0 ? seq - 1 : 1, false, intoEmpty));
    EXPECT_EQ(StoredSerNr("A"), 1);
    // A newer one replaces it without the flag.
    EXPECT_TRUE(RecordImport(uq, a.p(), false, seq + 10, false, intoEmpty));
    EXPECT_EQ(StoredSerNr("A"), 5);
  }
};

TEST_P(ImportReplacement, FollowsOverwriteAndTheReplaceSwitch) { FollowsOverwriteAndTheReplaceSwitch(GetParam()); }

TEST_P(ImportReplacement, BySequence) { BySequence(GetParam()); }

INSTANTIATE_TEST_SUITE_P(IntoEmptyOrNot, ImportReplacement, testing::Bool());

TEST_F(ImportTest, KeyClashGoesToIgnoredRecords) {
  Rec a(uq), b(uq);
  Fill(a, "A", "R1", 1);
  ASSERT_TRUE(RecordImport(uq, a.p(), false, 0, false));
  Fill(b, "B", "R1", 2);  // "Ref" is taken by A
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RecordImport(uq, b.p(), false, 0, false));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(StoredSerNr("B"), -1);
  const std::string ignored = Ignored();
  unsigned char tag[256];
  RegisterGetTag(ggp, uq, tag);
  const std::string head = S(tag) + "\r\n";
  ASSERT_GE(ignored.size(), head.size() + 4);
  EXPECT_EQ(ignored.substr(0, head.size()), head);
  EXPECT_EQ(ignored.substr(ignored.size() - 4), "\r\n\r\n");
  EXPECT_NE(ignored.find("R1"), std::string::npos);
}

TEST_F(ImportTest, AClashReportedByTheStoreLeavesEveryIndexAsItWas) {
  Rec a(uq), b(uq), c(uq);
  Fill(a, "A", "R1", 1);
  ASSERT_TRUE(RecordImport(uq, a.p(), false, 0, false));
  const m4sequence before = D4HdrSequence(D4E().MasterDVp);
  // "Code" is free, "Ref" is taken: the first key's entry must not stay.
  Fill(b, "B", "R1", 2);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RecordImport(uq, b.p(), false, 0, false));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING: keys are not unique (1) for register UQVc key Ref record "), std::string::npos) << log;
  EXPECT_NE(log.find("the record will be ignored and added to ignoredrecords.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("was not stored"), std::string::npos) << log;
  EXPECT_EQ(ViewCKeySize(uq, "Code"), 1);
  EXPECT_EQ(ViewCKeySize(uq, "Ref"), 1);
  EXPECT_EQ(D4HdrSequence(D4E().MasterDVp), before);
  EXPECT_NE(Ignored().find("R1"), std::string::npos);
  // The next record is stored as if the clash had not been.
  Fill(c, "C", "R3", 3);
  EXPECT_TRUE(RecordImport(uq, c.p(), false, 0, false));
  EXPECT_EQ(D4HdrSequence(D4E().MasterDVp), before + 1);
  EXPECT_EQ(StoredSerNr("C"), 3);
}

TEST_F(ImportTest, AClashingUuidIsReplacedAndTheRecordStored) {
  FileDesc2* sy = NameToVc(ggp, "SYVc");
  ASSERT_TRUE(sy->flags & kRegSynced);
  Rec a(sy), b(sy);
  a.l("SerNr") = 1;
  std::memset(a.at("UUID"), 0x5A, 20);
  ASSERT_TRUE(RecordImport(sy, a.p(), false, 0, false));
  b.l("SerNr") = 2;
  std::memset(b.at("UUID"), 0x5A, 20);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RecordImport(sy, b.p(), false, 0, false));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING: UUID was not unique (1) for register SYVc record "), std::string::npos) << log;
  EXPECT_EQ(log.find("not unique (1) for register SYVc key"), std::string::npos) << log;
  EXPECT_EQ(ViewCKeySize(sy, "SerNr"), 2);
  Rec back(sy);
  back.l("SerNr") = 2;
  ASSERT_TRUE(m4_ReadFirstLPMain(sy, back.p(), 0, kIxExact, nullptr, nullptr));
  uint8_t taken[20];
  std::memset(taken, 0x5A, sizeof taken);
  EXPECT_NE(std::memcmp(back.at("UUID"), taken, 20), 0);
  EXPECT_EQ(Ignored(), "");
}

// Where the store answers true without storing, the import tests the keys
// before it: a clash is still reported and kept, not taken as stored (a
// simple register's store gives no record id that would tell).
TEST_F(ImportTest, AClashIsKeptWhereTheStorePassesRecordsOver) {
  for (FileDesc2* reg : {uq, simple}) {
    Rec a(reg);
    a.set("Code", "A");
    a.set("Ref", "R1");
    ASSERT_TRUE(RecordImport(reg, a.p(), false, 0, false)) << reg->cname;
  }
  struct Case {
    const char* what;
    bool suppressed;
    const char* onlyStore;
  } cases[] = {{"stores suppressed", true, ""}, {"only another register stored", false, "UQSisterVc"}};
  for (FileDesc2* reg : {uq, simple}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reg->cname) + ", " + c.what);
      D4E().storesSuppressed = c.suppressed;
      gbasep->cmd.onlyStore.copyc(c.onlyStore);
      EXPECT_FALSE(D4RecordStoreWrites(reg));
      Rec b(reg);
      b.set("Code", "B");
      b.set("Ref", "R1");  // taken by A
      testing::internal::CaptureStderr();
      const bool imported = RecordImport(reg, b.p(), false, 0, false);
      const std::string log = testing::internal::GetCapturedStderr();
      D4E().storesSuppressed = false;
      gbasep->cmd.onlyStore.copyc("");
      EXPECT_FALSE(imported);
      EXPECT_NE(log.find("keys are not unique (1) for register " + std::string(reg->cname) + " key Ref"),
                std::string::npos)
          << log;
    }
    EXPECT_TRUE(D4RecordStoreWrites(reg));
    EXPECT_EQ(ViewCKeySize(reg, "Code"), 1);
  }
}

}  // namespace
