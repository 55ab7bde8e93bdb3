// Extending a defined register in a RecordAddBegin ... EndRecordAdd
// section.
#include <gtest/gtest.h>

#include <string>

#include "amain/dictdecl.h"
#include "base/m4baseenv.h"
#include "base/stringhash.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8extend.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "startup/m4global.h"

namespace {

using namespace dictdecl;

class ExtendTest : public ::testing::Test {
 protected:
  FileDesc2* reg = nullptr;
  void SetUp() override {
    ResetDataDictionary();
    Declare({{RecordBegin, "XVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    reg = NameToVc(ggp, "XVc");
    ASSERT_NE(reg, nullptr);
  }
  void TearDown() override { ResetDataDictionary(); }
  void Extend(const char* tag) {
    RecordAddBegin("XVc", tag);
    Rec2Field(ggp, "Extra", M4Str, 30, "", 0);
    Key2Begin("Extra", 0, 0, 0, 0, -1);
    Key2Seg("Extra");
    EndRecordAdd();
  }
};

TEST_F(ExtendTest, ASectionAddsAfterTheOldFieldsAndPublishesANewDescriptor) {
  const int nameOffset = FieldNameDescC(reg, "Name")->fo;
  Extend("extra-1");
  FileDesc2* now = NameToVc(ggp, "XVc");
  ASSERT_NE(now, reg);
  EXPECT_EQ(GetFideFromInr(reg->inr), now);
  EXPECT_EQ(now->fieldCount, 3);
  EXPECT_EQ(FieldNameDescC(now, "Name")->fo, nameOffset);
  EXPECT_GE(FieldNameDescC(now, "Extra")->fo, nameOffset);
  EXPECT_EQ(now->lastKey, 1);
  // The old descriptor was not grown under its readers.
  EXPECT_EQ(reg->fieldCount, 2);
}

// The hashes let go of a register only where it is still the entry: the
// replaced descriptor's removal leaves its successor found.
TEST_F(ExtendTest, RemovingARegisterFromTheHashesLeavesItsSuccessor) {
  Extend("extra-1");
  FileDesc2* now = NameToVc(ggp, "XVc");
  ASSERT_NE(now, reg);
  hstring key;
  key.copyc("XVc");
  EXPECT_EQ(gbasep->tagHash->find_utag(key), now);
  RemoveFideFromHashes(gbasep, reg);
  EXPECT_EQ(gbasep->tagHash->find_utag(key), now);
  EXPECT_EQ(gbasep->viewNameHash->find_utag(key), now);
  RemoveFideFromHashes(gbasep, now);
  EXPECT_EQ(gbasep->tagHash->find_utag(key), nullptr);
  EXPECT_EQ(gbasep->viewNameHash->find_utag(key), nullptr);
  EXPECT_EQ(TagToVc("XVc"), nullptr);
}

TEST_F(ExtendTest, ARepeatedLongTagAddsNothing) {
  const char* tag = "customer-extension-2024";  // 23 characters, stored cut to 20
  Extend(tag);
  FileDesc2* once = NameToVc(ggp, "XVc");
  ASSERT_EQ(once->fieldCount, 3);
  Extend(tag);
  FileDesc2* twice = NameToVc(ggp, "XVc");
  EXPECT_EQ(twice, once);
  EXPECT_EQ(twice->fieldCount, 3);
  EXPECT_EQ(twice->lastKey, 1);
}

TEST_F(ExtendTest, EmptyTagAndUnknownRegisterAreIgnored) {
  // A script's empty tag is refused (logged), never a stop.
  for (const char* name : {"XVc", "NoSuchVc"}) {
    RecordAddBegin(name, std::string(name) == "XVc" ? "" : "t");
    Rec2Field(ggp, "Lost", M4Long, 0, "", 0);
    EndRecordAdd();
  }
  EXPECT_EQ(NameToVc(ggp, "XVc"), reg);
  EXPECT_EQ(reg->fieldCount, 2);
}

TEST_F(ExtendTest, ASectionAddsRowFieldsAfterTheOldRowLength) {
  Declare({{RecordBegin, "MVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "MRow"}, {ArrayField, "Item", M4Str, 20}, {ArrayField, "Qty", M4Long}, {EndArray},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  FileDesc2* old = NameToVc(ggp, "MVc");
  ASSERT_NE(old, nullptr);
  const int qty = RowFieldNameDesc(old, reinterpret_cast<const unsigned char*>("\3Qty"))->fo;
  const int oldRow = FileMatrix(old)->rowLength;
  for (int run = 0; run < 2; run++) {  // the second run adds nothing
    RecordAddBegin("MVc", "rows-1");
    Ar2Field(ggp, "Note", M4Str, 30, "");
    EndRecordAdd();
  }
  FileDesc2* now = NameToVc(ggp, "MVc");
  ASSERT_NE(now, old);
  const ArDesc* matrix = FileMatrix(now);
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->rowFieldCount, 3);
  EXPECT_EQ(RowFieldNameDesc(now, reinterpret_cast<const unsigned char*>("\3Qty"))->fo, qty);
  EXPECT_EQ(RowFieldNameDesc(now, reinterpret_cast<const unsigned char*>("\4Note"))->fo, oldRow);
  EXPECT_GT(matrix->rowLength, oldRow);
  EXPECT_EQ(now->lastKey, old->lastKey);
  EXPECT_EQ(FileMatrix(old)->rowFieldCount, 2);
}

}  // namespace
