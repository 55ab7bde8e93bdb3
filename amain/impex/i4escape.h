// Escaping of field values in export files and its undoing on import, by
// the calling thread's escape modes (0 at start, set by scripts):
//   0  the bytes 9 to 13 are dropped (nothing to undo)
//   1  TAB, LF, FF and CR become "\x" and two upper-case hexadecimal
//      digits, a backslash is doubled; on import "\u" and four hex digits
//      gives that code point in UTF-8, "\x" and two one byte, a backslash
//      and any other byte that byte
//   2  the bytes 0 to 31 become "<TB>", "<LF>", "<CR>" or "<" two decimal
//      digits ">", '<' becomes "<60>" and '>' "<62>"; on import a group of
//      four bytes '<' c1 c2 '>' gives one byte: "CR" 13, "LF" 10, "TB" 9,
//      else 10 x h(c1) + h(c2) cut to 8 bits (h a hexadecimal digit's
//      value, -1 for any other byte); any other '<' stays
// Any other mode leaves the text as it is. Decoding modes 1 and 2
// restores the text exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/wordbytes.h"

// The thread's export escape mode (every field ExpField writes).
void SetEscapeMode(int mode);
int EscapeMode();
// The thread's import escape mode (every field M4ILGet reads).
void SetImportEscapeMode(int mode);
int ImportEscapeMode();

std::string EscapeAndCleanExportString(const std::string& text, int mode);

namespace escape_detail {

// Whether any byte of the word lies in 9..13 (TAB, LF, VT, FF, CR): the
// bytes below 128 are each lifted by 127 - 13 and by 127 - 8 within their
// own seven bits, so that the top bit tells "above 13" and "above 8";
// bytes of 128 and more never count.
inline bool WordHasControl(uint64_t x) {
  constexpr uint64_t kOnes = ~uint64_t(0) / 255;
  constexpr uint64_t kLow7 = kOnes * 127, kHigh = kOnes * 128;
  const uint64_t low = x & kLow7;
  const uint64_t notAbove13 = kOnes * (127 + 14) - low;  // top bit set: byte < 14
  const uint64_t above8 = low + kOnes * (127 - 8);        // top bit set: byte > 8
  return (notAbove13 & ~x & above8 & kHigh) != 0;
}

}  // namespace escape_detail

// The n bytes at text come out of EscapeAndCleanExportString as they are:
// mode 0 on a text without the bytes 9 to 13 (nearly every field), or a
// mode that changes nothing. Inline: every exported field asks it.
inline bool ExportStringStaysAsIs(const char* text, size_t n, int mode) {
  if (mode < 0 || mode > 2) return true;
  if (mode != 0) return false;
  // Eight bytes at a time (a zero byte of padding is never a control).
  return !wordbytes::any_word(text, n, escape_detail::WordHasControl);
}
std::string FixupImportEscapes(const std::string& text, int mode);
