// Text styles of report and document output (one record of the style
// register "StyleVc" by code) and the filter of a business-intelligence
// sums request.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "values/m4date.h"
#include "values/m4val.h"

struct m4style {
  // The style itself when NewStyle or DupStyle made it; null for a style
  // that lives inside another structure.
  m4style* OwnBlock = nullptr;
  hstring Code;
  hstring Comment;
  hstring MacFont;
  int16_t MacSize = 0;
  int16_t MacFace = 0;
  hstring WinFont;
  int16_t WinSize = 0;
  int16_t WinFace = 0;
  int16_t AnsiChar = 0;
  m4val CharSpacing{};
  hstring LinuxFont;
  int16_t LinuxSize = 0;
  int16_t LinuxFace = 0;
  int16_t BinaryFont = 0;
  int16_t PdfFont = 0;
  hstring PdfFontFile;
  int16_t PdfSize = 0;
  int16_t PdfFace = 0;
  int16_t BarcodeType = 0;
  int16_t BarcodeVersion = 0;
  int32_t BarcodeECLevel = 0;
  int16_t Rotation = 0;
};

// The style's font, size and face on each desktop platform, in the order
// this platform reads them: Linux, macOS, Windows.
struct StylePlatformLook {
  const hstring* font;
  int16_t size, face;
};
struct StylePlatformLooks {
  StylePlatformLook looks[3];
  const StylePlatformLook* begin() const { return looks; }
  const StylePlatformLook* end() const { return looks + 3; }
};
StylePlatformLooks PlatformLooks(const m4style& style);
// The first of those looks that names a font family; false when none does.
bool FirstNamedLook(const m4style& style, StylePlatformLook* look);

// A new empty style of its own (free it with DisposeStyle).
m4style* NewStyle();
// A deep copy of s, of its own.
m4style* DupStyle(const m4style* s);
// Whether the two styles draw alike: code, comment, the platform fonts,
// sizes and faces, the character set and spacing, the binary flag, the
// PDF font file and the barcode kind (the PDF font, size and face, the QR
// version and level and the rotation are not compared).
bool EqStyle(const m4style& a, const m4style& b);
// Empties the style and frees it when it is one of its own.
void DisposeStyle(m4style* s);
// Fills s from the style register for the code; a code that is not there
// gives the style with the lowest code, or built-in defaults on an empty
// register, and s keeps the requested code. Returns 0.
int GetStyle(m4style* s, const char* code);

// A datum matches when its date lies within FromDate..ToDate (inclusive)
// and every element of each non-empty set occurs in the datum's list.
constexpr int kBIFilterSets = 11;
struct bi_filter {
  m4date FromDate{};
  m4date ToDate{};
  hstring sets[kBIFilterSets];
};
