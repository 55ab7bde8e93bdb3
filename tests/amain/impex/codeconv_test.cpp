// Code conversion of records and settings blocks by the user's old-to-new
// tables, on a real database: the tables are stored settings blocks and the
// converted records are read back from the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "impex/i4codeconv.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "testenv.h"

namespace codeconv_test {

using dbfixture::Rec;
using namespace dictdecl;

struct Pair {
  const char* oldValue;
  const char* newValue;
};

class CodeConv : public dbfixture::DbTest {
 protected:
  FileDesc2* inv = nullptr;

  void DeclareTestRegisters() override {
    Declare({{BlockBegin, "ConvMasterBlock"}, {RecordField, "ConvCustFlag", M4Int}, {RecordField, "ConvItemFlag", M4Int},
             {RecordField, "ConvLocation", M4Int}, {RecordField, "ConvCurncyCodeFlag", M4Int},
             {RecordField, "ConvObjectFlag", M4Int}, {RecordField, "ConvAccFlag", M4Int}, {EndBlock}});
    for (const char* name : {"ConvCustBlock", "ConvItemBlock", "ConvLocationBlock", "ConvCurncyCodeBlock"})
      Declare({{BlockBegin, name}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "OldCode", M4Str, 20},
               {ArrayField, "NewCode", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "ConvObjBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "OldObject", M4Str, 60},
             {ArrayField, "NewObject", M4Str, 60}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "ConvAccBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "OldAcc", M4Str, 20},
             {ArrayField, "NewAcc", M4Str, 20}, {ArrayField, "OldVATCode", M4Str, 10},
             {ArrayField, "NewVATCode", M4Str, 10}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "CustDefBlock"}, {RecordField, "DefCust", M4Str, 20, "CUVc"}, {EndBlock}});
    Declare({{RecordBegin, "InvVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "CustCode", M4Str, 20, "CUVc"},
             {RecordField, "Location", M4Str, 20, "LocationVc"}, {RecordField, "CurncyCode", M4Str, 5, "CurncyCodeVc"},
             {RecordField, "Objects", M4Str, 60, "ObjVc"}, {RecordField, "Note", M4Str, 20},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "ArtCode", M4Str, 20, "INVc"}, {ArrayField, "AccNumber", M4Str, 20, "AccVc"},
             {ArrayField, "VATCode", M4Str, 10, "VATCodeBlock"}, {EndArray}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    inv = NameToVc(ggp, "InvVc");
    ASSERT_NE(inv, nullptr);
    ResetCodeConversions();
  }
  void TearDown() override {
    ResetCodeConversions();
    DbTest::TearDown();
  }

  void Rows(const char* name, const std::vector<Pair>& pairs, const char* oldField = "OldCode",
            const char* newField = "NewCode") {
    BlockDesc* block = NameToBlock(name);
    ASSERT_NE(block, nullptr);
    ArDesc* matrix = BlockMatrix(block);
    M4Handle rows = nullptr;
    SetM4HandleSize(&rows, int(pairs.size()) * block->length);
    for (size_t i = 0; i < pairs.size(); i++) {
      char* row = reinterpret_cast<char*>(rows) + i * size_t(block->length);
      ClearBlockRow(block, row);
      reinterpret_cast<hstring*>(row + ArFldFDescC(oldField, 1, matrix)->fo)->copyc(pairs[i].oldValue);
      reinterpret_cast<hstring*>(row + ArFldFDescC(newField, 1, matrix)->fo)->copyc(pairs[i].newValue);
    }
    ASSERT_EQ(Do_BlockUpdate(block, rows, int(pairs.size()) * block->length, 1, false), 0);
    DisposeBlock(block, &rows);
  }
  void Switches(std::initializer_list<const char*> on) {
    BlockDesc* block = NameToBlock("ConvMasterBlock");
    M4Handle h = nullptr;
    void* image = EmptyBlock(block, &h);
    BlockClear(block, image);
    for (const char* f : on) *reinterpret_cast<int16_t*>(static_cast<char*>(image) + BFieldDescC(block, f)->fo) = 1;
    ASSERT_EQ(Do_BlockUpdate(block, image, block->length, 1, false), 0);
    DisposeBlock(block, &h);
    TestAllConvs();
  }
  static std::string S(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : ""; }
  std::string Convert(const char* related, const char* value, bool* changed = nullptr) {
    hstring h;
    h.copyc(value);
    const bool c = ConvertField(related, &h);
    if (changed) *changed = c;
    return S(h);
  }
};

TEST_F(CodeConv, MasterBlockTurnsOnOnlyItsFlagsAndTheyStayOn) {
  Switches({"ConvCustFlag"});
  EXPECT_TRUE(CodeConversionSwitches().cust);
  EXPECT_TRUE(CodeConversionSwitches().any);
  EXPECT_FALSE(CodeConversionSwitches().item);
  Switches({"ConvItemFlag"});  // the customer flag is cleared in the block
  EXPECT_TRUE(CodeConversionSwitches().cust);
  EXPECT_TRUE(CodeConversionSwitches().item);
}

TEST_F(CodeConv, SingleCodesByTheirTables) {
  Rows("ConvCustBlock", {{"C1", "C9"}, {"C2", "C8"}});
  Rows("ConvItemBlock", {{"100", "A100"}, {"+", "X"}});
  Rows("ConvLocationBlock", {{"", "MAIN"}});
  Rows("ConvCurncyCodeBlock", {{"DEM", "EUR"}});
  Switches({"ConvCustFlag", "ConvItemFlag", "ConvLocation", "ConvCurncyCodeFlag"});
  struct Case {
    const char* related;
    const char* value;
    const char* expected;
    bool changed;
  } cases[] = {
      {"CUVc", "C1", "C9", true},         {"CUVc", "C2", "C8", true},
      {"CUVc", "C3", "C3", true},         {"CUVc", "", "", true},   // empty customer stays empty
      {"VEVc", "C1", "C9", true},         {"INVc", "100", "A100", true},
      {"INVc", "200", "X200", true},      // "+" puts its new value in front
      {"LocationVc", "", "MAIN", true},   // blanks allowed for locations
      {"CurncyCodeVc", "DEM", "EUR", false},  // no link rewrite for currencies
      {"ActTypeVc", "C1", "C1", false},   // switch off
      {"", "C1", "C1", false},
  };
  for (const Case& c : cases) {
    bool changed = false;
    EXPECT_EQ(Convert(c.related, c.value, &changed), c.expected) << c.related << " " << c.value;
    EXPECT_EQ(changed, c.changed) << c.related << " " << c.value;
  }
}

TEST_F(CodeConv, ObjectListsAndRemoveOldObject) {
  Rows("ConvObjBlock", {{"B", "C"}}, "OldObject", "NewObject");
  Switches({"ConvObjectFlag"});
  EXPECT_EQ(Convert("ObjVc", "A,B"), "A,C");
  EXPECT_EQ(Convert("ObjVc", "B,A,B"), "A,C");
  EXPECT_EQ(Convert("ObjVc", "D"), "D");
  EXPECT_EQ(Convert("ObjVc", ""), "");
  unsigned char list[256] = "\x05" "A,B,A";
  const unsigned char code[] = "\x01" "A";
  RemoveOldObject(list, code);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list + 1), list[0]), "B");
}

TEST_F(CodeConv, RecordsAndBlocksAreConvertedFieldByFieldAndRowByRow) {
  Rows("ConvCustBlock", {{"C1", "C9"}});
  Rows("ConvItemBlock", {{"100", "A100"}});
  {
    BlockDesc* block = NameToBlock("ConvAccBlock");
    ArDesc* m = BlockMatrix(block);
    M4Handle rows = nullptr;
    SetM4HandleSize(&rows, 2 * block->length);
    const char* values[2][4] = {{"4000", "4100", "V1", "V2"}, {"+", "9", "", ""}};
    for (int i = 0; i < 2; i++) {
      char* row = reinterpret_cast<char*>(rows) + i * block->length;
      ClearBlockRow(block, row);
      const char* names[4] = {"OldAcc", "NewAcc", "OldVATCode", "NewVATCode"};
      for (int k = 0; k < 4; k++) reinterpret_cast<hstring*>(row + ArFldFDescC(names[k], 1, m)->fo)->copyc(values[i][k]);
    }
    ASSERT_EQ(Do_BlockUpdate(block, rows, 2 * block->length, 1, false), 0);
    DisposeBlock(block, &rows);
  }
  Switches({"ConvCustFlag", "ConvItemFlag", "ConvAccFlag"});

  Rec r(inv);
  m4_NewPost(inv, r.p());
  r.l("SerNr") = 1;
  r.set("CustCode", "C1");
  r.set("Note", "C1");  // no related register: untouched
  ArDesc* m = FileMatrix(inv);
  const int len = m->rowLength;
  struct RowIn {
    const char* art;
    const char* acc;
    const char* vat;
    const char* art2;
    const char* acc2;
    const char* vat2;
  } rows[] = {{"100", "4000", "V1", "A100", "4100", "V2"},  // account and VAT code pair
              {"200", "4000", "V7", "200", "94000", "V7"},  // VAT code differs: the "+" row
              {"", "", "", "", "", ""}};  // an empty account gets no prefix
  for (int i = 0; i < 3; i++) {
    std::vector<char> row(size_t(len), 0);
    ClearRow2(row.data(), inv, 1);
    reinterpret_cast<hstring*>(row.data() + ArFldFDescC("ArtCode", 1, m)->fo)->copyc(rows[i].art);
    reinterpret_cast<hstring*>(row.data() + ArFldFDescC("AccNumber", 1, m)->fo)->copyc(rows[i].acc);
    reinterpret_cast<hstring*>(row.data() + ArFldFDescC("VATCode", 1, m)->fo)->copyc(rows[i].vat);
    MatRowPut(inv, 0, r.p(), i, row.data());
  }
  ConvPost(inv, r.p());
  hstring h;
  F4GetStr(inv, r.p(), "CustCode", h);
  EXPECT_EQ(S(h), "C9");
  F4GetStr(inv, r.p(), "Note", h);
  EXPECT_EQ(S(h), "C1");
  for (int i = 0; i < 3; i++) {
    bool error = false;
    char* row = static_cast<char*>(MatRowRef(inv, r.p(), i, &error));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(S(*reinterpret_cast<hstring*>(row + ArFldFDescC("ArtCode", 1, m)->fo)), rows[i].art2) << i;
    EXPECT_EQ(S(*reinterpret_cast<hstring*>(row + ArFldFDescC("AccNumber", 1, m)->fo)), rows[i].acc2) << i;
    EXPECT_EQ(S(*reinterpret_cast<hstring*>(row + ArFldFDescC("VATCode", 1, m)->fo)), rows[i].vat2) << i;
  }

  BlockDesc* def = NameToBlock("CustDefBlock");
  M4Handle bh = nullptr;
  void* image = EmptyBlock(def, &bh);
  BlockClear(def, image);
  reinterpret_cast<hstring*>(static_cast<char*>(image) + BFieldDescC(def, "DefCust")->fo)->copyc("C1");
  ConvStaticBlock(def, image);
  EXPECT_EQ(S(*reinterpret_cast<hstring*>(static_cast<char*>(image) + BFieldDescC(def, "DefCust")->fo)), "C9");
  DisposeBlock(def, &bh);
}

TEST_F(CodeConv, MaintenanceRunConvertsStoredRecords) {
  Rows("ConvCustBlock", {{"C1", "C9"}});
  Switches({"ConvCustFlag"});
  for (int n = 1; n <= 30; n++) {
    Rec r(inv);
    m4_NewPost(inv, r.p());
    r.l("SerNr") = n;
    r.set("CustCode", n % 2 ? "C1" : "C2");
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(inv, r.p(), &id, &error, -1)) << error;
  }
  record criteria;
  EXPECT_GE(VarChangeMn(criteria), 30);
  EXPECT_FALSE(CodeConversionSwitches().itemRun);
  for (int n = 1; n <= 30; n++) {
    Rec r(inv);
    r.l("SerNr") = n;
    ASSERT_TRUE(m4_ReadFirstLPMain(inv, r.p(), 1, kIxExact, nullptr, nullptr));
    hstring h;
    F4GetStr(inv, r.p(), "CustCode", h);
    EXPECT_EQ(S(h), n % 2 ? "C9" : "C2") << n;
  }
}

}  // namespace codeconv_test
