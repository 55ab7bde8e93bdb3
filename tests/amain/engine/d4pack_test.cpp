#include "engine/d4pack.h"

#include <gtest/gtest.h>

#include "base/m4alloc.h"
#include "d4fixture.h"
#include "d4regs.h"

namespace {

std::vector<uint8_t> Packed(FileDesc2* fd, TestImage& img) {
  handle_dummy_struct* h = D4RecordPack(fd, img.bytes.data());
  if (!h) return {};
  const uint8_t* b = reinterpret_cast<const uint8_t*>(h);
  std::vector<uint8_t> out(b, b + m4blocksize(h));
  m4free(h);
  return out;
}

bool Unpack(FileDesc2* fd, TestImage& img, const std::vector<uint8_t>& bytes, bool tolerant = true) {
  return D4RecordUnpack(fd, img.bytes.data(), bytes.data(), int32_t(bytes.size()), tolerant);
}

// One field of a type followed by an M4Int of 1, so the field is always
// written: its bytes are the packed form minus the count and the M4Int.
struct FormCase {
  const char* what;
  int type;
  int length;
  const char* image;   // the field's image bytes (hex), stored byte order
  const char* stored;  // its stored form
};

const FormCase kForms[] = {
    {"decimal zero", M4Val, 0, "00000000000000000000000000000000", "01"},
    {"decimal blank", M4Val, 0, "0000000000000000000000000000000B", "00"},
    {"decimal 12.5", M4Val, 0, "00000000000000000000001250000000", "03 0000001250000000"},
    {"decimal 10^16", M4Val, 0, "00000001000000000000000000000000",
     "02 00000001000000000000000000000000"},
    {"long 1", M4Long, 0, "00000001", "00000001"},
    {"int -1", M4Int, 0, "FFFF", "FFFF"},
    {"date", M4Date, 0, "000D000207EA0000", "000D000207EA0000"},
    {"date and time, little-endian", M4DateTime, 0, "EA070C000D000B001E00050000000000",
     "EA070C000D000B001E00050000000000"},
    {"time", M4Time, 0, "0B1E0509", "0B1E0509"},
    {"uuid", M4UUID, 0, "0102030405060708090A0B0C0D0E0F1011121314",
     "0102030405060708090A0B0C0D0E0F1011121314"},
    {"duration", M4Duration, 0, "00C8010203 00", "00C801020300"},
    {"64-bit", M4ULong64, 0, "0102030405060708", "0102030405060708"},
    {"no storage", M4Bool, 0, "", ""},
};

TEST(D4Pack, EachFormIsByteExactAndReadsBack) {
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.what);
    TestReg fd(DeclareRegister("Reg", {{"X", c.type, c.length}, {"Y", M4Int, 0}}));
    TestImage img(fd);
    img.setBytes(0, Hex(c.image));
    img.setInt(1, 1);
    std::vector<uint8_t> want = Hex("00000002");
    for (uint8_t b : Hex(c.stored)) want.push_back(b);
    want.push_back(0);
    want.push_back(1);
    EXPECT_EQ(Packed(fd, img), want);
    TestImage back(fd);
    ASSERT_TRUE(Unpack(fd, back, want));
    EXPECT_EQ(std::vector<uint8_t>(back.at(0), back.at(0) + ImageLength(c.type)), Hex(c.image));
  }
}

TEST(D4Pack, TextsBlobsAndPeriods) {
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 20},
                                          {"B", M4Blob, 0},
                                          {"E", M4Blob, 0},
                                          {"P", M4CalPeriod, 0},
                                          {"N", M4Blob, 0},
                                          {"I", M4Int, 0}}));
  TestImage img(fd);
  img.setText(0, "ab");
  img.setHandle(1, {9, 8});
  img.setHandle(2, {});
  std::vector<uint8_t> period = Hex("01 07EA 0C 0D 0B 1E 05");
  int32_t one = 1;  // the period's length stands in host order
  img.setBytes(3, period);
  std::memcpy(img.at(3) + 8, &one, 4);
  img.setInt(5, 7);
  std::vector<uint8_t> p = Packed(fd, img);
  EXPECT_EQ(p, Hex("00000006 00000002 6162 00000002 0908 00000000 0107EA0C0D0B1E05 00000001 FFFFFFFF 0007"));
  TestImage back(fd);
  ASSERT_TRUE(Unpack(fd, back, p));
  EXPECT_EQ(std::string(back.text(0).data(), 2), "ab");
  ASSERT_NE(back.handle(1), nullptr);
  EXPECT_EQ(m4blocksize(back.handle(1)), 2);
  EXPECT_EQ(back.handle(2), nullptr);  // a blob of size 0 reads back as none
  EXPECT_EQ(back.handle(4), nullptr);
  int32_t len;
  std::memcpy(&len, back.at(3) + 8, 4);
  EXPECT_EQ(len, 1);
}

TEST(D4Pack, TrailingDefaultsAreDroppedAndFieldsAddedLaterReadAsDefaults) {
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 20}, {"V", M4Val, 0}, {"L", M4Long, 0}, {"D", M4Date, 0}}));
  TestImage img(fd);
  img.defaults();
  EXPECT_EQ(Packed(fd, img), Hex("00000000"));
  img.setText(0, "x");
  EXPECT_EQ(Packed(fd, img), Hex("00000001 00000001 78"));

  // A trailing UUID is never at its default: every field is written.
  TestReg withUuid(DeclareRegister("Reg", {{"T", M4Str, 20}, {"U", M4UUID, 0}}));
  TestImage u(withUuid);
  EXPECT_EQ(Packed(withUuid, u).size(), 4u + 4u + 20u);

  // Stored with two fields, read by a register of four and of one.
  TestReg two(DeclareRegister("Reg", {{"T", M4Str, 20}, {"I", M4Int, 0}}));
  TestImage t(two);
  t.setText(0, "abc");
  t.setInt(1, 5);
  std::vector<uint8_t> p = Packed(two, t);
  TestImage wide(fd);
  wide.setLong(2, 77);
  ASSERT_TRUE(Unpack(fd, wide, p));
  EXPECT_EQ(std::string(wide.text(0).data(), 3), "abc");
  EXPECT_EQ(int32_t(D4Get32(wide.at(2))), -1);
  TestReg one(DeclareRegister("Reg", {{"T", M4Str, 20}}));
  TestImage narrow(one);
  ASSERT_TRUE(Unpack(one, narrow, p));
  EXPECT_EQ(narrow.text(0).length(), 3);
}

// A register with a matrix of two row kinds: field 0 the kind, kind 1
// holds a text and a long, kind 2 a decimal.
struct MatrixReg {
  FileDesc2* fd;
  ArDesc* ad;
  MatrixReg() {
    BeginRegister("MxReg");
    RecField("Code", M4Str, 20);
    BeginMatrix("Rows", 2);
    ArField("stp", M4Int, 0, 1);
    ArField("Text", M4Str, 30, 1);
    // Kind 2 overlays the row from offset 0: its first field is its own
    // kind word, in the place of "stp".
    ArField("Kind", M4Int, 0, 2);
    ArField("Amount", M4Val, 0, 2);
    ArField("Qty", M4Long, 0, 1);
    EndAr();
    fd = EndRegister();
    ad = FileMatrix(fd);
  }
  RowFieldDesc* rf() { return RowFields(ad); }
  // Rows: kind, text (kind 1) and long (kind 1) or a decimal tag value.
  void* rows(int count, bool hostOrderKind = false) {
    uint8_t* r = static_cast<uint8_t*>(m4malloc(count * ad->rowLength));
    std::memset(r, 0, size_t(count) * size_t(ad->rowLength));
    for (int i = 0; i < count; i++) {
      uint8_t* row = r + i * ad->rowLength;
      int kind = i % 2 + 1;
      if (hostOrderKind) {
        row[0] = uint8_t(kind);
        row[1] = 0;
      } else {
        D4Put16(row, uint16_t(kind));
      }
      if (kind == 1) {
        new (row + rf()[1].fo) hstring();
        reinterpret_cast<hstring*>(row + rf()[1].fo)->copyc(("row" + std::to_string(i)).c_str());
        D4Put32(row + rf()[4].fo, uint32_t(i));
      } else {
        uint8_t* v = row + rf()[3].fo;
        v[11] = uint8_t(i);
      }
    }
    return r;
  }
};

TEST(D4Pack, MatrixRowsWriteOnlyTheirOwnKind) {
  MatrixReg m;
  TestImage img(m.fd);
  img.setText(0, "C");
  img.handle(1) = m.rows(2);
  std::vector<uint8_t> p = Packed(m.fd, img);
  // Row 0 (kind 1): 5 positions, fields 0, 1 and 4; row 1 (kind 2): 4
  // positions (its last own field is 3), fields 0, 2 and 3.
  std::vector<uint8_t> want = Hex("00000002 00000001 43");
  for (uint8_t b : Hex("00000070 0002"
                       "00000005 0001 00000004 726F7730 00000000"
                       "00000004 0002 0002 03 0000000100000000"))
    want.push_back(b);
  int32_t rowsBytes = 2 * m.ad->rowLength;
  D4Put32(want.data() + 9, uint32_t(rowsBytes));
  EXPECT_EQ(p, want);

  TestImage back(m.fd);
  ASSERT_TRUE(Unpack(m.fd, back, p));
  ASSERT_NE(back.handle(1), nullptr);
  ASSERT_EQ(m4blocksize(back.handle(1)), rowsBytes);
  uint8_t* rows = static_cast<uint8_t*>(back.handle(1));
  EXPECT_EQ(reinterpret_cast<hstring*>(rows + m.rf()[1].fo)->length(), 4);
  EXPECT_EQ(rows[m.ad->rowLength + m.rf()[3].fo + 11], 1);

  // Rows whose kind word stands in host order read and write as their kind.
  TestImage host(m.fd);
  host.handle(1) = m.rows(2, true);
  std::vector<uint8_t> hp = Packed(m.fd, host);
  ASSERT_FALSE(hp.empty());
  TestImage hostBack(m.fd);
  ASSERT_TRUE(Unpack(m.fd, hostBack, hp));
  EXPECT_EQ(reinterpret_cast<hstring*>(static_cast<uint8_t*>(hostBack.handle(1)) + m.rf()[1].fo)->length(), 4);

  // A kind that is no declared kind either way is refused.
  TestImage bad(m.fd);
  bad.handle(1) = m.rows(1);
  D4Put16(static_cast<uint8_t*>(bad.handle(1)), 0x0909);
  EXPECT_TRUE(Packed(m.fd, bad).empty());
}

TEST(D4Pack, EveryCutOfAPackedRecordIsRefusedWithoutReadingPastIt) {
  LogCapture log;
  MatrixReg m;
  TestImage img(m.fd);
  img.setText(0, "Customer");
  img.handle(1) = m.rows(5);
  std::vector<uint8_t> p = Packed(m.fd, img);
  for (size_t cut = 0; cut < p.size(); cut++) {
    std::vector<uint8_t> part(p.begin(), p.begin() + long(cut));
    TestImage back(m.fd);
    EXPECT_FALSE(Unpack(m.fd, back, part)) << cut;
  }
  // Wrecked counts: a huge text, negative and excessive row field counts,
  // a negative row count, a blob running past the end.
  struct Bad {
    const char* bytes;
    const char* why;
  } bads[] = {
      {"00000001 00002711", "Very long string in GetField"},
      {"00000002 00000000 00000010 FFFF", "rwcnt<0"},
      {"00000002 00000000 00000010 0001 FFFFFFFF", "flds2<0"},
      {"00000002 00000000 00000010 0001 00000009", "flds2>arp->fldcount"},
      {"FFFFFFFF", "negative field count"},
  };
  for (const Bad& b : bads) {
    TestImage back(m.fd);
    EXPECT_FALSE(Unpack(m.fd, back, Hex(b.bytes))) << b.why;
    EXPECT_EQ(D4UnpackWhy(), b.why);
  }
  TestReg blob(DeclareRegister("Reg", {{"B", M4Blob, 0}}));
  TestImage bb(blob);
  EXPECT_FALSE(Unpack(blob, bb, Hex("00000001 7FFFFFFF 0102")));
}

TEST(D4Pack, DatabaseBytesThatDoNotReadAreCountedAsDamage) {
  D4E().damageCount = 0;
  D4E().rawExportDone = 1;
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 20}}));
  TestImage img(fd);
  EXPECT_FALSE(Unpack(fd, img, Hex("00000001 00000009 41"), false));
  EXPECT_EQ(D4E().damageCount, 1);
  D4E().damageCount = 0;
}

// The packing buffer starts with room for 1024 bytes and grows as a
// record needs: the bytes are the same wherever a field ends against the
// room, after a record far larger than the room kept from one record to
// the next, and after a record refused half-written.
TEST(D4Pack, RecordsAcrossTheBufferRoomPackTheSame) {
  LogCapture log;
  TestReg fd(DeclareRegister("Reg", {{"A", M4Str, 255}, {"B", M4Str, 255}, {"I", M4Long, 0}}));
  const auto want = [](size_t a, size_t b) {
    std::vector<uint8_t> w = Hex("00000003");
    for (auto [n, c] : {std::pair{a, 'a'}, std::pair{b, 'b'}}) {
      for (int i = 3; i >= 0; i--) w.push_back(uint8_t(n >> (8 * i)));
      w.insert(w.end(), n, uint8_t(c));
    }
    for (uint8_t x : Hex("01020304")) w.push_back(x);
    return w;
  };
  const auto pack = [&](size_t a, size_t b) {
    TestImage img(fd);
    img.setText(0, std::string(a, 'a'));
    img.setText(1, std::string(b, 'b'));
    img.setBytes(2, Hex("01020304"));
    return Packed(fd, img);
  };
  // 4 + 4 + a + 4 + b + 4 bytes: the first text ends at the room's last
  // byte, or the record does, or it passes it by one; then texts larger
  // than the room at once.
  const std::pair<size_t, size_t> sizes[] = {{0, 0},      {1012, 0},    {1008, 0},   {1004, 0},   {1005, 0},
                                             {500, 508},  {500, 509},   {9999, 0},   {0, 9999},   {10000, 10000},
                                             {3, 4}};
  for (auto [a, b] : sizes) {
    SCOPED_TRACE(std::to_string(a) + " and " + std::to_string(b));
    EXPECT_EQ(pack(a, b), want(a, b));
  }

  // A matrix of 30000 rows: more than the room kept.
  BeginRegister("Big");
  BeginMatrix("Rows", 1);
  ArField("I", M4Int, 0, 1);
  EndAr();
  TestReg big(EndRegister());
  TestImage many(big);
  const int32_t rl = FileMatrix(big)->rowLength;
  many.handle(0) = m4malloc(30000 * rl);
  std::memset(many.handle(0), 0, size_t(30000) * size_t(rl));
  const std::vector<uint8_t> bigPacked = Packed(big, many);
  ASSERT_GT(bigPacked.size(), size_t(30000 * 4));
  TestImage back(big);
  ASSERT_TRUE(Unpack(big, back, bigPacked));
  ASSERT_NE(back.handle(0), nullptr);
  EXPECT_EQ(m4blocksize(back.handle(0)), 30000 * rl);
  EXPECT_EQ(pack(3, 4), want(3, 4));

  // A second text too long after the first has been written.
  EXPECT_TRUE(pack(2000, 10001).empty());
  EXPECT_EQ(pack(1012, 0), want(1012, 0));
  EXPECT_EQ(Packed(big, many), bigPacked);
}

TEST(D4Pack, FormsThatCannotReadBackAreRefused) {
  LogCapture log;
  // A text over 10000 bytes.
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 255}}));
  TestImage img(fd);
  img.setText(0, std::string(10001, 'a'));
  EXPECT_TRUE(Packed(fd, img).empty());
  img.setText(0, std::string(10000, 'a'));
  std::vector<uint8_t> p = Packed(fd, img);
  TestImage back(fd);
  EXPECT_TRUE(Unpack(fd, back, p));

  // 32768 rows do not fit the 16-bit row count.
  BeginRegister("Big");
  BeginMatrix("Rows", 1);
  ArField("I", M4Int, 0, 1);
  EndAr();
  TestReg big(EndRegister());
  TestImage many(big);
  int32_t rl = FileMatrix(big)->rowLength;
  many.handle(0) = m4malloc(32768 * rl);
  std::memset(many.handle(0), 0, size_t(32768) * size_t(rl));
  EXPECT_TRUE(Packed(big, many).empty());
}

TEST(D4Pack, ADecimalWithAShortDeclaredLengthIsSkippedByItsTag) {
  // Declared length 5: the value is not kept, but the field after it must
  // still read from the right place whatever tag was written.
  for (const char* v : {"0000000000000000000000000000000B", "00000000000000000000000000000000",
                        "00000000000000000000001250000000", "01000000000000000000000000000000"}) {
    TestReg fd(DeclareRegister("Reg", {{"V", M4Val, 5}, {"L", M4Long, 0}}));
    TestImage img(fd);
    img.setBytes(0, Hex(v));
    img.setLong(1, 4242);
    std::vector<uint8_t> p = Packed(fd, img);
    TestImage back(fd);
    ASSERT_TRUE(Unpack(fd, back, p)) << v;
    EXPECT_EQ(int32_t(D4Get32(back.at(1))), 4242) << v;
  }
}

TEST(D4Pack, PercentageTexts) {
  TestReg fd(DeclareRegister("Reg", {{"P", M4PrcStr, 5}, {"I", M4Int, 0}}));
  TestImage img(fd);
  img.setText(0, "12.5%");
  img.setInt(1, 1);
  std::vector<uint8_t> p = Packed(fd, img);
  ASSERT_EQ(p.size(), 4u + 4u + 18u + 2u);
  EXPECT_EQ(D4Get32(p.data() + 4), 18u);
  EXPECT_EQ(p[8], 0x06);
  EXPECT_EQ(p[8 + 17], '%');
  TestImage back(fd);
  ASSERT_TRUE(Unpack(fd, back, p));
  std::string text(back.text(0).data(), size_t(back.text(0).length()));
  EXPECT_EQ(text.substr(0, 4), "12.5");
  EXPECT_EQ(text.back(), '%');

  img.setText(0, "abc");
  EXPECT_EQ(Packed(fd, img), Hex("00000002 00000003 616263 0001"));
}

TEST(D4Pack, SimpleForm) {
  // The period text sits at an 8-byte offset (its type's alignment is 2).
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 100}, {"P", M4Period, 20}, {"L", M4Long, 0}}, {}, true));
  TestImage img(fd);
  img.setText(0, "abc");
  img.setText(1, "2026");
  img.setLong(2, 7);
  uint8_t out[kMaxSimpleForm];
  int n = D4SimpleRecordPack(fd, img.bytes.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), Hex("03616263 0432303236 00000007"));
  TestImage back(fd);
  ASSERT_TRUE(D4SimpleRecordUnpack(fd, back.bytes.data(), out, n));
  EXPECT_EQ(back.text(1).length(), 4);
  EXPECT_EQ(int32_t(D4Get32(back.at(2))), 7);
  EXPECT_FALSE(D4SimpleRecordUnpack(fd, back.bytes.data(), out, n - 1));

  // Exactly 130 bytes is accepted, one more refused.
  img.setText(0, std::string(130 - 1 - 4 - 5, 'x'));
  EXPECT_EQ(D4SimpleRecordPack(fd, img.bytes.data(), out), 130);
  img.setText(0, std::string(130 - 4 - 5, 'x'));
  EXPECT_EQ(D4SimpleRecordPack(fd, img.bytes.data(), out), -1);
}

}  // namespace
