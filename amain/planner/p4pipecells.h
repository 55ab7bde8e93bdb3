// The pipeline window's cells painted through the themed drawing layer: a
// column header in its column's colour with a lighter, less saturated
// lower half and an arrow in the colour of the column to its left, and a
// card with its texts, icon square and unread dot. The lighter colour comes
// from the HSL conversions of ColorSpaces. Main thread only.
#pragma once

#include <cstdint>

#include "platform/osg1.h"        // G1Color
#include "base/hstring.h"
#include "base/m4filelock.h"  // M4Rect

namespace ColorSpaces {

struct HSL {
  double h = 0, s = 0, l = 0;
};
HSL RgbToHsl(G1Color colour);
// The RGB of hsl into colour, its alpha byte kept; a lightness above 1 is
// taken as 1.
void HslToRgb(const HSL& hsl, G1Color* colour);
void ModifySaturation(G1Color* colour, double factor);
void ModifyBrightness(G1Color* colour, double factor);

}  // namespace ColorSpaces

// The colour of a column's colour number: 1..52 the time colours (opaque),
// -1 grey ffb4b4b4, any other black.
G1Color PipelinePaletteColor(int32_t colnr);
// The lower band's colour of a header of that colour number.
G1Color PipelineLowerColor(int32_t colnr);
// The fill pattern of a card's icon square for its icon number.
int PipelineIconPattern(int32_t iconno);

void PaintWFOHeaderCell(short wn, int32_t colnr, const M4Rect& rect, const hstring& caption, const hstring& value1,
                        const hstring& comment1, const hstring& value2, const hstring& comment2,
                        int32_t prevColnr);
void PaintWFOCell(short wn, const M4Rect& rect, const hstring& caption, const hstring& value,
                  const hstring& customer, const hstring& user, const hstring& date, int rownr, int32_t iconno,
                  bool unreadf);
