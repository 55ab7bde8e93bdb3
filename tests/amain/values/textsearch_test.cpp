// Text search, replacement, line endings and the text forms of
// identifiers and periods.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "values/m4textsearch.h"
#include "startup/m4global.h"
#include "testtext.h"

namespace {

struct SearchP {
  unsigned char p[256];
  explicit SearchP(const std::string& s) {
    p[0] = uint8_t(s.size());
    std::memcpy(p + 1, s.data(), s.size());
  }
};

int Block(const std::string& data, const std::string& sub, bool cs = false) {
  return cs ? BlockInBlockCS(ggp, data.data(), int(data.size()), sub.data(), int(sub.size()))
            : BlockInBlock(ggp, data.data(), int(data.size()), sub.data(), int(sub.size()));
}

// Every test runs once with the shipped tables and once with none, since
// the block searches take a different path without the upper map.
class TextSearch : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    chartest::Save();
    if (GetParam()) chartest::UseRealTables(0);
    else chartest::UseNoTables();
  }
  void TearDown() override { chartest::Restore(); }
};

INSTANTIATE_TEST_SUITE_P(Tables, TextSearch, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Loaded" : "None"; });

TEST_P(TextSearch, InStringIsOneBasedAndCaseInsensitive) {
  struct Case {
    std::string text, sub;
    int want;
  } cases[] = {
      {"xxabcxx", "AbC", 3}, {"abc", "", 1}, {"", "a", 0},   {"", "", 0},
      {"ab", "abc", 0},      {"abc", "c", 3}, {"aab", "ab", 2}, {"abc", "x", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InString(SearchP(c.text).p, SearchP(c.sub).p), c.want) << c.text << "/" << c.sub;
    EXPECT_EQ(InString(H(c.text), H(c.sub)), c.want);
    EXPECT_EQ(InString(SearchP(c.text).p, H(c.sub)), c.want);
    EXPECT_EQ(InString(H(c.text), SearchP(c.sub).p), c.want);
    EXPECT_EQ(InStringHC(H(c.text), c.sub.c_str()), c.want);
  }
  EXPECT_EQ(InStringCNoUpper("xxABC", "abc"), 0);
  EXPECT_EQ(InStringCNoUpper("xxABC", "ABC"), 3);
  EXPECT_EQ(InStringCNoUpper("abc", nullptr), 1);
  // Only the first 255 bytes of a long hstring take part.
  EXPECT_EQ(InString(H(std::string(255, 'a') + "b"), H("b")), 0);
  EXPECT_EQ(InStringHC(H(std::string(300, 'a')), (std::string(254, 'a')).c_str()), 1);
}

TEST_P(TextSearch, BlockSearches) {
  EXPECT_EQ(Block("Hauptstrasse", "STRASSE"), 5);
  EXPECT_EQ(Block("", "a"), -1);
  // An empty sub: found at 0 by the character walk, not by the fallback.
  EXPECT_EQ(Block("abc", ""), GetParam() ? 0 : -1);
  EXPECT_EQ(Block("abc", "abcd"), -1);
  EXPECT_EQ(Block("xxabc", "ABC"), 2);
  EXPECT_EQ(Block("abc", "ABC", true), -1);
  EXPECT_EQ(Block("xABCabc", "abc", true), 4);
  EXPECT_EQ(Block("", "", true), -1);
  EXPECT_EQ(OldInBlock("abc", 3, "", 0), -1);
  EXPECT_EQ(OldInBlock("xyABC", 5, "bc", 2), 3);
}

TEST_P(TextSearch, ReplaceIgnoresCase) {
  hstring out;
  ReplaceSubStringsWithString(H("a<br>b<BR>"), out, "<BR>", "\n");
  EXPECT_EQ(S(out), "a\nb\n");
  ReplaceSubStringsWithString(H("abc"), out, "", "x");
  EXPECT_EQ(S(out), "abc");
  ReplaceSubStringsWithString(H("abc"), out, nullptr, "x");
  EXPECT_EQ(S(out), "abc");
  ReplaceSubStringsWithString(hstring(), out, "a", "x");
  EXPECT_EQ(S(out), "");
  ReplaceSubStringsWithString(H("aXa"), out, "a", nullptr);
  EXPECT_EQ(S(out), "X");
  hstring same = H("one TWO two");
  ReplaceSubStringsWithString(same, same, "two", "2");
  EXPECT_EQ(S(same), "one 2 2");
}

TEST_P(TextSearch, FindLineReportsTheLineOfTheMatch) {
  const std::string crlf = "a\r\nbc\r\n";
  int ls = 0, le = -9, ms = -9, me = -9;
  EXPECT_EQ(FindLineInBlock(ggp, crlf.data(), int(crlf.size()), 0, H("b"), ls, le, ms, me), 3);
  EXPECT_EQ(ls, 3);
  EXPECT_EQ(le, 5);  // the CR of the CR LF
  EXPECT_EQ(ms, 3);
  EXPECT_EQ(me, 4);

  const std::string lf = "a\nbc\nd";
  ls = 0;
  EXPECT_EQ(FindLineInBlock(ggp, lf.data(), int(lf.size()), 0, H("B"), ls, le, ms, me), 2);
  EXPECT_EQ(ls, 2);
  EXPECT_EQ(le, 5);  // after a single LF
  // The last line runs to the end of the text; a start beyond the match
  // misses it, and the outputs stay.
  ls = 7;
  EXPECT_EQ(FindLineInBlock(ggp, lf.data(), int(lf.size()), 0, H("D"), ls, le, ms, me), 5);
  EXPECT_EQ(ls, 5);
  EXPECT_EQ(le, 6);
  ls = le = ms = me = -9;
  EXPECT_EQ(FindLineInBlock(ggp, lf.data(), int(lf.size()), 3, H("b"), ls, le, ms, me), -1);
  EXPECT_EQ(ls, -9);
  EXPECT_EQ(me, -9);
  // Without a line end before the match the caller's line start stands.
  ls = 42;
  EXPECT_EQ(FindLineInBlock(ggp, lf.data(), int(lf.size()), 3, H("c"), ls, le, ms, me), 3);
  EXPECT_EQ(ls, 42);
}

TEST(TextSearchUnicode, BlockSearchStepsByCharactersThroughTheUpperMap) {
  chartest::Save();
  chartest::UseRealTables(0);
  EXPECT_EQ(Block("x\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 1);
  EXPECT_EQ(Block("x\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true), -1);
  // A start offset never falls inside a character: the sub made of a
  // continuation byte is not found within é.
  EXPECT_EQ(Block("\xC3\xA9", "\xA9"), -1);
  int ls = 0, le, ms, me;
  const std::string text = "caf\xC3\xA9\nn\xC3\xA9" "e";
  EXPECT_EQ(FindLineInBlock(ggp, text.data(), int(text.size()), 0, H("N\xC3\x89"), ls, le, ms, me), 6);
  EXPECT_EQ(ls, 6);
  EXPECT_EQ(me, 9);
  chartest::Restore();
}

TEST(TextSearchUnicode, ReplaceSkipsTheMatchedTextWhateverItsLength) {
  // The dotless i (two bytes) upper-cases to I, so "i" finds it; the
  // replacement must take both of its bytes, not one.
  chartest::Save();
  chartest::UseRealTables(0);
  hstring out;
  ReplaceSubStringsWithString(H("x\xC4\xB1y"), out, "i", "!");
  EXPECT_EQ(S(out), "x!y");
  chartest::Restore();
}

TEST(TextSearchLines, NormalizeLineEndings) {
  struct Case {
    std::string src, eol;
    int cap;
    std::string want;
  } cases[] = {
      {"a\r\nb\rc\n", "\r\n", 64, "a\r\nb\r\nc\r\n"},
      {"a\r\nb\rc\n", "", 64, "abc"},
      {"a\r\nb\rc\n", "\r\n", 2, "a\r"},
      {"a\n\rb", "\n", 64, "a\n\nb"},   // LF CR is two line ends
      {"a\r\r", "\n", 64, "a\n\n"},
      {"\r", "<br>", 64, "<br>"},
      {"abc", "\n", 2, "ab"},
      {"a\r\nb", "\r\n", 3, "a\r\n"},
      {"a", "\n", 0, ""},
      {"", "\n", 8, ""},
  };
  for (const Case& c : cases) {
    char dst[64];
    std::memset(dst, '#', sizeof dst);
    int n = NormalizeLineEndings(c.src.data(), int(c.src.size()), dst, c.cap, c.eol.c_str());
    EXPECT_EQ(std::string(dst, size_t(n)), c.want);
    EXPECT_EQ(dst[n], '#');  // nothing written past the count
  }
}

TEST(TextSearchForms, IdentifierText) {
  m4_uuid_t id;
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(i);
  hstring out;
  UUIDToStr(&id, out, false);
  EXPECT_EQ(S(out), "000102030405060708090A0B0C0D0E0F10111213");
  UUIDToStr(&id, out, true);
  EXPECT_EQ(S(out), "00010203-04050607-08090A0B-0C0D0E0F-10111213");
  unsigned char p[256];
  UUIDToPStr(&id, p, true);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), S(out));
  SHA1DigestToStr(id.bytes, out, false);
  EXPECT_EQ(out.length(), 40);
}

TEST(TextSearchForms, PeriodTextRoundTrip) {
  m4_period_t p{};
  CalPeriodFromPStr(&p, SearchP("2024-5-17 9:30:0 3600").p);
  EXPECT_EQ(p.year[0], 7);
  EXPECT_EQ(p.year[1], 232);
  EXPECT_EQ(p.month, 5);
  EXPECT_EQ(p.day, 17);
  EXPECT_EQ(p.hour, 9);
  EXPECT_EQ(p.minute, 30);
  EXPECT_EQ(p.second, 0);
  EXPECT_EQ(p.length, 3600u);
  EXPECT_EQ(p.sizeClass, 0);
  hstring text;
  CalPeriodToStr(&p, text);
  EXPECT_EQ(S(text), "2024-5-17 9:30:0 3600");
}

TEST(TextSearchForms, PeriodSizeClassesAndPartialTexts) {
  struct Case {
    uint32_t length;
    int sizeClass;
  } cases[] = {{86399, 0}, {86400, 1}, {345599, 1}, {345600, 2}, {1382400, 3},
               {5529600, 4}, {22118400, 5}, {88473599, 5}, {88473600, 6}, {4000000000u, 6}};
  for (const Case& c : cases) {
    m4_period_t p{};
    std::string text = "2024-1-1 0:0:0 " + std::to_string(c.length);
    CalPeriodFromPStr(&p, SearchP(text).p);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(p.sizeClass, c.sizeClass) << c.length;
  }
  // A short text sets what it holds; the rest keeps its values.
  m4_period_t p;
  std::memset(&p, 0x5A, sizeof p);
  CalPeriodFromPStr(&p, SearchP("2024-5").p);
  EXPECT_EQ(p.year[0] << 8 | p.year[1], 2024);
  EXPECT_EQ(p.month, 5);
  EXPECT_EQ(p.day, 0x5A);
  EXPECT_EQ(p.sizeClass, 0x5A);
  // A separator that ends the text, or the wrong one, stops there too.
  std::memset(&p, 0x5A, sizeof p);
  CalPeriodFromPStr(&p, SearchP("2024-5-").p);
  EXPECT_EQ(p.month, 5);
  EXPECT_EQ(p.day, 0x5A);
  CalPeriodFromPStr(&p, SearchP("2024-6/7").p);
  EXPECT_EQ(p.month, 6);
  EXPECT_EQ(p.day, 0x5A);
  // Text after the length leaves the size class alone.
  std::memset(&p, 0x5A, sizeof p);
  CalPeriodFromPStr(&p, SearchP("2024-5-17 9:30:0 3600x").p);
  EXPECT_EQ(p.length, 3600u);
  EXPECT_EQ(p.sizeClass, 0x5A);
}

}  // namespace
