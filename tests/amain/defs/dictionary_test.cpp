// The data dictionary: field types, the image layout, the register, block
// and matrix builders and the dictionary tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "base/hstring.h"
#include "defs/d8build.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "amain/dictdecl.h"

using namespace dictdecl;

namespace {

class Dictionary : public testing::Test {
 protected:
  void SetUp() override { ResetDataDictionary(); }
  void TearDown() override {
    SetCustomisedDefinition(false);
    ResetDataDictionary();
  }
};

std::string Name(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::vector<int> Offsets(const FileDesc2* d) {
  std::vector<int> out;
  for (int i = 0; i < d->fieldCount; ++i) out.push_back(FileFields(d)[i].fo);
  return out;
}

// Declares register "T" with fields of the types (length 20 each).
const FileDesc2* Layout(std::initializer_list<M4Type> types) {
  StRc(ggp, nullptr, "T", 0, "", "", 0);
  int i = 0;
  for (M4Type t : types) Rec2Field(ggp, (NumberedText("F", i++)).c_str(), t, 20, "", 0);
  return EndRc(ggp);
}

}  // namespace

TEST(FieldTypes, NamesAndLengths) {
  hstring name;
  name.copyc("M4NoType");
  EXPECT_EQ(M4NameToTyp(name), -1);
  name.copyc("m4str");  // case matters
  EXPECT_EQ(M4NameToTyp(name), -1);
  name.copyc("M4RebStr");
  EXPECT_EQ(M4NameToTyp(name), 62);
  for (int t = -1; t <= 62; ++t) {
    M4TypName(M4Type(t), name);
    EXPECT_EQ(M4NameToTyp(name), t) << t;
  }
  M4TypName(M4Type(63), name);
  EXPECT_TRUE(name.empty());

  EXPECT_EQ(DataM4MaxLength2(M4Code, 20, 0), 22);
  EXPECT_EQ(DataM4MaxLength2(M4Code, 21, 0), 22);
  EXPECT_EQ(DataM4MaxLength2(M4StrSet, 5, 0), 62);
  EXPECT_EQ(DataM4MaxLength2(M4Period, 5, 0), 0);
  EXPECT_EQ(DataM4MaxLength2(M4Val, 5, 0), 16);
  EXPECT_EQ(DataM4MaxLength(ggp, M4Mark, 0), 2);
  EXPECT_EQ(DataM4MaxLength(ggp, M4Chk, 0), 0);
  EXPECT_EQ(BaseTypeSlow(M4UVal), M4Val);
  EXPECT_EQ(BaseTypeSlow(M4STime), M4Time);
  EXPECT_EQ(BaseTypeSlow(99), 99);
}

TEST_F(Dictionary, LayoutRule) {
  struct Case {
    std::initializer_list<M4Type> types;
    std::vector<int> offsets;
    int recLength;
  };
  const Case cases[] = {
      {{M4Int, M4Str, M4Val}, {0, 8, 24}, 40},
      {{M4Int, M4Int, M4Date, M4UUID}, {0, 2, 4, 12}, 32},
      {{M4Int, M4Period}, {0, 2}, 24},            // string base aligned to 2
      {{M4Int, M4UPrcnt}, {0, 2}, 24},            // decimal base aligned to 2
      {{M4Int, M4XStr, M4Int}, {0, 2, 18}, 24},
      {{M4Int, M4Chk, M4Int}, {0, 2, 2}, 8},      // M4Chk takes no room
      {{M4Long, M4Matrix, M4Duration, M4ULong64}, {0, 8, 16, 24}, 32},
      {{M4Int, M4Time, M4CalPeriod, M4Blob}, {0, 4, 8, 24}, 32},
  };
  for (const Case& c : cases) {
    ResetDataDictionary();
    const FileDesc2* d = Layout(c.types);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Offsets(d), c.offsets);
    EXPECT_EQ(d->recLength, c.recLength);
  }
}

TEST_F(Dictionary, RegisterHeaderAndSpecialFields) {
  testing::internal::CaptureStderr();
  StRc(ggp, nullptr, "CUVc", 0, "cust", "Customers", 0);
  UsedInC(nullptr, 7);
  SerialNoBlock(nullptr, "CUSerBlock");
  Rec2Field(ggp, "Code", M4Code, 20, "", 0);
  Rec2Field(ggp, "Sign", M4Str, 10, "", 0);
  Rec2Field(ggp, "OKBy", M4Int, 0, "", 0);  // not a string: no okByFo
  Rec2Field(ggp, "TransDate", M4Date, 0, "", 0);
  Rec2Field(ggp, "Code", M4Str, 0, "", 0);  // duplicate and wrong length
  Rec2Field(ggp, "Pic", M4Pict, 0, "", 0);
  FieldIsTransDate("TransDate");
  FieldIsLocation("Nowhere");
  FieldIsUser("Sign");
  FieldIsUser("Code");
  FileDesc2* d = EndRc(ggp);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(err.find("Duplicate record field name: Code"), std::string::npos);
  EXPECT_NE(err.find("Incorrect record field length: Code"), std::string::npos);
  EXPECT_NE(err.find("FieldIsLocation not found: Nowhere"), std::string::npos);
  EXPECT_NE(err.find("CUVc, FieldIsUser already defined: Code"), std::string::npos);
  EXPECT_EQ(d->fieldCount, 6);
  EXPECT_EQ(FileFields(d)[4].fo, 48);  // the duplicate still takes its 16 bytes
  EXPECT_EQ(d->recLength, 72);
  EXPECT_EQ(d->signFo, 16);
  EXPECT_EQ(d->okByFo, -1);
  EXPECT_EQ(d->transDateFo, 36);
  EXPECT_EQ(d->userFo, 16);
  EXPECT_EQ(d->locationFo, -1);
  EXPECT_EQ(d->hasHandleFields, 1);
  EXPECT_EQ(d->usedInC, 7);
  EXPECT_STREQ(d->serialNoBlock, "CUSerBlock");
  EXPECT_EQ(Name(d->tagname), "cust");
  EXPECT_EQ(Name(d->cvname), "Customers");
  EXPECT_EQ(d->flags & 0xFF, kRegLocal | kRegStored | kRegBit3);
  EXPECT_EQ(d->inr, 1);
  EXPECT_EQ(d->selfHandle, d);
  EXPECT_EQ(d->lastKey, -1);
  EXPECT_EQ(d->impExpLevel, 2);
  EXPECT_EQ(RegisterCount(), 1);
  EXPECT_EQ(GetFideFromInr(1), d);
  EXPECT_EQ(GetFideFromInr(2), nullptr);
  EXPECT_EQ(GetFideFromInr(0), nullptr);
}

TEST_F(Dictionary, MatrixWithRowTypes) {
  Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 2}, {ArrayField, "stp", M4Int}, {ArrayField, "ArtCode", M4Str, 20},
           {ArrayField, "Qty", M4Val}, {dictdecl::ArrayRowType, "", M4NoType, 2}, {ArrayField, "stp2", M4Int},
           {ArrayField, "Text", M4Long}, {EndArray}, {EndRecord}});
  const FileDesc2* d = NameToVc(ggp, "IVVc");
  ASSERT_NE(d, nullptr);
  const ArDesc* a = FileMatrix(d);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->rowTypes, 2);
  EXPECT_EQ(a->rowFieldCount, 5);
  EXPECT_EQ(a->rowLength, 40);  // stp 0, ArtCode 8, Qty 24; typed rows overlay
  EXPECT_EQ(a->headerSize, 16);
  const RowFieldDesc* rows = RowFields(a);
  EXPECT_EQ(rows[3].rowType, 2);
  EXPECT_EQ(rows[3].fo, 0);
  EXPECT_EQ(rows[4].fo, 4);
  EXPECT_EQ(d->flags & kRegMatrixOpen, 0u);
}

TEST_F(Dictionary, BlocksAndRowBlocks) {
  Declare({{BlockBegin, "SysFormatBlock", M4NoType, 0, "", "sysfmt"}, {RecordField, "Decimals", M4Int},
           {RecordField, "Name", M4Str, 30}, {EndBlock}});
  Declare({{BlockBegin, "YearBlock"}, {ArrayBegin, "Years", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "Start", M4Date}, {EndArray}, {EndBlock}});
  BlockDesc* single = NameToBlock("sysformatblock");
  BlockDesc* rows = NameToBlock("YearBlock");
  ASSERT_NE(single, nullptr);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(single->kind, 1);
  EXPECT_EQ(single->length, 24);
  EXPECT_EQ(single->impExpLevel, 4);
  EXPECT_EQ(single->inr, 0);
  EXPECT_EQ(rows->kind, 0);
  EXPECT_EQ(rows->length, 24);  // the row length
  EXPECT_EQ(BlockMatrix(rows)->rowLength, 24);
  EXPECT_EQ(rows->inr, 1);
  EXPECT_EQ(GetBlpFromIntNr(1), rows);
  EXPECT_EQ(GetBlpFromIntNr(2), nullptr);
  hstring tag;
  tag.copyc("SYSFMT");
  EXPECT_EQ(TagToBlock(tag), single);
  // A block of a name that exists is added; look-ups find the later one.
  Declare({{BlockBegin, "YearBlock"}, {RecordField, "X", M4Long}, {EndBlock}});
  EXPECT_NE(NameToBlock("YearBlock"), rows);
  EXPECT_EQ(BlockCount(), 3);
}

TEST_F(Dictionary, RefusedOrAbandonedBeginsEnterNothing) {
  testing::internal::CaptureStderr();
  const std::string longName(51, 'L');
  Declare({{RecordBegin, longName.c_str()}, {RecordField, "A", M4Long}, {EndRecord}});
  Declare({{RecordBegin, "Half"}, {RecordField, "A", M4Long}});  // abandoned by the next begin
  Declare({{RecordBegin, "Whole"}, {RecordField, "A", M4Long}, {EndRecord}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Too long cname"), std::string::npos);
  EXPECT_EQ(RegisterCount(), 1);
  EXPECT_EQ(NameToVc(ggp, "Half"), nullptr);
  ASSERT_NE(NameToVc(ggp, "Whole"), nullptr);
  EXPECT_EQ(NameToVc(ggp, "Whole")->inr, 1);
}

TEST_F(Dictionary, RedefinitionKeepsInrAndOldDescriptor) {
  SetCustomisedDefinition(true);
  Declare({{RecordBegin, "NoteVc"}, {RecordField, "A", M4Long}, {MainKeyBegin, "A"}, {KeySegment, "A"},
           {EndRecord}, {RecordBegin, "OtherVc"}, {RecordField, "B", M4Long}, {EndRecord}});
  FileDesc2* first = NameToVc(ggp, "NoteVc");
  ASSERT_NE(first, nullptr);
  Declare({{RecordBegin, "notevc", M4NoType, 0, "", "n2"}, {RecordField, "X", M4Str, 10},
           {RecordField, "Y", M4Long}, {KeyBegin, "Y"}, {KeySegment, "Y"}, {EndRecord}});
  FileDesc2* second = NameToVc(ggp, "NoteVc");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->inr, first->inr);
  EXPECT_EQ(GetFideFromInr(first->inr), second);
  EXPECT_EQ(RegisterCount(), 2);
  EXPECT_TRUE(second->flags & kRegRedefinable);
  EXPECT_EQ(RecordFieldNumber(second, "Y"), 1);
  EXPECT_EQ(RecordFieldNumber(second, "A"), -1);
  EXPECT_TRUE(KeyExists(second, "y"));
  EXPECT_FALSE(KeyExists(second, "A"));
  EXPECT_EQ(TagToVc("n2"), second);
  EXPECT_EQ(TagToVc("NoteVc"), second);
  // The first descriptor is untouched for whoever still holds it.
  EXPECT_EQ(first->fieldCount, 1);
  EXPECT_EQ(RecordFieldNumber(first, "A"), 0);
  EXPECT_EQ(NameToVc(ggp, "OtherVc")->inr, 2);
}

TEST_F(Dictionary, RedefinitionNotAllowedExits) {
  Declare({{RecordBegin, "CUVc"}, {RecordField, "A", M4Long}, {EndRecord}});
  EXPECT_EXIT(Declare({{RecordBegin, "CUVc"}}), testing::ExitedWithCode(1),
              "redefinition of register CUVc is not allowed, please use RecordAddBegin\\(\\)/EndRecordAdd\\(\\)");
}

TEST_F(Dictionary, OpenMatrixAtEndStops) {
  EXPECT_DEATH(Declare({{RecordBegin, "MVc"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "a", M4Long},
                        {EndRecord}}),
               "EndArray missing MVc");
}

TEST_F(Dictionary, SynchronisedRegisterGetsUuidAndSyncIndex) {
  Declare({{RecordBegin, "UserVc"}, {AutosyncRegister, "", M4NoType, 3}, {RecordField, "Code", M4Str, 10},
           {EndRecord}});
  Declare({{RecordBegin, "ActVc"}, {AutosyncRegister, "", M4NoType, 2}, {KeyBegin, "uuid"},
           {KeySegment, "UUID"}, {EndRecord}});
  const FileDesc2* user = NameToVc(ggp, "UserVc");
  const FileDesc2* act = NameToVc(ggp, "ActVc");
  EXPECT_EQ(user->syncDirection, 1);  // UserVc always 1
  EXPECT_EQ(act->syncDirection, 2);
  EXPECT_EQ(RecordFieldNumber(user, "UUID"), 0);
  EXPECT_EQ(FileFields(user)[1].type, M4ULong64);
  EXPECT_EQ(FileFields(user)[2].type, M4Long);
  EXPECT_TRUE(user->flags & kRegSynced);
  EXPECT_TRUE(user->flags & kRegHasSyncIndex);
  EXPECT_EQ(user->lastKey, 1);
  EXPECT_EQ(act->lastKey, 1);  // only SyncIndex was added
  const KeyDesc* k = FirstKey(user);
  EXPECT_EQ(Name(k->name), "UUID");
  EXPECT_TRUE(k->keyFlags & kKeyUnique);
  k = NextKey(k);
  EXPECT_EQ(Name(k->name), "SyncIndex");
  EXPECT_EQ(KeyKind(k), 2);
  EXPECT_EQ(KeySegs(k)[0].segFo, -1);
  EXPECT_EQ(KeySegs(k)[0].segLength, 4);
  EXPECT_EQ(user->hasSeqKey, 1);
}

TEST_F(Dictionary, ChangeFieldKeepsBaseType) {
  testing::internal::CaptureStderr();
  StRc(ggp, nullptr, "CVc", 0, "", "", 0);
  Rec2Field(ggp, "Code", M4Code, 20, "", 0);
  ChangeField("Code", M4Str, 30, "INVc");
  ChangeField("Code", M4Int, 0, "");
  ChangeField("None", M4Str, 3, "");
  const FileDesc2* d = EndRc(ggp);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FileFields(d)[0].type, M4Str);
  EXPECT_EQ(FileFields(d)[0].length, 30);
  EXPECT_STREQ(FileFields(d)[0].linkVc, "INVc");
  EXPECT_NE(err.find("Cannot change base-type of field: Code"), std::string::npos);
  EXPECT_NE(err.find("Field not found: None"), std::string::npos);
}
