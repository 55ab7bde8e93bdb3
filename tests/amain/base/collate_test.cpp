// Collation: the weighing step on small tries made for each case, the
// weight strings of the shipped English and Swedish orders (their bytes are
// stored in index keys, so they are pinned here), and the case-insensitive
// comparisons with and without collation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4collate.h"
#include "base/m4lang.h"
#include "base/utf8.h"
#include "chartest.h"
#include "client/m4langstate.h"
#include "startup/m4global.h"
#include "vm/m4exec.h"
#include "testtext.h"

namespace {

std::string Hex(const unsigned char* p, int n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += ' ';
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The weight bytes (without the count) of a text, in hexadecimal.
std::string Weights(const std::string& text, int capacity = kKeyWeightBytes) {
  unsigned char w[260];
  get_weight_string(ggp, nullptr, H(text), w, capacity);
  return Hex(w + 1, w[0]);
}

int Cmp(const std::string& a, const std::string& b) {
  return sortstrcomp(ggp, nullptr, a.data(), int(a.size()), b.data(), int(b.size()));
}

int Sign(int v) { return (v > 0) - (v < 0); }

struct Pstr {
  explicit Pstr(const std::string& s) {
    p[0] = uint8_t(s.size());
    memcpy(p + 1, s.data(), s.size());
  }
  unsigned char p[256];
};

// Letters weigh 10 + their place in the alphabet in either case, digits 1..
// 9 and "0" 10 is left out: a small order with the traits under test.
std::vector<std::pair<std::string, int>> Letters() {
  std::vector<std::pair<std::string, int>> paths;
  for (int i = 0; i < 26; i++) {
    paths.push_back({std::string(1, char('a' + i)), 40 + i});
    paths.push_back({std::string(1, char('A' + i)), 40 + i});
  }
  return paths;
}

class CollateTest : public testing::Test {
 protected:
  void SetUp() override {
    chartest::Save();
    chartest::UseRealTables(0);
  }
  void TearDown() override { chartest::Restore(); }

  // Makes trie the order of the thread's language (mode 0).
  void UseTrie(const std::string& trie) {
    trie_ = trie;
    ggp->langSlots[0].sortTrie = reinterpret_cast<const uint8_t*>(trie_.data());
  }

 private:
  std::string trie_;
};

TEST_F(CollateTest, DirectComparisonOnATrieWithoutLatinLetters) {
  UseTrie(chartest::Trie(Letters()));
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Abc", "aBC", 0},  {"abc", "abd", -1}, {"abc", "abcd", -1}, {"", "a", -1}, {"", "", 0},
      {"b", "a", 1},      {"ж", "z", 1},      // a character the trie does not weigh sorts last
      // No child level for 0xC3 or 0xD0: the first step weighs both by the
      // upper-case character, then the continuation bytes go on their own.
      {"é", "É", 1},      {"ж", "Ж", 1},
      // The same lead byte weighs by the whole character it starts: Ö
      // (U+00D6) after À (U+00C0), though its second byte is the smaller.
      {"Ö", "à", 1},      {"xÖ", "xà", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(Cmp(c.a, c.b)), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(Cmp(c.b, c.a)), -c.sign) << c.b << " / " << c.a;
    Pstr pa(c.a), pb(c.b);
    EXPECT_EQ(Sign(sortstrpcomp(ggp, nullptr, pa.p, pb.p)), c.sign);
    EXPECT_EQ(Sign(sortstrcomp(ggp, nullptr, H(c.a), H(c.b))), c.sign);
  }
  EXPECT_EQ(Cmp("é", "É"), 0xA9 - 0x89);
  // A path cut by the end of the text falls back as well.
  auto withC3 = Letters();
  withC3.push_back({"\xC3\xA9", 44});
  withC3.push_back({"\xC3\x89", 44});
  UseTrie(chartest::Trie(withC3));
  EXPECT_EQ(Cmp("é", "É"), 0);
  EXPECT_EQ(Cmp("é", "e"), 0);
  EXPECT_GT(Cmp("\xC3", "z"), 0);
}

TEST_F(CollateTest, WeightStringsOnASmallTrie) {
  UseTrie(chartest::Trie(Letters()));
  struct Case {
    const char* text;
    int capacity;
    const char* weights;
  } cases[] = {
      {"Ab", 80, "28 29"},
      {"é", 80, "C7 89"},  // 256 + U+00C9
      {"É", 80, "C7 89"},
      {"ж", 80, "D4 96"},          // 256 + U+0416
      {"\xF0\x9F\x98\x80", 80, "F0 9F 9C 80"},  // 256 + U+1F600
      {"abcdef", 4, "28 29 2A 2B"},
      {"abcж", 4, "28 29 2A D4 96"},  // the last form starts inside the capacity
      {"abc", 0, ""},
      {"", 80, ""},
      {"\xC3", 80, "C7 83"},  // a cut sequence decodes from what is there
  };
  for (const Case& c : cases) EXPECT_EQ(Weights(c.text, c.capacity), c.weights) << c.text;
  // The count must fit its byte: capacities above 255 act as 255, and a form
  // that would pass 255 is left out.
  EXPECT_EQ(Weights(std::string(300, 'a'), 1000).size(), 255u * 3 - 1);
  unsigned char w[260];
  get_weight_string(ggp, nullptr, H(std::string(254, 'a') + "ж"), w, 255);
  EXPECT_EQ(w[0], 254);
  // Text that decodes beyond Unicode never gives a zero byte.
  EXPECT_EQ(Weights("\xF7\xBF\xBC\x80"), "F7 BF BF BF");
}

TEST_F(CollateTest, WeightStringBackToText) {
  auto paths = Letters();
  // Root 0xC3 has a child level, so byte value 0xC3 reads the weight of
  // node 0xC3 of that level.
  paths.push_back({"\xC3\xC3", 70});
  paths.push_back({"\xC3\xA9", 44});
  UseTrie(chartest::Trie(paths));
  unsigned char w[260];
  get_weight_string(ggp, nullptr, H("Abc ж!"), w, 80);
  hstring out;
  weight_string_to_string(ggp, nullptr, w + 1, w[0], out);
  EXPECT_EQ(Str(out), "ABC Ж!");
  // A weight no byte value has comes back as itself.
  const unsigned char lone[] = {0x05, 0x29, 70};
  weight_string_to_string(ggp, nullptr, lone, 3, out);
  EXPECT_EQ(Str(out), "\x05" "BÃ");
}

// The shipped orders. These bytes are stored in index keys: a change here
// means every database needs its indexes rebuilt.
TEST_F(CollateTest, ShippedWeightStringsArePinned) {
  struct Case {
    int mode;
    std::string text;
    const char* weights;
  } cases[] = {
      {0, "Smith", "8F 88 84 91 83"},
      {0, "smith", "8F 88 84 91 83"},
      {0, "Müller", "88 93 87 87 7F 8E"},
      {0, "Muller", "88 93 87 87 7F 8E"},
      {0, "O'Brien & Co.", "8A 32 7C 8E 84 7F 89 23 4A 23 7D 8A 2F"},
      {0, "AB-1000/7", "7A 7C 25 6E 6D 6D 6D 48 77"},
      {0, "Ωmega", "D2 A9 88 7F 82 7A"},  // no weight for Ω: 256 + U+03A9
      {0, std::string("a\0b", 3), "7A 01 7C"},
      {5, "Öberg", "9A 7B 7E 8C 81"},
      {5, "Zorn", "97 89 8C 88"},
      {32, "Дом", "6E 7F 7C"},
  };
  for (const Case& c : cases) {
    chartest::UseRealTables(c.mode);
    EXPECT_EQ(Weights(c.text), c.weights) << c.mode << " " << c.text;
  }
}

TEST_F(CollateTest, LanguageOrders) {
  struct Case {
    int mode;
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {0, "apple", "Banana", -1}, {0, "Öberg", "Zorn", -1}, {5, "Öberg", "Zorn", 1},
      {0, "Müller", "MULLER", 0}, {2, "Äpfel", "Apfel", 0}, {6, "ñu", "nz", 1},
      {0, "item 10", "item 9", -1}, {32, "дом", "ДОМ", 0}, {32, "Яблоко", "арбуз", 1},
  };
  for (const Case& c : cases) {
    chartest::UseRealTables(c.mode);
    EXPECT_EQ(Sign(Cmp(c.a, c.b)), c.sign) << c.mode << " " << c.a << " / " << c.b;
    Pstr pa(c.a), pb(c.b);
    EXPECT_EQ(Sign(strpUcomp(pa.p, pb.p)), c.sign);
    EXPECT_EQ(Sign(strcUcomp(c.a, c.b)), c.sign);
    // Key order agrees with the direct comparison.
    unsigned char wa[260], wb[260];
    get_weight_string(ggp, nullptr, H(c.a), wa, 80);
    get_weight_string(ggp, nullptr, H(c.b), wb, 80);
    std::string ka(reinterpret_cast<char*>(wa + 1), wa[0]), kb(reinterpret_cast<char*>(wb + 1), wb[0]);
    EXPECT_EQ(Sign(ka.compare(kb)), c.sign);
  }
}

TEST_F(CollateTest, ExecutionContextChoosesTheLanguage) {
  chartest::UseRealTables(0);
  m4LangState swedish;
  ClearLangState(&swedish);
  swedish.langMode = 5;
  glExecType exec{};
  exec.langState = &swedish;
  const std::string a = "Öberg", b = "Zorn";
  EXPECT_LT(sortstrcomp(ggp, nullptr, a.data(), int(a.size()), b.data(), int(b.size())), 0);
  EXPECT_GT(sortstrcomp(ggp, &exec, a.data(), int(a.size()), b.data(), int(b.size())), 0);
}

TEST_F(CollateTest, CaseInsensitiveComparisonsOnEachPath) {
  Pstr abcx("ABCx"), abcy("abcy"), abc("ABC"), abcd("abcd");
  // With collation the first n bytes decide.
  EXPECT_EQ(strpU2comp(3, abcx.p, abcy.p), 0);
  EXPECT_EQ(strpU3comp(3, abc.p, abcd.p), 0);
  EXPECT_LT(strpU2comp(4, abcx.p, abcy.p), 0);
  Pstr e1("é"), e2("É"), a("a"), emoji("\xF0\x9F\x98\x80");
  EXPECT_EQ(strpUcomp(e1.p, e2.p), 0);
  // The 16-bit result keeps the sign of a difference wider than 16 bits.
  EXPECT_LT(strpUcomp(a.p, emoji.p), 0);
  EXPECT_GT(strPCUcomp(emoji.p, "a"), 0);

  // Without collation: the upper map, then the full upper-cased lengths.
  ThreadLangTables()->sort = nullptr;
  EXPECT_EQ(strpU2comp(3, abcx.p, abcy.p), 0);
  EXPECT_EQ(strpU2comp(3, abc.p, abcd.p), -1);
  EXPECT_EQ(strpU2comp(4, abcx.p, abcy.p), -1);
  EXPECT_EQ(strpUcomp(e1.p, e2.p), 0);
  EXPECT_LT(strpUcomp(a.p, emoji.p), 0);
  EXPECT_LT(strcUcomp("abc", "ABD"), 0);
  EXPECT_EQ(strcUcomp("élan", "ÉLAN"), 0);
  Pstr empty("");
  EXPECT_LT(strpUcomp(empty.p, a.p), 0);

  // A language with tables but no order compares by the upper map too.
  ThreadLangTables()->sort = ThreadLangTables()->sort1;
  ggp->langSlots[0].sortTrie = nullptr;
  EXPECT_EQ(strpU2comp(3, abc.p, abcd.p), -1);

  // Without the upper map: the byte table, ASCII letters only.
  ggp->upcTable = m4mappedtable{};
  Pstr abd("ABD"), abc2("abc");
  EXPECT_LT(strpUcomp(abc2.p, abd.p), 0);
  EXPECT_EQ(strpUcomp(abc2.p, abc.p), 0);
  EXPECT_NE(strpUcomp(e1.p, e2.p), 0);
  EXPECT_LT(strpUcomp(abc2.p, abcd.p), 0);
}

// ---- Fast comparison against the weighing steps ----

// One weighing step as the rules state it; *walked gets the bytes the
// direct comparison advances by.
int32_t ReferenceStep(const uint8_t* trie, const uint8_t* t, int len, int* walked) {
  int n = 1;
  if (trie) {
    const uint8_t* node = trie + 4 * t[0];
    while ((node[0] | node[1]) && n < len) node = trie + 4 * ((node[0] << 8 | node[1]) + t[n++]);
    if (!(node[0] | node[1]) && node[3]) {
      *walked = n;
      return node[3];
    }
  }
  int32_t c;
  int decoded = get_utf8_ch(reinterpret_cast<const char*>(t), c, len);
  *walked = trie ? n : decoded;
  return 256 + UpperUcChar(c);
}

int ReferenceCompare(const uint8_t* trie, const std::string& a, const std::string& b) {
  const auto* ua = reinterpret_cast<const uint8_t*>(a.data());
  const auto* ub = reinterpret_cast<const uint8_t*>(b.data());
  int lenA = int(a.size()), lenB = int(b.size()), pa = 0, pb = 0;
  while (pa < lenA && pb < lenB) {
    int walkedA, walkedB;
    int32_t wa = ReferenceStep(trie, ua + pa, lenA - pa, &walkedA);
    int32_t wb = ReferenceStep(trie, ub + pb, lenB - pb, &walkedB);
    if (wa != wb) return wa - wb;
    pa += walkedA;
    pb += walkedB;
  }
  return (lenA - pa) - (lenB - pb);
}

int16_t Clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// A trie that weighs ASCII by upper-case form, with a child level for 0xC3
// that weighs "é" and "É" alike.
std::string CaseBlindTrie() {
  std::vector<std::pair<std::string, int>> paths;
  for (int c = 1; c < 128; c++)
    paths.push_back({std::string(1, char(c)), 1 + (c >= 'a' && c <= 'z' ? c - 32 : c)});
  paths.push_back({"\xC3\xA9", 200});
  paths.push_back({"\xC3\x89", 200});
  paths.push_back({"\xC3\xB6", 201});
  auto trie = chartest::Trie(paths);
  trie[3] = 1;  // byte 0 weighs too
  return trie;
}

TEST_F(CollateTest, OnlyCaseBlindOrdersTakeTheAsciiFastPath) {
  const std::string blind = CaseBlindTrie();
  std::string shared = blind;
  shared[4 * 'B' + 3] = shared[4 * 'C' + 3];  // two letters weigh the same
  std::string caseful = blind;
  caseful[4 * 'b' + 3] = 7;  // "b" and "B" weigh apart
  std::string unweighed = blind;
  unweighed[4 * '~' + 3] = 0;
  auto bytes = [](const std::string& t) { return reinterpret_cast<const uint8_t*>(t.data()); };
  EXPECT_TRUE(TrieIsCaseBlind(bytes(blind)));
  EXPECT_FALSE(TrieIsCaseBlind(bytes(shared)));
  EXPECT_FALSE(TrieIsCaseBlind(bytes(caseful)));
  EXPECT_FALSE(TrieIsCaseBlind(bytes(unweighed)));
  EXPECT_FALSE(TrieIsCaseBlind(bytes(chartest::Trie(Letters()))));
  EXPECT_FALSE(TrieIsCaseBlind(nullptr));
  // Of the shipped orders, those that weigh some ASCII letters apart from
  // their other case are not.
  EXPECT_EQ(ggp->langSlots[0].caseBlindTrie, ggp->langSlots[0].sortTrie);
  EXPECT_EQ(ggp->langSlots[5].caseBlindTrie, ggp->langSlots[5].sortTrie);
  EXPECT_EQ(ggp->langSlots[24].caseBlindTrie, nullptr);  // Lithuanian
}

// Every direct comparison gives what the weighing steps give, value for
// value, on the shipped orders, on small tries with and without the ASCII
// fast path, and without any trie.
TEST_F(CollateTest, FastComparisonFollowsTheWeighingSteps) {
  const std::string blind = CaseBlindTrie();
  const std::string letters = chartest::Trie(Letters());
  struct Order {
    const char* name;
    int mode;
    const std::string* trie;  // put into mode 0 when set
    bool caseBlind;
    bool noTrie;
    bool noUpperMap;
  } orders[] = {
      {"English", 0, nullptr, false, false, false},      {"Swedish", 5, nullptr, false, false, false},
      {"Russian", 32, nullptr, false, false, false},     {"Lithuanian", 24, nullptr, false, false, false},
      {"Azerbaijani", 49, nullptr, false, false, false}, {"case blind", 0, &blind, true, false, false},
      {"blind, unmarked", 0, &blind, false, false, false}, {"letters", 0, &letters, false, false, false},
      {"no trie", 0, nullptr, false, true, false},       {"no trie, no map", 0, nullptr, false, true, true},
  };
  std::mt19937 rng(7);
  for (const Order& o : orders) {
    chartest::UseRealTables(o.mode);
    m4langslot& slot = ggp->langSlots[o.mode];
    if (o.trie) {
      slot.sortTrie = reinterpret_cast<const uint8_t*>(o.trie->data());
      if (o.caseBlind) slot.caseBlindTrie = slot.sortTrie;
    }
    if (o.noTrie) slot.sortTrie = nullptr;
    if (o.noUpperMap) ggp->upcTable = m4mappedtable{};
    const uint8_t* trie = slot.sortTrie;
    for (int i = 0; i < 3000; i++) {
      std::string a = chartest::RandomText(rng), b = chartest::Variant(rng, a);
      int want = ReferenceCompare(trie, a, b);
      auto hex = [](const std::string& t) {
        return Hex(reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
      };
      ASSERT_EQ(Cmp(a, b), want) << o.name << ": " << hex(a) << " / " << hex(b);
      if (a.size() > 254 || b.size() > 254) continue;
      Pstr pa(a), pb(b);
      ASSERT_EQ(sortstrpcomp(ggp, nullptr, pa.p, pb.p), want) << o.name;
      if (!trie) continue;
      // The case-insensitive comparisons use the order when there is one.
      ASSERT_EQ(strpUcomp(pa.p, pb.p), Clamp16(want)) << o.name;
      if (a.find('\0') == std::string::npos && b.find('\0') == std::string::npos) {
        ASSERT_EQ(strcUcomp(a.c_str(), b.c_str()), want) << o.name;
      }
      int n = int(rng() % 24);
      int wantFirstN = ReferenceCompare(trie, a.substr(0, size_t(n)), b.substr(0, size_t(n)));
      ASSERT_EQ(strpU2comp(n, pa.p, pb.p), wantFirstN) << o.name << " " << n;
    }
  }
}

}  // namespace

namespace {

// The weight string by the weighing steps of the rules, one character at
// a time (a weight of 256 or more advances by the character it decoded).
std::string ReferenceWeights(const uint8_t* trie, const std::string& text, int capacity) {
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  const int len = int(text.size()), cap = std::min(capacity, int(kMaxWeightBytes));
  std::string out;
  int at = 0;
  while (at < len && int(out.size()) < cap) {
    int walked;
    int32_t w = ReferenceStep(trie, t + at, len - at, &walked);
    if (w < 256) {
      out += char(w);
      at += walked;
      continue;
    }
    int32_t c;
    int decoded = get_utf8_ch(reinterpret_cast<const char*>(t + at), c, len - at);
    char form[4];
    int k = UnicharToUtf8(std::min(w, 0x1FFFFF), form, 4);
    if (int(out.size()) + k > int(kMaxWeightBytes)) break;
    out.append(form, size_t(k));
    at += decoded;
  }
  return Hex(reinterpret_cast<const unsigned char*>(out.data()), int(out.size()));
}

// Without a language order every character takes the fallback weight; the
// weight strings stay byte for byte what the weighing steps give, whether
// the upper-case forms come from the case cache, from no map at all, from
// the map itself (a cache left from another map), or are sent far or
// below 256 by the map.
TEST_F(CollateTest, WeightStringsWithoutAnOrderFollowTheWeighingSteps) {
  chartest::UseRealTables(0);
  ggp->langSlots[0].sortTrie = nullptr;
  struct Pinned {
    const char* text;
    const char* weights;
  } pinned[] = {
      {"Ab", "C5 81 C5 82"},     // 256 + "A", 256 + "B"
      {"R0042", "C5 92 C4 B0 C4 B0 C4 B4 C4 B2"},
      {"é", "C7 89"},            // 256 + U+00C9
      {"ж", "D4 96"},            // 256 + U+0416
      {"\xC3", "C7 83"},         // a lead byte cut by the end stands alone
      {"\x80", "C6 80"},         // so does a continuation byte
      {"\xC3" "A", "C7 81"},     // a two-byte form takes the byte after its lead as it is (U+00C1)
      {"\xF0\x9F\x98\x80", "F0 9F 9C 80"},
  };
  for (const Pinned& p : pinned) EXPECT_EQ(Weights(p.text), p.weights) << p.text;

  const m4casecache realCache = ggp->caseCache;
  const m4mappedtable realMap = ggp->upcTable;
  struct Setting {
    const char* name;
    void (*apply)(const m4casecache& cache, const m4mappedtable& map);
  } settings[] = {
      {"case cache", [](const m4casecache& c, const m4mappedtable& m) { ggp->caseCache = c, ggp->upcTable = m; }},
      {"no map", [](const m4casecache& c, const m4mappedtable&) { ggp->caseCache = c, ggp->upcTable = {}; }},
      {"stale cache",
       [](const m4casecache& c, const m4mappedtable& m) {
         ggp->caseCache = c;
         ggp->upcTable = m;
         ggp->caseCache.upc = nullptr;  // left from another map: its forms are not the map's
         ggp->caseCache.upper[int('a')] = 'z';
         ggp->caseCache.upper[0xE9] = 0xE9;
       }},
      {"forms sent far",
       [](const m4casecache& c, const m4mappedtable& m) {
         ggp->caseCache = c;
         ggp->upcTable = m;
         ggp->caseCache.upper[int('q')] = 0x900;   // a three-byte weight
         ggp->caseCache.upper[0xE9] = -200;        // a weight below 256
         ggp->caseCache.upper[0x436] = 0x1F600;    // a four-byte weight
       }},
  };
  std::mt19937 rng(11);
  for (const Setting& s : settings) {
    s.apply(realCache, realMap);
    for (int i = 0; i < 2000; i++) {
      std::string text = chartest::RandomText(rng);
      if (i % 5 == 0) text += "q\xC3\xA9\xD0\xB6";
      int capacity = i % 3 ? kKeyWeightBytes : int(rng() % 300);
      ASSERT_EQ(Weights(text, capacity), ReferenceWeights(nullptr, text, capacity))
          << s.name << ": " << Hex(reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) << " / "
          << capacity;
    }
  }
  ggp->caseCache = realCache;
  ggp->upcTable = realMap;
}

}  // namespace
