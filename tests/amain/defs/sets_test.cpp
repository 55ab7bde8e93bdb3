// Value sets and string sets: building with the definition calls, misuse
// reported and survived, the value-set layout, generated string sets and
// the database block read from outside bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testnumbered.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8registry.h"
#include "defs/d8sets.h"
#include "records/m4strsetsdb.h"
#include "startup/m4global.h"
#include "wire/c4writers.h"

namespace {

hstring SetsH(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  return h;
}

std::string Text(int32_t n) {
  hstring s;
  HSetStr(s, n);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

LangStructType* Lang() { return GetThreadCurLangStruct(); }

std::vector<ValueSetEntry> Values(int set) {
  std::vector<ValueSetEntry> out;
  EXPECT_TRUE(FindValueSet(Lang(), set, &out)) << set;
  return out;
}

std::vector<StrSetEntry> Codes(int set) {
  std::vector<StrSetEntry> out;
  (void)FindStrSet(Lang(), set, &out);
  return out;
}

class SetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLanguageTables();
    ClearRegistrations();
    SetLangMode(0, "ENG", 0, true);
    ClearLangValueSets();
    EndStrSet();
  }
  void TearDown() override {
    EndStrSet();
    ClearRegistrations();
    ResetLanguageTables();
  }
  // Runs f and returns what it reported.
  template <typename F>
  std::string Reported(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SetsTest, ValueSetsKeepTheirLayoutAndFirstDefinition) {
  SetBegin(7);
  SetText(1, SetsH("One"));
  SetText(-2, SetsH("Minus two"));
  SetText(3, SetsH(""));
  EndSet();
  // A second definition of set 7 adds nothing and reports nothing.
  const std::string second = Reported([] {
    SetBegin(7);
    SetText(9, SetsH("Nine"));
    EndSet();
  });
  EXPECT_EQ(second, "");
  const std::vector<ValueSetEntry> v = Values(7);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].value, 1);
  EXPECT_EQ(v[0].stringNumber, kSetStringBase + 1);
  EXPECT_EQ(v[1].value, -2);  // sign-extended
  EXPECT_EQ(v[2].stringNumber, 0);  // an empty text has no number
  EXPECT_EQ(Text(v[1].stringNumber), "Minus two");
  // Header: size 8 + 8 × 3, number, count, reserved.
  const std::vector<uint8_t> area = ValueSetArea(Lang());
  ASSERT_EQ(area.size(), 32u);
  int16_t header[4];
  std::memcpy(header, area.data(), 8);
  EXPECT_EQ(header[0], 32);
  EXPECT_EQ(header[1], 7);
  EXPECT_EQ(header[2], 3);
  EXPECT_EQ(header[3], 0);
}

TEST_F(SetsTest, MisuseIsReportedAndLaterSetsStayReachable) {
  std::string out = Reported([] { SetText(1, SetsH("orphan")); });
  EXPECT_NE(out.find("SetText without previous SetBegin"), std::string::npos);
  out = Reported([] { EndSet(); });
  EXPECT_NE(out.find("EndSet without previous SetBegin"), std::string::npos);
  // A set begun inside an open one: reported; values while nested are
  // skipped; the sets begun afterwards are still found.
  out = Reported([] {
    SetBegin(20);
    SetText(1, SetsH("outer"));
    SetBegin(21);
    SetText(2, SetsH("skipped"));
    EndSet();
    EndSet();
    SetBegin(22);
    SetText(5, SetsH("after"));
    EndSet();
  });
  EXPECT_NE(out.find("SetBegin without previous EndSet"), std::string::npos);
  EXPECT_NE(out.find("EndSet without previous SetBegin"), std::string::npos);
  EXPECT_EQ(Values(20).size(), 1u);
  ASSERT_EQ(Values(22).size(), 1u);
  EXPECT_EQ(Text(Values(22)[0].stringNumber), "after");
}

TEST_F(SetsTest, StringSetsBeginAddAndMisuse) {
  StrSetBegin(40);
  StrSetText(SetsH("A"), SetsH("Alpha"));
  EndStrSet();
  StrSetAdd(40);
  StrSetText(SetsH("B"), SetsH("Beta"));
  EndStrSet();
  ASSERT_EQ(Codes(40).size(), 2u);
  StrSetBegin(40);  // discards the entries
  EndStrSet();
  EXPECT_EQ(Codes(40).size(), 0u);

  // Without a current set: reported, nothing added anywhere (before, no
  // set -1 may appear).
  const std::string out = Reported([] { StrSetText(SetsH("X"), SetsH("lost")); });
  EXPECT_NE(out.find("StrSetText without previous StrSetBegin"), std::string::npos);
  EXPECT_EQ(Codes(-1).size(), 0u);

  // A code over 63 bytes is cut on a character boundary, reported.
  std::string code(62, 'c');
  code += "\xC3\xA9xyz";  // "é" straddles byte 63
  StrSetBegin(41);
  const std::string cut = Reported([&] { StrSetText(SetsH(code), SetsH("long")); });
  EXPECT_NE(cut.find("cut"), std::string::npos);
  ASSERT_EQ(Codes(41).size(), 1u);
  EXPECT_EQ(std::string(Codes(41)[0].code), std::string(62, 'c'));
}

// A string set holds as many entries as its 16-bit count can tell: one
// more is reported and left out, and the entries it has stay found.
TEST_F(SetsTest, AFullStringSetTakesNoMoreEntries) {
  StrSetBegin(42);
  for (int i = 0; i < INT16_MAX; i++) StrSetText(SetsH(NumberedText("c", i)), SetsH("same text"));
  const std::string out = Reported([] { StrSetText(SetsH("over"), SetsH("one too many")); });
  EndStrSet();
  EXPECT_NE(out.find("Too many entries in a string set"), std::string::npos);
  EXPECT_EQ(Codes(42).size(), size_t(INT16_MAX));
  int index = -1;
  int32_t number = 0;
  const std::string last = NumberedText("c", INT16_MAX - 1);
  EXPECT_TRUE(FindStrSetEntry(Lang(), 42, last.c_str(), last.size(), &index, &number, nullptr));
  EXPECT_EQ(index, INT16_MAX - 1);
  EXPECT_FALSE(FindStrSetEntry(Lang(), 42, "over", 4, &index, &number, nullptr));
}

TEST_F(SetsTest, SameTextKeepsItsNumber) {
  const int32_t a = ss(SetsH("Shared"));
  const int32_t b = ss(SetsH("Other"));
  EXPECT_EQ(ss(SetsH("Shared")), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(ss(SetsH("")), 0);
  // A full user-interface reload restarts the numbers.
  ClearAllUIs();
  EXPECT_EQ(ss(SetsH("Fresh")), kSetStringBase + 1);
}

TEST_F(SetsTest, GeneratedSetsFromRegistrationsWithoutADatabase) {
  Setting("Company info", "CompanyInfoLClass", "MOD");
  Setting("", "EmptyTitleLClass", "MOD");  // no title: not listed
  Report("Sales", "SalesRClass", "SalesRn", "", "MOD");
  Report("Sales", "SalesRClass", "SalesRn2", "", "MOD");  // same class and title: once in 6
  Report("Stock", "", "StockRn", "", "MOD");              // no class: not in 6
  Document("Invoice", "InvDClass", "InvDn", "", "MOD");
  Export("Export all", "0", "ExpAll", "MOD");  // class "0": none
  Import("Import all", "ImpClass", "ImpAll", "MOD");
  Maintenance("Check", "CheckMClass", "CheckMn", "MOD", true);
  // Run it twice, as each login does: the sets are the same, the texts
  // keep their numbers.
  CreateStrSet();
  const std::vector<StrSetEntry> first = Codes(6);
  CreateStrSet();
  ASSERT_EQ(Codes(5).size(), 1u);
  EXPECT_EQ(std::string(Codes(5)[0].code), "CompanyInfoLClass");
  ASSERT_EQ(Codes(6).size(), 1u);
  EXPECT_EQ(Codes(6)[0].stringNumber, first[0].stringNumber);
  EXPECT_EQ(Codes(685).size(), 3u);  // by name: SalesRn, SalesRn2, StockRn
  EXPECT_EQ(Codes(7).size(), 1u);
  EXPECT_EQ(Codes(8).size(), 0u);
  EXPECT_EQ(Codes(9).size(), 1u);
  ASSERT_EQ(Codes(10).size(), 1u);
  EXPECT_EQ(Text(Codes(10)[0].stringNumber), "Check");
  // Every set is rebuilt although no database block exists.
  std::vector<StrSetEntry> none;
  EXPECT_TRUE(FindStrSet(Lang(), 8, &none));
}

TEST_F(SetsTest, ReadersNeverSeeAHalfBuiltSet) {
  for (int i = 0; i < 40; i++) Report("Report " + std::to_string(i), "Class" + std::to_string(i), "Rn", "", "M");
  CreateStrSet();
  LangStructType* lang = Lang();
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop) {
      std::vector<StrSetEntry> out;
      if (FindStrSet(lang, 6, &out) && out.size() != 40) partial++;
    }
  });
  for (int i = 0; i < 20; i++) CreateStrSet();
  stop = true;
  reader.join();
  EXPECT_EQ(partial, 0);
}

// A block as the server builds it.
std::vector<uint8_t> Block(const std::vector<std::pair<std::string, std::string>>& pairs, bool ended) {
  m4area* area = NewM4Area();
  ROSendLong(area, 6);
  for (const auto& [code, text] : pairs) {
    ROSendStrm(area, SetsH(code));
    ROSendStrm(area, SetsH(text));
  }
  if (ended) {
    ROSendStrm(area, hstring());
    ROSendStrm(area, hstring());
    ROSendLong(area, -1);
  }
  handle_dummy_struct* h = M4AreaToHandle(area);
  FreeM4Area(area);
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(h), reinterpret_cast<uint8_t*>(h) + m4blocksize(h));
  m4free(h);
  return bytes;
}

TEST_F(SetsTest, DatabaseBlockIsReadWithinItsBytes) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<uint8_t> whole = Block({{"R1", "Report one"}, {"R2", "Report two"}}, true);
  EXPECT_TRUE(ReadStrSetBlock(whole.data(), int32_t(whole.size()), &pairs));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].second, "Report two");
  // Cut anywhere before the closing empty pair, or an empty block: never
  // past the bytes, what was whole is kept. (The trailing -1 is not
  // needed: the empty pair ends the block.)
  for (size_t n = 0; n + 4 < whole.size(); n++) {
    EXPECT_FALSE(ReadStrSetBlock(whole.data(), int32_t(n), &pairs)) << n;
    EXPECT_LE(pairs.size(), 2u);
  }
  // A length that claims more than there is.
  std::vector<uint8_t> lying = whole;
  lying[4] = 0x7F;
  EXPECT_FALSE(ReadStrSetBlock(lying.data(), int32_t(lying.size()), &pairs));
  EXPECT_TRUE(pairs.empty());
}

}  // namespace
