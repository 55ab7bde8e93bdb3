// Date, time, duration and number texts, and packed value strings read
// from bytes that may be cut or forged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/m4filelock.h"
#include "base/hstring.h"
#include "client/m4langstate.h"
#include "defs/d8langtable.h"
#include "records/m4dbapi.h"
#include "records/m4runpack.h"
#include "records/m4texts.h"
#include "startup/m4global.h"
#include "values/m4date.h"
#include "values/m4numtext.h"
#include "values/m4val.h"
#include "testtext.h"

namespace {

class TextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLanguageTables();
    ClearLangState(&state_);
    state_.decimalPt[0] = 1;
    state_.decimalPt[1] = '.';
    SetCurrentLangState(&state_);
    SetLangMode(0, "ENG", 0, true);
  }
  void TearDown() override {
    SetCurrentLangState(nullptr);
    ResetLanguageTables();
  }
  m4LangState state_;
};

TEST_F(TextsTest, DatesByPattern) {
  const m4date date{5, 3, 2024, 0};
  SString(8661 + 3, H("March"));
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"DD.MM.YYYY", "05.03.2024"}, {"D MMM YY", "5 March 24"}, {"YYYY-MM-DD", "2024-03-05"},
      {"DDMMYY", "050324"},         {"", ""},
  };
  for (const Case& c : cases) {
    unsigned char out[256];
    DateToString(const_cast<m4date*>(&date), c.pattern, out);
    EXPECT_EQ(S(out), c.text) << c.pattern;
  }
  const m4date blank{0, 0, 0, 0};
  unsigned char out[256];
  DateToString(&blank, "DD.MM.YYYY", out);
  EXPECT_EQ(S(out), "");
}

TEST_F(TextsTest, TimesAndDurations) {
  unsigned char out[256];
  const M4TimeRec t{9, 5, 7, 0};
  TimeToStr(&t, out);
  EXPECT_EQ(S(out), "09:05:07");
  const M4TimeRec blank{-1, 0, 0, 0};
  TimeToStr(&blank, out);
  EXPECT_EQ(S(out), "");
  hstring text;
  M4DurationRec d{49, 5, 0, 0, 0};
  DurationToStr(&d, text);
  EXPECT_EQ(S(text), "2d 01:05:00");
  d.hundredths = 7;
  DurationToStr(&d, text);
  EXPECT_EQ(S(text), "2d 01:05:00.07");
  d.minutes = -1;
  DurationToStr(&d, text);
  EXPECT_EQ(S(text), "");
}

TEST_F(TextsTest, NumbersWithChosenSeparators) {
  m4val v;
  StrToVal(H("1234567.89"), &v, '.', 0);
  unsigned char out[256];
  ValToString(&v, M4Val, "'", ",", out, false);
  EXPECT_EQ(S(out), "1'234'567,89");
  ValToString(&v, M4Val, "'", ",", out, true);
  EXPECT_EQ(S(out), "1'234'567");
  ValToString(&v, M4Val, "", "\xC3\xA9", out, false);  // empty and non-ASCII: dropped
  EXPECT_EQ(S(out), "123456789");
  // The thread's own format is back afterwards.
  EXPECT_EQ(state_.decimalPt[1], '.');
  EXPECT_EQ(state_.thousSepf, 0);
}

TEST_F(TextsTest, PaddingPackingAndRectangles) {
  unsigned char abc[4] = {3, 'a', 'b', 'c'};
  unsigned char out[256];
  M4PadString(abc, M4Str, 6, '*', true, out);
  EXPECT_EQ(S(out), "***abc");
  M4PadString(abc, M4Str, 6, '*', false, out);
  EXPECT_EQ(S(out), "abc***");
  M4PadString(abc, M4Str, 2, '*', false, out);
  EXPECT_EQ(S(out), "ab");
  unsigned char spaced[6] = {5, 'a', 'b', ' ', ' ', ' '};
  SpaceRemove(spaced);
  EXPECT_EQ(S(spaced), "ab");
  M4Rect r;
  GetFrRect(&r, 10, 20, 100, 2);
  EXPECT_EQ(r.top, 11);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.bottom, 59);
  EXPECT_EQ(r.right, 117);
  // A packed integer segment: tag 5, type big-endian, value big-endian.
  const int16_t n = 258;
  M4ToPackStr(&n, M4Int, out);
  ASSERT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[3], M4Int);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[5], 2);
}

std::string Unpacked(const std::vector<unsigned char>& bytes) {
  hstring text;
  RUnpack(bytes.data(), int(bytes.size()), text);
  return S(text);
}

TEST_F(TextsTest, PackedValueStrings) {
  SString(1234, H("Total"));
  unsigned char seg[256];
  const int16_t n = 258;
  M4ToPackStr(&n, M4Int, seg);
  std::vector<unsigned char> bytes = {'A', ' ', 4, 0x04, 0xD2, ':', ' '};
  bytes.insert(bytes.end(), seg + 1, seg + 1 + seg[0]);
  EXPECT_EQ(Unpacked(bytes), "A Total: 258");
  // A message whose text is empty adds nothing.
  EXPECT_EQ(Unpacked({'x', 4, 0x00, 0x07, 'y'}), "xy");
  // Cut segments and unknown types end the text; never a read past it.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    std::vector<unsigned char> part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_LE(Unpacked(part).size(), 12u);
  }
  EXPECT_EQ(Unpacked({'a', 5, 0x7F, 0x7F, 1, 2}), "a");  // unknown type
  EXPECT_EQ(Unpacked({'a', 6, 1, 2, 3}), "a");           // percentage cut short
  EXPECT_EQ(Unpacked({'a', 4, 1}), "a");                 // message number cut short
  // A string value whose length byte claims more than there is.
  EXPECT_EQ(Unpacked({'a', 5, 0x00, M4Str, 200, 'b'}), "a");
  // The length-byte form.
  unsigned char packed[8] = {4, 'o', 'k', 4, 0x04}, out[256];
  packed[5] = 0xD2;
  packed[0] = 5;
  RUnpack(packed, out);
  EXPECT_EQ(S(out), "okTotal");
}

}  // namespace
