// The text-handle appenders (escaping, cutting, the terminator) and the
// status spinner's symbols.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4texthandle.h"
#include "impex/i4escape.h"
#include "records/m4image.h"

namespace {

std::string Content(handle_dummy_struct* h) {
  return h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : std::string();
}

std::string P(const std::string& text) { return std::string(1, char(text.size())) + text; }

TEST(TextHandle, AppendersEscapeCutAndTerminate) {
  struct Case {
    int mode;
    std::string text;
    unsigned char terminator;
    std::string want;
  };
  const Case cases[] = {
      {0, "a\tb", 9, "ab\t"},
      {2, "a\tb", kNoTerminator, "a<TB>b"},
      {0, "line\rrest", 13, "linerest\r"},
      {0, "", 13, "\r"},
      {0, "plain", kNoTerminator, "plain"},
      // Escaped past 255 bytes: cut at 255.
      {1, std::string(100, '\n'), kNoTerminator, [] {
         std::string s;
         for (int i = 0; i < 63; i++) s += "\\x0A";
         return s + "\\x0";
       }()},
  };
  for (const Case& c : cases) {
    SetEscapeMode(c.mode);
    handle_dummy_struct* h = nullptr;
    const std::string p = P(c.text);
    PutTxtH(&h, reinterpret_cast<const unsigned char*>(p.data()), c.terminator);
    EXPECT_EQ(Content(h), c.want) << c.text;
    SetM4HandleSize(&h, 0);
  }
  SetEscapeMode(0);
  // A text past 255 bytes is cut at 255, never inside a character.
  handle_dummy_struct* h = nullptr;
  PutCTxtH(&h, (std::string(254, 'y') + "\xC3\xA4" + "zz").c_str(), kNoTerminator);
  EXPECT_EQ(Content(h), std::string(254, 'y'));
  PutHandleH(&h, "\1\2\3", 2, 0);
  EXPECT_EQ(Content(h).substr(254), std::string("\1\2\0", 3));
  SetM4HandleSize(&h, 0);
  // Many appends to one handle keep every byte as its block grows.
  std::string want;
  for (int i = 0; i < 2000; i++) {
    const std::string text = P(std::to_string(i));
    PutTxtH(&h, reinterpret_cast<const unsigned char*>(text.data()), 9);
    want += std::to_string(i) + "\t";
  }
  EXPECT_EQ(Content(h), want);
  SetM4HandleSize(&h, 0);
}

TEST(TextHandle, TheSpinnerTurnsThroughItsSymbols) {
  KillBlinkCount();
  std::string seen;
  for (int i = 0; i < 40; i++) {
    unsigned char text[256] = {0};
    AddBlinkCount(text);
    seen += std::string(reinterpret_cast<char*>(text + 1), text[0]) == " \\" ? "b"
            : std::string(reinterpret_cast<char*>(text + 1), text[0]) == " -" ? "-"
            : std::string(reinterpret_cast<char*>(text + 1), text[0]) == " /" ? "/"
                                                                               : "|";
  }
  // From 0: 9 " -", 10 " /", 10 " |", 11 blank-backslash, then " -" again.
  EXPECT_EQ(seen, std::string(9, '-') + std::string(10, '/') + std::string(10, '|') + std::string(11, 'b'));
  unsigned char full[256];
  full[0] = 255;
  AddBlinkCount(full);  // no room: the text stays
  EXPECT_EQ(full[0], 255);
  KillBlinkCount();
  EXPECT_EQ(BlinkCount(), 0);
}

}  // namespace
