// The generated declaration table and the type letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/hstring.h"
#include "vm/b4letters.h"
#include "builtins/b4table.h"
#include "vm/m4atom.h"

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

TEST(BuiltinTable, CountsOfRowsNamesPairsAndMarks) {
  std::map<int, int> perFamily;
  std::set<std::string> names;
  std::set<std::pair<int, int>> pairs;
  int updating = 0;
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& r = kBuiltinRows[i];
    perFamily[r.family]++;
    names.insert(Upper(r.name));
    pairs.insert({r.family, r.index});
    updating += r.updating;
  }
  EXPECT_EQ(kBuiltinRowCount, 1501);
  EXPECT_EQ(perFamily, (std::map<int, int>{{0x80, 32}, {0x82, 251}, {0x83, 233}, {0x84, 249}, {0x85, 239},
                                           {0x86, 236}, {0x87, 50}, {0x88, 211}}));
  EXPECT_EQ(names.size(), 1500u);
  EXPECT_EQ(pairs.size(), 1498u);
  EXPECT_EQ(updating, 32);
}

TEST(BuiltinTable, EveryRowReadsAsASignature) {
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& r = kBuiltinRows[i];
    LetterArg args[32];
    int n = ReadLetterSignature(r.letters, args, 32);
    ASSERT_LE(n, 32) << r.name;
    for (int k = 0; k < n; k++) EXPECT_GT(CharToType(args[k].letter), 0) << r.name << " argument " << k + 1;
    EXPECT_LE(std::string(r.name).size(), 70u);
    EXPECT_EQ(FindBuiltinRow(r.family, r.index)->index, r.index);
  }
}

TEST(BuiltinTable, LookUpByPairFindsTheFirstRow) {
  struct Case {
    int family, index;
    const char* name;  // null: not declared
    const char* letters;
  } cases[] = {
      {0x80, 48, "random", "22"},     {0x84, 81, "RANDOM", "LL"},  {0x82, 39, "CheckBox", nullptr},
      {0x87, 36, "LogText", "L1"},    {0x88, 18, "LogTextToFile", "11"},
      {0x80, 6, "ec", ""},            {0x80, 8, "In_String", "112"},
      {0x87, 17, nullptr, nullptr},   {0x81, 0, nullptr, nullptr}, {0x89, 0, nullptr, nullptr},
      {0x82, 256, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const BuiltinRow* r = FindBuiltinRow(c.family, c.index);
    if (!c.name) {
      EXPECT_EQ(r, nullptr) << c.family << "/" << c.index;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_STREQ(r->name, c.name);
    if (c.letters) {
      EXPECT_STREQ(r->letters, c.letters);
    }
  }
  const BuiltinRow* store = FindBuiltinRow(0x83, 35);
  ASSERT_NE(store, nullptr);
  EXPECT_STREQ(store->name, "RECORDSTORE");
  EXPECT_TRUE(store->updating);
  EXPECT_EQ(store->result, STYP_BOOL);
}

TEST(TypeLetters, BothDirectionsAndNames) {
  EXPECT_EQ(CharToType('2'), STYP_INT);
  EXPECT_EQ(CharToType('3'), STYP_INT);
  EXPECT_EQ(CharToType(0), STYP_UNK);
  EXPECT_EQ(CharToType('&'), -1);
  EXPECT_EQ(CharToType('Z'), -1);
  EXPECT_EQ(TypeToChar(STYP_INT), '2');
  EXPECT_EQ(TypeToChar(STYP_UNK), 0);
  EXPECT_EQ(TypeToChar(STYP_ARR), '#');
  EXPECT_EQ(TypeToChar(STYP_VECTOR), '$');
  EXPECT_EQ(TypeToChar(STYP_REAL), -1);
  EXPECT_EQ(TypeToChar(33), -1);
  EXPECT_STREQ(TypeToName(STYP_REAL), "unknown");
  EXPECT_STREQ(TypeToName(STYP_LONGINT), "LongInt");
  EXPECT_STREQ(TypeToName(0), "unknown");
  EXPECT_STREQ(TypeToName(33), "unknown");
  // Every letter but the second integer letter comes back as itself.
  for (const char* p = "0124567ADEFJLNOPRTUX"; *p; p++) EXPECT_EQ(TypeToChar(CharToType(*p)), *p) << *p;
}

TEST(TypeLetters, SignatureTextAndFlags) {
  struct Case {
    const char* letters;
    const char* text;
  } cases[] = {
      {"1&1", "(string,var string)"},
      {"&#1", "(var array string)"},
      {"$7&$7", "(vector val,var vector val)"},
      {"", "()"},
      {"22221", "(Integer,Integer,Integer,Integer,string)"},
  };
  for (const Case& c : cases) {
    LetterArg args[16];
    int n = ReadLetterSignature(c.letters, args, 16);
    unsigned char types[17] = {}, flags[16] = {};
    bool anyPrefix = false;
    for (int i = 0; i < n; i++) {
      types[i] = uint8_t(CharToType(args[i].letter));
      flags[i] = args[i].flags;
      anyPrefix |= args[i].flags != kArgPlain;
    }
    hstring out;
    TypstringsToText(types, anyPrefix ? flags : nullptr, out);
    EXPECT_EQ(std::string(out.data(), size_t(out.length())), c.text) << c.letters;
  }
  LetterArg args[4];
  ASSERT_EQ(ReadLetterSignature("1&D&D", args, 4), 3);
  EXPECT_EQ(args[0].flags, 1);
  EXPECT_EQ(args[1].flags, 3);
  EXPECT_EQ(args[2].flags, 3);
  // A type byte without a name renders as "unknown".
  const unsigned char odd[] = {STYP_STR, 33, 0};
  hstring out;
  TypstringsToText(odd, nullptr, out);
  EXPECT_EQ(std::string(out.data(), size_t(out.length())), "(string,unknown)");
}

}  // namespace
