// Language tables and case folding: the shipped table files, the slot
// table, SetQCTs and the folding routines on each of their three paths
// (upper map, byte table, ASCII only).
//
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/utf8.h"
#include "chartest.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace {

using chartest::CaseMap;
using chartest::UseNoTables;
using chartest::UseRealTables;

std::string LangPstr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void SetPstr(unsigned char* p, const std::string& s) {
  ASSERT_LE(s.size(), 255u);
  p[0] = uint8_t(s.size());
  memcpy(p + 1, s.data(), s.size());
}

std::string LangStr(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

std::string LangHex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[4];
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

class LangTest : public testing::Test {
 protected:
  void SetUp() override { chartest::Save(); }
  void TearDown() override { chartest::Restore(); }
};

// ---- The shipped files ----

TEST_F(LangTest, ShippedFilesFillTheSlotTable) {
  UseRealTables(0);
  const m4langslot& english = ggp->langSlots[0];
  EXPECT_TRUE(english.touMac && english.fruMac && english.touWin && english.fruWin && english.sortTrie);
  // Slots without a name stay empty; Japanese has an order but no 8-bit page.
  const m4langslot& unnamed = ggp->langSlots[16];
  EXPECT_FALSE(unnamed.touMac || unnamed.fruMac || unnamed.touWin || unnamed.fruWin || unnamed.sortTrie);
  EXPECT_TRUE(ggp->langSlots[11].sortTrie);
  EXPECT_FALSE(ggp->langSlots[11].touWin);
  // Slots that share a name share its tables.
  EXPECT_EQ(ggp->langSlots[320].sortTrie, ggp->langSlots[6].sortTrie);
  // The markers are three distinct addresses inside the global record.
  EXPECT_NE(ggp->cpUtf8, nullptr);
  EXPECT_NE(ggp->cpUtf8, ggp->cpGb18030);
  EXPECT_NE(ggp->cpGb18030, ggp->cpGb2312);
}

TEST_F(LangTest, UpperMapOfSingleCharacters) {
  UseRealTables(0);
  struct Case {
    int32_t c, upper;
    bool isUpper;
  } cases[] = {
      {'a', 'A', false},     {'A', 'A', true},         {'1', '1', true},
      {0xE9, 0xC9, false},   {0xC9, 0xC9, true},       {0xDF, 0xDF, true},  // sharp s: no single form
      {0x0431, 0x0411, false}, {0x0250, 0x2C6F, false}, {0x4E2D, 0x4E2D, true},
      {-1, -1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperUcChar(c.c), c.upper) << std::hex << c.c;
    EXPECT_EQ(is_uppercase(c.c), c.isUpper) << std::hex << c.c;
  }
  EXPECT_EQ(LowerUcChar(0xC9), 0xE9);
  EXPECT_EQ(LowerUcChar('1'), '1');
}

// ---- Upper-casing and its limits ----

TEST_F(LangTest, UppercaseP2StrDropsWhatNoLongerFitsAndGoesOn) {
  UseRealTables(0);
  // U+0250 takes 2 bytes and its upper-case form U+2C6F takes 3.
  const std::string grows = "\xC9\x90", grown = "\xE2\xB1\xAF";
  std::string src = std::string(250, 'a') + grows + grows + "b";
  ASSERT_EQ(src.size(), 255u);
  std::string want = std::string(250, 'A') + grown + "B";  // second one left out
  unsigned char in[256], out[256];
  SetPstr(in, src);
  UppercaseP2Str(ggp, in, out);
  EXPECT_EQ(LangPstr(out), want);
  UppercaseP2Str(ggp, in, in);  // in place
  EXPECT_EQ(LangPstr(in), want);
}

TEST_F(LangTest, UpperCasingOfEachStringKind) {
  UseRealTables(0);
  const std::string text = "Crème brûlée", upper = "CRÈME BRÛLÉE";
  unsigned char p[256];
  SetPstr(p, text);
  Upr2String(p);
  EXPECT_EQ(LangPstr(p), upper);
  SetPstr(p, text);
  UppercasePStr(p);
  EXPECT_EQ(LangPstr(p), upper);

  char c[256];
  strcpy(c, text.c_str());
  UprCString(ggp, c);
  EXPECT_EQ(std::string(c), upper);

  hstring h = H(text), copy;
  UppercaseStr(h, copy);
  EXPECT_EQ(LangStr(copy), upper);
  EXPECT_EQ(LangStr(h), text);
  UppercaseStr(h);
  EXPECT_EQ(LangStr(h), upper);
  // dotless i shrinks from 2 bytes to 1
  hstring shrinking = H("\xC4\xB1x");
  UppercaseStr(shrinking);
  EXPECT_EQ(LangStr(shrinking), "IX");

  LowercaseStr(h);
  EXPECT_EQ(LangStr(h), "crème brûlée");
  char lower[] = "ÉCOLE";
  LowercaseStr(lower);
  EXPECT_STREQ(lower, "école");
}

TEST_F(LangTest, UprC2StringKeepsAtMost255Bytes) {
  UseRealTables(0);
  std::string src(300, 'x');
  char out[256];
  UprC2String(ggp, src.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(255, 'X'));
  UseNoTables();
  UprC2String(ggp, src.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(255, 'X'));
}

TEST_F(LangTest, StrpUcatStopsAt254Bytes) {
  UseRealTables(0);
  unsigned char dst[256], src[256];
  SetPstr(dst, std::string(250, 'x'));
  SetPstr(src, "abcdef");
  strpUcat(dst, src);
  EXPECT_EQ(LangPstr(dst), std::string(250, 'x') + "ABCD");
  // A character that does not fit whole is left out, a shorter one after it
  // still goes in.
  SetPstr(dst, std::string(252, 'x'));
  SetPstr(src, "\xC9\x90z");
  strpUcat(dst, src);
  EXPECT_EQ(LangPstr(dst), std::string(252, 'x') + "Z");
}

TEST_F(LangTest, FoldingWithoutTheCaseMaps) {
  UseRealTables(0);
  ggp->upcTable = ggp->locTable = m4mappedtable{};
  // Lower-casing changes A..Z only.
  hstring h = H("ÉCOLE ABC");
  LowercaseStr(h);
  EXPECT_EQ(LangStr(h), "\xC3\x89" "cole abc");
  // Upper-casing goes through byte table 0 of the thread's language, which
  // leaves the bytes of UTF-8 letters alone.
  unsigned char p[256];
  SetPstr(p, "école");
  Upr2String(p);
  EXPECT_EQ(LangPstr(p), "éCOLE");
  EXPECT_FALSE(is_uppercase('a'));
  EXPECT_TRUE(is_uppercase(0xE9));
  EXPECT_EQ(UpperUcChar('a'), 'a');
}

// ---- Case-insensitive tests ----

TEST_F(LangTest, CaseInsensitiveEqualityOnEachPath) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;  // with the upper map
    bool equalByBytes;  // through the byte table or ASCII only
  } cases[] = {
      {nullptr, nullptr, true, true}, {"ab", "AB", true, true},    {"ab", "abc", false, false},
      {"", "a", false, false},        {"élan", "ÉLAN", true, false}, {"Straße", "STRASSE", false, false},
  };
  for (int path = 0; path < 3; path++) {
    if (path == 0) UseRealTables(0);
    if (path == 1) ggp->upcTable = m4mappedtable{};  // byte table
    if (path == 2) UseNoTables();                     // ASCII only
    for (const Case& c : cases) {
      bool want = path == 0 ? c.equal : c.equalByBytes;
      EXPECT_EQ(cstrUeq(c.a, c.b), want) << "path " << path << " " << (c.a ? c.a : "null");
      unsigned char pa[256], pb[256];
      SetPstr(pa, c.a ? c.a : "");
      SetPstr(pb, c.b ? c.b : "");
      EXPECT_EQ(strpUeq(ggp, pa, pb), want);
      EXPECT_EQ(strPCUeq(pa, c.b ? c.b : ""), want);
    }
  }
}

TEST_F(LangTest, UppercmpbufOrdersByFoldedCharacters) {
  UseRealTables(0);
  auto cmp = [](const std::string& a, const std::string& b) {
    return uppercmpbuf(ggp, a.data(), b.data(), int(a.size()) - 1, int(b.size()) - 1);
  };
  EXPECT_EQ(cmp("abc", "ABC"), 0);
  EXPECT_LT(cmp("abc", "abd"), 0);
  EXPECT_LT(cmp("ab", "abc"), 0);
  EXPECT_GT(cmp("abc", ""), 0);
  EXPECT_EQ(cmp("", ""), 0);
  EXPECT_EQ(cmp("é", "É"), 0);
  // A sequence cut short counts as -1 against a whole character.
  EXPECT_LT(cmp("\xC3", "a"), 0);
  // Without any table only ASCII letters fold and bytes compare signed.
  UseNoTables();
  EXPECT_EQ(cmp("abc", "ABC"), 0);
  EXPECT_LT(cmp("é", "a"), 0);
}

TEST_F(LangTest, SuffixAndPrefixTests) {
  UseRealTables(0);
  char stem[256] = "unchanged";
  EXPECT_TRUE(cstrendUeq(ggp, "Invoice.txt", ".TXT", stem));
  EXPECT_STREQ(stem, "INVOICE");
  EXPECT_FALSE(cstrendUeq(ggp, "txt", ".txt", nullptr));
  EXPECT_TRUE(cstrendUeq(ggp, "a", "", nullptr));

  EXPECT_TRUE(cstrendUeq("Invoice.TXT", ".txt"));
  EXPECT_TRUE(cstrendUeq("abc", nullptr));
  EXPECT_FALSE(cstrendUeq(nullptr, "c"));

  unsigned char p[256];
  SetPstr(p, "Rapport.PDF");
  EXPECT_TRUE(pstrendUeqc(p, ".pdf"));
  EXPECT_FALSE(pstrendUeqc(p, "xrapport.pdf"));
  EXPECT_TRUE(strPCendUeq(ggp, p, "RT.pdf"));
  EXPECT_TRUE(strPCbeginUeq(p, "rapp"));
  EXPECT_TRUE(strPCbeginUeq(p, ""));
  EXPECT_FALSE(strPCbeginUeq(p, "rapport.pdf!"));
  SetPstr(p, "Élan");
  EXPECT_TRUE(strPCbeginUeq(p, "él"));
}

TEST_F(LangTest, VcHashIgnoresCase) {
  UseRealTables(0);
  int itemSum = ('I' + 'T' + 'E' + 'M') % 256;
  EXPECT_EQ(VcHash(ggp, "Item"), itemSum);
  EXPECT_EQ(VcHash(ggp, "ITEM"), itemSum);
  EXPECT_EQ(VcHash(ggp, ""), 0);
  EXPECT_EQ(VcHash(ggp, "Åsa"), VcHash(ggp, "ÅSA"));
  // Only the first 254 bytes count.
  EXPECT_EQ(VcHash(ggp, (std::string(254, 'a') + "zzz").c_str()), VcHash(ggp, std::string(254, 'A').c_str()));
}

// ---- Fast paths against the character-by-character rules ----

// uppercmpbuf as the rules state it: one character a side at a time.
int ReferenceUppercmp(const std::string& a, const std::string& b) {
  int lastA = int(a.size()) - 1, lastB = int(b.size()) - 1;
  if (ggp->upcTable.data) {
    if (lastA < 0 || lastB < 0) return lastA - lastB;
    int32_t posA = 0, posB = 0;
    while (posA <= lastA && posB <= lastB) {
      int32_t ca = UpperUcChar(GetUtf8Ch(a.data(), posA, lastA));
      int32_t cb = UpperUcChar(GetUtf8Ch(b.data(), posB, lastB));
      if (ca != cb) return ca - cb;
    }
    return (lastA - posA) - (lastB - posB);
  }
  const langtables_t* lt = ThreadLangTables();
  const uint8_t* table = lt ? lt->upper : nullptr;
  for (int i = 0; i <= std::min(lastA, lastB); i++) {
    int ca = table ? table[uint8_t(a[i])] : int(static_cast<signed char>(a[i]));
    int cb = table ? table[uint8_t(b[i])] : int(static_cast<signed char>(b[i]));
    if (!table && ca >= 'a' && ca <= 'z') ca -= 32;
    if (!table && cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca - cb;
  }
  return lastA - lastB;
}

// The upper- or lower-cased form through the case map, at most room bytes.
std::string ReferenceCased(const std::string& s, bool upper, int room) {
  std::string out;
  for (int at = 0; at < int(s.size());) {
    int32_t c;
    at += get_utf8_ch(s.data() + at, c, int(s.size()) - at);
    char form[4];
    int32_t cased = upper ? UpperUcChar(c) : LowerUcChar(c);
    out.append(form, size_t(UnicharToUtf8(cased, form, room - int(out.size()))));
  }
  return out;
}

// Every comparison and case form that has a fast path for ASCII gives what
// the character rules give, on each folding path and on a case map whose
// ASCII part is not plain ("i" upper-cases to U+0130).
TEST_F(LangTest, FastPathsFollowTheCharacterRules) {
  std::vector<std::pair<uint32_t, uint32_t>> turkishPairs;
  for (uint32_t c = 'a'; c <= 'z'; c++) turkishPairs.push_back({c, c == 'i' ? 0x130u : c - 32});
  turkishPairs.push_back({0xE9, 0xC9});
  const std::string turkishUpc = CaseMap(turkishPairs, false);

  std::mt19937 rng(1203);
  for (int path = 0; path < 4; path++) {
    UseRealTables(0);
    if (path == 1) ggp->upcTable = ggp->locTable = m4mappedtable{};  // byte table
    if (path == 2) UseNoTables();                                      // ASCII only
    if (path == 3) {
      ggp->upcTable = chartest::Mapped(turkishUpc);
      InitUnicode(ggp);
      ASSERT_EQ(ggp->upcTable.data, reinterpret_cast<const uint8_t*>(turkishUpc.data()));
      EXPECT_FALSE(ggp->caseCache.plainUpper);
    }
    for (int i = 0; i < 3000; i++) {
      std::string a = chartest::RandomText(rng), b = chartest::Variant(rng, a);
      int want = ReferenceUppercmp(a, b);
      ASSERT_EQ(uppercmpbuf(ggp, a.data(), b.data(), int(a.size()) - 1, int(b.size()) - 1), want)
          << "path " << path << ": " << LangHex(a) << "/ " << LangHex(b);
      if (a.size() <= 255 && b.size() <= 255) {
        unsigned char pa[256], pb[256];
        SetPstr(pa, a);
        SetPstr(pb, b);
        ASSERT_EQ(strpUeq(ggp, pa, pb), want == 0);
      }
      if (!ggp->upcTable.data) continue;
      hstring up;
      UppercaseStr(H(a), up);
      ASSERT_EQ(LangStr(up), ReferenceCased(a, true, 2 * int(a.size()))) << "path " << path << ": " << LangHex(a);
      if (a.size() <= 255) {
        unsigned char p[256];
        SetPstr(p, a);
        UppercaseP2Str(ggp, p, p);
        ASSERT_EQ(LangPstr(p), ReferenceCased(a, true, 255)) << LangHex(a);
      }
      if (ggp->locTable.data) {
        hstring low = H(a);
        LowercaseStr(low);
        ASSERT_EQ(LangStr(low), ReferenceCased(a, false, 2 * int(a.size()))) << LangHex(a);
      }
    }
  }
  // The map's own forms, not "a".."z" to "A".."Z", decide.
  EXPECT_FALSE(cstrUeq("list", "LIST"));
  EXPECT_TRUE(cstrUeq("list", "L\xC4\xB0ST"));
}

// ---- Damaged or missing files ----

TEST_F(LangTest, NamedTableLookupStopsAtDamage) {
  std::string good = chartest::Collection({{"One", "\x01"}, {"Two", "\x02\x02"}});
  int32_t size = 0;
  const uint8_t* data = FindNamedTable(chartest::Mapped(good), "Two", 3, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(FindNamedTable(chartest::Mapped(good), "two", 3, &size), nullptr);  // names are exact
  EXPECT_EQ(FindNamedTable(chartest::Mapped(good), "Tw", 2, &size), nullptr);

  std::string longFirst = good;
  longFirst[3] = char(0x7F);  // first length runs past the file
  EXPECT_EQ(FindNamedTable(chartest::Mapped(longFirst), "Two", 3, &size), nullptr);
  std::string shortName = good;
  shortName[3] = 4;  // shorter than its own name
  EXPECT_EQ(FindNamedTable(chartest::Mapped(shortName), "Two", 3, &size), nullptr);
  std::string topBit = good;
  topBit[0] = char(0x80);  // ends the chain at once
  EXPECT_EQ(FindNamedTable(chartest::Mapped(topBit), "One", 3, &size), nullptr);
  EXPECT_EQ(FindNamedTable(chartest::Mapped(good.substr(0, 12)), "Two", 3, &size), nullptr);
}

// The case cache built at start gives what a look-up in the map gives for
// every cached character: on the shipped maps, and on maps where a key
// comes twice in its bucket (the first pair wins) or lies in a bucket not
// its own (a look-up never finds it).
TEST_F(LangTest, CaseCacheAgreesWithTheMaps) {
  const uint32_t misplaced = 'q';  // its bucket is 'q'; stored in 'r''s below
  std::string upc = CaseMap({{'a', 'X'}, {'a', 'Y'}, {0xE9, 0xC9}, {0x3B1, 0x391}, {'r', 'R'}}, false);
  // Bucket 'r' holds the pair of 'r': turn its lower word into 'q'.
  const size_t rAt = size_t((uint8_t(upc[2 * 'r']) << 8) | uint8_t(upc[2 * 'r' + 1]));
  upc[rAt + 3] = char(misplaced);
  const std::string loc = CaseMap({{'x', 'A'}, {'y', 'A'}, {0x3C3, 0x3A3}}, true);
  for (int maps = 0; maps < 2; maps++) {
    if (maps == 0) {
      UseRealTables(0);
    } else {
      ggp->upcTable = chartest::Mapped(upc);
      ggp->locTable = chartest::Mapped(loc);
      InitUnicode(ggp);
      ASSERT_NE(ggp->upcTable.data, nullptr);
      ASSERT_NE(ggp->locTable.data, nullptr);
      EXPECT_EQ(ggp->caseCache.upper['a'], 'X');
      EXPECT_EQ(ggp->caseCache.upper[misplaced], int32_t(misplaced));
      EXPECT_EQ(ggp->caseCache.lower['A'], 'x');
    }
    const m4casecache cache = ggp->caseCache;
    // Without the cache every character is looked up in the map.
    ggp->caseCache.upc = ggp->caseCache.loc = nullptr;
    for (int32_t c = 0; c < kCaseCacheSize; c++) {
      ASSERT_EQ(cache.upper[c], UpperUcChar(c)) << maps << " " << c;
      ASSERT_EQ(cache.lower[c], LowerUcChar(c)) << maps << " " << c;
    }
    ggp->caseCache = cache;
  }
  UseRealTables(0);
}

TEST_F(LangTest, DamagedTablesAreNotUsed) {
  UseRealTables(0);
  // A case map whose first bucket points past its end.
  std::string badMap(600, '\0');
  badMap[0] = 0x7F;
  ggp->upcTable = chartest::Mapped(badMap);
  // A trie whose child index points outside it.
  std::string trie = chartest::Trie({{"a", 1}});
  trie[4 * 'b'] = 0x10;
  std::string fru = chartest::Collection({{"English-Sort", trie}, {"English-Win", chartest::Trie({{"a", 'a'}})}});
  std::string tou = chartest::Collection({{"English-Win", std::string(1023, '\0')}});
  ggp->fruTable = chartest::Mapped(fru);
  ggp->touTable = chartest::Mapped(tou);
  InitUnicode(ggp);
  EXPECT_EQ(ggp->upcTable.data, nullptr);
  EXPECT_EQ(UpperUcChar('a'), 'a');
  // The slot filled from the real files before is filled again, at its
  // first use, from these.
  const m4langslot* english = LangSlot(ggp, 0);
  EXPECT_EQ(english->sortTrie, nullptr);
  EXPECT_NE(english->fruWin, nullptr);
  EXPECT_EQ(english->touWin, nullptr);  // one byte short of a map
}

TEST_F(LangTest, MapFileMapsWholeFilesOnly) {
  TempFolder dir;
  int err = -1;
  handle_dummy_struct* slot = nullptr;
  EXPECT_EQ(MapFile(dir.file("none").c_str(), &slot, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  int fd = open(dir.file("empty").c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  EXPECT_EQ(MapFile(dir.file("empty").c_str(), &slot, &err), nullptr);
  fd = open(dir.file("five").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  const void* p = MapFile(dir.file("five").c_str(), &slot, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(MappedLength(slot), 5);
  EXPECT_EQ(memcmp(p, "hello", 5), 0);
}

TEST_F(LangTest, LoadQCTWithoutTheLanguageTableStops) {
  TempFolder dir;
  EXPECT_DEATH(LoadQCT(dir.file("tarno.qct").c_str(), dir.path().c_str()), "tarno.qct missing");
}

// ---- SetQCTs ----

// A language table file of three entries, modes 7, 3 and 9; each table
// byte tells its entry and table apart.
std::string ThreeEntryQct() {
  std::string qct;
  int modes[] = {7, 3, 9};
  for (int e = 0; e < 3; e++) {
    std::string entry(kQctEntrySize, '\0');
    entry[0] = 0;
    entry[1] = char(modes[e]);
    for (int t = 0; t < 8; t++)
      for (int b = 0; b < 256; b++) entry[size_t(QctTableOffset(t) + b)] = char(16 * e + t);
    qct += entry;
  }
  return qct;
}

TEST_F(LangTest, SetQCTsPicksTheEntryOfTheMode) {
  static const std::string qct = ThreeEntryQct();
  UseNoTables();
  ggp->qctData = reinterpret_cast<const uint8_t*>(qct.data());
  ggp->qctSize = int32_t(qct.size());
  m4LangState state;
  ClearLangState(&state);
  SetCurrentLangState(&state);
  langtables_t* lt = ThreadLangTables();

  SetQCTs(3);  // the second entry
  EXPECT_EQ(state.langMode, 3);
  const uint8_t* order[9] = {lt->table2, lt->table3, lt->upper, lt->table1, lt->sort1,
                             lt->sort2,  lt->sort,   lt->table5, lt->table6};
  int tables[9] = {2, 3, 0, 1, 4, 7, 4, 5, 6};
  for (int i = 0; i < 9; i++) EXPECT_EQ(order[i][0], 16 + tables[i]) << "reference " << i;

  SetQCTs(42);  // no such entry: the first
  EXPECT_EQ(lt->upper[0], 0);
  EXPECT_EQ(state.langMode, 42);

  ggp->charsetVariant = 1;
  SetQCTs(9);
  EXPECT_EQ(lt->sort[0], 32 + 7);

  SetQCTs(-5);  // traced, taken as English (mode 0): the first entry
  EXPECT_EQ(state.langMode, 0);
  EXPECT_EQ(lt->upper[0], 0);

  // Mode 0 on a fresh state still sets the tables.
  ggp->langTables = langtables_t{};
  SetQCTs(0);
  EXPECT_NE(lt->upper, nullptr);

  // Without a language state nothing changes.
  SetCurrentLangState(nullptr);
  SetQCTs(3);
  EXPECT_EQ(lt->upper[0], 0);
}

TEST_F(LangTest, EachThreadSwitchesItsOwnCopy) {
  UseRealTables(0);
  langtables_t* mainTables = ThreadLangTables();
  const uint8_t* mainSort = mainTables->sort;
  const uint8_t* otherSort = nullptr;
  bool startedAsCopy = false;
  std::thread other([&] {
    langtables_t* own = ThreadLangTables();
    startedAsCopy = own != mainTables && own->sort == mainSort;
    m4LangState state;
    ClearLangState(&state);
    SetCurrentLangState(&state);
    SetQCTs(5);
    otherSort = own->sort;
  });
  other.join();
  EXPECT_TRUE(startedAsCopy);
  EXPECT_NE(otherSort, mainSort);
  EXPECT_EQ(mainTables->sort, mainSort);
}

TEST_F(LangTest, HSetStrOfZeroIsEmpty) {
  hstring s = H("old");
  HSetStr(s, 0);
  EXPECT_EQ(s.length(), 0);
}

}  // namespace
