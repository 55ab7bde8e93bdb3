// The month and week resource planners' painting: header, day lines, row
// lines, month separators and the rows with their reservation bars, from
// the reservation and day-information buffers the planner's fill keeps.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/oswindows.h"
#include "platform/oswindraw.h"
#include "platform/ostext.h"
#include "base/hstring.h"
#include "base/m4time.h"
#include "base/pstring.h"
#include "base/utf8.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4painthooks.h"
#include "defs/d8strings.h"
#include "links/l4plannerdata.h"
#include "planner/p4hitgeom.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "planner/p4paintprims.h"
#include "planner/p4planner.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "winmgr/w4defs.h"

namespace {


m4date ResPlus(const m4date& d, int days) {
  m4date out{};
  AddDate(&d, days, &out);
  return out;
}

bool ResLastOfMonth(const m4date& d) { return d.day == M4DaysInMonth(d.year, d.month); }

void ResLine(int pattern, int x1, int y1, int x2, int y2) {
  PenM4Pat(pattern);
  MoveM4To(x1, y1);
  LineM4To(x2, y2);
}

std::string ResUiText(int n) {
  unsigned char t[256] = {};
  USetStr(t, n);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

void ResPStr(const std::string& s, unsigned char* out) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, s.data(), n);
}

}  // namespace

void CutLineToFit(short wn, unsigned char* text, int w) {
  while (text[0] > 0) {
    const std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
    if (StringM4IconWidth(wn, s.c_str()) <= w) return;
    utf8_cut_right(text, 1);
  }
}

void DrawResMonDays(short wn, const M4Rect& grid, int n, const m4date& start, int mode) {
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  if (!info) return;
  const bool rtl = WindowIsMirrored(wn);
  const int s = ScrollBarWidthWn(wn);
  FillM4Rect(M4Rect{int16_t(grid.top - 27), int16_t(grid.left - 1 - (rtl ? s : 0)), grid.top,
                    int16_t(grid.right + (rtl ? 0 : s))},
             1);
  if (n < 1) return;
  const int colW = mode == 1 ? 5 * ResColWidth() : ResColWidth();
  M4Rect content{};
  WindowRect(wn, &content);
  SetLabelFont(wn);
  bool toggle = false;
  m4date day = start;
  size_t at = 0;
  for (int u = 1; u <= n; u++) {
    const int L = rtl ? grid.right - u * colW : grid.left + (u - 1) * colW;
    const int R = L + colW;
    const int anchor = rtl ? (colW >= 20 ? L + 3 : L) : (colW >= 20 ? R - 3 : R);
    uint8_t code = 0, red = 0;
    int8_t week = 0;
    if (at + 3 <= info->size()) {
      code = (*info)[at];
      red = (*info)[at + 1];
      week = int8_t((*info)[at + 2]);
    }
    at += 3;
    if (u == 1 || day.day == 1) {
      const int sx = rtl ? (mode == 0 ? anchor + colW - colW / 8 : anchor + colW - 80)
                         : (mode == 0 ? anchor - colW + colW / 8 : anchor - colW - 16);
      if (sx < content.right) {
        const M4Rect band = rtl ? M4Rect{int16_t(grid.top - 51), grid.left, int16_t(grid.top - 37), int16_t(R)}
                                : M4Rect{int16_t(grid.top - 51), int16_t(L - 1), int16_t(grid.top - 37), grid.right};
        FillM4Rect(band, toggle ? 195 : 4);
        const std::string month = ResUiText(2780 + day.month);
        if (rtl) DrawM4LabelString(wn, R - 3, grid.top - 42, month.c_str(), 1);
        else DrawM4LabelString(wn, L + 2, grid.top - 42, month.c_str(), 0);
      }
    }
    if (red) RedM4Text();
    unsigned char name[256] = {};
    CalGetDateName(int(DateOrder()), 0, &day, name, true);
    if (colW <= 23 && name[0] > 0) {
      // Only the first character (whole) stays.
      int len = 1;
      while (len < name[0] && (name[1 + len] & 0xC0) == 0x80) len++;
      name[0] = uint8_t(len);
    }
    const std::string nameText(reinterpret_cast<const char*>(name + 1), name[0]);
    const int centre = L + colW / 2;
    DrawM4LabelString(wn, centre - StringM4LabelWidth(wn, nameText.c_str()) / 2, grid.top - 17, nameText.c_str(),
                      0);
    const std::string number = std::to_string(day.day);
    DrawM4LabelString(wn, centre - StringM4LabelWidth(wn, number.c_str()) / 2, grid.top - 4, number.c_str(), 0);
    if (red) BlackM4Text();
    const M4Rect dayBand = rtl ? M4Rect{int16_t(grid.top - 39), int16_t(L + 1), int16_t(grid.top - 26), int16_t(R + 1)}
                               : M4Rect{int16_t(grid.top - 39), int16_t(L - 1), int16_t(grid.top - 26), int16_t(R - 1)};
    FillM4Rect(dayBand, toggle ? 195 : 4);
    if (code == 3) {
      const std::string w = week > 0 ? std::to_string(week) : "-";
      DrawM4LabelString(wn, anchor, grid.top - 31, w.c_str(), 1);
    }
    if (ResLastOfMonth(day)) toggle = !toggle;
    day = ResPlus(day, 1);
    // The next column's text would begin beyond the grid.
    const int next = rtl ? centre - colW : centre + colW;
    const int half = StringM4LabelWidth(wn, number.c_str()) / 2;
    if (rtl ? next + half < grid.left : next - half > grid.right) break;
  }
}

void DrawResMonGrid(short wn, const M4Rect& grid, const m4date& start, int n, int32_t* todayX, int mode) {
  if (todayX) *todayX = -1;
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  if (!info) return;
  const bool rtl = WindowIsMirrored(wn);
  const float keptV = gPenOffsetV;
  gPenOffsetV = 0;
  const int colW = mode == 1 ? 5 * ResColWidth() : ResColWidth();
  m4date today{};
  GetCurDate(&today);
  const m4date yesterday = ResPlus(today, -1);
  const bool monthEnds = WindowIsNamedClass(wn, "ResHotelWClass") || WindowIsNamedClass(wn, "RTMonWClass");
  for (int h = 1; h <= n; h++) {
    const m4date day = ResPlus(start, h - 1);
    const int x = rtl ? grid.right - h * colW : grid.left + h * colW;
    const size_t at = size_t(3 * (h - 1) + 1);
    if (at < info->size() && (*info)[at] != 0) {
      const M4Rect col = rtl ? M4Rect{int16_t(grid.top + 1), int16_t(x), int16_t(grid.bottom - 1), int16_t(x + colW - 1)}
                             : M4Rect{int16_t(grid.top + 1), int16_t(x - colW + 1), int16_t(grid.bottom - 1), int16_t(x)};
      FillM4Rect(col, 14);
    }
    if (rtl ? x <= grid.left : x >= grid.right) continue;
    if (DateComp(&day, &yesterday) == 0) {
      ResLine(19, x, grid.top + 1, x, grid.bottom - 1);
      ResLine(19, x, grid.top - 3, x, grid.top - 14);
      if (todayX) *todayX = x;
    } else if (!(monthEnds && ResLastOfMonth(day))) {
      ResLine(4, x, grid.top + 1, x, grid.bottom - 1);
      ResLine(4, x, grid.top - 24, x, grid.top);
    }
  }
  gPenOffsetV = keptV;
}

void DrawResMonHGrid(short wn, const M4Rect& grid, int split) {
  const acdesc* rows = WindowAcd(wn, 0);
  const int V = rows ? rows->page : 0;
  if (V <= 1) return;
  const float keptH = gPenOffsetH;
  gPenOffsetH = 0;
  const int uh = ResRowHeight();
  for (int i = 1; i < V; i++) {
    const int y = grid.top + uh * i;
    if (y >= grid.bottom) break;
    if (split == -1) {
      ResLine(4, grid.left + 1, y, grid.right - 1, y);
    } else {
      ResLine(4, grid.left + 1, y, split - 1, y);
      ResLine(4, split + 1, y, grid.right - 1, y);
    }
  }
  gPenOffsetH = keptH;
}

void DrawResMonSeparators(short wn, const M4Rect& grid, const m4date& start, int n, int mode) {
  if (!WindowIsNamedClass(wn, "ResHotelWClass") && !WindowIsNamedClass(wn, "RTMonWClass")) return;
  const bool rtl = WindowIsMirrored(wn);
  const float keptV = gPenOffsetV;
  gPenOffsetV = 0;
  const int colW = mode == 1 ? 5 * ResColWidth() : ResColWidth();
  for (int k = 0; k < n; k++) {
    if (!ResLastOfMonth(ResPlus(start, k))) continue;
    const int x = rtl ? grid.right - (k + 1) * colW + 1 : grid.left + (k + 1) * colW + 1;
    ResLine(15, x, grid.top - 24, x, grid.bottom - 1);
  }
  gPenOffsetV = keptV;
}

int32_t UpResMonW1(short wn, const M4Rect& r, int mode, int16_t a, int16_t h0) {
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kResourceBuffer);
  if (!b) return -1;
  PlannerCursor c{b, 0};
  int32_t R = 0, V = 0;
  if (!c.Long(&R) || !c.Long(&V)) return V;
  if (R <= 0) return V;
  const acdesc* list = WindowAcd(wn, 0);
  const int F = list ? std::max(0, list->scroll) : 0;
  const int VR = list ? list->page : 0;
  const int uh = ResRowHeight();
  const int lines = (ResRowHeight() - 16) / 8 + 1;
  const bool rtl = WindowIsMirrored(wn);
  std::vector<uint8_t> label, text;
  int drawn = 0;
  for (int32_t row = 0; row < R && drawn < VR; row++) {
    int32_t n = 0, unused = 0, colour = 0;
    if (!c.Long(&n) || !c.Long(&unused) || !c.Str(&label) || !c.Long(&colour)) break;
    const bool shown = row >= F;
    const int y = r.top + uh * drawn + 2;
    if (shown) {
      unsigned char p[256];
      ResPStr(std::string(label.begin(), label.end()), p);
      if (p[0] > 0 && p[1] == ' ') {
        unsigned char stripped[256];
        StripSpace(stripped, p);
        std::memcpy(p, stripped, size_t(stripped[0]) + 1);
        ColourM4Text(19);
      } else {
        ColourM4Text(colour);
      }
      const std::string l(reinterpret_cast<const char*>(p + 1), p[0]);
      if (rtl) DrawM4IconString(wn, r.right + 5, y + 3 * (uh / 8), l.c_str(), 0, gTextPatn);
      else DrawM4IconString(wn, r.left - 5, y + 3 * (uh / 8), l.c_str(), 1, gTextPatn);
      BlackM4Text();
    }
    const long long clip = shown ? PaintClip(wn, r) : 0;
    bool ok = true;
    for (int32_t k = 0; k < n; k++) {
      int32_t skip = 0, cut = 0, start = 0, end = 0, bar = 0;
      if (!c.Long(&skip) || !c.Long(&cut) || !c.Long(&start) || !c.Long(&end) || !c.Long(&bar) || !c.Long(&skip) ||
          !c.Str(&text)) {
        ok = false;
        break;
      }
      if (!shown) continue;
      const int G = start * a;
      int x0 = G - uh * a * h0, w = end * a - G;
      if (mode == 1) x0 *= 5, w *= 5;
      const M4Rect box = rtl ? M4Rect{int16_t(y - 1), int16_t(r.right - x0 - w), int16_t(y + uh - 4), int16_t(r.right - x0)}
                             : M4Rect{int16_t(y), int16_t(r.left + x0), int16_t(y + uh - 4), int16_t(r.left + x0 + w)};
      TimeM4Rect(wn, box, bar < 0 ? -bar : bar, bar >= 0, false, 0);
      const int W = box.right - box.left - 2;
      const std::string t(text.begin(), text.end());
      unsigned char p[256];
      ResPStr(t, p);
      BlackM4Text();
      // Mode 0 measures the whole text first; one that fits in one line
      // is drawn as it is, with no second measuring.
      bool fits = false;
      if (mode == 0) {
        if (StringM4IconWidth(wn, t.c_str()) > W) {
          if (cut == 1) {
            CutLineToFit(wn, p, W);
            DrawM4IconString(wn, box.left, box.top + uh - 10,
                             std::string(reinterpret_cast<const char*>(p + 1), p[0]).c_str(), 0, 2);
          }
          continue;
        }
        fits = true;
      }
      const bool several = t.find('|') != std::string::npos;
      size_t from = 0;
      for (int part = 0; part < lines; part++) {
        const size_t bar2 = t.find('|', from);
        ResPStr(t.substr(from, bar2 == std::string::npos ? std::string::npos : bar2 - from), p);
        if (!fits || several) CutLineToFit(wn, p, W);
        DrawM4IconString(wn, box.left + 2, box.top + (several ? 7 : 10) + 10 * part,
                         std::string(reinterpret_cast<const char*>(p + 1), p[0]).c_str(), 0, 2);
        if (bar2 == std::string::npos) break;
        from = bar2 + 1;
      }
    }
    if (shown) {
      PaintRestoreClip(wn, clip);
      drawn++;
    }
    if (!ok) break;
  }
  return V;
}

namespace {

// The planner's first day ("sStartDate" of the criteria record); false
// while the window has none (nothing is painted then).
bool ResPlannerStart(short wn, record* rc, m4date* start) {
  if (!WindowDesc(wn)) return false;
  *rc = PlannerCriteria(wn);
  if (!rc->get_dpr() || rc->field_number("sStartDate") < 0) return false;
  rc->get_date("sStartDate", *start);
  return start->year != 0;
}

// The grid with its rows, reflected in the window's frame in a
// right-to-left window.
M4Rect ResPlannerGrid(short wn) {
  M4Rect grid{};
  GetResMonRect(wn, &grid, true);
  if (WindowIsMirrored(wn)) {
    M4Rect frame{};
    OSWindowRect(wn, &frame);
    const int sum = frame.left + frame.right;
    grid = M4Rect{grid.top, int16_t(sum - grid.right), grid.bottom, int16_t(sum - grid.left)};
  }
  return grid;
}

}  // namespace

void UpdateResMonW(short wn, int mode) {
  record rc;
  m4date start{};
  if (!ResPlannerStart(wn, &rc, &start)) return;
  const int previous = PaintPortNoFlush(wn);
  const M4Rect grid = ResPlannerGrid(wn);
  const int columns = CriteriaInt(rc, "long1");
  DrawResMonDays(wn, grid, columns, start, mode);
  DropFrameM4Rect(wn, grid);
  const M4Rect inside{int16_t(grid.top + 1), int16_t(grid.left + 1), int16_t(grid.bottom - 1),
                      int16_t(grid.right - 1)};
  FillM4Rect(inside, 1);
  int32_t todayX = -1;
  DrawResMonGrid(wn, grid, start, columns - 1, &todayX, mode);
  DrawResMonHGrid(wn, grid, todayX);
  DrawResMonSeparators(wn, grid, start, columns, mode);
  SetCriteriaInt(rc, kResPlanDisplayField, UpResMonW1(wn, inside, mode, 1, 0));
  PaintResetPort(previous);
}

void UpdateResDayW(short wn) {
  RecordPlannerPaintCall("UpdateResDayW", wn);
  record rc;
  m4date start{};
  if (!ResPlannerStart(wn, &rc, &start)) return;
  const int ct = WindowCompileType(wn);
  const int h0 = ct == 2 || ct == 8 || ct == 9 ? 8 : 0;
  const int m = CriteriaInt(rc, "flags[20]") == 3 ? 2 : 1;
  const int c = ResColWidth() * m;
  const int N = CriteriaInt(rc, "long1");
  const int previous = PaintPortNoFlush(wn);
  const M4Rect grid = ResPlannerGrid(wn);
  const bool rtl = WindowIsMirrored(wn);
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  // The red flag of day d of the day-information buffer; days past its end
  // are not red.
  auto redDay = [&](int d) {
    const size_t at = size_t(3 * d + 1);
    return info && at < info->size() && (*info)[at] != 0;
  };
  if (info && N > 0) {
    SetLabelFont(wn);
    int day = 0;
    for (int k = 0; k < N; k++) {
      const int hour = (h0 + k) % 24;
      if (k > 0 && hour == 0) day++;
      const int anchor = rtl ? grid.right + 26 - (k + 1) * c : grid.left + (k + 1) * c + 9;
      if (hour == h0) {
        const m4date d = ResPlus(start, day);
        const std::string label = ResUiText(2780 + d.month) + " " + std::to_string(d.day);
        const bool red = redDay(day);
        if (red) RedM4Text();
        DrawM4LabelString(wn, anchor, grid.top - 18, label.c_str(), 0);
        if (red) BlackM4Text();
      }
      const std::string h = std::to_string(hour);
      DrawM4LabelString(wn, hour < 10 ? anchor - 15 : anchor - 9, grid.top - 5, h.c_str(), 1);
    }
  }
  DropFrameM4Rect(wn, grid);
  const M4Rect inside{int16_t(grid.top + 1), int16_t(grid.left + 1), int16_t(grid.bottom - 1),
                      int16_t(grid.right - 1)};
  FillM4Rect(inside, 1);
  if (info) {
    M4TimeRec now{};
    GetCurM4Time(&now);
    PenM4Pat(4);
    int A = 1, day = 0;
    bool red = redDay(0);
    for (int i = 1; i <= N; i++) {
      const int x = rtl ? grid.right - i * c - 1 : grid.left + i * c + 1;
      if (A <= 8 - h0 || A > 18 - h0 || red) {
        const M4Rect strip = rtl ? M4Rect{int16_t(grid.top + 1), int16_t(x + 1), int16_t(grid.bottom - 1),
                                          int16_t(x + 15 * m + 1)}
                                 : M4Rect{int16_t(grid.top + 1), int16_t(x - 15 * m), int16_t(grid.bottom - 1),
                                          int16_t(x)};
        FillM4Rect(strip, 14);
      }
      if (i < N) {
        const int pattern = A == 24 - h0 ? 5 : A == now.hour - h0 ? 16 : 4;
        ResLine(pattern, x, grid.top + 1, x, grid.bottom - 1);
      }
      if (A == 24) {
        A = 1;
        red = redDay(++day);
      } else {
        A++;
      }
    }
  }
  DrawResMonHGrid(wn, grid, -1);
  SetCriteriaInt(rc, kResPlanDisplayField, UpResMonW1(wn, inside, 2, int16_t(m), int16_t(h0)));
  PaintResetPort(previous);
}
