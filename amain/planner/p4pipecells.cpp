#include "planner/p4pipecells.h"

#include <algorithm>

#include "controls/w4g1draw.h"
#include "values/m4datenames.h"
#include "winmgr/w4window.h"

namespace ColorSpaces {

namespace {

// One third and two thirds in single precision, as the conversions use them.
constexpr double kT1 = double(1.0f / 3.0f);
constexpr double kT2 = double(2.0f / 3.0f);

double Hue(double p, double q, double x) {
  if (x < 0) x += 1;
  if (x > 1) x -= 1;
  if (6 * x < 1) return (q - p) * 6 * x + p;
  if (2 * x < 1) return q;
  if (3 * x < 2) return (kT2 - x) * (q - p) * 6 + p;
  return p;
}

uint32_t Byte(double v) {
  const int b = int(v * 255);
  return uint32_t(std::clamp(b, 0, 255));
}

}  // namespace

HSL RgbToHsl(G1Color c) {
  const double r = double(float((c >> 16) & 255) / 255.0f);
  const double g = double(float((c >> 8) & 255) / 255.0f);
  const double b = double(float(c & 255) / 255.0f);
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  HSL out;
  out.l = 0.5 * (mx + mn);
  const double delta = mx - mn;
  if (delta == 0) return out;
  out.s = out.l < 0.5 ? delta / (mx + mn) : delta / (2 - mx - mn);
  const double dr = ((mx - r) / 6 + delta / 2) / delta;
  const double dg = ((mx - g) / 6 + delta / 2) / delta;
  const double db = ((mx - b) / 6 + delta / 2) / delta;
  if (mx == r) out.h = db - dg;
  else if (mx == g) out.h = kT1 + dr - db;
  else out.h = kT2 + dg - dr;
  if (out.h < 0) out.h += 1;
  if (out.h > 1) out.h -= 1;
  return out;
}

void HslToRgb(const HSL& in, G1Color* colour) {
  // A lightness above 1 (a light colour made brighter) would give
  // components above 255.
  const double l = std::min(in.l, 1.0);
  double r = l, g = l, b = l;
  if (in.s != 0) {
    const double q = l < 0.5 ? l * (1 + in.s) : (in.s + l) - in.s * l;
    const double p = 2 * l - q;
    r = Hue(p, q, in.h + kT1);
    g = Hue(p, q, in.h);
    b = Hue(p, q, in.h - kT1);
  }
  *colour = (*colour & 0xff000000u) | (Byte(r) << 16) | (Byte(g) << 8) | Byte(b);
}

void ModifySaturation(G1Color* colour, double factor) {
  HSL hsl = RgbToHsl(*colour);
  hsl.s *= factor;
  HslToRgb(hsl, colour);
}

void ModifyBrightness(G1Color* colour, double factor) {
  HSL hsl = RgbToHsl(*colour);
  hsl.l *= factor;
  HslToRgb(hsl, colour);
}

}  // namespace ColorSpaces

G1Color PipelinePaletteColor(int32_t colnr) {
  if (colnr == -1) return 0xffb4b4b4u;
  if (colnr < 1 || colnr > 52) return 0xff000000u;
  const M4Rgb c = GetTimeColor(colnr);
  return 0xff000000u | (uint32_t(c.red & 255) << 16) | (uint32_t(c.green & 255) << 8) | uint32_t(c.blue & 255);
}

G1Color PipelineLowerColor(int32_t colnr) {
  G1Color b = PipelinePaletteColor(colnr);
  ColorSpaces::ModifySaturation(&b, double(0.6f));
  ColorSpaces::ModifyBrightness(&b, double(1.1f));
  return b;
}

int PipelineIconPattern(int32_t iconno) {
  switch (iconno) {
    case 1110: return 208;
    case 1111: return 211;
    case 1112: return 210;
    case 1113: return 209;
    default: return 2;
  }
}

void PaintWFOHeaderCell(short wn, int32_t colnr, const M4Rect& r, const hstring& caption, const hstring& value1,
                        const hstring& comment1, const hstring& value2, const hstring& comment2,
                        int32_t prevColnr) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return;
  G1StartDrawingInControl(wn, &r);
  G1FillRect(wn, &r, 1, 1);
  const G1Color a = PipelinePaletteColor(colnr);
  const G1Color b = PipelineLowerColor(colnr);
  const M4Rect R{int16_t(r.top + 2), int16_t(r.left + 3), int16_t(r.bottom - 2), int16_t(r.right - 1)};
  const int16_t half = int16_t((R.bottom + 1 - R.top) / 2);
  G1SetRGBColor(kG1Frame, a);
  G1SetRGBColor(kG1Fill, a);
  const M4Rect U{int16_t(R.top + 5), R.left, int16_t(R.top + half - 5), R.right};
  G1FillRect(wn, &U, -1, -1);
  if (prevColnr != -2) {
    G1SetRGBColor(kG1Frame, PipelinePaletteColor(prevColnr));
    G1DrawLine(wn, U.left, U.top, U.left, U.bottom, -1);
    G1DrawLine(wn, short(U.left + 1), U.top, short(U.left + 1), U.bottom, -1);
    const int d = U.bottom - U.top, m = d / 2;
    if (d >= -1)
      for (int i = 1; i <= m + 1; i++)
        G1DrawLine(wn, short(U.left + 1 + i), short(U.top + i - 1), short(U.left + 1 + i), short(U.bottom - (i - 1)), -1);
    for (int k = 2; k <= 4; k++) {
      G1DrawLine(wn, short(U.left + k), U.top, short(U.left + k + m), short(U.top + m), 1);
      G1DrawLine(wn, short(U.left + k + m), short(U.top + m), short(U.left + k), U.bottom, 1);
    }
  }
  G1SetRGBColor(kG1Frame, b);
  G1SetRGBColor(kG1Fill, b);
  const M4Rect lower{int16_t(R.top + half), R.left, R.bottom, R.right};
  G1FillRect(wn, &lower, -1, -1);
  const M4Rect cap{int16_t(R.top + 5), int16_t(r.left + (prevColnr == -2 ? 6 : 20)), R.bottom, R.right};
  G1DrawTextRect(wn, &cap, 2, kG1FontSystem, 13, caption);
  const M4Rect v1{int16_t(r.top + 30), int16_t(r.left + 5), R.bottom, R.right};
  const M4Rect c1{int16_t(r.top + 30), int16_t(r.left + 100), R.bottom, R.right};
  const M4Rect v2{int16_t(r.top + 44), int16_t(r.left + 5), R.bottom, R.right};
  const M4Rect c2{int16_t(r.top + 44), int16_t(r.left + 100), R.bottom, R.right};
  G1DrawTextRect(wn, &v1, 2, kG1FontSystem, value1);
  G1DrawTextRect(wn, &c1, 2, kG1FontSystem, comment1);
  G1DrawTextRect(wn, &v2, 2, kG1FontSystem, value2);
  G1DrawTextRect(wn, &c2, 2, kG1FontSystem, comment2);
  G1EndDrawing(wn);
}

void PaintWFOCell(short wn, const M4Rect& r, const hstring& caption, const hstring& value, const hstring& customer,
                  const hstring& user, const hstring& date, int rownr, int32_t iconno, bool unreadf) {
  if (caption.length() == 0 && value.length() == 0 && customer.length() == 0 && user.length() == 0 &&
      date.length() == 0)
    return;
  G1StartDrawingInControl(wn, &r);
  G1FillRect(wn, &r, 1, 1);
  const M4Rect g{int16_t(r.top + 2), int16_t(r.left + 2), int16_t(r.bottom - 2), int16_t(r.right - 2)};
  G1FillRect(wn, &g, 204, rownr % 2 != 0 ? 205 : 206);
  const M4Rect cap{int16_t(g.top + 5), int16_t(r.left + 5), g.bottom, g.right};
  const M4Rect cust{int16_t(r.top + 24), int16_t(r.left + 5), int16_t(g.bottom - 17), g.right};
  const M4Rect val{int16_t(r.bottom - 17), int16_t(r.left + 5), r.bottom, g.right};
  const M4Rect usr{int16_t(r.bottom - 17), int16_t(r.left + 100), r.bottom, g.right};
  const M4Rect dt{int16_t(r.bottom - 17), int16_t(r.left + 180), r.bottom, g.right};
  G1DrawTextRect(wn, &cap, 2, kG1FontSystem, caption);
  G1DrawTextRect(wn, &cust, 2, kG1FontSystem, customer);
  G1DrawTextRect(wn, &val, 2, kG1FontSystem, value);
  G1DrawTextRect(wn, &usr, 2, kG1FontSystem, user);
  G1DrawTextRect(wn, &dt, 2, kG1FontSystem, date);
  const M4Rect square{int16_t(g.top + 3), int16_t(g.right - 15), int16_t(g.top + 15), int16_t(g.right - 3)};
  G1FillRect(wn, &square, 1, PipelineIconPattern(iconno));
  if (unreadf) {
    const M4Rect dot{int16_t(g.top + 3), int16_t(g.right - 32), int16_t(g.top + 15), int16_t(g.right - 20)};
    G1FillRoundRect(wn, &dot, 6.0f, kG1RoundAll, 1, 15);
  }
  G1EndDrawing(wn);
}
