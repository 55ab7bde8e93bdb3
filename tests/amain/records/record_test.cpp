// The record, row and block classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "defs/d8build.h"
#include "records/m4record.h"
#include "vm/m4areas.h"
#include "recfixture.h"
#include "values/m4date.h"

using namespace recfixture;

namespace {

std::string Str(const record& r, const char* name) {
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

}  // namespace

TEST_F(RecordsTest, EmptyAndWrappingRecords) {
  {
    record unknown("NoSuchVc");
    EXPECT_EQ(unknown.get_fnr(), nullptr);
    EXPECT_EQ(unknown.get_dpr(), nullptr);
    record copy(unknown);  // nothing to copy, nothing reported
    EXPECT_EQ(copy.get_fnr(), nullptr);
  }
  M4Handle image = NewImage(iv);
  {
    record wrapped(const_cast<FileDesc2*>(iv), image, nullptr);
    wrapped.set_cstring("Name", "kept");
  }
  EXPECT_TRUE(StrAt(iv, image, "Name").eqc("kept"));  // still alive
  {
    record owner(const_cast<FileDesc2*>(iv), image, image);
    EXPECT_EQ(*owner.loop_position(), -1);
  }  // frees the image and its string
}

TEST_F(RecordsTest, CopiesAreDeepAndMovesTransfer) {
  record a(const_cast<FileDesc2*>(iv));
  a.set_cstring("Name", "first");
  a.set_long("SerNr", 1);
  a.set_blob("Pic", nullptr);
  row r(const_cast<FileDesc2*>(iv));
  r.set_cstring("ArtCode", "item");
  a.add_row(r);

  record b;
  b.copy(a);  // an empty record takes a's register and its own image
  EXPECT_EQ(b.get_fnr(), iv);
  EXPECT_NE(b.get_dpr(), a.get_dpr());
  record c(const_cast<FileDesc2*>(iv));
  c = a;  // assignment copies deeply: no image is shared
  EXPECT_NE(c.get_dpr(), a.get_dpr());
  a.set_cstring("Name", "changed");
  a.delete_all_rows();
  EXPECT_EQ(Str(b, "Name"), "first");
  EXPECT_EQ(Str(c, "Name"), "first");
  ASSERT_EQ(c.count_rows(), 1);
  row got(const_cast<FileDesc2*>(iv));
  c.get_row(0, got);
  hstring code;
  got.get_string("ArtCode", code);
  EXPECT_TRUE(code.eqc("item"));

  void* image = c.get_dpr();
  record d(std::move(c));
  EXPECT_EQ(d.get_dpr(), image);
  EXPECT_EQ(c.get_dpr(), nullptr);
  d = std::move(b);
  EXPECT_EQ(Str(d, "Name"), "first");
  record e(const_cast<FileDesc2*>(iv));
  e = e;  // self-assignment keeps the image
  EXPECT_EQ(e.get_long("SerNr"), -1);
  record none;
  none.delete_all_rows();
}

TEST_F(RecordsTest, BlobsAndTextFields) {
  Declare({{RecordBegin, "DocVc"}, {RecordField, "Text", M4TextField}, {RecordField, "Att", M4Blob}, {EndRecord}});
  record doc("DocVc");
  M4Handle h = HandleOf("blob bytes");
  doc.set_blob("Att", h);
  m4free(h);  // the record keeps its own copy
  M4Handle got = doc.get_blob("Att");
  ASSERT_EQ(HandleSize(got), 10);
  EXPECT_EQ(std::memcmp(got, "blob bytes", 10), 0);
  doc.set_blob("Att", got);
  m4free(got);
  doc.set_blob_no_dup("Att", HandleOf("taken over"));  // freed once, by the record
  hstring text, back;
  text.copyc("a text field");
  doc.set_textfield("Text", text);
  doc.get_textfield("Text", back);
  EXPECT_TRUE(back.eqc("a text field"));
}

TEST_F(RecordsTest, WrongRegistersStop) {
  Declare({{RecordBegin, "OtherVc"}, {RecordField, "A", M4Long}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "X", M4Long}, {EndArray}, {EndRecord}});
  record a(const_cast<FileDesc2*>(iv));
  record b("OtherVc");
  row other("OtherVc");
  EXPECT_DEATH(a.copy(b), "trying to copy record with wrong fnr");
  EXPECT_DEATH(a.get_row(0, other), "assertion this->fnr_ == out.get_fnr\\(\\) failed");
  EXPECT_DEATH(a.get_string_ref("Nope"), "assertion");
}

TEST_F(RecordsTest, RecordOfARedefinedRegister) {
  SetCustomisedDefinition(true);
  Declare({{RecordBegin, "NoteVc"}, {RecordField, "Text", M4Str, 20}, {EndRecord}});
  FileDesc2* old = NameToVc(ggp, "NoteVc");
  record held(old);
  held.set_cstring("Text", "written before");
  Declare({{RecordBegin, "NoteVc"}, {RecordField, "Other", M4Long}, {RecordField, "Text", M4Str, 20},
           {EndRecord}});
  SetCustomisedDefinition(false);
  FileDesc2* now = NameToVc(ggp, "NoteVc");
  EXPECT_EQ(now->inr, old->inr);
  EXPECT_EQ(GetFideFromInr(old->inr), now);
  held.set_cstring("Text", "written after");  // the old descriptor still works
  EXPECT_EQ(Str(held, "Text"), "written after");
  record fresh(now);
  fresh.set_long("Other", 3);
  EXPECT_EQ(fresh.field_offset("Text"), 8);
}

TEST_F(RecordsTest, BlocksShareUntilUpdatable) {
  Declare({{BlockBegin, "SysBlock"}, {RecordField, "Name", M4Str, 10}, {RecordField, "N", M4Long},
           {RecordField, "Day", M4Date}, {EndBlock}});
  block cached("SysBlock", true);
  EXPECT_TRUE(cached.is_sharing());
  EXPECT_EQ(cached.get_long("N"), -1);  // the cleared cached copy
  cached.set_long("N", 5);              // a write makes the block its own
  EXPECT_FALSE(cached.is_sharing());
  EXPECT_EQ(cached.get_long("N"), 5);
  block later("SysBlock", true);
  EXPECT_EQ(later.get_long("N"), -1);  // the cached copy was not written
  hstring text;
  text.copyc(std::string(300, 'z').c_str());
  cached.set_string("Name", text);
  hstring back;
  cached.get_string("Name", back);
  EXPECT_EQ(back.length(), 255);
  block copy(cached);
  EXPECT_EQ(copy.get_long("N"), 5);
  copy = later;
  EXPECT_EQ(copy.get_long("N"), -1);
  cached.load(true);
  EXPECT_TRUE(cached.is_sharing());
  EXPECT_EQ(cached.get_long("N"), -1);

  Declare({{BlockBegin, "YearBlock"}, {ArrayBegin, "Y", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {EndArray}, {EndBlock}});
  block years("YearBlock", false);
  row r("YearBlock");
  EXPECT_EQ(r.get_bln(), NameToBlock("YearBlock"));
  r.set_cstring("Code", "2024");
  years.add_row(r);
  years.add_row(r);
  EXPECT_EQ(years.count_rows(), 2);
  row got("YearBlock");
  years.get_row(1, got);
  char code[256];
  got.get_cstring("Code", code);
  EXPECT_STREQ(code, "2024");
}

TEST_F(RecordsTest, RecordIdentifierStrings) {
  record r(const_cast<FileDesc2*>(iv));
  r.set_long("SerNr", 7);
  hstring id;
  r.get_recid(2, id);
  const std::string want("\x01" "2" "IVVc\0" "\0\0\0\x07", 11);
  EXPECT_EQ(std::string(id.data(), size_t(id.length())), want);
  r.get_recid(-1, id);
  EXPECT_EQ(id.data()[1], ' ');

  Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Big", M4Str, 255},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  record cu("CUVc");
  cu.set_cstring("Code", "C-1");
  cu.get_recid(0, id);
  EXPECT_EQ(std::string(id.data(), size_t(id.length())), std::string("\x01" "0" "CUVc\0" "\x03" "C-1", 11));
  cu.set_cstring("Code", std::string(200, 'k').c_str());  // past the 120 bytes an id may take
  cu.get_recid(0, id);  // refused, not a stop: the id is empty
  EXPECT_EQ(id.length(), 0);
}

// The main key as link text: a "/" inside a segment is percent-encoded, so
// the text has one "/" per segment boundary and reads back into every
// segment.
TEST_F(RecordsTest, MainKeyLinkTextRoundTrips) {
  Declare({{RecordBegin, "LKVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Nr", M4Long},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {KeySegment, "Nr"}, {EndRecord}});
  record a("LKVc");
  a.set_cstring("Code", "a/b c");
  a.set_long("Nr", 42);
  hstring text;
  a.get_rlink_in_text(text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "a%2Fb%20c/42");
  record b("LKVc");
  b.set_text_rlink_fields(text);
  char code[256];
  b.get_cstring("Code", code);
  EXPECT_STREQ(code, "a/b c");
  EXPECT_EQ(b.get_long("Nr"), 42);
}

// A variable pool in a blob field comes back whole; bytes that are no
// pool give none, an empty field an empty pool.
TEST_F(RecordsTest, VariablePoolInABlobField) {
  record r(const_cast<FileDesc2*>(iv));
  VarPool* pool = NewVarPool();
  PutVarPoolLong(pool, "n", 7);
  PutVarPoolString(pool, "s", hstring().copyc("text"));
  r.set_varpool("Pic", pool);
  FreeVarPool(&pool);
  VarPool* back = r.get_varpool("Pic");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(GetVarPoolLong(back, "n"), 7);
  hstring s;
  GetVarPoolString(back, "s", s);
  EXPECT_EQ(std::string(s.data(), size_t(s.length())), "text");
  FreeVarPool(&back);
  M4Handle junk = HandleOf("\x7f\x7f\x7f");
  r.set_blob("Pic", junk);
  m4free(junk);
  EXPECT_EQ(r.get_varpool("Pic"), nullptr);
  r.set_varpool("Pic", nullptr);
  VarPool* empty = r.get_varpool("Pic");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->first, nullptr);
  FreeVarPool(&empty);
}

// A handle field set to its own handle keeps its content.
TEST_F(RecordsTest, BlobSetToItsOwnHandle) {
  record r(const_cast<FileDesc2*>(iv));
  M4Handle h = HandleOf("picture");
  r.set_blob("Pic", h);
  m4free(h);
  r.set_blob("Pic", GetSlot(r.get_fldp("Pic")));
  M4Handle got = r.get_blob("Pic");
  ASSERT_EQ(HandleSize(got), 7);
  EXPECT_EQ(std::memcmp(got, "picture", 7), 0);
  m4free(got);
}
