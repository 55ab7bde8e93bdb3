#include "engine/d4key.h"

#include <gtest/gtest.h>

#include "base/m4collate.h"
#include "base/m4langstate.h"
#include "chartest.h"
#include "d4fixture.h"
#include "d4regs.h"
#include "engine/d4index.h"
#include "engine/d4keycmp.h"
#include "values/m4date.h"

namespace {

std::vector<uint8_t> KeyOf(FileDesc2* fd, TestImage& img, int keyIndex = 0, int maxLength = kBuildKeyMax) {
  KeyDesc* kd = FirstKey(fd);
  for (int i = 0; i < keyIndex; i++) kd = NextKey(kd);
  uint8_t out[kBuildKeyMax + 8];
  const void* ptr = nullptr;
  int n = BuildKey(fd, kd, img.bytes.data(), out, &ptr, maxLength);
  EXPECT_EQ(ptr, n > 0 ? static_cast<const void*>(out) : static_cast<const void*>(img.bytes.data()));
  return std::vector<uint8_t>(out, out + n);
}

// The key of one field of a type holding the image bytes.
std::vector<uint8_t> OneFieldKey(int type, const std::vector<uint8_t>& image) {
  TestReg fd(DeclareRegister("Reg", {{"X", type, 0}}, {{"X"}}));
  TestImage img(fd);
  img.setBytes(0, image);
  return KeyOf(fd, img);
}

struct KeyCase {
  const char* what;
  int type;
  const char* image;
  const char* key;
};

const KeyCase kKeys[] = {
    {"long 1", M4Long, "00000001", "04 80000001 000000"},
    {"long -1", M4Long, "FFFFFFFF", "04 7FFFFFFF 000000"},
    {"int -1", M4Int, "FFFF", "02 7FFF 00"},
    {"mark 3", M4Mark, "0003", "02 8003 00"},
    {"decimal 1.5", M4Val, "0000000000000000000000 0150000000",
     "10 01 0000000000000000000000 01500000 000000"},
    {"date 13.12.2026", M4Date, "000D 000C 07EA 0000", "06 87EA 800C 800D 00"},
    {"blank date", M4Date, "0005 0007 0000 0000", "06 8000 8000 8000 00"},
    {"date and time, each value big-endian", M4DateTime, "EA07 0C00 0D00 0B00 1E00 0500 00000000",
     "0C 87EA 800C 800D 800B 801E 8005 000000"},
    {"time", M4Time, "0B1E0509", "04 8B9E8589 000000"},
    {"blank time", M4Time, "FFFFFFFF", "04 7F7F7F7F 000000"},
    {"duration 200 hours", M4Duration, "00C8 1E 05 09 00", "06 80C8 9E 85 89 00 00"},
    {"blank duration", M4Duration, "FFFF FFFFFFFF", "06 7FFF 7F7F7F7F 00"},
    {"uuid", M4UUID, "0102030405060708090A0B0C0D0E0F1011121314", "14 0102030405060708090A0B0C0D0E0F1011121314 000000"},
    {"64-bit", M4ULong64, "0102030405060708", "08 0102030405060708 000000"},
};

TEST(D4Key, SegmentBytesByTypeAreByteExact) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> key = OneFieldKey(c.type, Hex(c.image));
    EXPECT_EQ(key, Hex(c.key));
    EXPECT_EQ(key.size() % 4, 0u);
  }
  // A period of length 1: its length (host order in the image) big-endian
  // with bit 7 of the high byte inverted.
  std::vector<uint8_t> period = Hex("01 07EA 0C 0D 0B 1E 05 00000000");
  int32_t one = 1;
  std::memcpy(period.data() + 8, &one, 4);
  EXPECT_EQ(OneFieldKey(M4CalPeriod, period), Hex("0C 0107EA0C0D0B1E05 80000001 000000"));
}

// Keys of values that must sort in this order, in their stored image form.
TEST(D4Key, KeysSortAsTheirValues) {
  struct Order {
    const char* what;
    int type;
    std::vector<const char*> ascending;
  } orders[] = {
      {"date and time years 1800 < 1920 < 2050", M4DateTime,
       {"0807 0100 0100 0000 0000 0000 00000000", "8007 0100 0100 0000 0000 0000 00000000",
        "0208 0100 0100 0000 0000 0000 00000000"}},
      {"durations: blank < 0 < 127 < 128 < 300 < 511 hours", M4Duration,
       {"FFFF 00000000", "0000 00000000", "007F 00000000", "0080 00000000", "012C 00000000",
        "01FF 00000000"}},
      {"longs", M4Long, {"80000000", "FFFFFFFF", "00000000", "7FFFFFFF"}},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.what);
    for (size_t i = 1; i < o.ascending.size(); i++) {
      std::vector<uint8_t> a = OneFieldKey(o.type, Hex(o.ascending[i - 1]));
      std::vector<uint8_t> b = OneFieldKey(o.type, Hex(o.ascending[i]));
      EXPECT_LT(a, b) << i;
    }
  }
  // Periods of one start by length: 1 < 300 < 70000.
  std::vector<uint8_t> last;
  for (int32_t len : {1, 300, 70000}) {
    std::vector<uint8_t> p = Hex("01 07EA 0C 0D 0B 1E 05 00000000");
    std::memcpy(p.data() + 8, &len, 4);
    std::vector<uint8_t> k = OneFieldKey(M4CalPeriod, p);
    EXPECT_LT(last, k);
    last = k;
  }
}

TEST(D4Key, TextSegmentsAndLongKeys) {
  TestReg fd(DeclareRegister("Reg", {{"T", M4Str, 20}, {"I", M4Int, 0}, {"L", M4RLink, 255}, {"M", M4RLink, 255}},
                             {{"T", "I"}, {"L"}, {"L", "M"}}));
  TestImage img(fd);
  img.setText(0, "abc");
  img.setInt(1, 1);
  std::vector<uint8_t> k = KeyOf(fd, img);
  unsigned char w[300];
  hstring abc;
  abc.copyc("abc");
  get_weight_string(nullptr, nullptr, abc, w, kKeyWeightBytes);
  ASSERT_GE(k.size(), 2u + w[0] + 3u);
  EXPECT_EQ(k[0], w[0] + 1);
  EXPECT_EQ(k[1], w[0] + 3);
  EXPECT_EQ(0, std::memcmp(k.data() + 2, w + 1, w[0]));
  EXPECT_EQ(k[2 + w[0]], 0);

  // A 255-byte link text keeps 254 bytes and its closing zero.
  img.setText(2, std::string(255, 'x'));
  std::vector<uint8_t> link = KeyOf(fd, img, 1);
  ASSERT_EQ(link.size(), 256u);
  EXPECT_EQ(link[0], 255);
  EXPECT_EQ(link[255], 0);
  // Two long texts: the second is cut so that its end stays at 255.
  img.setText(2, std::string(200, 'x'));
  img.setText(3, std::string(200, 'y'));
  std::vector<uint8_t> two = KeyOf(fd, img, 2);
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two[0], 201);
  EXPECT_EQ(two[1], 255);
  EXPECT_EQ(two[2 + 254], 0);
  // With the store's 90-byte limit the key does not fit.
  EXPECT_TRUE(KeyOf(fd, img, 1, kStoreKeyMax).empty());
}

// The weights kept for an image's texts give each key the bytes it has
// built alone: a text shared by two keys, and the same text under another
// language mode, whose weights differ and are weighed anew, however the
// modes alternate between the keys.
TEST(D4Key, KeptTextWeightsGiveTheKeysBuiltAlone) {
  chartest::Save();
  TestReg fd(DeclareRegister("Reg", {{"Code", M4Str, 20}, {"City", M4Str, 20}},
                             {{"Code"}, {"City", "Code"}, {"Code", "City"}}));
  TestImage img(fd);
  img.setText(0, "\xC3\x85ngstr\xC3\xB6m \xC3\xA4\xC3\xBC\xC3\x9F aa ch ll");
  img.setText(1, "\xC3\x96rebro \xC3\xA6\xC3\xB8");
  auto keyUnder = [&](int mode, int key, D4ImageWeights* weights) {
    chartest::UseRealTables(mode);
    KeyDesc* kd = FirstKey(fd);
    for (int i = 0; i < key; i++) kd = NextKey(kd);
    uint8_t out[kBuildKeyMax + 8];
    const int n = BuildKey(fd, kd, img.bytes.data(), out, nullptr, kBuildKeyMax, nullptr, weights);
    return std::vector<uint8_t>(out, out + n);
  };
  // A mode whose weights of the texts differ from English.
  int other = -1;
  for (int mode = 1; mode < 64 && other < 0; mode++)
    if (keyUnder(mode, 1, nullptr) != keyUnder(0, 1, nullptr)) other = mode;
  ASSERT_GT(other, 0) << "no language orders the texts otherwise";
  const int modes[][3] = {{0, 0, 0}, {0, other, 0}, {other, 0, other}, {other, other, 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(testing::Message() << "modes " << m[0] << " " << m[1] << " " << m[2]);
    D4ImageWeights weights;
    for (int key = 0; key < 3; key++) EXPECT_EQ(keyUnder(m[key], key, &weights), keyUnder(m[key], key, nullptr)) << key;
  }
  chartest::Restore();
}

TEST(D4Key, FullNamesAndKeyLookUp) {
  TestReg fd(DeclareRegister("CUVc", {{"Code", M4Str, 20}}, {{"Code"}, {"Code"}}));
  unsigned char name[kMaxFullKeyName + 1];
  ASSERT_TRUE(GetFullCKey(fd, "Key1:sub", name, 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "1:CUVc:KEY1:SUB");
  KeyDesc* kd = nullptr;
  EXPECT_TRUE(GetCurKeyKdp(fd, "Key1:sub", &kd, false, false));
  EXPECT_EQ(kd, NextKey(FirstKey(fd)));
  EXPECT_FALSE(GetCurKeyKdp(fd, "KEY1", &kd, false, false));
  EXPECT_EQ(kd, FirstKey(fd));
  EXPECT_TRUE(GetCurKeyKdp(fd, "KEY1", &kd, false, true));
  EXPECT_FALSE(GetFullCKey(fd, std::string(220, 'k').c_str(), name, 1));
  EXPECT_EQ(name[0], 0);
  // "1:CUVc:" and 213 characters make the longest name that fits.
  ASSERT_TRUE(GetFullCKey(fd, std::string(213, 'k').c_str(), name, 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "1:CUVc:" + std::string(213, 'K'));
  EXPECT_FALSE(GetFullCKey(fd, std::string(214, 'k').c_str(), name, 1));
  ASSERT_TRUE(GetFullCKey(fd, "k", name, -12));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "-12:CUVc:K");
}

// An atom holding key bytes for comparisons.
std::vector<uint8_t> Atom(const std::vector<uint8_t>& key) {
  std::vector<uint8_t> a(kIndexAtomHeader + key.size(), 0);
  D4Put16(a.data() + 12, uint16_t(key.size()));
  D4Put16(a.data() + 14, uint16_t(key.size()));
  std::memcpy(a.data() + kIndexAtomHeader, key.data(), key.size());
  return a;
}

TEST(D4KeyCompare, NodeRulesForPartialKeysDirectionsAndListPositioning) {
  TestReg fd(DeclareRegister("Reg", {{"A", M4Long, 0}, {"B", M4Long, 0}, {"T", M4RLink, 30}}, {{"A", "B"}, {"T"}}));
  KeyDesc* two = FirstKey(fd);
  KeyDesc* text = NextKey(two);
  std::vector<uint8_t> x = Hex("04 08 80000001 80000002");
  std::vector<uint8_t> y = Atom(Hex("04 08 80000001 80000005"));
  bool failed = false;
  EXPECT_LT(D4IndexNodeCompare(fd, x.data(), two, y.data(), 0, 1, true, 1, &failed), 0);
  EXPECT_EQ(D4IndexNodeCompare(fd, x.data(), two, y.data(), 1, 1, true, 1, &failed), 0);
  EXPECT_EQ(D4IndexNodeCompare(fd, x.data(), two, y.data(), 1, 1, false, 1, &failed), -1);
  EXPECT_EQ(D4IndexNodeCompare(fd, x.data(), two, y.data(), 1, -1, false, 1, &failed), 1);
  // The shorter of two keys equal over its length sorts first; with list
  // positioning a text's closing zero does not take part.
  std::vector<uint8_t> ab = Hex("03 616200");
  std::vector<uint8_t> abc = Atom(Hex("04 61626300"));
  EXPECT_LT(D4IndexNodeCompare(fd, ab.data(), text, abc.data(), 0, 1, true, 0, &failed), 0);
  EXPECT_LT(D4IndexNodeCompare(fd, ab.data(), text, abc.data(), 0, 1, true, 2, &failed), 0);
  std::vector<uint8_t> ab2 = Hex("03 616200");
  std::vector<uint8_t> abd = Atom(Hex("04 61640000"));
  EXPECT_LT(D4IndexNodeCompare(fd, ab2.data(), text, abd.data(), 0, 1, true, 2, &failed), 0);
  EXPECT_FALSE(failed);
  // A header that points past the atom's bytes is damage, not a read past.
  D4E().rawExportDone = 1;
  std::vector<uint8_t> broken = Atom(Hex("F0 616200"));
  EXPECT_EQ(D4IndexNodeCompare(fd, ab.data(), text, broken.data(), 0, 1, true, 0, &failed), 0);
  EXPECT_TRUE(failed);
  D4E().damageCount = 0;
}

TEST(D4KeyCompare, ValuesByType) {
  uint8_t one[16] = {}, two[16] = {};
  one[11] = 1;
  two[11] = 2;
  EXPECT_LT(D4DataCompare(M4Val, one, two), 0);
  EXPECT_GT(D4DataCompare(M4NegVal, one, two), 0);
  // Types the table of old left out compare without stopping the program.
  uint8_t a = 1, b = 2;
  EXPECT_EQ(D4DataCompare(M4Bool, &a, &b), 0);
  EXPECT_EQ(D4DataCompare(99, &a, &b), 0);
  unsigned char x[] = "\x02" "ab", y[] = "\x02" "ac";
  EXPECT_LT(D4DataCompare(M4Period, x, y), 0);
  EXPECT_LT(D4DataCompare(M4MlStr, x, y), 0);
  void* h1 = m4malloc(2);
  void* h2 = m4malloc(2);
  std::memcpy(h1, "ab", 2);
  std::memcpy(h2, "ab", 2);
  EXPECT_EQ(D4DataCompare(M4PackedMatrix, &h1, &h2), 0);
  std::memcpy(h2, "ac", 2);
  EXPECT_EQ(D4DataCompare(M4PackedMatrix, &h1, &h2), 1);
  EXPECT_EQ(D4DataCompare(M4PackedMatrix, &h2, &h1), 1);
  EXPECT_LT(D4DataCompare(M4Blob, &h1, &h2), 0);
  m4free(h1);
  m4free(h2);

  m4date d1{28, 2, 2024, 0}, d2{1, 3, 2024, 0}, d3{28, 2, 2023, 0}, d4{1, 3, 2023, 0};
  M4TimeRec ten{10, 0, 0, 0};
  EXPECT_EQ(DiffInMinutes(&d2, &ten, &d1, &ten), 2880);
  EXPECT_EQ(DiffInMinutes(&d4, &ten, &d3, &ten), 1440);
  DateM4TimeRec t1{2026, 1, 1, 1, 1, 1, 0}, t2{2026, 1, 1, 1, 1, 2, 0};
  EXPECT_EQ(CompM4DateTime(&t1, &t2), -1);
  EXPECT_EQ(CompM4DateTime(&t2, &t1), 1);
}

}  // namespace
