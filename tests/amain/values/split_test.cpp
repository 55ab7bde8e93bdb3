// Splitters, ranges, token and object readers, separated lists and the
// request-line cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "values/m4split.h"
#include "testtext.h"
#include "values/m4val.h"

namespace {

struct SplitP {
  unsigned char p[256];
  explicit SplitP(const std::string& s = "") {
    p[0] = uint8_t(s.size());
    std::memcpy(p + 1, s.data(), s.size());
  }
  std::string str() const { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

TEST(Split, TwoAndThreeParts) {
  struct Case {
    std::string src, from, to;
  } cases[] = {
      {"10:20", "10", "20"},   {"10", "10", "10"},     {"10:", "10", ""},   {":20", "", "20"},
      {"A :B", "A ", "B"},     {"  a,;: b", "a", "b"}, {"a:b:c", "a", "b"}, {"", "", ""},
      {"a: b c;d", "a", "b c"},
  };
  for (const Case& c : cases) {
    SplitP from, to;
    Split2Strs(SplitP(c.src).p, from.p, to.p);
    EXPECT_EQ(from.str(), c.from) << c.src;
    EXPECT_EQ(to.str(), c.to) << c.src;
  }
  // The source may double as an output.
  SplitP inplace("x:y"), other;
  Split2Strs(inplace.p, other.p, inplace.p);
  EXPECT_EQ(other.str(), "x");
  EXPECT_EQ(inplace.str(), "y");

  struct Case3 {
    std::string src, a, b, c;
  } cases3[] = {
      {"1:2:3", "1", "2", "3"}, {"1:2", "1", "2", "2"}, {"1", "1", "1", "1"},
      {"1:2:", "1", "2", ""},   {"1::3", "1", "3", "3"},
  };
  for (const Case3& c : cases3) {
    SplitP a, b, x;
    Split3Strs(SplitP(c.src).p, a.p, b.p, x.p);
    EXPECT_EQ(a.str() + "|" + b.str() + "|" + x.str(), c.a + "|" + c.b + "|" + c.c) << c.src;
  }
}

TEST(Split, FixedWidthFields) {
  unsigned char a[256], b[256];
  std::memset(a, 0x55, sizeof a);
  std::memset(b, 0x55, sizeof b);
  Split2Str2(SplitP("ab:cd").p, a, b, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 5), std::string("\2ab\0\x55", 5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), std::string("\2cd\0\x55", 5));
}

TEST(Split, PeriodSplitterTakesOneSeparator) {
  struct Case {
    std::string src, a, b;
  } cases[] = {
      {"1.1.2024:31.1.2024", "1.1.2024", "31.1.2024"},
      {"x y", "x", "y"},
      {"x", "x", "x"},
      {"x:", "x", "x"},
      {"  x   y", "x", "y"},
      {"x , y", "x", "x"},  // one separator byte, then the comma ends y at once
      {"a==b", "a", "b"},
      {"a::b", "a", "a"},  // the second part would start at a separator
  };
  for (const Case& c : cases) {
    SplitP a, b;
    Split2Strs3(SplitP(c.src).p, a.p, b.p);
    EXPECT_EQ(a.str() + "|" + b.str(), c.a + "|" + c.b) << c.src;
  }
}

TEST(Split, TwoIntegers) {
  struct Case {
    std::string src;
    int32_t x, y;
  } cases[] = {{"10-20", 10, 20}, {"7", 7, 7}, {"", -1, -1}, {"-5", -1, 5}, {"3-", 3, -1}, {"1 to 9", 1, 9}};
  for (const Case& c : cases) {
    int32_t x = 0, y = 0;
    Split2Longs(SplitP(c.src).p, &x, &y);
    EXPECT_EQ(x, c.x) << c.src;
    EXPECT_EQ(y, c.y) << c.src;
    Split2LongsH(H(c.src), &x, &y);
    EXPECT_EQ(x, c.x) << c.src;
  }
}

TEST(Split, Ranges) {
  EXPECT_TRUE(StringInRange(H("B"), H("A:C")));
  EXPECT_FALSE(StringInRange(H("D"), H("A:C")));
  EXPECT_TRUE(StringInRange(H("anything"), hstring()));
  EXPECT_FALSE(StringInRange(H("B"), H("A:")));  // no open-ended range
  EXPECT_TRUE(StringInRange(H("A"), H("A")));
  EXPECT_TRUE(LongInRange(15, H("10:20")));
  EXPECT_FALSE(LongInRange(5, H("10")));
  EXPECT_TRUE(LongInRange(10, H("10")));
  EXPECT_FALSE(LongInRange(21, H("10:20")));
  EXPECT_TRUE(LongInRange(-3, hstring()));
  hstring first, last;
  FirstInRange(H("10"), first);
  LastInRange(H("10"), last);
  EXPECT_EQ(S(first), "10");
  EXPECT_EQ(S(last), "10");
  FirstInRange(H("a:b"), first);
  LastInRange(H("a:b"), last);
  EXPECT_EQ(S(first) + S(last), "ab");
}

TEST(Split, TokensAndSeparatorRuns) {
  SplitP src("  abc+d"), dst;
  int16_t pos = 1;
  EXPECT_TRUE(GetNextToken(src.p, &pos, dst.p));
  EXPECT_EQ(dst.str(), "abc");
  EXPECT_EQ(pos, 6);  // on the "+"
  EXPECT_TRUE(GetNext2Sep(src.p, &pos, dst.p));
  EXPECT_EQ(dst.str(), "+");
  EXPECT_EQ(pos, 7);
  EXPECT_FALSE(GetNext2Sep(src.p, &pos, dst.p));
  EXPECT_EQ(pos, 7);
  EXPECT_TRUE(GetNextToken(src.p, &pos, dst.p));
  EXPECT_EQ(dst.str(), "d");
  EXPECT_FALSE(GetNextToken(src.p, &pos, dst.p));  // at the end

  pos = 1;
  EXPECT_TRUE(GetNextToken(SplitP("a.b").p, &pos, dst.p));
  EXPECT_EQ(dst.str(), "a.b");
  EXPECT_FALSE(Is_token(H("a.b")));
  EXPECT_TRUE(Is_token(H("ab_c")));
  EXPECT_TRUE(Is_token(hstring()));
  EXPECT_FALSE(Is_token(H("a b")));
  EXPECT_TRUE(Is_token(H(std::string(255, 'a') + "-")));  // beyond the first 255 bytes
}

TEST(Split, ValueReader) {
  m4val v, want;
  int16_t pos = 1;
  SplitP src(" 12.5:7");
  EXPECT_TRUE(GetNextVal(src.p, &pos, &v));
  EXPECT_EQ(pos, 6);
  SetM4Val(&want, 12.5);
  EXPECT_TRUE(EqM4Val(&v, &want));
  pos++;
  EXPECT_TRUE(GetNextVal(src.p, &pos, &v));
  SetM4IntVal(&want, 7);
  EXPECT_TRUE(EqM4Val(&v, &want));
  EXPECT_FALSE(GetNextVal(src.p, &pos, &v));
}

TEST(Split, ObjectsAndAddresses) {
  SplitP src(",,abc;;def"), dst;
  int16_t pos = 1;
  ExtractObj(src.p, &pos, dst.p);
  EXPECT_EQ(dst.str(), "abc");
  EXPECT_EQ(pos, 8);  // on the d
  ExtractObj(src.p, &pos, dst.p);
  EXPECT_EQ(dst.str(), "def");
  ExtractObj(src.p, &pos, dst.p);
  EXPECT_EQ(dst.str(), "");

  pos = 1;
  ExtractObj(SplitP(std::string(25, 'x') + ".y").p, &pos, dst.p);
  EXPECT_EQ(dst.str(), std::string(20, 'x'));
  EXPECT_EQ(pos, 27);
  // The cut keeps whole characters: the 20th, é, keeps both bytes.
  pos = 1;
  ExtractObj(SplitP(std::string(19, 'x') + "\xC3\xA9" + "zz").p, &pos, dst.p);
  EXPECT_EQ(dst.str(), std::string(19, 'x') + "\xC3\xA9");

  std::string address(70, 'm');
  SplitP list(address + ", next@x");
  pos = 1;
  ExtractAddr(list.p, &pos, dst.p);
  EXPECT_EQ(dst.str(), std::string(60, 'm'));
  EXPECT_EQ(pos, 72);  // after the comma
  ExtractAddr(list.p, &pos, dst.p);
  EXPECT_EQ(dst.str(), " next@x");  // blanks are kept
}

std::vector<std::string> Parts(const std::string& text, const char* seps) {
  std::vector<std::string> parts;
  hstring src = H(text), part;
  int pos = 0;
  for (int guard = 0; guard < 20 && ExtractSeparatedObj(src, seps, &pos, part); guard++) parts.push_back(S(part));
  return parts;
}

TEST(Split, SeparatedLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Parts("a,b", ","), (V{"a", "b"}));
  EXPECT_EQ(Parts("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(Parts("a,", ","), (V{"a"}));
  EXPECT_EQ(Parts(",b", ","), (V{"", "b"}));
  EXPECT_EQ(Parts("a, b", ", "), (V{"a", "", "b"}));
  EXPECT_EQ(Parts("", ","), V{});
  EXPECT_EQ(Parts("a,b", nullptr), (V{"a,b"}));

  hstring src = H("x;y"), part;
  int pos = -4;  // counts as 0
  EXPECT_TRUE(ExtractSeparatedObj(src, H(";"), &pos, part));
  EXPECT_EQ(S(part), "x");
  EXPECT_EQ(pos, 2);
  pos = 9;
  EXPECT_FALSE(ExtractSeparatedObj(src, H(";"), &pos, part));
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(S(part), "");

  pos = 0;
  EXPECT_TRUE(ExtractCommaObj(H("p,q"), &pos, part));
  EXPECT_EQ(S(part), "p");
}

TEST(Split, OneBasedSeparatedLists) {
  SplitP src("x,y"), out;
  int pos = 1;
  EXPECT_TRUE(ExtractCommaObj(src.p, &pos, out.p, 255));
  EXPECT_EQ(out.str(), "x");
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(ExtractCommaObj(src.p, &pos, out.p, 255));
  EXPECT_EQ(out.str(), "y");
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(ExtractCommaObj(src.p, &pos, out.p, 255));
  EXPECT_EQ(pos, 4);

  pos = 0;  // also the first byte
  EXPECT_TRUE(ExtractSeparatedObj(SplitP("ab\xC3\xA9|c").p, '|', &pos, out.p, 3));
  EXPECT_EQ(out.str(), "ab");  // cut before the character that does not fit
  EXPECT_EQ(pos, 6);
  const char data[] = {'k', 0, 'v'};
  pos = 1;
  EXPECT_TRUE(ExtractSeparatedObj(data, 3, 0, &pos, out.p, 255));
  EXPECT_EQ(out.str(), "k");
  EXPECT_TRUE(ExtractSeparatedObj(data, 3, 0, &pos, out.p, 255));
  EXPECT_EQ(out.str(), "v");
}

TEST(Split, AddToListAddsNoDuplicates) {
  hstring list = H("FI,SE");
  AddToList(H("DE"), ",", list);
  EXPECT_EQ(S(list), "FI,SE,DE");
  AddToList(H("SE"), ",", list);
  EXPECT_EQ(S(list), "FI,SE,DE");
  AddToList(H("se"), ",", list);  // byte for byte
  EXPECT_EQ(S(list), "FI,SE,DE,se");
  hstring empty;
  AddToList(H("A"), ", ", empty);
  EXPECT_EQ(S(empty), "A");
  AddToList(H("B"), ", ", empty);
  EXPECT_EQ(S(empty), "A, B");
  AddToList(H("B"), ", ", empty);
  EXPECT_EQ(S(empty), "A, B");
}

TEST(Split, RequestLineCursors) {
  const char* line = "GET /index.html?x=1 HTTP/1.1";
  int pos = 0;
  hstring word;
  GetWord(line, &pos, word, 10, '?');
  EXPECT_EQ(S(word), "GET");
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(SkipString(line, &pos, " /"));
  EXPECT_EQ(pos, 5);
  EXPECT_FALSE(SkipString(line, &pos, "inDex"));
  EXPECT_EQ(pos, 5);
  EXPECT_TRUE(SkipString(line, &pos, nullptr));
  GetWord(line, &pos, word, 10, '?');
  EXPECT_EQ(S(word), "index.html");
  EXPECT_EQ(pos, 15);
  GetWord(line, &pos, word, 3, '?');
  EXPECT_EQ(S(word), "");  // stopped at once by the "?"
  SkipUntil(line, &pos, ' ');
  EXPECT_EQ(pos, 19);
  SkipUntil(line, &pos, '#');
  EXPECT_EQ(line[pos], 0);
  EXPECT_FALSE(SkipString("ab", &(pos = 0), "abc"));  // the text ends within it

  const char* numbers = "  1234x 99999999999999999999";
  pos = 0;
  EXPECT_EQ(GetLong(numbers, &pos), 1234);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(GetLong(numbers, &pos), 0);  // no digits at the x
  EXPECT_EQ(pos, 6);
  pos = 7;
  GetLong(numbers, &pos);
  EXPECT_EQ(pos, 27);  // 19 digits at most
}

}  // namespace
