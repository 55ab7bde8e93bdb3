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
