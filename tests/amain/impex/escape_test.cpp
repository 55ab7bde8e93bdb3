// Field values escaped on their way into export files and decoded on
// import, by the thread's escape modes.
#include <gtest/gtest.h>

#include <string>

#include "impex/i4escape.h"
#include "impex/i4ilreader.h"

namespace {

struct EscapeCase {
  int mode;
  std::string text;
  std::string written;
};

TEST(Escape, ValuesAreWrittenByTheMode) {
  const EscapeCase cases[] = {
      {0, "a\tb\nc\rd\x0b\x0c" "e\x07", "abcde\x07"},
      {0, "v\x0b", "v"},
      {0, "\x0c" "f", "f"},
      {0, "\x08" "8 and 14\x0e", "\x08" "8 and 14\x0e"},
      {1, "a\tb\nc\x0c" "d\re\\f\x07", "a\\x09b\\x0Ac\\x0Cd\\x0De\\\\f\x07"},
      {2, "a\tb\nc\rd\x07<e>", "a<TB>b<LF>c<CR>d<07><60>e<62>"},
      {2, std::string("\0z", 2), "<00>z"},
      {7, "a\tb", "a\tb"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(EscapeAndCleanExportString(c.text, c.mode), c.written) << c.mode;
}

TEST(Escape, ModesOneAndTwoRestoreEveryByte) {
  std::string all;
  for (int b = 0; b < 256; b++) all += char(b);
  for (int mode : {1, 2}) EXPECT_EQ(FixupImportEscapes(EscapeAndCleanExportString(all, mode), mode), all) << mode;
}

// A text stays as it is in mode 0 exactly when none of its bytes is 9..13:
// every byte value at every place of texts up to 24 bytes long, so that
// each lane of a word and the bytes after the last whole word are seen.
TEST(Escape, TextsWithoutControlBytesStayAsTheyAre) {
  for (size_t len = 1; len <= 24; len++) {
    for (size_t at = 0; at < len; at++) {
      for (int b = 0; b < 256; b++) {
        std::string text(len, 'a');
        text[at] = char(b);
        const bool control = b >= 9 && b <= 13;
        ASSERT_EQ(ExportStringStaysAsIs(text.data(), text.size(), 0), !control) << len << " " << at << " " << b;
      }
    }
  }
  const std::string high(17, char(0x89));  // 0x89 and 0x8D carry 9 and 13 below their top bit
  EXPECT_TRUE(ExportStringStaysAsIs(high.data(), high.size(), 0));
  EXPECT_TRUE(ExportStringStaysAsIs("", 0, 0));
  EXPECT_FALSE(ExportStringStaysAsIs("plain", 5, 1));
  EXPECT_FALSE(ExportStringStaysAsIs("plain", 5, 2));
  EXPECT_TRUE(ExportStringStaysAsIs("a\tb", 3, 3));
}

TEST(Escape, ImportDecodingCases) {
  const EscapeCase cases[] = {
      {2, "<60>x<62>", "<x>"},
      {2, "a<b>", "a<b>"},          // the group "<b>" is three bytes: stays
      {2, "1<2 3>", "1<2 3>"},      // third byte after '<' is not '>'
      {2, "<0A>", "\n"},            // hexadecimal digits count
      {1, "\\u00e9", "\xc3\xa9"},
      {1, "\\x41\\\\\\q", "A\\q"},
      {1, "\\x4", "x4"},            // a group cut short gives its letter
      {1, "end\\", "end\\"},
      {0, "<TB>\\x41", "<TB>\\x41"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(FixupImportEscapes(c.text, c.mode), c.written) << c.text;
}

// The reader decodes each field by the thread's import mode; an escaped
// TAB stays inside its field.
TEST(Escape, TheReaderDecodesFieldsByTheThreadsMode) {
  const std::string line = "a<TB>b\tc\r\n";
  SetImportEscapeMode(2);
  M4ImportText in = M4ILStart(line.data(), line.size());
  const std::string first = M4ILGet(in, 255), second = M4ILGet(in, 255), third = M4ILGet(in, 255);
  M4SkipToEOL(in);
  SetImportEscapeMode(0);
  EXPECT_EQ(first, "a\tb");
  EXPECT_EQ(second, "c");
  EXPECT_EQ(third, "");
  EXPECT_TRUE(M4ILAtEnd(in));
  M4ImportText plain = M4ILStart(line.data(), line.size());
  EXPECT_EQ(M4ILGet(plain, 255), "a<TB>b");
}

}  // namespace
