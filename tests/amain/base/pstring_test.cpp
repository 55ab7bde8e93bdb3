#include "base/pstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"

namespace {

// A length-byte string in a 256-byte buffer; bytes past the text are set
// to a marker so that writes beyond what a helper may touch show up.
struct LB {
  unsigned char buf[256];
  explicit LB(const std::string& text = "") {
    std::memset(buf, '#', sizeof buf);
    set(text);
  }
  void set(const std::string& text) {
    buf[0] = static_cast<unsigned char>(text.size());
    text.copy(reinterpret_cast<char*>(buf + 1), text.size());
  }
  std::string text() const { return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]); }
  std::string bytes(int n) const { return std::string(reinterpret_cast<const char*>(buf), n); }
};

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(PStrCopy, LengthByteCopiesAndOverlap) {
  LB src("hello"), dst("xx");
  strpcpy(dst.buf, src.buf);
  EXPECT_EQ(dst.text(), "hello");

  strpncpy(dst.buf, src.buf, 3);
  EXPECT_EQ(dst.text(), "hel");
  strpncpy(dst.buf, src.buf, 255);
  EXPECT_EQ(dst.text(), "hello");
  strpncpy(src.buf, src.buf, 2);  // same buffer: only shortens
  EXPECT_EQ(src.text(), "he");
  strpncpy(dst.buf, src.buf, -1);  // refused, logged
  EXPECT_EQ(dst.text(), "hello");

  // Overlap in both directions behaves as a copy through a separate buffer.
  LB up("abcdef");
  strpcpy(up.buf + 2, up.buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(up.buf + 3), 6), "abcdef");
  LB down("abcdef");
  down.buf[2] = 4;  // a length-byte string "def?" inside the buffer
  strpcpy(down.buf, down.buf + 2);
  EXPECT_EQ(down.text(), "cdef");
}

TEST(PStrCopy, FixedFieldIsPaddedToEvenSize) {
  const struct {
    int width;
    std::string field;  // every byte written
  } cases[] = {
      {3, std::string("\x03" "abc", 4)},
      {4, std::string("\x03" "abc\0\0", 6)},
      {5, std::string("\x03" "abc\0\0", 6)},
      {6, std::string("\x03" "abc\0\0\0\0", 8)},
      {2, std::string("\x02" "ab\0", 4)},
      {0, std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    LB src("abc"), dst;
    strp2cpy(dst.buf, src.buf, c.width);
    EXPECT_EQ(dst.bytes(static_cast<int>(c.field.size())), c.field) << c.width;
    EXPECT_EQ(dst.buf[c.field.size()], '#') << c.width;  // nothing beyond the field
  }
  // A width past 255 writes no more than a 256-byte buffer holds.
  unsigned char big[258];
  std::memset(big, '#', sizeof big);
  LB src(Repeat('z', 255));
  strp2cpy(big, src.buf, 300);
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(big[256], '#');
}

TEST(PStrCopy, FromCStringCutsAt254) {
  const struct {
    int len;
    int kept;
  } cases[] = {{0, 0}, {10, 10}, {254, 254}, {255, 254}, {300, 254}};
  for (const auto& c : cases) {
    const std::string text = Repeat('q', c.len);
    LB dst;
    EXPECT_EQ(strPCcpy(dst.buf, text.c_str()), c.kept);
    EXPECT_EQ(dst.text(), Repeat('q', c.kept));
    LB other;
    EXPECT_EQ(m4c2pstr(text.c_str(), other.buf), c.kept);
    EXPECT_EQ(other.text(), dst.text());
  }
}

TEST(PStrCopy, FromHstringCutsOnCharacterBoundary) {
  // 254 ASCII bytes then a two-byte character: 256 bytes, cut before it.
  hstring h;
  h.copyc((Repeat('a', 254) + "\xC3\xA9").c_str());
  LB dst;
  strPHcpy(dst.buf, h);
  EXPECT_EQ(dst.text(), Repeat('a', 254));

  h.copyc("h\xC3\xA9");
  strPHcpy(dst.buf, h);
  EXPECT_EQ(dst.text(), "h\xC3\xA9");

  // Appending converts first, then all or nothing.
  LB acc("x");
  strPHcat(acc.buf, h);
  EXPECT_EQ(acc.text(), "xh\xC3\xA9");
  LB full(Repeat('b', 253));
  strPHcat(full.buf, h);
  EXPECT_EQ(full.text(), Repeat('b', 253));
}

TEST(PStrCopy, ToCString) {
  LB p("abc");
  char out[8];
  std::memset(out, '#', sizeof out);
  m4p2cstr(p.buf, out);
  EXPECT_STREQ(out, "abc");

  // In place: the buffer becomes the C string of the same text.
  m4p2cstr(p.buf, reinterpret_cast<char*>(p.buf));
  EXPECT_STREQ(reinterpret_cast<char*>(p.buf), "abc");
}

TEST(PStrCopy, CStringCopies) {
  char out[10];
  cstrcpy(out, "hello");
  EXPECT_STREQ(out, "hello");
  cstrcpy(nullptr, "x");  // nothing

  EXPECT_EQ(cstrncpy(out, "abcdef", 3), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(cstrncpy(out, "ab", 5), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(cstrncpy(nullptr, "ab", 5), 0);
  EXPECT_EQ(cstr2cpy(out, "wxyz", 0), 0);
  EXPECT_STREQ(out, "");

  std::memset(out, '#', sizeof out);
  cstrcpyfill(out, "abcdef", 4);
  EXPECT_EQ(std::string(out, 5), std::string("abc\0#", 5));
  std::memset(out, '#', sizeof out);
  cstrcpyfill(out, "a", 4);
  EXPECT_EQ(std::string(out, 5), std::string("a\0\0\0#", 5));
}

TEST(PStrAppend, LengthByteLimits) {
  const std::string s250 = Repeat('a', 250);
  const std::string ten = "0123456789";

  LB dst(s250), src(ten);
  strpcat(dst.buf, src.buf);
  EXPECT_EQ(dst.text(), s250);  // all or nothing
  LB small("ab");
  strpcat(small.buf, src.buf);
  EXPECT_EQ(small.text(), "ab" + ten);
  strpcat(small.buf, small.buf);  // onto itself
  EXPECT_EQ(small.text(), "ab" + ten + "ab" + ten);

  strpncat(dst.buf, src.buf, 255);
  EXPECT_EQ(dst.text(), s250 + "01234");
  strpncat(dst.buf, src.buf, 255);  // no room left
  EXPECT_EQ(dst.text(), s250 + "01234");
  LB cap("ab");
  strpncat(cap.buf, src.buf, 1);  // already past the maximum
  EXPECT_EQ(cap.text(), "ab");
  LB over(s250);
  strpncat(over.buf, src.buf, 1000);  // never past 255
  EXPECT_EQ(over.text(), s250 + "01234");

  LB c(s250);
  EXPECT_EQ(strPCcat(c.buf, "0123456789"), 10);
  EXPECT_EQ(c.text(), s250);
  EXPECT_EQ(strPCcat(c.buf, "xyz"), 3);
  EXPECT_EQ(c.text(), s250 + "xyz");

  LB ch(Repeat('a', 254));
  strPchrcat(ch.buf, 'z');
  EXPECT_EQ(ch.buf[0], 255);
  strPchrcat(ch.buf, 'y');
  EXPECT_EQ(ch.text(), Repeat('a', 254) + "z");
}

TEST(PStrAppend, CStringDestinations) {
  char out[300];
  std::strcpy(out, "ab");
  LB src("cd");
  strCPcat(out, src.buf);
  EXPECT_STREQ(out, "abcd");

  // Capped at 255 bytes.
  std::strcpy(out, Repeat('a', 250).c_str());
  LB ten("0123456789");
  strCPcat(out, ten.buf);
  EXPECT_EQ(std::string(out), Repeat('a', 250) + "01234");
  // Already too long: cut to 255, nothing appended.
  std::strcpy(out, Repeat('b', 270).c_str());
  strCPcat(out, ten.buf);
  EXPECT_EQ(std::string(out), Repeat('b', 255));

  hstring h;
  h.copy_data("x\0y", 3);
  std::memset(out, '#', 10);
  std::strcpy(out, "ab");
  strCHcat(out, h);
  EXPECT_EQ(std::string(out, 6), std::string("abx\0y\0", 6));

  std::strcpy(out, "ab");
  EXPECT_EQ(cstrcat(out, "cde"), 2);
  EXPECT_STREQ(out, "abcde");
  cstrncat(out, "fghij", 2);
  EXPECT_STREQ(out, "abcdefg");
  cstrncat(out, nullptr, 2);
  cstrncat(nullptr, "x", 2);
  EXPECT_STREQ(out, "abcdefg");
}

TEST(PStrLength, CAndEven) {
  EXPECT_EQ(cstrlen(nullptr), 0);
  EXPECT_EQ(cstrlen("abc"), 3);
  EXPECT_EQ(evenlength(LB("abc").buf), 4);
  EXPECT_EQ(evenlength(LB("ab").buf), 2);
  EXPECT_EQ(evenlength(LB("").buf), 0);
}

TEST(PStrCompare, Equality) {
  LB a("abc"), b("abc"), c("abd"), d("ab");
  EXPECT_TRUE(strpeq(a.buf, b.buf));
  EXPECT_FALSE(strpeq(a.buf, c.buf));
  EXPECT_FALSE(strpeq(a.buf, d.buf));
  EXPECT_FALSE(strpeq(a.buf, nullptr));
  EXPECT_FALSE(strpeq(nullptr, a.buf));

  EXPECT_TRUE(strPCeq(a.buf, "abc"));
  EXPECT_FALSE(strPCeq(a.buf, "abcd"));
  EXPECT_FALSE(strPCeq(a.buf, "ab"));
  EXPECT_TRUE(strPCeq(LB("").buf, ""));

  EXPECT_TRUE(cstreq("x", "x"));
  EXPECT_FALSE(cstreq("x", "y"));
  EXPECT_FALSE(cstreq(nullptr, "x"));
  EXPECT_FALSE(cstreq("x", nullptr));
}

TEST(PStrCompare, Ordering) {
  EXPECT_LT(strpcomp(LB("abc").buf, LB("abd").buf), 0);
  EXPECT_GT(strpcomp(LB("\xC3").buf, LB("a").buf), 0);  // unsigned bytes
  EXPECT_EQ(strpcomp(LB("abc").buf, LB("a").buf), 2);  // the length difference
  EXPECT_EQ(strpcomp(LB("ab").buf, LB("ab").buf), 0);

  const struct {
    const char* a;
    const char* b;
    int signedOrder;
    int unsignedOrder;
  } cases[] = {
      {"\xC3", "a", -1, 1},
      {"a", "\xC3", 1, -1},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"abc", "abc", 0, 0},
      {"", "", 0, 0},
      {"b", "a", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strccomp(c.a, c.b), c.signedOrder) << c.a << " " << c.b;
    EXPECT_EQ(Str_comp(c.a, c.b), c.unsignedOrder) << c.a << " " << c.b;
  }
}

TEST(PStrCompare, PrefixAndSuffix) {
  LB p("hello"), empty("");
  EXPECT_TRUE(strpbegineq(p.buf, LB("he").buf));
  EXPECT_TRUE(strpbegineq(p.buf, empty.buf));
  EXPECT_FALSE(strpbegineq(p.buf, LB("hello!").buf));
  EXPECT_FALSE(strpbegineq(p.buf, LB("ha").buf));

  EXPECT_TRUE(strPCbegineq(p.buf, "hell"));
  EXPECT_TRUE(strPCbegineq(p.buf, nullptr));
  EXPECT_FALSE(strPCbegineq(p.buf, "hello!"));

  EXPECT_TRUE(strCPbegineq("hello!", p.buf));
  EXPECT_FALSE(strCPbegineq("hell", p.buf));
  EXPECT_TRUE(strCPbegineq(nullptr, empty.buf));
  EXPECT_FALSE(strCPbegineq(nullptr, p.buf));

  EXPECT_TRUE(cstrbegineq("hello", "he"));
  EXPECT_TRUE(cstrbegineq("hello", ""));
  EXPECT_FALSE(cstrbegineq("he", "hello"));

  EXPECT_TRUE(strPCendeq(p.buf, "llo"));
  EXPECT_TRUE(strPCendeq(p.buf, nullptr));
  EXPECT_FALSE(strPCendeq(p.buf, "ohello"));
  EXPECT_FALSE(strPCendeq(p.buf, "lo!"));

  EXPECT_TRUE(strpendeq(p.buf, LB("llo").buf));
  EXPECT_FALSE(strpendeq(p.buf, LB("xhello").buf));
  // q counts only up to its first zero byte.
  EXPECT_TRUE(strpendeq(LB("xab").buf, LB(std::string("ab\0zz", 5)).buf));

  EXPECT_TRUE(cstrendeq("hello", "llo"));
  EXPECT_FALSE(cstrendeq("lo", "llo"));
}

TEST(PStrFilter, CharacterTestsAndFilters) {
  EXPECT_TRUE(CharInCString('b', "abc"));
  EXPECT_FALSE(CharInCString('z', "abc"));
  EXPECT_TRUE(CharInPString(0xC3, LB("x\xC3").buf));
  EXPECT_FALSE(CharInPString('#', LB("ab").buf));  // the bytes past the length are '#'

  const std::string mixed = "a1 B-2\xC3\xA9 z9 ";
  LB dst;
  StripNonDigits(dst.buf, LB(mixed).buf);
  EXPECT_EQ(dst.text(), "129");
  StripInvalidCharacters(dst.buf, LB(mixed).buf);
  EXPECT_EQ(dst.text(), "aBz");
  LB inPlace(mixed);
  StripSpace(inPlace.buf, inPlace.buf);
  EXPECT_EQ(inPlace.text(), "a1B-2\xC3\xA9z9");

  LB p("a-b--c-");
  ClearFromString(p.buf, '-');
  EXPECT_EQ(p.text(), "abc");
}

TEST(PStrFilter, Padding) {
  const struct {
    int width;
    std::string left;
    std::string right;
  } cases[] = {
      {5, "00abc", "abc00"},
      {3, "abc", "abc"},
      {2, "abc", "abc"},  // longer than the width: uncut
      {-1, "abc", "abc"},
  };
  for (const auto& c : cases) {
    LB src("abc"), dst;
    strppadleft(dst.buf, src.buf, '0', c.width);
    EXPECT_EQ(dst.text(), c.left) << c.width;
    strppadright(dst.buf, src.buf, '0', c.width);
    EXPECT_EQ(dst.text(), c.right) << c.width;
  }
  LB same("abc");
  strppadleft(same.buf, same.buf, ' ', 6);
  EXPECT_EQ(same.text(), "   abc");
  // Never past 255 bytes.
  LB wide("abc");
  strppadright(wide.buf, wide.buf, '.', 400);
  EXPECT_EQ(wide.text(), "abc" + Repeat('.', 252));
}

TEST(PStrLines, LineEndsAndLimits) {
  const char text[] = "ab\tc\rd";
  char out[16];
  strCCgetline(text, out);
  EXPECT_STREQ(out, "ab\tc");
  const struct {
    const char* src;
    std::string line;
  } ends[] = {{"x\ny", "x"}, {"x\vy", "x"}, {"x\fy", "x\fy"}, {"", ""}};
  for (const auto& e : ends) {
    strCCgetline(e.src, out);
    EXPECT_EQ(std::string(out), e.line);
  }

  EXPECT_TRUE(strnCCgetline(text, out, 10));
  EXPECT_STREQ(out, "ab\tc");
  EXPECT_FALSE(strnCCgetline(text, out, 3));  // cut
  EXPECT_STREQ(out, "ab");
  // A line that fills the room exactly is whole, not cut.
  EXPECT_TRUE(strnCCgetline("ab", out, 3));
  EXPECT_STREQ(out, "ab");
  EXPECT_TRUE(strnCCgetline("ab\rcd", out, 3));
  EXPECT_STREQ(out, "ab");
  EXPECT_TRUE(strnCCgetline("", out, 1));
  std::strcpy(out, "keep");
  EXPECT_FALSE(strnCCgetline(text, out, 1));
  EXPECT_STREQ(out, "");
  std::strcpy(out, "keep");
  EXPECT_FALSE(strnCCgetline(text, out, 0));
  EXPECT_STREQ(out, "keep");

  LB dst;
  strCPgetline(text, dst.buf);
  EXPECT_EQ(dst.text(), "ab\tc");
  strCPgetline(Repeat('w', 300).c_str(), dst.buf);
  EXPECT_EQ(dst.text(), Repeat('w', 254));
}

TEST(PStrWrap, LastSpaceAndBackToLastSpace) {
  LB p("ab cd e");
  EXPECT_EQ(LastSpace(p.buf, 7), 6);
  EXPECT_EQ(LastSpace(p.buf, 5), 3);
  EXPECT_EQ(LastSpace(p.buf, 2), -1);
  LB stale("ab");
  stale.buf[3] = ' ';  // past the length: not part of the text
  EXPECT_EQ(LastSpace(stale.buf, 3), -1);

  const struct {
    std::string text;
    int result;
    std::string kept;
  } cases[] = {
      {"ab de", 2, "ab"},
      {"abcde", 0, "abcde"},
      {" bcde", 0, " bcde"},  // index 1 is never examined
      {"ab\rde", 2, "ab"},
      {"abcd ", 0, "abcd"},
  };
  for (const auto& c : cases) {
    LB s(c.text);
    EXPECT_EQ(BackToLastSpace(s.buf), c.result) << c.text;
    EXPECT_EQ(s.text(), c.kept) << c.text;
  }
}

TEST(PStrWrap, SplitStrings) {
  LB p("hello world"), dst;
  SplitStrings(p.buf, dst.buf, 6);
  EXPECT_EQ(p.text(), "hello");
  EXPECT_EQ(dst.text(), "world");

  LB p2("hello world"), dst2("next");
  SplitStrings(p2.buf, dst2.buf, 6);
  EXPECT_EQ(p2.text(), "hello");
  EXPECT_EQ(dst2.text(), "world next");

  // No blank at pos: the tail starts at pos.
  LB p3("abcdef"), dst3;
  SplitStrings(p3.buf, dst3.buf, 3);
  EXPECT_EQ(p3.text(), "ab");
  EXPECT_EQ(dst3.text(), "cdef");

  // The old dst does not fit behind the tail: it is dropped.
  LB p4("x" + Repeat('t', 250)), dst4("0123456789");
  SplitStrings(p4.buf, dst4.buf, 2);
  EXPECT_EQ(p4.text(), "x");
  EXPECT_EQ(dst4.text(), Repeat('t', 250) + " ");

  // A position past the text moves nothing.
  LB p5("abc"), dst5("d");
  SplitStrings(p5.buf, dst5.buf, 9);
  EXPECT_EQ(p5.text(), "abc");
  EXPECT_EQ(dst5.text(), " d");
}

}  // namespace
