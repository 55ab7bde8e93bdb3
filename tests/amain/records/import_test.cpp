// Importing records: replacement by the overwrite flag and by sequence,
// unique-key clashes kept in "ignoredrecords.txt", and the unique-key test
// with and without the record's own entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "amain/records/dbfixture.h"
#include "engine/d4key.h"
#include "records/m4fields.h"
#include "records/m4import.h"
#include "testenv.h"
#include "testtext.h"

namespace {

using namespace dbfixture;

class ImportTest : public DbTest {
 protected:
  FileDesc2* uq = nullptr;
  char cwd_[PATH_MAX] = {};
  void SetUp() override {
    DbTest::SetUp();
    uq = NameToVc(ggp, "UQVc");
    ASSERT_NE(uq, nullptr);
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

TEST_F(ImportTest, ReplacementFollowsOverwriteAndTheReplaceSwitch) {
  Rec a(uq);
  Fill(a, "A", "R1", 1);
  EXPECT_TRUE(RecordImport(uq, a.p(), false, 0, false));
  Fill(a, "A", "R1", 2);
  EXPECT_FALSE(RecordImport(uq, a.p(), false, 0, false));
  EXPECT_EQ(StoredSerNr("A"), 1);
  EXPECT_TRUE(RecordImport(uq, a.p(), true, 0, false));
  EXPECT_EQ(StoredSerNr("A"), 2);
  SetImportReplace(true);
  Fill(a, "A", "R1", 3);
  EXPECT_TRUE(RecordImport(uq, a.p(), false, 0, false));
  EXPECT_EQ(StoredSerNr("A"), 3);
  EXPECT_EQ(Ignored(), "");
}

TEST_F(ImportTest, ReplacementBySequence) {
  Rec a(uq);
  Fill(a, "A", "R1", 1);
  ASSERT_TRUE(RecordImport(uq, a.p(), false, 0, false));
  Rec stored(uq);
  stored.set("Code", "A");
  int32_t id = -1;
  ASSERT_TRUE(m4_ReadFirstLPMain(uq, stored.p(), 0, 1, &id, nullptr));
  uint64_t seq = 0;
  ASSERT_TRUE(Do_ReadPostIDNr(uq, id, stored.p(), &seq));
  // An older sequence leaves the stored record, whatever the flag says.
  Fill(a, "A", "R1", 5);
  EXPECT_FALSE(RecordImport(uq, a.p(), true, seq - 1 > 0 ? seq - 1 : 1, false));
  EXPECT_EQ(StoredSerNr("A"), 1);
  // A newer one replaces it without the flag.
  EXPECT_TRUE(RecordImport(uq, a.p(), false, seq + 10, false));
  EXPECT_EQ(StoredSerNr("A"), 5);
}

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

}  // namespace
