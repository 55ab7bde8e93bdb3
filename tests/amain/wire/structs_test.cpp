// Records, rows, record arrays, dictionaries, variable pools, styles, BI
// filters, record window data and the clone challenge on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/c4stylewire.h"
#include "wire/c4records.h"
#include "vm/m4areas.h"
#include "amain/records/recfixture.h"
#include "amain/wire/wirebytes.h"
#include "base/hcontainers.h"
#include "base/m4alloc.h"
#include "forms/g4style.h"
#include "links/l4windowdata.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "base/m4dictionary.h"
#include "values/m4sha.h"
#include "wire/c4pools.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace {

using namespace wiretest;
using namespace recfixture;

class WireStructs : public RecordsTest {
 protected:
  FileDesc2* reg() { return const_cast<FileDesc2*>(iv); }
};

// ---- Rows and record arrays ----

TEST_F(WireStructs, MatrixRowRoundTripsAndNoRowKeepsTheStreamInStep) {
  M4Handle image = NewImage(iv);
  FillIVVc(iv, image, 1);
  M4Handle rows = GetSlot(FieldAt(iv, image, "Math"));
  const int rowLength = FileMatrix(iv)->rowLength;
  const std::string m = Written([&](m4area* a) {
    ROSendRow(a, reg(), nullptr, rows, rowLength);
    ROSendRow(a, reg(), nullptr, nullptr, 0);  // no row
    ROSendRow(a, reg(), nullptr, rows, rowLength);
    ROSendInt(a, 77);
  });
  EXPECT_EQ(m.find(B({0xFF, 0xFF, 0xFF, 0xFF})) != std::string::npos, true);
  mem_reader r = Over(m);
  handle_dummy_struct* got = nullptr;
  ASSERT_NE(r.get_row(reg(), nullptr, &got), nullptr);
  EXPECT_TRUE(static_cast<hstring*>(RowFieldAt(iv, got, "ArtCode"))->eqc("item 0"));
  EXPECT_EQ(r.get_row(reg(), nullptr, &got), nullptr);  // no rows; the old ones freed
  EXPECT_EQ(got, nullptr);
  // A register this side does not know: the row is skipped.
  EXPECT_EQ(r.get_row(nullptr, nullptr, &got), nullptr);
  EXPECT_EQ(r.get_int(), 77);
  EXPECT_TRUE(r.complete());
  DisposePost(iv, &image);
}

TEST_F(WireStructs, RecordArraysRoundTripAndUnknownRegistersAreSkipped) {
  harray2<record> sent;
  for (int i = 0; i < 3; i++) {
    record rec(reg());
    FillIVVc(iv, rec.get_dpr(), i);
    ValueAt<int32_t>(iv, rec.get_dpr(), "SerNr") = 100 + i;
    sent.append(rec);
  }
  harray2<record> none;
  const std::string m = Written([&](m4area* a) {
    ROSendRecordArray(a, none);
    ROSendRecordArray(a, sent);
    ROSendInt(a, 5);
  });
  EXPECT_EQ(m.substr(0, 4), B({0, 0, 0, 0}));
  mem_reader r = Over(m);
  harray2<record> got;
  EXPECT_TRUE(r.get_record_array(got));
  EXPECT_EQ(got.count(), 0);
  EXPECT_EQ(r.pos, 4);
  EXPECT_TRUE(r.get_record_array(got));
  ASSERT_EQ(got.count(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(got.at(i).get_long("SerNr"), 100 + i);
  EXPECT_EQ(r.get_int(), 5);
  EXPECT_TRUE(r.complete());

  // The same bytes with the register's name changed to one not declared
  // here: the records are skipped to the end marker, the rest still reads.
  std::string renamed = m;
  const size_t at = renamed.find("IVVc");
  ASSERT_NE(at, std::string::npos);
  renamed[at] = 'X';
  mem_reader u = Over(renamed, 4);
  harray2<record> unknown;
  EXPECT_TRUE(u.get_record_array(unknown));
  EXPECT_EQ(unknown.count(), 0);
  EXPECT_EQ(u.get_int(), 5);
  EXPECT_TRUE(u.complete());
}

TEST_F(WireStructs, DeclaredLengthsPastTheMessageAreDamage) {
  M4Handle image = NewImage(iv);
  FillIVVc(iv, image, 1);
  const std::string whole = Written([&](m4area* a) { ROSendPost(a, reg(), image); });
  // The record cut short: its length field claims more than is left.
  const std::string cut = whole.substr(0, whole.size() - 6);
  mem_reader r = Over(cut);
  EXPECT_FALSE(r.get_post(reg(), image, 0));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(ValueAt<int32_t>(iv, image, "SerNr"), -1);  // cleared
  // The text form is not readable yet: refused, the stream stays in step.
  const std::string vi = Written([](m4area* a) {
    ROSendSzBlock(a, "IVVc\t1", 6);
    ROSendInt(a, 3);
  });
  mem_reader v = Over(vi);
  EXPECT_FALSE(v.get_vipost(reg(), image, 0));
  EXPECT_EQ(v.get_int(), 3);
  EXPECT_FALSE(v.failed);
  DisposePost(iv, &image);
}

// ---- Settings blocks ----

// "WSBlock": Name M4Str, N M4Long; "WRBlock" rows: Code M4Str, N M4Long.
class WireBlocks : public WireStructs {
 protected:
  BlockDesc* sb = nullptr;
  BlockDesc* rb = nullptr;
  void SetUp() override {
    WireStructs::SetUp();
    Declare({{BlockBegin, "WSBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "WRBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
             {ArrayField, "N", M4Long}, {EndArray}, {EndBlock}});
    sb = NameToBlock("WSBlock");
    rb = NameToBlock("WRBlock");
    ASSERT_TRUE(sb && rb);
  }
  M4Handle Image(const char* name, int32_t n) {
    M4Handle h = nullptr;
    EmptyBlock(sb, &h);
    BlockClear(sb, h);
    hstring text;
    text.copyc(name);
    B4SetStr(sb, h, "Name", text);
    if (n != -1) B4SetLong(sb, h, "N", n);
    return h;
  }
  std::string Name(void* image) {
    hstring out;
    B4GetStr(sb, image, "Name", out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  }
  M4Handle Rows(std::initializer_list<const char*> codes) {
    M4Handle rows = nullptr;
    int i = 0;
    for (const char* code : codes) {
      M4Handle row = nullptr;
      EmptyBlockRow(rb, &row);
      hstring text;
      text.copyc(code);
      B4RowSetStr(rb, row, "Code", text);
      BlockRowInsert(rb, &rows, i++, row);
      DisposeBlockRow(rb, &row);
    }
    return rows;
  }
  std::string Codes(void* rows) {
    std::string out;
    for (int i = 0; rows && i < HandleSize(static_cast<M4Handle>(rows)) / rb->length; i++) {
      hstring code;
      B4RowGetStr(rb, static_cast<char*>(rows) + i * rb->length, "Code", code);
      out += std::string(code.data() ? code.data() : "", size_t(code.length())) + ";";
    }
    return out;
  }
};

TEST_F(WireBlocks, BlocksOfBothKindsGoldenBytesAndRoundTrip) {
  M4Handle image = Image("x", 5);
  M4Handle rows = Rows({"a", "bb"});
  const int rowsSize = HandleSize(rows);
  const std::string m = Written([&](m4area* a) {
    ROSendBln2(a, sb, image, sb->length);
    ROSendBln2(a, rb, nullptr, 0);  // no rows
    ROSendBln(a, rb);               // no database here: nothing stored
    ROSendBln2(a, rb, rows, rowsSize);
    ROSendBln2(a, sb, image, sb->length);
    ROSendBln2(a, rb, rows, rowsSize);
    ROSendInt(a, 77);
  });
  // Count 2, Name "x", N 5: thirteen bytes and the pad; then two bare 0.
  EXPECT_EQ(m.substr(0, 26), B({0, 0, 0, 13, 0, 0, 0, 2, 0, 0, 0, 1, 'x', 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Name(image), "x");  // the sender's image is back in host order
  EXPECT_EQ(B4GetLong(sb, image, "N"), 5);
  EXPECT_EQ(Codes(rows), "a;bb;");

  mem_reader r = Over(m);
  M4Handle got = Image("old", 1);
  EXPECT_TRUE(r.get_sblock(sb, got, 0));
  EXPECT_EQ(Name(got), "x");
  EXPECT_EQ(B4GetLong(sb, got, "N"), 5);
  // A length of 0 leaves the caller's row block as it was, 4 bytes read;
  // a single block never stored clears the caller's image.
  M4Handle held = Rows({"keep"});
  const int32_t at = r.pos;
  EXPECT_TRUE(r.get_hblock(rb, &held, 0));
  EXPECT_TRUE(r.get_sblock(sb, got, 1));
  EXPECT_EQ(r.pos, at + 8);
  EXPECT_EQ(Codes(held), "keep;");
  EXPECT_EQ(Name(got), "");
  EXPECT_EQ(B4GetLong(sb, got, "N"), -1);  // a blank long
  EXPECT_TRUE(r.get_hblock(rb, &held, 0));
  EXPECT_EQ(Codes(held), "a;bb;");
  handle_dummy_struct* out = nullptr;
  int size = -1;
  void* result = r.get_bln(sb, &out, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(result, out);
  EXPECT_EQ(size, sb->length);
  EXPECT_EQ(Name(out), "x");
  DisposeBlock(sb, &out);
  EXPECT_NE(r.get_bln(rb, &out, &size), nullptr);
  EXPECT_EQ(size, rowsSize);
  EXPECT_EQ(Codes(out), "a;bb;");
  EXPECT_EQ(r.get_int(), 77);
  EXPECT_TRUE(r.complete());
  // get_bln over 00 00 00 00: blanks for a single block, no rows.
  const std::string zero = B({0, 0, 0, 0, 0, 0, 0, 0});
  mem_reader z = Over(zero);
  EXPECT_NE(z.get_bln(sb, &got, &size), nullptr);
  EXPECT_EQ(Name(got), "");
  EXPECT_EQ(B4GetLong(sb, got, "N"), -1);
  EXPECT_EQ(z.get_bln(rb, &out, &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(z.complete());
  for (M4Handle* h : {&image, &got}) DisposeBlock(sb, h);
  for (M4Handle* h : {&rows, &held, &out}) DisposeBlock(rb, h);
}

TEST_F(WireBlocks, LyingLengthsClearTheTargetAndDamagedBlocksRefuse) {
  // The block cut short: its length claims more than is left.
  M4Handle image = Image("x", 5);
  M4Handle rows = Rows({"a"});
  const std::string single = Written([&](m4area* a) { ROSendBln2(a, sb, image, sb->length); });
  const std::string many = Written([&](m4area* a) { ROSendBln2(a, rb, rows, HandleSize(rows)); });
  // Well sized, but the packed count is negative.
  const std::string damaged = B({0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 9});
  struct Case {
    const char* what;
    std::string bytes;
    bool single;
    int lenient;
    bool failed;  // else the reader stays in step: the next int is 9
  };
  const Case cases[] = {
      {"single cut", single.substr(0, single.size() - 4), true, 1, true},
      {"rows cut", many.substr(0, many.size() - 4), false, 1, true},
      {"single damaged strict", damaged, true, 0, true},
      {"rows damaged strict", damaged, false, 0, true},
      {"single damaged lenient", damaged, true, 1, false},
      {"rows damaged lenient", damaged, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    M4Handle target = c.single ? Image("old", 1) : Rows({"old"});
    mem_reader r = Over(c.bytes);
    if (c.single) {
      EXPECT_FALSE(r.get_sblock(sb, target, c.lenient));
      EXPECT_EQ(Name(target), "");
      EXPECT_EQ(B4GetLong(sb, target, "N"), -1);
    } else {
      EXPECT_FALSE(r.get_hblock(rb, &target, c.lenient));
      EXPECT_EQ(target, nullptr);
    }
    EXPECT_EQ(bool(r.failed), c.failed);
    if (!c.failed) {
      EXPECT_EQ(r.get_int(), 9);
    }
    // get_bln never tolerates: the same bytes give no data and damage.
    mem_reader b = Over(c.bytes);
    handle_dummy_struct* out = c.single ? Image("old", 1) : Rows({"old"});
    int size = -1;
    EXPECT_EQ(b.get_bln(c.single ? sb : rb, &out, &size), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(b.failed);
    DisposeBlock(c.single ? sb : rb, &target);
  }
  DisposeBlock(sb, &image);
  DisposeBlock(rb, &rows);
}

// ---- Dictionaries ----

TEST(WireDictionary, BytesRoundTripAndMerge) {
  dictionary empty;
  EXPECT_EQ(Written([&](m4area* a) { ROSendDictionary(a, empty); }), B({0, 0, 0, 0}));
  dictionary one;
  one["errorcode"].ival = 5;
  const std::string m = Written([&](m4area* a) { ROSendDictionary(a, one); });
  EXPECT_EQ(m, B({0, 0, 0, 1, 0, 0, 0, 9, 'e', 'r', 'r', 'o', 'r', 'c', 'o', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 5}));

  dictionary sent;
  sent["signature"].sval.copyc("abc");
  sent["errorcode"].ival = 7;
  dictionary target;
  target["errorcode"].ival = 1;
  target["language"].sval.copyc("ENG");
  const std::string sentBytes = Written([&](m4area* a) { ROSendDictionary(a, sent); });
  mem_reader r = Over(sentBytes);
  r.get_dictionary(target);
  EXPECT_EQ(target["errorcode"].ival, 7);
  EXPECT_TRUE(target["signature"].sval.eqc("abc"));
  EXPECT_TRUE(target["language"].sval.eqc("ENG"));
  EXPECT_EQ(target.count(), 3);
  // A count larger than the items present ends at the end of the message.
  const std::string bigBytes = B({0x7F, 0xFF, 0xFF, 0xFF});
  mem_reader big = Over(bigBytes);
  dictionary d;
  big.get_dictionary(d);
  EXPECT_EQ(d.count(), 0);
}

// ---- Variable pools ----

TEST_F(WireStructs, PoolRoundTripsEveryTypeInReverseOrder) {
  VarPool* pool = NewVarPool();
  hstring none;
  auto add = [&](const char* name, stack_type type, const char* regName = "") {
    hstring n, r;
    n.copyc(name);
    r.copyc(regName);
    return &AddVpVar(pool, n, type, r)->cell;
  };
  add("b", STYP_BOOL)->ival = 1;
  add("i", STYP_INT)->ival = -3;
  add("real", STYP_REAL);
  stack_atom* s = add("s", STYP_STR);
  Put_str(reinterpret_cast<const unsigned char*>("hello"), 5, s);
  add("v", STYP_VAL)->val.b[15] = 9;
  add("l", STYP_LONGINT)->lval = 123456;
  add("d", STYP_DATE)->date = m4date{5, 3, 2024, 0};
  add("t", STYP_TIME)->time = M4TimeRec{1, 2, 3, 4};
  add("du", STYP_DURATION);  // blank: travels as FF FF
  add("u", STYP_ULONG64)->u64 = 0x0102030405060708ull;
  stack_atom* rec = add("rec", STYP_RECORD, "IVVc");
  ASSERT_NE(rec->rec.image, nullptr);
  ValueAt<int32_t>(iv, rec->rec.image, "SerNr") = 42;
  stack_atom* row = add("row", STYP_ROW, "IVVc");
  ASSERT_NE(row->rec.image, nullptr);
  static_cast<hstring*>(RowFieldAt(iv, row->rec.image, "ArtCode"))->copyc("row text");
  add("area", STYP_AREA);  // no wire form: left out
  std::string longName(70, 'n');
  add(longName.c_str(), STYP_INT)->ival = 8;

  const std::string m = Written([&](m4area* a) { ROSendVarpool(a, pool); });
  EXPECT_EQ(m.substr(m.size() - 6), B({0, 0, 0, 0, 0xFF, 0xFF}));
  VarPool* back = NewVarPool();
  mem_reader r = Over(m);
  EXPECT_TRUE(r.get_varpool(back, 0));
  EXPECT_TRUE(r.complete());
  auto find = [&](const char* name) {
    hstring n;
    n.copyc(name);
    TransVar* v = FindVpVar(back, n);
    EXPECT_NE(v, nullptr) << name;
    return v ? &v->cell : nullptr;
  };
  EXPECT_EQ(find("b")->ival, 1);
  EXPECT_EQ(find("i")->ival, -3);
  EXPECT_EQ(find("real")->type, STYP_REAL);
  int len = 0;
  EXPECT_EQ(std::string(StrText(find("s"), &len), 5), "hello");
  EXPECT_EQ(find("v")->val.b[15], 9);
  EXPECT_EQ(find("l")->lval, 123456);
  EXPECT_EQ(find("d")->date.year, 2024);
  EXPECT_EQ(find("t")->time.hundredths, 4);
  EXPECT_EQ(find("du")->duration.hours, -1);
  EXPECT_EQ(find("du")->duration.minutes, -1);
  EXPECT_EQ(find("u")->u64, 0x0102030405060708ull);
  EXPECT_EQ(ValueAt<int32_t>(iv, find("rec")->rec.image, "SerNr"), 42);
  EXPECT_TRUE(static_cast<hstring*>(RowFieldAt(iv, find("row")->rec.image, "ArtCode"))->eqc("row text"));
  hstring areaName;
  areaName.copyc("area");
  EXPECT_EQ(FindVpVar(back, areaName), nullptr);
  EXPECT_NE(find(std::string(60, 'n').c_str()), nullptr);  // cut to 60
  // The sender's first variable is the last received: reversed.
  EXPECT_STREQ(back->first->name, "b");
  FreeVarPool(&back);
  FreeVarPool(&pool);

  VarPool* empty = NewVarPool();
  EXPECT_EQ(Written([&](m4area* a) { ROSendVarpool(a, empty); }), B({0, 0, 0, 0, 0xFF, 0xFF}));
  FreeVarPool(&empty);
}

TEST(WirePool, AnEntryOfATypeWithoutWireFormEndsThePoolAsDamage) {
  const std::string m = Written([](m4area* a) {
    ROSendCStr(a, "x");
    ROSendInt(a, 5);  // STYP_DV
    ROSendInt(a, 0);
  });
  for (unsigned char tolerant = 0; tolerant < 2; tolerant++) {
    VarPool* pool = NewVarPool();
    mem_reader r = Over(m);
    unsigned char unknown = 0;
    EXPECT_FALSE(r.get_vp_var(pool, tolerant, &unknown));
    EXPECT_EQ(unknown, 1);
    EXPECT_TRUE(r.failed);
    FreeVarPool(&pool);
  }
  VarPool* pool = NewVarPool();
  mem_reader r = Over(m);
  EXPECT_FALSE(r.get_varpool(pool, 0));
  EXPECT_TRUE(r.failed);
  FreeVarPool(&pool);
}

// ---- Styles and BI filters ----

TEST(WireStyle, NullStyleVersionedReadsAndRoundTrip) {
  EXPECT_EQ(Written([](m4area* a) { ROSendStyle(a, nullptr); }), B({0, 0, 0, 0}));
  m4style s;
  s.Code.copyc("H1");
  s.WinFont.copyc("Arial");
  s.WinSize = 12;
  s.CharSpacing.b[0] = 7;
  s.PdfFace = 3;
  s.BarcodeType = 4;
  s.BarcodeECLevel = 0x10002;
  s.Rotation = 90;
  const std::string m = Written([&](m4area* a) {
    ROSendStyle(a, &s);
    ROSendInt(a, 11);
  });
  EXPECT_EQ(m.substr(0, 4), B({0, 0, 0, 5}));
  m4style full;
  mem_reader r = Over(m);
  r.get_style(&full, 0);
  EXPECT_TRUE(full.Code.eqc("H1"));
  EXPECT_TRUE(full.WinFont.eqc("Arial"));
  EXPECT_EQ(full.WinSize, 12);
  EXPECT_EQ(full.CharSpacing.b[0], 7);
  EXPECT_EQ(full.BarcodeECLevel, 2);  // the low 16 bits travel
  EXPECT_EQ(full.Rotation, 90);
  EXPECT_EQ(r.get_int(), 11);
  // Read as version 2: stops after PdfFace, the later fields untouched.
  m4style older;
  older.BarcodeType = -5;
  older.Rotation = -6;
  mem_reader two = Over(m);
  two.get_style(&older, 2);
  EXPECT_EQ(older.PdfFace, 3);
  EXPECT_EQ(older.BarcodeType, -5);
  EXPECT_EQ(older.Rotation, -6);
  // Version 0 in the stream clears the code only.
  const std::string zeroBytes = B({0, 0, 0, 0});
  mem_reader zero = Over(zeroBytes);
  zero.get_style(&full, 3);
  EXPECT_TRUE(full.Code.empty());
  EXPECT_TRUE(full.WinFont.eqc("Arial"));
}

TEST(WireBIFilter, BlankFilterIsFiftyTwoBytesAndTheObjectTypeSetStaysHome) {
  bi_filter f;
  const std::string blank = Written([&](m4area* a) { ROSendBIFilter(a, f); });
  EXPECT_EQ(blank, std::string(52, '\0'));
  f.FromDate = m4date{1, 1, 2024, 0};
  f.sets[0].copyc("A,B");
  f.sets[9].copyc("Z");
  f.sets[10].copyc("last");
  const std::string bytes = Written([&](m4area* a) { ROSendBIFilter(a, f); });
  mem_reader r = Over(bytes);
  bi_filter back = r.get_bi_filter();
  EXPECT_EQ(back.FromDate.year, 2024);
  EXPECT_TRUE(back.sets[0].eqc("A,B"));
  EXPECT_TRUE(back.sets[9].eqc("Z"));
  EXPECT_TRUE(back.sets[10].empty());
  EXPECT_TRUE(r.complete());
}

// ---- Record window data ----

TEST(WireWindowData, EmptyFormRoundTripAndHugeCounts) {
  record_window_data empty;
  EXPECT_EQ(Written([&](m4area* a) { ROSendRWD(a, &empty); }), std::string(14, '\0'));

  record_window_data rwd;
  rwd.linked = 1;
  rwd.tint = -2;
  rwd.comments = NewRwdEntries(3);
  rwd.commentCount = 3;
  for (int i = 0; i < 3; i++) {
    rwd.comments[i].header.copyc(("header " + std::to_string(i)).c_str());
    rwd.comments[i].date = m4date{1, 2, 2025, 0};
    rwd.comments[i].time = M4TimeRec{-1, -1, -1, -1};
    rwd.comments[i].recid = 10 + i;
  }
  const std::string m = Written([&](m4area* a) { ROSendRWD(a, &rwd); });
  record_window_data back;
  back.descriptions = NewRwdEntries(2);  // old entries are freed first
  back.descriptionCount = 2;
  mem_reader r = Over(m);
  ReadRWD(r, &back);
  EXPECT_TRUE(r.complete());
  EXPECT_EQ(back.linked, 1);
  EXPECT_EQ(back.tint, -2);
  ASSERT_EQ(back.commentCount, 3);
  EXPECT_TRUE(back.comments[2].header.eqc("header 2"));
  EXPECT_EQ(back.comments[2].recid, 12);
  EXPECT_EQ(back.comments[0].time.hour, -1);
  EXPECT_EQ(back.descriptionCount, 0);
  ClearRWD(&rwd);
  EXPECT_EQ(rwd.comments, nullptr);
  EXPECT_EQ(rwd.commentCount, 0);

  // A count that would wrap n x 72 in 32 bits, and one just above the
  // bytes left: refused before anything is allocated.
  for (int32_t count : {29826162, 2}) {
    std::string huge = B({0, 1, 0, 0, 0, 3});
    for (int shift = 24; shift >= 0; shift -= 8) huge.push_back(char(uint32_t(count) >> shift));
    huge.append(30, '\0');
    mem_reader h = Over(huge);
    record_window_data into;
    h.get_record_window_data(into);
    EXPECT_TRUE(h.failed) << count;
    EXPECT_EQ(into.commentCount, 0) << count;
    EXPECT_EQ(into.comments, nullptr) << count;
  }
}

// ---- Clone challenge ----

void Password(hstring& out) { out.copyc("clone secret"); }
void NoPassword(hstring& out) { out.copy_data("", 0); }

TEST(WireChallenge, OnlyTheRightAnswerToAnIssuedChallengePasses) {
  ClonePasswordSource saved = SetClonePasswordSource(Password);
  clone_challenge slot;
  DrawCloneChallenge(&slot);
  EXPECT_EQ(slot.issued, 1);
  for (uint8_t b : slot.bytes) {
    EXPECT_GE(b, 32);
    EXPECT_LE(b, 127);
  }
  hstring key, text;
  key.copyc("clone secret");
  text.copy_data(slot.bytes, kChallengeBytes);
  const std::string right = Written([&](m4area* a) { ROSendAuth(a, key, text); });
  hstring wrongKey;
  wrongKey.copyc("guess");
  const std::string wrong = Written([&](m4area* a) { ROSendAuth(a, wrongKey, text); });

  mem_reader r = Over(right);
  EXPECT_TRUE(r.get_hmac_challenge(&slot, 7, "peer", nullptr));
  mem_reader w = Over(wrong);
  EXPECT_FALSE(w.get_hmac_challenge(&slot, 7, "peer", nullptr));
  clone_challenge notIssued = slot;
  notIssued.issued = 0;
  mem_reader n = Over(right);
  EXPECT_FALSE(n.get_hmac_challenge(&notIssued, 7, "peer", nullptr));
  // Without a clone password nobody passes, not even with the digest of
  // the empty key.
  SetClonePasswordSource(NoPassword);
  hstring emptyKey;
  const std::string emptyAnswer = Written([&](m4area* a) { ROSendAuth(a, emptyKey, text); });
  mem_reader e = Over(emptyAnswer);
  EXPECT_FALSE(e.get_hmac_challenge(&slot, 7, "peer", nullptr));
  SetClonePasswordSource(saved);
}

}  // namespace
