#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A length-byte string of the given text in a 256-byte buffer.
struct Utf8LB {
  unsigned char buf[256] = {};
  explicit Utf8LB(const std::string& text) {
    buf[0] = static_cast<unsigned char>(text.size());
    text.copy(reinterpret_cast<char*>(buf + 1), text.size());
  }
  std::string text() const { return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]); }
};

TEST(Utf8Decode, LeadLengths) {
  const struct { unsigned char byte; int len; } cases[] = {
      {0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
      {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 7}, {0xFF, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ChLen2(c.byte), c.len) << int(c.byte);
}

TEST(Utf8Decode, GetUtf8ChWalksAndReportsBrokenSequences) {
  // a, e-acute, euro, U+1F600, stray continuation, five-byte lead.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xA9\xF8\x80\x80\x80\x80";
  const int32_t last = static_cast<int32_t>(text.size()) - 1;
  int32_t i = 0;
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), 'a');
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), 0xE9);
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), 0x20AC);
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), 0x1F600);
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), -87);  // 0xA9 as a signed byte
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), -1);   // five-byte lead
  EXPECT_EQ(i, last + 1);
  // Past the end: -1 without reading or moving.
  EXPECT_EQ(GetUtf8Ch(text.data(), i, last), -1);
  EXPECT_EQ(i, last + 1);

  // A lead byte at the last index: -1, the index still advanced.
  const std::string cut = "x\xC3";
  i = 1;
  EXPECT_EQ(GetUtf8Ch(cut.data(), i, 1), -1);
  EXPECT_EQ(i, 3);
}

TEST(Utf8Decode, GetUtf8ChPointerForm) {
  const struct {
    std::string bytes;
    int avail;
    int used;
    int32_t code;
  } cases[] = {
      {"A", 1, 1, 'A'},
      {"\xA9x", 2, 1, 0xA9},                  // stray continuation keeps its value
      {"\xC3\xA9x", 3, 2, 0xE9},
      {"\xE2\x82\xACx", 4, 3, 0x20AC},
      {"\xE2\x82", 2, 2, 0x82},               // cut short: decoded as two bytes
      {"\xE2\x82\xAC", 3, 3, 0x20AC},         // exactly the bytes available
      {"\xF8\x80\x80\x80\x80x", 6, 5, 0},     // five-byte lead
      {"\xFF\x80\x80\x80\x80\x80", 6, 6, 0},  // more than four available, cut short
      {"A", 0, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t code = -5;
    EXPECT_EQ(get_utf8_ch(c.bytes.data(), code, c.avail), c.used) << c.bytes;
    EXPECT_EQ(code, c.code) << c.bytes;
  }
  EXPECT_EQ(GetUtf8Char("\xF0\x9F\x98\x80"), 0x1F600);
  EXPECT_EQ(GetUtf8Char("\xC3\xA9"), 0xE9);
}

TEST(Utf8Decode, CharAtCountsCharacterStarts) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC" "b";
  const int32_t len = static_cast<int32_t>(text.size());
  EXPECT_EQ(get_utf8_char_at(text.data(), -3, len), 'a');
  EXPECT_EQ(get_utf8_char_at(text.data(), 0, len), 'a');
  EXPECT_EQ(get_utf8_char_at(text.data(), 1, len), 0xE9);
  EXPECT_EQ(get_utf8_char_at(text.data(), 2, len), 0x20AC);
  EXPECT_EQ(get_utf8_char_at(text.data(), 3, len), 'b');
  EXPECT_EQ(get_utf8_char_at(text.data(), 4, len), -1);
  EXPECT_EQ(get_utf8_char_at(text.data(), 0, 0), -1);
  // The last character cut short by the length.
  EXPECT_EQ(get_utf8_char_at(text.data(), 2, 5), -1);
}

TEST(Utf8Encode, UnicharToUtf8) {
  const struct {
    int32_t code;
    std::string bytes;
  } cases[] = {
      {'A', "A"},
      {-1, "\xFF"},  // negative: the low 8 bits
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200041, "A"},  // too large: one byte
  };
  for (const auto& c : cases) {
    char out[8] = {};
    EXPECT_EQ(UnicharToUtf8(c.code, out, 8), static_cast<int>(c.bytes.size())) << c.code;
    EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes) << c.code;
  }
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(UnicharToUtf8(0x20AC, out, 2), 0);
  EXPECT_EQ(std::string(out, 4), "xxxx");
  EXPECT_EQ(UnicharToUtf8(0x20AC, out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "\xE2\x82\xAC");
}

TEST(Utf8Encode, Ucs2ToUtf8UnpairedAndRoom) {
  const uint16_t units[] = {'a', 0xE9, 0xD83D, 0xDE00};
  char out[16] = {};
  EXPECT_EQ(Ucs2ToUtf8(units, 4, out, 16), 1 + 2 + 3 + 3);
  EXPECT_EQ(std::string(out, 9), "a\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
  // Stops before the unit that does not fit.
  EXPECT_EQ(Ucs2ToUtf8(units, 4, out, 5), 3);
  EXPECT_EQ(Ucs2ToUtf8(units, 4, out, 0), 0);
}

TEST(Utf8Measure, CountsAndSteps) {
  const std::string text = "a\xC3\xA9" "b";
  EXPECT_EQ(utf8_blocklen(text.data(), 4), 3);
  EXPECT_EQ(utf8_blocklen(text.data(), 0), 0);
  EXPECT_EQ(utf8_blocklen(text.data(), -1), 0);
  EXPECT_EQ(utf8_len(Utf8LB(text).buf), 3);
  EXPECT_EQ(utf8_len(Utf8LB("").buf), 0);

  EXPECT_EQ(utf8_steplen(text.data(), 1, 4), 1);
  EXPECT_EQ(utf8_steplen(text.data(), 2, 4), 3);
  EXPECT_EQ(utf8_steplen(text.data(), 3, 4), 4);
  EXPECT_EQ(utf8_steplen(text.data(), 5, 4), 4);
  EXPECT_EQ(utf8_steplen(text.data(), 0, 4), 0);
  EXPECT_EQ(utf8_steplen(text.data(), 2, 0), 0);
}

// The counts and steps take eight bytes at a time where they can: texts of
// every length to 72 with a two- or three-byte character, a lone
// continuation byte or none at each place, against a byte-by-byte count.
TEST(Utf8Measure, WordStepsAgreeWithBytes) {
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  auto starts = [&](const std::string& t) {
    int n = 0;
    for (unsigned char b : t) n += !cont(b);
    return n;
  };
  auto step = [&](const std::string& t, int n) {  // bytes of the first n characters
    if (n <= 0) return 0;
    int seen = 0;
    for (size_t i = 0; i < t.size(); i++)
      if (!cont(static_cast<unsigned char>(t[i])) && ++seen > n) return int(i);
    return int(t.size());
  };
  auto back = [&](const std::string& t, int n) {  // bytes of the last n characters
    int pos = int(t.size());
    for (int k = 0; k < n && pos > 0; k++) {
      while (pos > 0 && cont(static_cast<unsigned char>(t[size_t(pos) - 1]))) pos--;
      if (pos > 0) pos--;
    }
    return int(t.size()) - pos;
  };
  for (const std::string& insert : {std::string(), std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"),
                                   std::string("\x80")}) {
    for (int len = 0; len <= 72; len++) {
      for (int at = 0; at <= len; at++) {
        std::string t;
        for (int i = 0; i < len; i++) t += char('a' + i % 26);
        t.insert(size_t(at), insert);
        if (t.size() > 255) continue;
        ASSERT_EQ(utf8_blocklen(t.data(), int32_t(t.size())), starts(t)) << len << " " << at;
        for (int n = 0; n <= int(t.size()) + 1; n++) {
          ASSERT_EQ(utf8_steplen(t.data(), n, int32_t(t.size())), step(t, n)) << len << " " << at << " " << n;
          Utf8LB src(t), dst("");
          utf8_right(src.buf, n, dst.buf);
          ASSERT_EQ(dst.text(), t.substr(t.size() - size_t(back(t, n)))) << len << " " << at << " " << n;
        }
        if (insert.empty()) break;
      }
    }
  }
}

TEST(Utf8Cut, LeftStopsOnCharactersAndRoom) {
  const std::string text = "\xC3\xA9" "a";
  char out[8] = {};
  EXPECT_EQ(utf8_left(text.data(), 3, 1, out, 8), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");
  EXPECT_EQ(utf8_left(text.data(), 3, 2, out, 8), 3);
  EXPECT_EQ(utf8_left(text.data(), 3, 9, out, 8), 3);
  EXPECT_EQ(utf8_left(text.data(), 3, 0, out, 8), 0);
  // The room ends inside the character: the copy ends there.
  EXPECT_EQ(utf8_left(text.data(), 3, 1, out, 1), 1);
  EXPECT_EQ(out[0], '\xC3');
  // The source length limits as the room does.
  EXPECT_EQ(utf8_left(text.data(), 1, 2, out, 8), 1);

  // Overlapping move into the same buffer, shifted by one.
  char buf[8] = "x\xC3\xA9yz";
  EXPECT_EQ(utf8_left(buf + 1, 4, 2, buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "\xC3\xA9y");
}

TEST(Utf8Cut, RightAndCutRight) {
  const struct {
    std::string text;
    int n;
    std::string right;  // the last n characters
    std::string rest;   // after removing them
  } cases[] = {
      {"abc", 2, "bc", "a"},
      {"abc", 0, "", "abc"},
      {"abc", -1, "", "abc"},
      {"abc", 7, "abc", ""},
      {"a\xC3\xA9\xE2\x82\xAC", 2, "\xC3\xA9\xE2\x82\xAC", "a"},
      {"a\xC3\xA9\xE2\x82\xAC", 1, "\xE2\x82\xAC", "a\xC3\xA9"},
      {"", 3, "", ""},
  };
  for (const auto& c : cases) {
    Utf8LB src(c.text);
    Utf8LB dst("garbage");
    utf8_right(src.buf, c.n, dst.buf);
    EXPECT_EQ(dst.text(), c.right) << c.text << " " << c.n;
    utf8_right(src.buf, c.n, src.buf);  // in place
    EXPECT_EQ(src.text(), c.right) << c.text << " " << c.n;

    Utf8LB cut(c.text);
    utf8_cut_right(cut.buf, c.n);
    EXPECT_EQ(cut.text(), c.rest) << c.text << " " << c.n;
  }
}

TEST(Utf8Cut, CutLeftCountsBytes) {
  const struct {
    int n;
    std::string result;
  } cases[] = {{-2, "a\xC3\xA9z"}, {0, "a\xC3\xA9z"}, {2, "\xA9z"}, {4, ""}, {9, ""}};
  for (const auto& c : cases) {
    Utf8LB s("a\xC3\xA9z");
    cut_left(s.buf, c.n);
    EXPECT_EQ(s.text(), c.result) << c.n;
  }
}

TEST(Utf8Fixup, RepairsStructureOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"A\xC3" "A", "A?A"},
      {"\xA9" "A", "?A"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x82", "??"},
      {"x\xE2\x82" "y", "x??y"},                                   // broken by a start byte
      {"\xF8\x80\x80\x80\x80", "\xF8\x80\x80\x80\x80"},            // long lead kept when whole
      {"\xC0\x80", "\xC0\x80"},                                    // overlong values not checked
      {"\xC3\xA9\xA9", "\xC3\xA9?"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    fixup_utf8(buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_EQ(buf, c.out) << c.in;
  }
  // Only the given length is examined.
  std::string buf = "\xC3\xA9";
  fixup_utf8(buf.data(), 1);
  EXPECT_EQ(buf, "?\xA9");
}

}  // namespace
