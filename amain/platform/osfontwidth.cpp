#include "platform/osfontwidth.h"

#include <cstdint>

namespace {

// Advance widths of the small system font, by byte. Bytes of UTF-8
// sequences count as one average letter each for the lead byte and
// nothing for the continuation bytes.
int ByteWidth(uint8_t c) {
  if (c >= 0x80) return c >= 0xC0 ? 6 : 0;
  switch (c) {
    case ' ': case '.': case ',': case ':': case ';': case '\'': case '!': case '|':
    case 'i': case 'j': case 'l': case 'I':
      return 3;
    case 'f': case 't': case 'r': case '(': case ')': case '[': case ']': case '-':
      return 4;
    case 'm': case 'w':
      return 9;
    case 'M': case 'W': case '@':
      return 10;
    default:
      break;
  }
  if (c >= 'A' && c <= 'Z') return 7;
  if (c < ' ') return 0;
  return 6;
}

}  // namespace

int StringM4Width(const char* text, int length) {
  int width = 0;
  for (int i = 0; i < length && text[i]; ++i) width += ByteWidth(static_cast<uint8_t>(text[i]));
  return width;
}

