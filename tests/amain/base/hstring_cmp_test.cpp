// hstring comparison, search and replacement: exact and case-insensitive
// tests, the offsets of the text searches that callers depend on, and the
// replace loops.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "testtext.h"

namespace {

// Tests that switch the character tables put them back afterwards.
class HstringCmpTables : public testing::Test {
 protected:
  void SetUp() override { chartest::Save(); }
  void TearDown() override { chartest::Restore(); }
};

TEST(HstringCmp, ExactEqualityAgainstEachArgumentKind) {
  hstring empty, abc = H("abc");
  EXPECT_TRUE(empty.eqc(nullptr));
  EXPECT_FALSE(abc.eqc(nullptr));
  EXPECT_TRUE(abc.eqc("abc"));
  EXPECT_FALSE(abc.eqc("ab"));
  EXPECT_TRUE(empty.eqp("\0"));
  EXPECT_FALSE(abc.eqp("\0"));
  EXPECT_TRUE(abc.eqp("\3abcd"));  // only the counted bytes
  EXPECT_TRUE(H(std::string("a\0b", 3)).eq(H(std::string("a\0b", 3))));
  EXPECT_FALSE(H(std::string("a\0b", 3)).eq(H(std::string("a\0c", 3))));
}

TEST(HstringCmp, CmpReadsBytesAsSignedAndPrefixesByLength) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"a", "\xC3", 'a' - int(static_cast<signed char>('\xC3'))},  // positive: 0xC3 is negative
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"abd", "abc", 1},
      // Past the first eight bytes, which are compared a word at a time:
      // the differing byte is found inside its word, still read as signed.
      {"InvoiceCustomerCode", "InvoiceCustomerCodf", -1},
      {"0123456789abcdef\x7F", "0123456789abcdef\x80", 127 + 128},
      {"01234567\xC3xyz", "01234567axyz", int(static_cast<signed char>('\xC3')) - 'a'},
      {"0123456789abcdefX", "0123456789abcdef", 1},
      {"0123456789abcdef", "0123456789abcdef", 0},
      // Two differing bytes in one word: the first decides. The bytes past
      // the last whole word are read as the last eight, overlapping bytes
      // already found equal (also in the inline form of short strings).
      {"aXcdefghY", "aYcdefghX", -1},
      {"01234567ab\x80z", "01234567ab\x7Fy", -128 - 127},
      {"012345678", "012345679", -1},
      {"0123456789a", "0123456789a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(H(c.a).cmp(H(c.b)), c.want) << c.a << " / " << c.b;
  EXPECT_EQ(H("ab").cmpp("\3abc"), -1);
}

TEST_F(HstringCmpTables, UcmpWithoutCollationComparesUpperCasedBytes) {
  chartest::UseNoTables();
  EXPECT_EQ(H("abc").ucmp(H("ABD")), -1);
  EXPECT_EQ(H("abc").ucmp(H("AB")), 1);  // the length difference
  EXPECT_EQ(H("abc").ucmp(H("A")), 2);
  EXPECT_EQ(H("aBc").ucmp(H("AbC")), 0);
  EXPECT_EQ(H("b").ucmpp("\1A"), 1);
}

TEST_F(HstringCmpTables, UcmpUsesCollationWhenTheLanguageHasIt) {
  // By bytes the upper-cased É (C3 89) sorts after F; by collation before.
  chartest::UseRealTables(0);
  EXPECT_LT(H("\xC3\xA9t\xC3\xA9").ucmp(H("fin")), 0);
  EXPECT_EQ(H("abc").ucmp(H("ABC")), 0);
  chartest::UseNoTables();
  EXPECT_GT(H("\xC3\xA9t\xC3\xA9").ucmp(H("fin")), 0);
}

TEST_F(HstringCmpTables, CaseInsensitiveEqualityFoldsUnicodeWithTheUpperMap) {
  chartest::UseRealTables(0);
  EXPECT_TRUE(H("Cr\xC3\xA8me").ueq(H("CR\xC3\x88ME")));
  EXPECT_TRUE(H("Cr\xC3\xA8me").ueqc("cr\xC3\xA8ME"));
  EXPECT_TRUE(H("abc").ueqp("\3ABC"));
  EXPECT_FALSE(H("abc").ueqc("abd"));
  EXPECT_TRUE(H("").ueqc(nullptr));
}

TEST(HstringCmp, PrefixAndSuffixTests) {
  hstring abc = H("abc"), ab = H("ab"), empty;
  // begineq and begineqp agree over the common length only.
  EXPECT_TRUE(abc.begineq(ab));
  EXPECT_TRUE(ab.begineq(abc));
  EXPECT_TRUE(abc.begineq(empty));
  EXPECT_TRUE(empty.begineq(abc));
  EXPECT_FALSE(abc.begineq(H("ax")));
  EXPECT_TRUE(ab.begineqp("\3abc"));
  // The others need the whole prefix or suffix.
  EXPECT_FALSE(ab.begineqc("abc"));
  EXPECT_TRUE(abc.begineqc("ab"));
  EXPECT_TRUE(abc.begineqc(""));
  EXPECT_TRUE(abc.begineqc(nullptr));
  EXPECT_TRUE(abc.beginueqc("AB"));
  EXPECT_FALSE(ab.beginueq(H("ABC")));
  EXPECT_TRUE(abc.beginueqp("\2aB"));

  hstring file = H("report.txt");
  EXPECT_TRUE(file.endeqc(".txt"));
  EXPECT_FALSE(file.endeqc(".TXT"));
  EXPECT_TRUE(file.endueqc(".TXT"));
  EXPECT_TRUE(file.endeq(H("txt")));
  EXPECT_FALSE(H("txt").endeqc(".txt"));  // shorter than the suffix
  EXPECT_FALSE(H("txt").endueq(H(".TXT")));
  EXPECT_TRUE(empty.endeqc(""));
}

TEST(HstringCmp, ByteSearches) {
  hstring list = H("a,b,c");
  EXPECT_EQ(list.pos_of_first(','), 1);
  EXPECT_EQ(list.scan_for_char(','), 1);
  EXPECT_EQ(list.scan_for_char_reverse(','), 3);
  EXPECT_EQ(list.scan_for_char('x'), -1);
  EXPECT_EQ(list.scan_for_char_reverse('x'), -1);
  EXPECT_EQ(list.scan_for_char_cnt(',', 0), 1);
  EXPECT_EQ(list.scan_for_char_cnt(',', 1), 1);
  EXPECT_EQ(list.scan_for_char_cnt(',', 2), 3);
  EXPECT_EQ(list.scan_for_char_cnt(',', 3), -1);

  hstring high = H("x\xE9y");
  EXPECT_TRUE(high.contains_char('\xE9'));
  EXPECT_TRUE(high.contains_char('y'));
  EXPECT_FALSE(high.contains_char('z'));
  EXPECT_EQ(high.scan_for_char(0xE9), 1);
  EXPECT_EQ(high.pos_of_first('\xE9'), 1);
  EXPECT_EQ(hstring().scan_for_char('a'), -1);
}

TEST(HstringCmp, ExactTextSearches) {
  EXPECT_EQ(H("a/qob/b").pos_of_first("qob"), 2);
  EXPECT_EQ(H("aab").pos_of_first("ab"), 1);  // inside an earlier partial match
  EXPECT_EQ(H("abc").pos_of_first("x"), -1);
  EXPECT_EQ(H("abc").pos_of_first(""), 0);
  EXPECT_EQ(hstring().pos_of_first(""), 0);
  EXPECT_EQ(hstring().pos_of_first("a"), -1);
  // The first byte recurs in partial matches; the match is the last place
  // it fits; a needle longer than the text.
  EXPECT_EQ(H("abababac").pos_of_first("abac"), 4);
  EXPECT_EQ(H("xxxxab").pos_of_first("ab"), 4);
  EXPECT_EQ(H("xxxxa").pos_of_first("ab"), -1);
  EXPECT_EQ(H("ab").pos_of_first("abc"), -1);
  EXPECT_EQ(H(std::string("a\0b\0c", 5)).pos_of_first("c"), 4);
  // Backward searches give the 1-based position of the last match.
  EXPECT_EQ(H("a/qob/b").scan_for_string_reverse(H("qob/")), 3);
  EXPECT_EQ(H("x/y/z").scan_for_cstring_reverse("/"), 4);
  EXPECT_EQ(H("abc").scan_for_cstring_reverse("x"), -1);
  EXPECT_EQ(H("abc").scan_for_cstring_reverse(""), -1);
  EXPECT_EQ(hstring().scan_for_cstring_reverse("a"), -1);
}

TEST(HstringCmp, CaseInsensitiveSearchOffsetsThatCallersDependOn) {
  // The forward search answers the match position minus one, so a match at
  // 0 reads as no match.
  EXPECT_EQ(H("x Safari").scan_for_upstring("safari"), 1);
  EXPECT_EQ(H("x Safari").scan_for_upstring(H("SAFARI")), 1);
  EXPECT_EQ(H("Safari 1").scan_for_upstring("Safari"), -1);
  EXPECT_EQ(H("xyz").scan_for_upstring("a"), -1);
  EXPECT_EQ(H("xyz").scan_for_upstring(""), -1);
  EXPECT_EQ(hstring().scan_for_upstring("a"), -1);
  // The backward one answers the match position plus one.
  EXPECT_EQ(H("A/QOB/b/qob/c").scan_for_upstring_reverse(H("Qob/")), 9);
  EXPECT_EQ(H("abc").scan_for_upstring_reverse(H("A")), 1);
  EXPECT_EQ(H("abc").scan_for_upstring_reverse(H("x")), -1);
  EXPECT_EQ(H("abc").scan_for_upstring_reverse(hstring()), -1);
}

TEST_F(HstringCmpTables, CaseInsensitiveSearchFoldsTheStringByteByByte) {
  // Only the needle goes through the Unicode map; the string's bytes go
  // through the byte table, which leaves UTF-8 bytes of é as they are.
  chartest::UseRealTables(0);
  EXPECT_EQ(H("xxCAF\xC3\x89").scan_for_upstring("caf\xC3\xA9"), 1);
  EXPECT_EQ(H("xxcaf\xC3\xA9").scan_for_upstring("caf\xC3\xA9"), -1);
}

TEST(HstringCmp, ReplaceEveryOccurrenceOnce) {
  struct Case {
    std::string text, find, repl, want;
  } cases[] = {
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"aaaa", "aa", "a", "aa"},         // no re-scan of the result
      {"aaa", "a", "aa", "aaaaaa"},      // inserted text is not matched again
      {"abc", "", "x", "abc"},           // an empty find ends at once
      {"abc", "x", "y", "abc"},
      {"abc", "abc", "", ""},
      {"", "a", "b", ""},
      {"xAx", "a", "b", "xAx"},          // exact
  };
  for (const Case& c : cases) {
    hstring s = H(c.text);
    s.replace(H(c.find), H(c.repl));
    EXPECT_EQ(S(s), c.want) << c.text << " " << c.find;
  }
  hstring s = H("a-b-c");
  EXPECT_EQ(S(s.replace("-", "+")), "a+b+c");
  EXPECT_EQ(S(s.replace("+", H(""))), "abc");
  EXPECT_EQ(S(s.replace(nullptr, "x")), "abc");
  EXPECT_EQ(S(s.replace("b", nullptr)), "ac");
  // The find text may be the string itself.
  hstring self = H("abab");
  self.replace(self, H("x"));
  EXPECT_EQ(S(self), "x");
}

TEST(HstringCmp, UreplaceMatchesWithoutRegardToCase) {
  hstring s = H("Content-Type: a; CONTENT-type: b");
  s.ureplace(H("content-type"), H("ct"));
  EXPECT_EQ(S(s), "ct: a; ct: b");
  hstring t = H("aAaA");
  t.ureplace(H("aa"), H("b"));
  EXPECT_EQ(S(t), "bb");
}

TEST(HstringCmp, CasereplaceKeepsTheLetterCaseOfEachMatch) {
  hstring s = H("ENG Eng eng eNg");
  s.casereplace2(H("eng"), H("fin"));
  EXPECT_EQ(S(s), "FIN Fin fin fIn");
  hstring longer = H("x ENG y");
  longer.casereplace2(H("eng"), H("swed"));
  EXPECT_EQ(S(longer), "x SWE y");  // cut to the length of the match
}

TEST(HstringCmp, CasereplaceWithAShorterReplacementWritesNoZeroBytes) {
  hstring s = H("ENG,Eng");
  s.casereplace2(H("eng"), H("fi"));
  EXPECT_EQ(S(s), "FI,Fi");
  hstring gone = H("aENGb");
  gone.casereplace2(H("eng"), hstring());
  EXPECT_EQ(S(gone), "ab");
}

}  // namespace
