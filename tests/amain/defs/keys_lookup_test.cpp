// Key builders and the look-ups of registers, blocks and fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "amain/dictdecl.h"
#include "testenv.h"

using namespace dictdecl;

namespace {

class Keys : public testing::Test {
 protected:
  void SetUp() override { ResetDataDictionary(); }
  void TearDown() override { ResetDataDictionary(); }
};

std::string KeyName(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

const KeyDesc* KeyNumber(const FileDesc2* d, int n) {
  const KeyDesc* k = FirstKey(d);
  while (k && n-- > 0) k = NextKey(k);
  return k;
}

// Register "KVc": Code M4Str 20 at 0, Num M4Long at 16, Kind M4Set at 20,
// Flag M4Int at 22, Date M4Date at 24, a matrix with row fields
// ArtCode (M4Str) and Qty (M4Val).
void DeclareKVc(const char* name = "KVc") {
  Declare({{RecordBegin, name}, {RecordField, "Code", M4Str, 20}, {RecordField, "Num", M4Long},
           {RecordField, "Kind", M4Set}, {RecordField, "Flag", M4Int}, {RecordField, "Date", M4Date},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "ArtCode", M4Str, 20},
           {ArrayField, "Qty", M4Val}, {EndArray}});
}

}  // namespace

TEST_F(Keys, HeadersFlagsAndSegments) {
  DeclareKVc();
  Key2Begin("Code", 1, 0, 1, 0, -1);
  KeyNameSeg("Num", "", 0);
  KeyNameSeg("Kind", "0", 0);
  KeyNameSeg("Code", "", 0);
  KeyNameSeg("ArtCode", "Qty", 2);
  Key2Seg("Code");
  Key2Seg("Date");
  StoreInBaseKey();
  Key2Begin("ByNum", 0, 0, 0, 1, 77);
  Key2Seg("Num");
  Key2Seg("3");
  Key2Begin("Seq", 0, 0, 0, 0, -1);
  Key2Seg("2");
  const FileDesc2* d = EndRc(ggp);
  ASSERT_EQ(d->lastKey, 2);
  EXPECT_EQ(d->fieldTableSize, d->fieldCount * int(sizeof(FieldDesc)));

  const KeyDesc* main = KeyNumber(d, 0);
  EXPECT_EQ(KeyName(main->name), "Code");
  EXPECT_EQ(main->nameSegStart, 48);  // (4 + 51) & ~7
  EXPECT_EQ(main->segStart, 48 + 4 * 16);
  EXPECT_EQ(main->maxKeyLength, 504);
  EXPECT_EQ(main->keyParam, -1);
  EXPECT_EQ(main->keyFlags, kKeyMain | kKeyUnique | kKeyStoreInBase | kKeyOnFirstField);
  const struct KeyNameSeg* names = KeyNameSegs(main);
  EXPECT_EQ(names[0].nameSegKind, 1);  // M4Long
  EXPECT_EQ(names[1].nameSegKind, 5);  // M4Set: base M4Int
  EXPECT_EQ(names[1].fo2, -1);
  EXPECT_EQ(names[2].nameSegKind, 0);
  EXPECT_EQ(names[3].nameSegKind, 2);
  EXPECT_EQ(names[3].fo1, 0);
  EXPECT_EQ(names[3].fo2, 16);
  EXPECT_EQ(names[3].type2, M4Val);
  ASSERT_EQ(main->segCount, 2);
  EXPECT_EQ(KeySegs(main)[0].segLength, 22);
  EXPECT_EQ(KeySegs(main)[0].segType, M4Str);
  EXPECT_EQ(KeySegs(main)[1].segFo, 24);
  EXPECT_EQ(KeySegs(main)[1].segLength, 8);

  const KeyDesc* byNum = KeyNumber(d, 1);
  EXPECT_EQ(byNum->keyParam, 77);
  EXPECT_EQ(KeyKind(byNum), 1);
  EXPECT_EQ(byNum->keyFlags & kKeyOnFirstField, 0);
  EXPECT_EQ(KeySegs(byNum)[1].segFo, -1);
  EXPECT_EQ(KeySegs(byNum)[1].segType, M4Long);
  EXPECT_EQ(d->hasSeqKey, 1);
  EXPECT_EQ(KeySegs(KeyNumber(d, 2))[0].segLength, 62);
  EXPECT_TRUE(KeyExists(d, "bynum"));
  EXPECT_FALSE(KeyExists(d, "Other"));
}

TEST_F(Keys, UnresolvedSegmentMakesAKeyWithoutIndex) {
  testing::internal::CaptureStderr();
  DeclareKVc();
  Key2Begin("Good", 0, 0, 0, 0, -1);
  Key2Seg("Num");
  Key2Begin("Missing", 0, 0, 0, 1, -1);
  Key2Seg("Nope");
  Key2Begin("Digit", 0, 0, 0, 0, -1);
  Key2Seg("7");
  const FileDesc2* d = EndRc(ggp);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("KeySegment not found:  KVc:Nope"), std::string::npos);
  EXPECT_EQ(KeyKind(KeyNumber(d, 0)), 0);
  EXPECT_EQ(KeyKind(KeyNumber(d, 1)), kKeyKindNoIndex);
  EXPECT_EQ(KeyKind(KeyNumber(d, 2)), kKeyKindNoIndex);
  EXPECT_EQ(KeySegs(KeyNumber(d, 2))[0].segLength, 0);
}

TEST_F(Keys, DisableIndex) {
  LogCapture log;
  DeclareKVc();
  Key2Begin("A", 0, 0, 0, 0, -1);
  Key2Seg("Code");
  Key2Begin("B", 0, 0, 0, 0, -1);
  Key2Seg("Num");
  hstring name;
  name.copyc("A");
  DisableIndex(name);
  name.copyc("Q");
  DisableIndex(name);
  const FileDesc2* d = EndRc(ggp);
  EXPECT_EQ(d->lastKey, 0);
  EXPECT_EQ(KeyName(FirstKey(d)->name), "B");
  EXPECT_EQ(log.count("Cannot find index to disable: Q"), 1);

  DeclareKVc("K2Vc");
  Key2Begin("Only", 0, 0, 0, 0, -1);
  Key2Seg("Code");
  name.copyc("Only");
  DisableIndex(name);
  d = EndRc(ggp);
  EXPECT_EQ(d->lastKey, -1);
  EXPECT_EQ(FirstKey(d), nullptr);
  EXPECT_FALSE(KeyExists(d, "Only"));
}

TEST_F(Keys, DuplicateKeyNameStops) {
  DeclareKVc();
  Key2Begin("Code", 0, 0, 0, 0, -1);
  EXPECT_DEATH(Key2Begin("CODE", 0, 0, 0, 0, -1), "Key CODE already exists on register KVc");
}

TEST_F(Keys, LookUps) {
  Declare({{RecordBegin, "CUVc", M4NoType, 0, "", "cust"}, {RecordField, "Code", M4Str, 20},
           {RecordField, "Dummy", M4Dummy}, {RecordField, "Num", M4Long}, {RecordField, "Pic", M4Blob},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
           {ArrayField, "Qty", M4Val}, {EndArray}, {EndRecord}});
  Declare({{RecordBegin, "MailVc"}, {RecordField, "X", M4Long}, {EndRecord}});
  Declare({{BlockBegin, "RowBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "A", M4Long},
           {ArrayField, "B", M4Val}, {EndArray}, {EndBlock}});
  Declare({{BlockBegin, "OneBlock"}, {RecordField, "C", M4Long}, {EndBlock}});
  const FileDesc2* cu = NameToVc(ggp, "cuvc");
  ASSERT_NE(cu, nullptr);
  hstring h;
  h.copyc("CUVC");
  EXPECT_EQ(NameToVc(ggp, h), cu);
  EXPECT_EQ(NameToVc(ggp, ""), nullptr);
  EXPECT_EQ(NameToVc(ggp, "SubscribedConferencesVc"), NameToVc(ggp, "MailVc"));
  EXPECT_EQ(TagToVc("CUST"), cu);
  EXPECT_EQ(TagToVc("CUVc12"), cu);  // trailing digits dropped
  EXPECT_EQ(TagToVc("mail2"), NameToVc(ggp, "MailVc"));
  EXPECT_EQ(TagToVc("nothing"), nullptr);

  EXPECT_EQ(RecordFieldNumber(cu, "Num"), 2);
  EXPECT_EQ(RecordFieldNumber(cu, "num"), -1);  // case matters
  h.copyc("Pic");
  EXPECT_EQ(F5FieldNumber(cu, h), 3);
  EXPECT_EQ(F4FieldNumber(cu, h, 0), 3);
  EXPECT_EQ(RecordRowFieldNumber(cu, "Qty"), 1);
  EXPECT_EQ(RecordRowFieldNumber(NameToVc(ggp, "MailVc"), "Qty"), -1);
  EXPECT_EQ(FieldFoDesc(cu, 16), FileFields(cu) + 2);  // the dummy at 16 is skipped
  EXPECT_EQ(FieldFoDesc(nullptr, 0), nullptr);
  EXPECT_EQ(FieldNameDescC(cu, "Math"), FileFields(cu) + 4);
  EXPECT_EQ(RowFieldFoDesc(cu, 5, 4), RowFields(FileMatrix(cu)) + 1);  // one row type: type ignored
  EXPECT_EQ(GetRecordFieldType(cu, const_cast<char*>("Pic")), M4Blob);
  EXPECT_EQ(GetRowFieldType(cu, const_cast<char*>("Qty")), M4Val);
  EXPECT_EQ(GetRowFieldType(nullptr, const_cast<char*>("Qty")), 1);

  const BlockDesc* rows = NameToBlock("rowblock");
  const BlockDesc* one = NameToBlock("OneBlock");
  EXPECT_EQ(BlockRowFieldNumber(rows, "B"), 1);
  EXPECT_EQ(BlockFieldNumber(one, "C"), 0);
  EXPECT_EQ(BlockFieldNumber(one, "D"), -1);
  EXPECT_EQ(GetBlockFieldType(one, const_cast<char*>("C")), M4Long);
  EXPECT_EQ(GetBlockRowFieldType(rows, const_cast<char*>("B")), M4Val);
  EXPECT_EQ(BlockRowFieldFoDesc(rows, 9, 4), RowFields(BlockMatrix(rows)) + 1);
  EXPECT_DEATH(B4FieldNumber(one, "D"), "Field name not found in B4FieldNumber D");
  EXPECT_DEATH(F4FieldNumber(cu, "Nope", 1), "Field name not found in F4FieldNumber 1 Nope");
}

TEST_F(Keys, NotFoundLogging) {
  Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {EndRecord}});
  const FileDesc2* cu = NameToVc(ggp, "CUVc");
  LogCapture log;
  EXPECT_EQ(F4FieldNumber(cu, "Nope", 0), -1);
  EXPECT_GE(log.count("Field name not found in F4FieldNumber 1"), 1);
  hstring h;
  h.copyc("Nope");
  const int before = log.count("F4FieldNumber");
  EXPECT_EQ(F4FieldNumber(cu, h, 0), -1);
  EXPECT_EQ(log.count("F4FieldNumber"), before);  // the hstring form writes nothing
}

TEST(ClassNames, FromRegisterNames) {
  char out[64];
  GetVcLClass("CUVc", out);
  EXPECT_STREQ(out, "CULClass");
  GetVcLClass("Ab", out);
  EXPECT_STREQ(out, "Ab");
  GetVcLClass("A", out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetVcSClass("IVVc", out), 1);
  EXPECT_STREQ(out, "IVSClass");
  EXPECT_EQ(GetVcSClass("Ab", out), 0);
  GetVcDClass("UserVc", out);
  EXPECT_STREQ(out, "USDClass");
  GetVcDClass("DocVc", out);
  EXPECT_STREQ(out, "DocWClass");
  GetVcDClass("CUVc", out);
  EXPECT_STREQ(out, "CUDClass");
  hstring list, vc;
  list.copyc("CUlclass");
  GetVcFromLClass(list, vc);
  EXPECT_TRUE(vc.eqc("CUVc"));
  list.copyc("CUWClass");
  GetVcFromLClass(list, vc);
  EXPECT_TRUE(vc.empty());
}
