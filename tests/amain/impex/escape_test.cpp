// Field values escaped on their way into export files and decoded on
// import, by the thread's escape modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A feed handing out its text a few bytes at a time.
struct PiecesFeed : M4ImportFeed {
  std::string text;
  size_t at = 0, piece = 1;
  bool More(std::string& into) override {
    if (at >= text.size()) return false;
    const size_t n = std::min(piece, text.size() - at);
    into.append(text, at, n);
    at += n;
    piece = piece % 13 + 1;
    return true;
  }
};

// Fields of every length up to a few words end at the first tab, CR or
// LF, wherever it stands in a word of eight bytes, next to bytes that
// differ from those by one bit, in a text in memory and
// in one drawn from a feed cut anywhere; a field longer than the limit is
// cut and the rest passed over.
TEST(Escape, FieldsEndAtTabsAndLineEndsWhereverTheyStand) {
  const std::string fill = "\x08\x0b\x0c\x0e\x19\x29\x1a\x2a\x1d\x2dxyz\x01";
  std::string text;
  std::vector<std::vector<std::string>> lines(1);
  for (int i = 0; i < 120; i++) {
    std::string field;
    // Empty fields too, but none right after a CR (a LF there would end
    // that line with it).
    const int length = i % 5 == 3 ? 1 + i % 27 : i % 27;
    for (int k = 0; k < length; k++) field += fill[size_t(k * 7 + i) % fill.size()];
    text += field;
    lines.back().push_back(field);
    const char* ends[] = {"\t", "\t", "\r", "\n", "\r\n"};
    const std::string end = ends[i % 5];
    text += end;
    if (end != "\t") lines.emplace_back();
  }
  for (bool fed : {false, true}) {
    PiecesFeed feed;
    feed.text = text;
    M4ImportText in = fed ? M4ILStartFeed(&feed) : M4ILStart(text.data(), text.size());
    for (size_t l = 0; l < lines.size(); l++) {
      for (const std::string& want : lines[l]) {
        ASSERT_EQ(M4ILGet(in, 255), want) << l << (fed ? " fed" : "");
      }
      if (!lines[l].empty()) {
        EXPECT_EQ(M4ILGet(in, 255), "") << "past the line end " << l;
      }
      M4SkipToEOL(in);
    }
    EXPECT_TRUE(M4ILAtEnd(in));
  }
  const std::string longer = "abcdefghijklmnopqrstuvwxyz\tnext";
  M4ImportText cut = M4ILStart(longer.data(), longer.size());
  EXPECT_EQ(M4ILGet(cut, 10), "abcdefghij");
  EXPECT_EQ(M4ILGet(cut, 10), "next");
}

// A field, or a line, that runs on without its end past the window's bound
// ends the feed there (told to its owner) instead of being drawn whole into
// memory; fields and lines within the bound read as they are.
TEST(Escape, AFieldWithoutItsEndStopsTheFeedAtTheWindowsBound) {
  struct BoundedFeed : PiecesFeed {
    int tooLong = 0;
    void TooLong() override { tooLong++; }
  };
  const std::string endless(100000, 'x');
  for (bool skipped : {false, true}) {
    BoundedFeed feed;
    feed.windowMax = 4096;
    feed.text = "first\tline\r\n" + std::string(3000, 'y') + "\n" + endless;
    M4ImportText in = M4ILStartFeed(&feed);
    EXPECT_EQ(M4ILGet(in, 255), "first");
    EXPECT_EQ(M4ILGet(in, 255), "line");
    M4SkipToEOL(in);
    EXPECT_EQ(M4ILGet(in, 10), "yyyyyyyyyy");
    M4SkipToEOL(in);
    EXPECT_EQ(feed.tooLong, 0);
    if (skipped) {
      M4SkipToEOL(in);
    } else {
      EXPECT_EQ(M4ILGet(in, 10), "xxxxxxxxxx");
    }
    EXPECT_EQ(feed.tooLong, 1);
    EXPECT_LE(feed.buffer.size(), feed.windowMax + 13);
    EXPECT_TRUE(M4ILAtEnd(in));
    EXPECT_EQ(M4ILGet(in, 10), "");
  }
}

}  // namespace
