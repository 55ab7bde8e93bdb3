// Field access by name and number, and matrix and block rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "recfixture.h"
#include "testenv.h"
#include "values/m4numtext.h"
#include "values/m4val.h"
#include "testtext.h"

using namespace recfixture;

namespace {

m4val FieldVal(const char* text) {
  hstring h;
  h.copyc(text);
  m4val v;
  StrToVal(h, &v, '.', 0);
  return v;
}

// A row of IVVc with the article code and quantity.
M4Handle NewRow(const FileDesc2* d, const char* code, int num) {
  M4Handle row = nullptr;
  EmptyMatRow(d, 1, &row, 1);
  hstring h;
  h.copyc(code);
  F4RowSetStr(d, row, "ArtCode", h);
  F4RowSet(d, row, "Num", &num);
  return row;
}

std::string RowCode(const FileDesc2* d, const void* row) {
  hstring h;
  F4RowGetStr(d, row, "ArtCode", h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

class Fields : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    image = NewImage(iv);
  }
  void TearDown() override {
    DisposePost(iv, &image);
    RecordsTest::TearDown();
  }
  M4Handle image = nullptr;
};

}  // namespace

TEST_F(Fields, TypedAccessByNameAndNumber) {
  hstring text, back;
  text.copyc(std::string(1000, 'x').c_str());
  F4SetStr(iv, image, "Name", text);  // no field length limits the text
  F4GetStr(iv, image, "Name", back);
  EXPECT_EQ(back.length(), 1000);
  F4SetLong(iv, image, "SerNr", 42);
  EXPECT_EQ(F4GetLong(iv, image, 0), 42);
  F4SetInt(iv, image, "Kind", 3);  // M4Set has base M4Int
  EXPECT_EQ(F4GetInt(iv, image, "Kind"), 3);
  F4SetUInt64(iv, image, "Seq", 1ull << 40);
  EXPECT_EQ(F4GetSeqnr(iv, image, "Seq"), 1ull << 40);
  const m4val v = FieldVal("12.5");
  F4SetVal(iv, image, "Amount", &v);
  m4val out;
  F4GetVal(iv, image, "Amount", &out);
  EXPECT_TRUE(EqM4Val(&out, &v));
  const m4date date{5, 3, 2024, 0};
  F4SetDate(iv, image, "Date", &date);
  m4date d2{};
  F4GetDate(iv, image, "Date", &d2);
  EXPECT_EQ(d2.year, 2024);
  EXPECT_EQ(FieldOffset(iv, "Nope"), -1);
  EXPECT_EQ(FnFromFo(iv, FieldOffset(iv, "Amount")), 2);
  EXPECT_EQ(FileMatHfOff(iv), FieldOffset(iv, "Math"));
  EXPECT_EQ(BlobHfOff(iv, nullptr, "Pic"), FieldOffset(iv, "Pic"));
  EXPECT_EQ(BlobHfOff(iv, nullptr, "Name"), -1);  // exists, but a string
  EXPECT_EQ(RowFieldOffset(iv, "Qty"), 24);
  hstring name;
  F4GetFieldName(iv, FieldOffset(iv, "Dur"), name);
  EXPECT_TRUE(name.eqc("Dur"));
}

// A whole-number accessor on a whole-number field of another width (an
// application's definition declaring a field the program writes as a long
// integer as a short one): the value goes through the field's own width,
// limited to what it holds, and the bytes around the field stay as they
// were.
TEST_F(Fields, WholeNumbersCrossWidthsThroughTheFieldsOwnWidth) {
  struct Case {
    const char* name;
    std::function<void()> set;
    const char* field;
    int64_t asLong;      // F4GetLong afterwards
    uint64_t asUInt64;   // F4GetUInt64 afterwards
  } cases[] = {
      {"long into a short field", [&] { F4SetLong(iv, image, "Kind", -7); }, "Kind", -7, 0},
      {"long too large for it", [&] { F4SetLong(iv, image, "Kind", 70000); }, "Kind", 32767, 32767},
      {"long too small for it", [&] { F4SetLong(iv, image, "Kind", -70000); }, "Kind", -32768, 0},
      {"short into a long field", [&] { F4SetInt(iv, image, "SerNr", -5); }, "SerNr", -5, 0},
      {"64 bits into a long field", [&] { F4SetUInt64(iv, image, "SerNr", 1ull << 40); }, "SerNr", INT32_MAX,
       INT32_MAX},
      {"long into a 64-bit field", [&] { F4SetLong(iv, image, "Seq", 12); }, "Seq", 12, 12},
      {"negative long into a 64-bit field", [&] { F4SetLong(iv, image, "Seq", -1); }, "Seq", 0, 0},
      {"64 bits read as a long", [&] { F4SetUInt64(iv, image, "Seq", 1ull << 40); }, "Seq", INT32_MAX, 1ull << 40},
  };
  const size_t length = size_t(iv->recLength);
  const char* bytes = static_cast<const char*>(static_cast<void*>(image));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before(bytes, length);
    c.set();
    EXPECT_EQ(F4GetLong(iv, image, c.field), c.asLong);
    EXPECT_EQ(F4GetUInt64(iv, image, c.field), c.asUInt64);
    EXPECT_EQ(F4GetInt(iv, image, c.field), int16_t(c.asLong < -32768 ? -32768 : c.asLong > 32767 ? 32767 : c.asLong));
    const FieldDesc* f = FieldFdescC(iv, c.field);
    ASSERT_NE(f, nullptr);
    const std::string after(bytes, length);
    const size_t fo = size_t(f->fo), width = size_t(ImageLength(f->type));
    EXPECT_EQ(after.substr(0, fo), before.substr(0, fo));
    EXPECT_EQ(after.substr(fo + width), before.substr(fo + width));
  }
}

// Typed accessors check the field's base type and the field number: a
// mismatch would copy the field's bytes into a variable of another size.
TEST_F(Fields, WrongTypeOrNumberStops) {
  const m4val v = FieldVal("1");
  hstring s;
  EXPECT_DEATH(F4GetLong(iv, image, "Amount"), "Bad field type in F4Get 2");
  EXPECT_DEATH(F4GetStr(iv, image, "SerNr", s), "Bad field type in F4Get 5");
  EXPECT_DEATH(F4SetLong(iv, image, "Name", 1), "Bad field type in F4Set 1");
  EXPECT_DEATH(F4SetVal(iv, image, "SerNr", &v), "Bad field type in F4Set 5");
  EXPECT_DEATH(F4SetLong(iv, image, iv->fieldCount, 1), "Field number out of range in F4Set 12");
  EXPECT_DEATH(F4GetLong(iv, image, -1), "Fieldname out of range in F4Get -1");
  EXPECT_DEATH(F4GetFP(iv, 99, image), "Field number out of range in F4GetFP 99");
  EXPECT_DEATH(F4SetLong(iv, image, "Nope", 1), "Field name not found in F4FieldNumber 1 Nope");
}

// The generic setters refuse string fields: a length-byte string would
// land in the 16 bytes of the field's string holder.
TEST_F(Fields, GenericSettersRefuseStringFields) {
  M4Handle row = NewRow(iv, "A", 1);
  const unsigned char text[] = "\x03" "abc";
  EXPECT_DEATH(F4RowSet(iv, row, "ArtCode", text), "Bad field type in F4RowSet 1");
  EXPECT_DEATH(F4RowSet(iv, row, 1, text), "Bad field type in F4RowSet 1");
  Declare({{BlockBegin, "SysBlock"}, {RecordField, "Name", M4Str, 10}, {RecordField, "N", M4Long}, {EndBlock}});
  const BlockDesc* sys = NameToBlock("SysBlock");
  M4Handle data = nullptr;
  EmptyBlock(sys, &data);
  EXPECT_DEATH(B4Set(sys, data, 0, text), "Bad field type in B4Set 1");
  const int32_t n = 9;
  B4Set(sys, data, 1, &n);
  EXPECT_EQ(B4GetLong(sys, data, "N"), 9);
  hstring h;
  h.copyc(std::string(300, 'b').c_str());
  B4SetStr(sys, data, "Name", h);
  B4GetStr(sys, data, "Name", h);
  EXPECT_EQ(h.length(), 300);
  DisposeBlock(sys, &data);
  DisposeMatRow(iv, 1, &row);
}

// A settings block's fields come from the loaded definitions: a field they
// do not declare reads as its default (0, blank text) with one logged line
// per block and field, never a fatal stop.
TEST_F(Fields, AMissingSettingsFieldReadsAsItsDefaultWithOneLoggedLine) {
  LogCapture log;
  Declare({{BlockBegin, "SetBlock"}, {RecordField, "Kept", M4Long}, {EndBlock}});
  const BlockDesc* set = NameToBlock("SetBlock");
  M4Handle data = nullptr;
  EmptyBlock(set, &data);
  const int32_t seven = 7;
  B4Set(set, data, 0, &seven);
  struct Case {
    const char* field;
    std::function<bool()> readsDefault;
  } cases[] = {
      {"NoInt", [&] { return B4GetInt(set, data, "NoInt") == 0; }},
      {"NoLong", [&] { return B4GetLong(set, data, "NoLong") == 0; }},
      {"NoSeq", [&] { return B4GetUInt64(set, data, "NoSeq") == 0; }},
      {"NoVal", [&] {
         m4val v{};
         v.b[0] = 9;
         B4GetVal(set, data, "NoVal", &v);
         m4val zero{};
         return std::memcmp(&v, &zero, sizeof v) == 0;
       }},
      {"NoText", [&] {
         hstring h;
         h.copyc("was");
         B4GetStr(set, data, "NoText", h);
         return h.length() == 0;
       }},
      {"NoChars", [&] {
         char text[8] = "was";
         B4GetStrC(set, data, "NoChars", text, sizeof text);
         return text[0] == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_TRUE(c.readsDefault());
    EXPECT_TRUE(c.readsDefault());  // asked twice, logged once
    EXPECT_EQ(log.count(std::string("SetBlock has no field ") + c.field), 1) << log.text();
  }
  EXPECT_EQ(B4GetLong(set, data, "Kept"), 7);
  DisposeBlock(set, &data);
}

TEST_F(Fields, RowAccessFollowsRowTypes) {
  Declare({{RecordBegin, "TVc"}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "R", M4NoType, 2},
           {ArrayField, "stp", M4Int}, {ArrayField, "A", M4Long}, {dictdecl::ArrayRowType, "", M4NoType, 2},
           {ArrayField, "stp2", M4Int}, {ArrayField, "B", M4Long}, {EndArray}, {EndRecord}});
  const FileDesc2* t = NameToVc(ggp, "TVc");
  M4Handle row = nullptr;
  EmptyMatRow(t, 1, &row, 1);
  const int32_t a = 77;
  F4RowSet(t, row, "A", &a);
  int32_t b = 5;
  F4RowGet(t, row, "B", &b);  // a field of row type 2 on a row of type 1
  EXPECT_EQ(b, 5);
  F4RowGet(t, row, 3, &b);  // by number: the bytes at B's offset
  EXPECT_EQ(b, 77);
  unsigned char text[256] = {9, 'u', 'n', 'c', 'h', 'a', 'n', 'g', 'e', 'd'};
  F3RowGet(t, row, 3, text);  // text reads skip other row types
  EXPECT_EQ(S(text), "unchanged");
  F3RowGet(t, row, 1, text);
  EXPECT_EQ(S(text), "77");
  DisposeMatRow(t, 1, &row);
}

TEST_F(Fields, TextForms) {
  hstring text;
  text.copyc("12.5");
  F3Set(iv, image, 2, text);
  unsigned char out[256];
  F3Get(iv, image, 2, out, 0);
  EXPECT_EQ(S(out), "12.50");
  hstring name;
  name.copyc("Name");
  text.copyc("written as text");
  F3Set(iv, image, name, text);
  F3Get(iv, image, "Name", out, 0);
  EXPECT_EQ(S(out), "written as text");
  LogCapture log;
  out[0] = 3;
  F3Get(iv, image, "Nope", out, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(log.count("F3Get fieldname not found"), 1);
  hstring whole;
  F3Get(iv, image, 99, whole, 0);
  EXPECT_TRUE(whole.empty());
  EXPECT_DEATH(F3Set(iv, image, 99, text), "Field number out of range in F3Set 99");
}

// A packed-matrix field set to its own handle keeps its content: the
// duplicate is taken before the old handle is freed.
TEST_F(Fields, PackedMatrixSetToItsOwnHandle) {
  hstring name;
  name.copyc("Packed");
  M4Handle h = M4HandleFromMem("\0\0\0\3abc", 7);
  F4SetPackedMatrix(iv, image, name, h);
  m4free(h);
  F4SetPackedMatrix(iv, image, name, F4GetPackedMatrix(iv, image, name));
  M4Handle now = F4GetPackedMatrix(iv, image, name);
  ASSERT_EQ(HandleSize(now), 7);
  EXPECT_EQ(std::memcmp(now, "\0\0\0\3abc", 7), 0);
}

// ---------------------------------------------------------------------------
// Rows

TEST_F(Fields, MatrixRowsPutGetInsertDelete) {
  EXPECT_EQ(MatRowStp(iv, 0, image, 0), 1);  // no rows handle
  M4Handle a = NewRow(iv, "A", 1), b = NewRow(iv, "B", 2);
  MatRowPut(iv, 0, image, 0, a);
  MatRowPut(iv, 0, image, 1, b);
  MatRowPut(iv, 0, image, 5, b);
  ASSERT_EQ(MatRowCnt(iv, 0, image), 6);
  const int length = MatRowSiz(iv, 0);
  EXPECT_EQ(MatHSize(iv, 0, image), 6 * length);
  char* rows = reinterpret_cast<char*>(GetSlot(FieldAt(iv, image, "Math")));
  for (int i = 2; i <= 4; ++i)
    for (int k = 0; k < length; ++k) ASSERT_EQ(rows[i * length + k], 0) << i;
  M4Handle got = NewRow(iv, "old", 0);
  MatRowGet(iv, 0, image, 5, got);
  EXPECT_EQ(RowCode(iv, got), "B");
  MatRowGet(iv, 0, image, 7, got);  // beyond the end: a blank row of type 0
  int32_t num = 0;
  F4RowGet(iv, got, "Num", &num);
  EXPECT_EQ(num, -1);
  EXPECT_EQ(MatRowStp(iv, 0, image, 0), 1);
  // Delete all but the first two, then insert before them.
  for (int i = 0; i < 4; ++i) MatRowDelete(iv, 0, image, 2);
  MatRowDelete(iv, 0, image, 9);  // out of range: nothing
  M4Handle c = NewRow(iv, "C", 3);
  MatRowInsert(iv, 0, image, 0, c);
  DisposeMatRow(iv, 1, &c);  // the inserted row owns its own strings
  ASSERT_EQ(MatRowCnt(iv, 0, image), 3);
  const char* want[] = {"C", "A", "B"};
  for (int i = 0; i < 3; ++i) {
    MatRowGet(iv, 0, image, i, got);
    EXPECT_EQ(RowCode(iv, got), want[i]);
  }
  for (int i = 0; i < 3; ++i) MatRowDelete(iv, 0, image, 0);
  EXPECT_EQ(MatRowCnt(iv, 0, image), 0);
  EXPECT_EQ(MatHSize(iv, 0, image), 0);
  DisposeMatRow(iv, 1, &a);
  DisposeMatRow(iv, 1, &b);
  DisposeMatRow(iv, 1, &got);
}

// Negative rows change nothing and are traced, for every row operation.
TEST_F(Fields, NegativeRowsChangeNothing) {
  M4Handle a = NewRow(iv, "A", 1), got = NewRow(iv, "keep", 4);
  MatRowPut(iv, 0, image, 0, a);
  testing::internal::CaptureStderr();
  MatRowGet(iv, 0, image, -1, got);
  MatRowPut(iv, 0, image, -1, a);
  MatRowInsert(iv, 0, image, -2, a);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MatRowRef with rowno < 0 -1"), std::string::npos);
  EXPECT_NE(err.find("MatRowPut with rownr < 0 -1"), std::string::npos);
  EXPECT_EQ(RowCode(iv, got), "keep");
  EXPECT_EQ(MatRowCnt(iv, 0, image), 1);

  Declare({{BlockBegin, "YearBlock"}, {ArrayBegin, "Y", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "N", M4Long}, {EndArray}, {EndBlock}});
  const BlockDesc* year = NameToBlock("YearBlock");
  M4Handle rows = nullptr, row = nullptr;
  SetM4HandleSize(&row, year->length);
  hstring h;
  h.copyc("r0");
  B4RowSetStr(year, row, "Code", h);
  BlockRowPut(year, &rows, 0, row);
  testing::internal::CaptureStderr();
  BlockRowPut(year, &rows, -1, row);
  BlockRowInsert(year, &rows, -1, row);
  BlockRowDelete(year, &rows, -1);
  BlockRowGetP(year, rows, -1, row);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(BlockRowCnt(year, rows), 1);
  BlockRowInsert(year, &rows, 3, row);  // beyond the end: after zero rows
  EXPECT_EQ(BlockRowCnt(year, rows), 4);
  BlockRowGet(year, rows, 2, row);
  for (int k = 0; k < year->length; ++k) ASSERT_EQ(reinterpret_cast<char*>(row)[k], 0);
  BlockRowGet(year, rows, 5, row);  // beyond the last row: all zero
  BlockRowGet(year, rows, 3, row);
  B4RowGetStr(year, row, "Code", h);
  EXPECT_TRUE(h.eqc("r0"));
  ClearBlockRow(year, row);
  m4free(row);
  DisposeBlock(year, &rows);
  DisposeMatRow(iv, 1, &a);
  DisposeMatRow(iv, 1, &got);
}

// Reading a string field into a string that shares its buffer after a raw
// copy gives the string its own buffer: both are then freed once.
TEST_F(Fields, GetDBStrIntoASharingString) {
  StrAt(iv, image, "Name").copyc("field text");
  alignas(hstring) char raw[sizeof(hstring)];
  std::memcpy(raw, FieldAt(iv, image, "Name"), sizeof raw);
  auto* sharing = reinterpret_cast<hstring*>(raw);
  GetDBStr(&StrAt(iv, image, "Name"), *sharing);
  EXPECT_NE(sharing->data(), StrAt(iv, image, "Name").data());
  EXPECT_TRUE(sharing->eqc("field text"));
  sharing->~hstring();
}
