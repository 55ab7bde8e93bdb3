// Record, row and block images: clearing, disposing, copying and fix-up,
// stored defaults, handle comparisons, and the byte order of images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "defs/d8build.h"
#include "defs/d8extend.h"
#include "engine/d4byteturn.h"
#include "recfixture.h"
#include "values/m4date.h"
#include "values/m4val.h"

using namespace recfixture;

namespace {

int RowCount(const FileDesc2* d, void* image) {
  return HandleSize(GetSlot(FieldAt(d, image, "Math"))) / FileMatrix(d)->rowLength;
}

}  // namespace

TEST_F(RecordsTest, ClearFreesEverythingAndSetsBlanks) {
  M4Handle image = NewImage(iv);
  FillIVVc(iv, image, 3);
  ValueAt<uint64_t>(iv, image, "Seq") = 5;
  RecordClear(iv, image);
  EXPECT_EQ(GetSlot(FieldAt(iv, image, "Math")), nullptr);
  EXPECT_EQ(GetSlot(FieldAt(iv, image, "Pic")), nullptr);
  EXPECT_EQ(StrAt(iv, image, "Name").length(), 0);
  EXPECT_EQ(StrAt(iv, image, "Name").data(), nullptr);
  EXPECT_EQ(ValueAt<int32_t>(iv, image, "SerNr"), -1);
  EXPECT_TRUE(M4ValBlankTest(&ValueAt<m4val>(iv, image, "Amount")));
  EXPECT_EQ(ValueAt<m4val>(iv, image, "Amount").b[15], 0x0B);
  EXPECT_EQ(ValueAt<uint64_t>(iv, image, "Seq"), ~uint64_t(0));
  EXPECT_EQ(ValueAt<M4TimeRec>(iv, image, "When").hour, -1);
  EXPECT_EQ(ValueAt<M4DurationRec>(iv, image, "Dur").hours, -1);
  EXPECT_EQ(ValueAt<int16_t>(iv, image, "Flag"), 0);
  EXPECT_EQ(ValueAt<m4date>(iv, image, "Date").year, 0);
  DisposePost(iv, &image);
  EXPECT_EQ(image, nullptr);

  // The same work a second time takes and frees every block once more.
  const std::vector<int> before = FreeCounts();
  image = NewImage(iv);
  FillIVVc(iv, image, 3);
  RecordClear(iv, image);
  FillIVVc(iv, image, 3);
  DisposePost(iv, &image);
  EXPECT_EQ(FreeCounts(), before);
}

TEST_F(RecordsTest, CopyIsIndependentAndEveryBufferIsFreedOnce) {
  auto work = [&] {
    M4Handle a = NewImage(iv);
    M4Handle b = NewImage(iv);
    FillIVVc(iv, a, 2);
    StrAt(iv, b, "Name").copyc("old text of b");  // freed by the copy
    CopyPost(iv, a, b);
    StrAt(iv, a, "Name").copyc("changed");
    char* rowA = reinterpret_cast<char*>(GetSlot(FieldAt(iv, a, "Math")));
    static_cast<hstring*>(RowFieldAt(iv, rowA, "ArtCode"))->copyc("changed row");
    DisposePost(iv, &a);
    EXPECT_TRUE(StrAt(iv, b, "Name").eqc("Customer name"));
    EXPECT_EQ(RowCount(iv, b), 2);
    char* rowB = reinterpret_cast<char*>(GetSlot(FieldAt(iv, b, "Math")));
    EXPECT_TRUE(static_cast<hstring*>(RowFieldAt(iv, rowB, "ArtCode"))->eqc("item 0"));
    M4Handle pic = GetSlot(FieldAt(iv, b, "Pic"));
    EXPECT_EQ(HandleSize(pic), 13);
    EXPECT_EQ(std::memcmp(pic, "picture bytes", 13), 0);
    DisposePost(iv, &b);
  };
  work();
  const std::vector<int> before = FreeCounts();
  work();
  EXPECT_EQ(FreeCounts(), before);
}

// A register extended by a later definition is a new descriptor that
// starts from a copy of the old one's header: its images are cleared,
// copied and freed by its own fields, also after the old one's were.
TEST_F(RecordsTest, ARegisterExtendedLaterTakesItsNewFieldsIntoEveryImageOperation) {
  M4Handle old = NewImage(iv);
  FillIVVc(iv, old, 1);
  DisposePost(iv, &old);
  RecordAddBegin("IVVc", "later");
  Rec2Field(ggp, "Note", M4Str, 60, "", 0);
  Rec2Field(ggp, "Count2", M4Long, 0, "", 0);
  EndRecordAdd();
  const FileDesc2* ext = NameToVc(ggp, "IVVc");
  ASSERT_NE(ext, iv);
  ASSERT_GT(ext->recLength, iv->recLength);
  auto work = [&] {
    M4Handle a = NewImage(ext);
    M4Handle b = NewImage(ext);
    EXPECT_EQ(ValueAt<int32_t>(ext, a, "Count2"), -1);
    FillIVVc(ext, a, 2);
    StrAt(ext, a, "Note").copyc("a note longer than a text kept in place");
    ValueAt<int32_t>(ext, a, "Count2") = 9;
    CopyPost(ext, a, b);
    StrAt(ext, a, "Note").copyc("changed");
    Do_ByteTurnPost(ext, b, kTurnToStored);
    EXPECT_EQ(ValueAt<int32_t>(ext, b, "Count2"), 9 << 24);
    Do_ByteTurnPost(ext, b, kTurnToHost);
    EXPECT_TRUE(StrAt(ext, b, "Note").eqc("a note longer than a text kept in place"));
    RecordClear(ext, b);
    EXPECT_EQ(ValueAt<int32_t>(ext, b, "Count2"), -1);
    EXPECT_EQ(StrAt(ext, b, "Note").length(), 0);
    DisposePost(ext, &a);
    DisposePost(ext, &b);
  };
  work();
  const std::vector<int> before = FreeCounts();
  work();
  EXPECT_EQ(FreeCounts(), before);
}

TEST_F(RecordsTest, CopiesWithoutOrSharingHandles) {
  M4Handle a = NewImage(iv), b = NewImage(iv), c = NewImage(iv);
  FillIVVc(iv, a, 1);
  CopyPostWithoutHandles(iv, a, b);
  EXPECT_EQ(GetSlot(FieldAt(iv, b, "Math")), nullptr);
  EXPECT_EQ(GetSlot(FieldAt(iv, b, "Pic")), nullptr);
  EXPECT_NE(GetSlot(FieldAt(iv, b, "Packed")), GetSlot(FieldAt(iv, a, "Packed")));
  EXPECT_TRUE(CompPackedMatrix(GetSlot(FieldAt(iv, b, "Packed")), GetSlot(FieldAt(iv, a, "Packed"))));
  EXPECT_NE(StrAt(iv, b, "Name").data(), StrAt(iv, a, "Name").data());
  CopyPostIgnoreHandles(iv, a, c);
  EXPECT_EQ(GetSlot(FieldAt(iv, c, "Pic")), GetSlot(FieldAt(iv, a, "Pic")));
  EXPECT_NE(StrAt(iv, c, "Name").data(), StrAt(iv, a, "Name").data());
  // c shares a's handles: only its own strings and packed matrix are freed.
  StrAt(iv, c, "Name").~hstring();
  m4free(GetSlot(FieldAt(iv, c, "Packed")));
  m4free(c);
  DisposePost(iv, &a);
  DisposePost(iv, &b);
}

TEST_F(RecordsTest, ListImagesKeepMarkers) {
  Declare({{RecordBegin, "LocalMailVc"}, {RecordField, "A", M4Str, 10}, {RecordField, "B", M4Str, 10},
           {RecordField, "C", M4Str, 10}, {RecordField, "Body", M4TextField}, {RecordField, "Att", M4Blob},
           {EndRecord}});
  const FileDesc2* mail = NameToVc(ggp, "LocalMailVc");
  ASSERT_EQ(FieldNameDescC(mail, "Body")->fo, 48);
  M4Handle m = NewImage(mail);
  SetSlot(FieldAt(mail, m, "Body"), HandleOf("body"));
  SetSlot(FieldAt(mail, m, "Att"), HandleOf("att"));
  StrAt(mail, m, "A").copyc("kept");
  Dispose2PostHandle(mail, m);
  EXPECT_EQ(HandleSize(GetSlot(FieldAt(mail, m, "Body"))), 4);  // offset 48 stays loaded
  EXPECT_EQ(GetSlot(FieldAt(mail, m, "Att")), NotLoadedMarker());
  EXPECT_TRUE(StrAt(mail, m, "A").eqc("kept"));
  DisposePost(mail, &m);

  M4Handle image = NewImage(iv);
  FillIVVc(iv, image, 2);
  Dispose2PostHandle(iv, image);
  EXPECT_EQ(GetSlot(FieldAt(iv, image, "Math")), NotLoadedMarker());
  EXPECT_EQ(GetSlot(FieldAt(iv, image, "Packed")), NotLoadedMarker());
  M4Handle copy = NewImage(iv);
  CopyPost(iv, image, copy);
  EXPECT_EQ(GetSlot(FieldAt(iv, copy, "Math")), NotLoadedMarker());
  EXPECT_TRUE(M4DIsDefault(FieldAt(iv, copy, "Pic"), M4Blob));
  DisposePost(iv, &copy);
  DisposePost(iv, &image);
}

TEST(Handles, Comparisons) {
  M4Handle empty = nullptr;
  SetM4HandleSize(&empty, 4);
  HM2SetSize(&empty, 0);
  M4Handle abc = HandleOf("abc"), abd = HandleOf("abd");
  EXPECT_EQ(CompM4Handle(nullptr, NotLoadedMarker()), 1);
  EXPECT_EQ(CompM4Handle(nullptr, empty), 1);
  EXPECT_EQ(CompM4Handle(abc, abc), 1);
  EXPECT_EQ(CompM4Handle(abc, abd), 0);
  EXPECT_EQ(CompM4Handle(abc, nullptr), 0);
  // Equal content lengths and contents, different allocated sizes.
  M4Handle p1 = M4HandleFromMem("\0\0\0\2xyJUNK", 10), p2 = M4HandleFromMem("\0\0\0\2xy", 6);
  EXPECT_TRUE(CompPackedMatrix(p1, p2));
  EXPECT_TRUE(CompPackedMatrix(nullptr, NotLoadedMarker()));
  EXPECT_FALSE(CompPackedMatrix(p1, nullptr));
  M4Handle grown = HandleOf("ab");
  SetM4HandleSize(&grown, 5);
  EXPECT_EQ(std::memcmp(grown, "ab\0\0\0", 5), 0);
  for (M4Handle h : {empty, abc, abd, p1, p2, grown}) m4free(h);
}

TEST(StoredDefaults, ByType) {
  uint64_t seq = ~uint64_t(0);
  EXPECT_FALSE(M4DIsDefault(&seq, M4ULong64));  // the cleared blank
  seq = 0;
  EXPECT_TRUE(M4DIsDefault(&seq, M4ULong64));
  M4Handle none = nullptr;
  EXPECT_FALSE(M4DIsDefault(&none, M4Pict));  // a picture is never default
  EXPECT_TRUE(M4DIsDefault(&none, M4Blob));
  int32_t n = -1;
  EXPECT_TRUE(M4DIsDefault(&n, M4NLong));
  m4date date{5, 3, 0, 0};
  EXPECT_TRUE(M4DIsDefault(&date, M4Date));
  date.year = 2024;
  EXPECT_FALSE(M4DIsDefault(&date, M4Date));
  M4DSetDefault(nullptr, &date, M4Date);
  EXPECT_EQ(date.year, 0);
  EXPECT_EQ(date.day, 5);  // day and month untouched
  M4TimeRec t{10, 0, 0, 0};
  M4DSetDefault(nullptr, &t, M4STime);
  EXPECT_TRUE(M4DIsDefault(&t, M4Time));
  int16_t dummy = 9;
  EXPECT_TRUE(M4DIsDefault(&dummy, M4Dummy));
}

TEST_F(RecordsTest, MatrixRowsClearCopyAndBlocks) {
  M4Handle row = nullptr;
  EmptyMatRow(iv, 1, &row, 4);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(*reinterpret_cast<int16_t*>(RowFieldAt(iv, row, "stp")), 4);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(RowFieldAt(iv, row, "Num")), -1);
  EXPECT_TRUE(M4ValBlankTest(static_cast<m4val*>(RowFieldAt(iv, row, "Qty"))));
  static_cast<hstring*>(RowFieldAt(iv, row, "ArtCode"))->copyc("A-1");
  M4Handle other = nullptr;
  EmptyMatRow(iv, 1, &other, 1);
  CopyMatRow(iv, 1, row, other);
  DisposeMatRow(iv, 1, &row);
  EXPECT_TRUE(static_cast<hstring*>(RowFieldAt(iv, other, "ArtCode"))->eqc("A-1"));
  DisposeMatRow(iv, 1, &other);
  EXPECT_EQ(other, nullptr);

  Declare({{BlockBegin, "YearBlock"}, {ArrayBegin, "Y", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "N", M4Long}, {EndArray}, {EndBlock}});
  const BlockDesc* year = NameToBlock("YearBlock");
  const int len = year->length;
  M4Handle rows = nullptr;
  SetM4HandleSize(&rows, 3 * len);
  // Texts past the inline room, so that the rows' string blocks show in
  // the allocator's free counts.
  for (int i = 0; i < 3; ++i)
    reinterpret_cast<hstring*>(reinterpret_cast<char*>(rows) + i * len)->copyc("row text past the inline room");
  M4Handle copy = nullptr;
  CopyHBlock(year, rows, 3 * len, &copy);
  EXPECT_NE(reinterpret_cast<hstring*>(copy)->data(), reinterpret_cast<hstring*>(rows)->data());
  // Shrinking disposes the rows cut off before the handle shrinks.
  const std::vector<int> before = FreeCounts();
  CopyHBlock(year, rows, len, &copy);
  EXPECT_EQ(HandleSize(copy), len);
  EXPECT_NE(FreeCounts(), before);
  DisposeBlock(year, &copy);
  DisposeBlock(year, &rows);

  Declare({{BlockBegin, "SysBlock"}, {RecordField, "Name", M4Str, 10}, {RecordField, "N", M4Long},
           {RecordField, "D", M4Int}, {EndBlock}});
  const BlockDesc* sys = NameToBlock("SysBlock");
  M4Handle a = nullptr, b = nullptr;
  EmptyBlock(sys, &a);
  EmptyBlock(sys, &b);
  BlockClear(sys, a);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(a) + 16), -1);
  reinterpret_cast<hstring*>(a)->copyc("block text");
  CopySBlock(sys, a, b);
  EXPECT_TRUE(reinterpret_cast<hstring*>(b)->eqc("block text"));
  EXPECT_NE(reinterpret_cast<hstring*>(b)->data(), reinterpret_cast<hstring*>(a)->data());
  DisposeBlock(sys, &a);
  DisposeBlock(sys, &b);
}

// Two images that share one string buffer after a raw copy: copying the
// field gives the destination its own buffer, so each side frees its own.
TEST_F(RecordsTest, CopyFieldBetweenImagesSharingABuffer) {
  M4Handle a = NewImage(iv), b = NewImage(iv);
  StrAt(iv, a, "Name").copyc("shared");
  std::memcpy(b, a, size_t(iv->recLength));
  CopyM4DData(FieldAt(iv, b, "Name"), FieldAt(iv, a, "Name"), M4Str, 30);
  EXPECT_NE(StrAt(iv, b, "Name").data(), StrAt(iv, a, "Name").data());
  EXPECT_TRUE(StrAt(iv, b, "Name").eqc("shared"));
  // b's other handle slots still share a's: clear them before disposing.
  SetSlot(FieldAt(iv, b, "Math"), nullptr);
  DisposePost(iv, &a);
  DisposePost(iv, &b);
}

// ---------------------------------------------------------------------------
// Byte order

TEST_F(RecordsTest, TurningTwiceGivesTheSameImage) {
  M4Handle image = NewImage(iv);
  FillIVVc(iv, image, 2);
  ValueAt<int32_t>(iv, image, "SerNr") = 0x01020304;
  ValueAt<m4date>(iv, image, "Date") = m4date{5, 3, 2024, 0};
  ValueAt<int16_t>(iv, image, "Kind") = 0x0102;
  ValueAt<uint64_t>(iv, image, "Seq") = 0x0102030405060708ull;
  char* rows = reinterpret_cast<char*>(GetSlot(FieldAt(iv, image, "Math")));
  *static_cast<int32_t*>(RowFieldAt(iv, rows, "Num")) = 0x11223344;
  std::vector<unsigned char> host(static_cast<unsigned char*>(static_cast<void*>(image)),
                                  static_cast<unsigned char*>(static_cast<void*>(image)) + iv->recLength);
  std::vector<unsigned char> hostRows(rows, rows + 2 * FileMatrix(iv)->rowLength);

  Do_ByteTurnPost(iv, image, kTurnToStored);
  const unsigned char* date = static_cast<unsigned char*>(FieldAt(iv, image, "Date"));
  const unsigned char wantDate[6] = {0, 5, 0, 3, 0x07, 0xE8};
  EXPECT_EQ(std::memcmp(date, wantDate, 6), 0);
  EXPECT_EQ(std::memcmp(FieldAt(iv, image, "SerNr"), "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(std::memcmp(FieldAt(iv, image, "Seq"), "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  EXPECT_EQ(std::memcmp(RowFieldAt(iv, rows, "Num"), "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(std::memcmp(RowFieldAt(iv, rows, "stp"), "\x00\x01", 2), 0);

  Do_ByteTurnPost(iv, image, kTurnToHost);
  EXPECT_EQ(std::memcmp(image, host.data(), host.size()), 0);
  EXPECT_EQ(std::memcmp(rows, hostRows.data(), hostRows.size()), 0);

  // A list image keeps its marker and is otherwise turned.
  Dispose2PostHandle(iv, image);
  Do_ByteTurnPost(iv, image, kTurnToStored);
  EXPECT_EQ(GetSlot(FieldAt(iv, image, "Math")), NotLoadedMarker());
  EXPECT_EQ(std::memcmp(FieldAt(iv, image, "SerNr"), "\x01\x02\x03\x04", 4), 0);
  DisposePost(iv, &image);
}

TEST_F(RecordsTest, SettingsBlockTurnsTwiceToItself) {
  Declare({{BlockBegin, "SysBlock"}, {RecordField, "N", M4Long}, {RecordField, "D", M4Date},
           {RecordField, "I", M4Int}, {EndBlock}});
  const BlockDesc* sys = NameToBlock("SysBlock");
  unsigned char image[32], saved[32];
  for (int i = 0; i < 32; ++i) image[i] = uint8_t(i * 7);
  std::memcpy(saved, image, sizeof image);
  DBTurnStaticBlock(sys, image);
  EXPECT_NE(std::memcmp(image, saved, sizeof image), 0);
  DBTurnStaticBlock(sys, image);
  EXPECT_EQ(std::memcmp(image, saved, sizeof image), 0);
}

// Rows of a matrix with two row types: host rows are stored as they are;
// a big-endian row of a declared type is turned when read, by its type.
TEST_F(RecordsTest, RowsWithRowTypesKeepTheirStoredForm) {
  Declare({{RecordBegin, "TVc"}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "R", M4NoType, 2},
           {ArrayField, "stp", M4Int}, {ArrayField, "A", M4Long}, {dictdecl::ArrayRowType, "", M4NoType, 2},
           {ArrayField, "stp2", M4Int}, {ArrayField, "B", M4Int}, {ArrayField, "C", M4Int}, {EndArray},
           {EndRecord}});
  const FileDesc2* t = NameToVc(ggp, "TVc");
  const ArDesc* a = FileMatrix(t);
  ASSERT_EQ(a->rowLength, 8);
  // Host rows of type 1 and 2, then a big-endian row of type 2.
  unsigned char rows[24] = {1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,   //
                            2, 0, 0x22, 0x11, 0x44, 0x33, 0, 0,   //
                            0, 2, 0x11, 0x22, 0x33, 0x44, 0, 0};
  unsigned char saved[24];
  std::memcpy(saved, rows, sizeof rows);
  ByteTurnMatrix(a, rows, 16, kTurnToStored);
  EXPECT_EQ(std::memcmp(rows, saved, 16), 0);  // written untouched
  ByteTurnMatrix(a, rows, 24, kTurnToHost);
  EXPECT_EQ(std::memcmp(rows, saved, 16), 0);  // host rows stay
  const unsigned char turned[8] = {2, 0, 0x22, 0x11, 0x44, 0x33, 0, 0};
  EXPECT_EQ(std::memcmp(rows + 16, turned, 8), 0);  // only type-2 fields
}

// Every field type turns as the byte-order table says, in a record and in
// its matrix rows: each listed value reversed in place, every other byte
// (decimals, strings, times, the handle slot) as it was.
TEST(ByteOrder, EachTypeTurnsItsOwnValues) {
  struct Case {
    const char* name;
    M4Type type;
    std::vector<int> values;  // the widths of the values that turn, in order
  };
  const std::vector<Case> cases = {
      {"L", M4Long, {4}},       {"NL", M4NLong, {4}},    {"LDT", M4longDateTime, {4}}, {"D", M4Date, {2, 2, 2}},
      {"I", M4Int, {2}},        {"Mk", M4Mark, {2}},     {"St", M4Set, {2}},           {"Du", M4Duration, {2}},
      {"Im", M4Image, {2}},     {"U", M4ULong64, {8}},   {"V", M4Val, {}},             {"S", M4Str, {}},
      {"C", M4Code, {}},        {"T", M4Time, {}},       {"Id", M4UUID, {}},           {"Q", M4Qty, {}},
  };
  ResetDataDictionary();
  Declare({{RecordBegin, "TurnVc"}});
  for (const Case& c : cases) Declare({{RecordField, c.name, c.type, 10}});
  Declare({{RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}});
  for (const Case& c : cases) Declare({{ArrayField, c.name, c.type, 10}});
  Declare({{EndArray}, {EndRecord}});
  const FileDesc2* d = NameToVc(ggp, "TurnVc");
  ASSERT_NE(d, nullptr);
  const ArDesc* a = FileMatrix(d);
  const int rowCount = 3, rowBytesTotal = a->rowLength * rowCount;

  // Raw bytes everywhere but the matrix slot; nothing here is disposed.
  std::vector<unsigned char> image(size_t(d->recLength));
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  M4Handle rows = nullptr;
  SetM4HandleSize(&rows, rowBytesTotal);
  auto* rowBytes = reinterpret_cast<unsigned char*>(rows);
  for (int i = 0; i < rowBytesTotal; ++i) rowBytes[i] = uint8_t(i * 5 + 3);
  SetSlot(FieldAt(d, image.data(), "Math"), rows);
  const std::vector<unsigned char> hostImage = image, hostRows(rowBytes, rowBytes + rowBytesTotal);

  // The model: each value of each field reversed.
  std::vector<unsigned char> wantImage = hostImage, wantRows = hostRows;
  for (const Case& c : cases) {
    auto reverse = [&](unsigned char* at) {
      for (int width : c.values) {
        std::reverse(at, at + width);
        at += width;
      }
    };
    reverse(wantImage.data() + FieldNameDescC(d, c.name)->fo);
    for (int r = 0; r < rowCount; ++r)
      reverse(wantRows.data() + r * a->rowLength + RowFields(a)[RecordRowFieldNumber(d, c.name)].fo);
  }

  Do_ByteTurnPost(d, image.data(), kTurnToStored);
  for (const Case& c : cases) {
    const int fo = FieldNameDescC(d, c.name)->fo;
    EXPECT_EQ(std::memcmp(image.data() + fo, wantImage.data() + fo, size_t(ImageLength(c.type))), 0)
        << "record field " << c.name;
  }
  EXPECT_EQ(image, wantImage);
  EXPECT_EQ(std::vector<unsigned char>(rowBytes, rowBytes + rowBytesTotal), wantRows);

  Do_ByteTurnPost(d, image.data(), kTurnToHost);
  EXPECT_EQ(image, hostImage);
  EXPECT_EQ(std::vector<unsigned char>(rowBytes, rowBytes + rowBytesTotal), hostRows);
  m4free(rows);
  ResetDataDictionary();
}

// A number declared wider than its image near the end of the record is
// still turned: the image length decides, not the declared length.
TEST(ByteOrder, DeclaredLengthDoesNotOverflow) {
  ResetDataDictionary();
  Declare({{RecordBegin, "WVc"}, {RecordField, "S", M4Str, 10}, {RecordField, "N", M4Long, 10}, {EndRecord}});
  const FileDesc2* w = NameToVc(ggp, "WVc");
  ASSERT_EQ(w->recLength, 24);
  M4Handle image = NewImage(w);
  ValueAt<int32_t>(w, image, "N") = 0x01020304;
  testing::internal::CaptureStderr();
  Do_ByteTurnPost(w, image, kTurnToStored);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::memcmp(FieldAt(w, image, "N"), "\x01\x02\x03\x04", 4), 0);
  DisposePost(w, &image);
  ResetDataDictionary();
}
