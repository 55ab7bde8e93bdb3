#include "planner/p4calviews.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8lookup.h"
#include "defs/d8progtype.h"
#include "defs/d8strings.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "planner/p4hitgeom.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "planner/p4paintprims.h"
#include "planner/p4planner.h"
#include "planner/p4timebox.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "base/m4productcode.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "web/h4calendar.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool CalSmallScreen(int ct) { return ct == 2 || ct == 8 || ct == 9; }

// A length-byte string from text (at most 255 bytes).
void CalPStr(const std::string& text, unsigned char* out) {
  const size_t n = std::min<size_t>(text.size(), 255);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

std::string CalText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string CalUiText(int n) {
  unsigned char t[256] = {};
  USetStr(t, n);
  return CalText(t);
}

m4date CalDateField(const record& rc, const char* field) {
  m4date d{};
  if (rc.get_const_dpr() && rc.field_number(field) >= 0) rc.get_date(field, d);
  return d;
}

bool CalBlank(const m4date& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

m4date CalPlus(const m4date& d, int days) {
  m4date out{};
  AddDate(&d, days, &out);
  return out;
}

// The date order of a calendar window: "AccSpec" when 6 or 7, else the
// thread's.
int CalOrder(const record& rc) {
  const int acc = CriteriaInt(rc, "AccSpec");
  return acc == 6 || acc == 7 ? acc : int(DateOrder());
}

// x mirrored about the window's frame in a right-to-left window.
struct CalMirror {
  bool on = false;
  int sum = 0;
  explicit CalMirror(int wn) : on(WindowIsMirrored(short(wn))) {
    M4Rect frame{};
    OSWindowRect(wn, &frame);
    sum = frame.left + frame.right;
  }
  int X(int x) const { return on ? sum - x : x; }
  M4Rect R(const M4Rect& r) const {
    return on ? M4Rect{r.top, int16_t(sum - r.right), r.bottom, int16_t(sum - r.left)} : r;
  }
};

void CalLine(const CalMirror& m, int pattern, int x1, int y1, int x2, int y2) {
  PenM4Pat(pattern);
  MoveM4To(m.X(x1), y1);
  LineM4To(m.X(x2), y2);
}

// A picture of the day list (1395 a bullet, 1393 and 1394 an empty and a
// ticked check box, 1391 and 1392 a closed and an open expand box), the
// program's own drawing of it where its picture set lacks it.
void DayListPicture(const CalMirror& m, int wn, int n, int x, int top) {
  if (DrawM4Pix(wn, int16_t(n), m.X(x), top)) return;
  (void)OSDrawStandInPicture(n, x, top, m.on ? m.sum : 0);
}

// The pen offsets and the port of a paint, put back when it ends.
class CalPaintScope {
 public:
  explicit CalPaintScope(int wn) : previous_(PaintPortNoFlush(wn)), h_(gPenOffsetH), v_(gPenOffsetV) {}
  ~CalPaintScope() {
    gPenOffsetH = h_;
    gPenOffsetV = v_;
    PaintResetPort(previous_);
  }
  CalPaintScope(const CalPaintScope&) = delete;
  CalPaintScope& operator=(const CalPaintScope&) = delete;

 private:
  int previous_;
  float h_, v_;
};

void CalEditString(int wn, int x, int y, const std::vector<uint8_t>& text, int align) {
  unsigned char p[256];
  CalPStr(std::string(text.begin(), text.end()), p);
  DrawM4EditString(wn, x, y, p, align);
}

bool DayIsRed(int wn) {
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  return info && info->size() >= 2 && (*info)[1] != 0;
}

int32_t BufferCount(int wn, int kind) {
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kind);
  if (!b) return 0;
  int pos = 0;
  return GetTurnedLongInt(*b, &pos);
}

}  // namespace

bool ReadDayListEntry(PlannerCursor* c, DayListEntry* e) {
  int32_t unused = 0;
  if (!c->Long(&e->serial) || !c->Long(&unused) || !c->Long(&e->done) || !c->Long(&e->expanded)) return false;
  if (!c->Str(&e->text1) || !c->Str(&e->text2) || !c->Str(nullptr) || !c->Str(nullptr)) return false;
  if (!c->Long(&e->company) || !c->Long(&e->subCount)) return false;
  e->shown.clear();
  if (e->expanded != 0 && e->subCount > 0) {
    for (int32_t i = 0; i < e->subCount; i++) {
      std::vector<uint8_t> second;
      if (!c->Str(nullptr) || !c->Str(&second)) return false;
      e->shown.push_back(std::move(second));
    }
  }
  return true;
}

int DayWStripWidth(int wn) {
  if (!PlannerBuffer(wn, kTimeBoxes1)) return 75;
  int32_t groups = BufferCount(wn, kTimeBoxes1);
  groups = std::clamp<int32_t>(groups, 0, 1000);
  return 20 * groups + (CalSmallScreen(WindowCompileType(wn)) ? 8 : 15);
}

void DayWTitle(int wn, const m4date& date, unsigned char* out) {
  const record rc = PlannerCriteria(wn);
  const int acc = CriteriaInt(rc, "AccSpec");
  const int naming = acc == 6 || acc == 7 ? acc : int(DateOrder());
  const int custf = CriteriaInt(rc, "Custf");
  m4date shown = date;
  int base = 2780;
  if (custf == 7) {
    GregorianDateToPersian(&shown);
    base = 22780;
  } else if (custf == 6) {
    GregorianDateToHijri(&shown);
    base = 22800;
  }
  unsigned char day[256] = {};
  CalGetDateName(naming, custf, &date, day, false);
  CalPStr(std::to_string(shown.day) + " " + CalUiText(base + shown.month) + " " + std::to_string(shown.year) +
              ", " + CalText(day),
          out);
}

void WeekWTitle(int wn, unsigned char* out) {
  const record rc = PlannerCriteria(wn);
  int n = 0;
  if (const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo); info && info->size() >= 3)
    n = int8_t((*info)[2]);
  m4date first = CalDateField(rc, "sStartDate");
  m4date last = CalPlus(first, 6);
  if (CriteriaInt(rc, "Custf") == 6) {
    GregorianDateToHijri(&first);
    GregorianDateToHijri(&last);
  }
  std::string t = (n < 1 ? std::string("-") : std::to_string(n)) + ", " + std::to_string(first.year);
  if (last.year != first.year) t += "/" + std::to_string(last.year);
  CalPStr(t, out);
}

void CalGetMonthName(const m4date& date, unsigned char* out) { USetStr(out, 2780 + date.month); }

void MonthWTitle(int wn, bool yearFirst, const m4date& date, unsigned char* out) {
  const int custf = CriteriaInt(PlannerCriteria(wn), "Custf");
  m4date shown = date;
  unsigned char name[256] = {};
  if (custf == 7) {
    GregorianDateToPersian(&shown);
    USetStr(name, 22780 + shown.month);
  } else if (custf == 6) {
    GregorianDateToHijri(&shown);
    USetStr(name, 22800 + shown.month);
  } else {
    CalGetMonthName(shown, name);
  }
  const std::string year = std::to_string(shown.year);
  if (yearFirst) CalPStr(year + " " + CalText(name), out);
  else if (ProductHasLocalization("CHN")) CalPStr(year + CalUiText(2780) + CalText(name), out);
  else CalPStr(CalText(name) + " " + year, out);
}

// ---- The day window ----

void UpdateDayW(short wn) {
  RecordPlannerPaintCall("UpdateDayW", wn);
  if (!WindowDesc(wn)) return;
  const record rc = PlannerCriteria(wn);
  if (!rc.get_const_dpr()) return;
  CalPaintScope scope(wn);
  const int mode = CriteriaInt(rc, "flags[20]");
  const int H = mode == 1 ? 34 : 17;          // row height
  const int step = mode == 0 ? 17 : mode == 1 ? 34 : 1;  // label advance
  acdesc* hours = WindowAcd(wn, 0);
  if (hours && (mode == 0 || mode == 1)) hours->scrollMax = 23;
  const int F = hours ? std::max(0, hours->scroll) : 0;
  const int V = hours ? std::max(0, hours->page) : 0;
  const int L = std::min(F + V, 23);
  const m4date start = CalDateField(rc, "sStartDate");
  if (CalBlank(start)) return;
  SetLabelFont(wn);
  const int ct = WindowCompileType(wn);
  const CalMirror m(wn);
  M4Rect r{};
  GetDayW1Rect(wn, &r, true, mode);
  if (ct != 1) {
    M4Rect content{};
    WindowRect(wn, &content);
    unsigned char title[256];
    DayWTitle(wn, start, title);
    DrawM4LabelString(wn, m.X(r.left + 5), content.top + 37, CalText(title).c_str(), m.on ? 1 : 0);
  }
  char label[16];
  for (int h = F; h <= L; h++) {
    std::snprintf(label, sizeof label, "%02d:00", h);
    DrawM4LabelString(wn, m.X(r.left - 5), r.top + 12 + (h - F) * step, label, m.on ? 0 : 1);
    if (h > F) {
      const int y = r.top + (h - F) * step - 1;
      CalLine(m, 3, r.left - (CalSmallScreen(ct) ? 15 : 38), y, r.left - 6, y);
    }
  }
  DropFrameM4Rect(wn, m.R(r));
  FillM4Rect(m.R(M4Rect{int16_t(r.top + 1), int16_t(r.left + 1), int16_t(r.bottom - 1), int16_t(r.right - 1)}), 1);
  const int strip = DayWStripWidth(wn);
  if (mode == 0) CalLine(m, 4, r.left + strip, r.top + 1, r.left + strip, r.bottom - 2);
  const bool red = DayIsRed(wn);
  const float penH = gPenOffsetH;
  for (int h = F; h <= L; h++) {
    const int k = h - F;
    const int top = r.top + 1 + k * H;
    const int bottom = std::min(r.top + (k + 1) * H, r.bottom - 1);
    const int right = mode == 1 ? r.right - 1 : r.left + strip - 1;
    if (top < bottom)
      FillM4Rect(m.R(M4Rect{int16_t(top), int16_t(r.left + 1), int16_t(bottom), int16_t(right)}),
                 h >= 8 && h <= 17 && !red ? 1 : 194);
    if (k > 0) {
      gPenOffsetH = 0;
      CalLine(m, 4, r.left + 1, top - 1, right, top - 1);
      gPenOffsetH = penH;
    }
  }
  for (int j = 1; j <= std::min(V, 23); j++) {
    gPenOffsetH = 0;
    CalLine(m, 4, r.left + strip, r.top + j * H, r.right - 1, r.top + j * H);
    gPenOffsetH = penH;
  }
  // The activities as boxes where the hit test and the arrow keys find
  // them: the narrow buffer in mode 0, the wide one in the window's mode.
  if (mode == 0)
    if (const std::vector<uint8_t>* b = PlannerBuffer(wn, kTimeBoxes2)) {
      PlannerCursor c{b, 0};
      int32_t groups = 0;
      if (c.Long(&groups) && groups > 0) DrawTimeBoxGroups(wn, &c, groups, 0, r);
    }
  if (const std::vector<uint8_t>* b = PlannerBuffer(wn, kTimeBoxes1)) {
    PlannerCursor c{b, 0};
    int32_t groups = 0;
    if (c.Long(&groups) && groups > 0) DrawTimeBoxGroups(wn, &c, groups, mode, r);
  }
  // Text lines at their times, shortened to the room right of the strip.
  if (mode == 0)
    if (const std::vector<uint8_t>* lines = PlannerBuffer(wn, kTextLines)) {
      M4Rect g{};
      GetDayW1Rect(wn, &g, true, 0);
      const int x = g.left + strip + 4, room = g.right - 2 - x;
      PlannerCursor c{lines, 0};
      int32_t count = 0;
      (void)c.Long(&count);
      std::vector<uint8_t> text;
      for (int32_t i = 0; i < count; i++) {
        int32_t p = 0;
        if (!c.Long(&p) || !c.Str(&text)) break;
        const bool shown = F <= 0 ? (L == 23 || p < 17 * L) : (p >= 17 * F + 17 && (L > 22 || p < 17 * L));
        if (!shown) continue;
        unsigned char t[256];
        CalPStr(std::string(text.begin(), text.end()), t);
        while (t[0] > 0 && StringM4LabelWidth(wn, CalText(t).c_str()) > room) utf8_cut_right(t, 1);
        DrawM4EditString(wn, m.X(x), g.top + p + 15 - 17 * F, t, m.on ? 1 : 0);
      }
    }
  // The day list.
  if (ct == 2 || ct == 8 || ct == 9 || ct == 12 || ct == 13) return;
  M4Rect d{};
  GetDayW2Rect(wn, &d, true);
  DropFrameM4Rect(wn, m.R(d));
  FillM4Rect(m.R(M4Rect{int16_t(d.top + 1), int16_t(d.left + 1), int16_t(d.bottom - 1), int16_t(d.right - 1)}), 1);
  const std::vector<uint8_t>* list = PlannerBuffer(wn, kDayList);
  if (!list) return;
  const acdesc* rows = WindowAcd(wn, 1);
  const int s = rows ? rows->scroll : 0, n = rows ? rows->page : 0;
  PlannerCursor c{list, 0};
  int32_t count = 0;
  (void)c.Long(&count);
  const int align = m.on ? 1 : 0;
  int y = 0;
  DayListEntry e;
  auto visible = [&](int at) { return at >= 17 * s && at <= 17 * (s + n); };
  for (int32_t i = 0; i < count && ReadDayListEntry(&c, &e); i++) {
    if (visible(y)) {
      const int t = d.top + y - 17 * s;
      DayListPicture(m, wn, 1395, d.left + 4, t + 6);
      CalEditString(wn, m.X(d.left + 16), t + 13, e.text2, align);
      DayListPicture(m, wn, e.done != 0 ? 1394 : 1393, d.left + 52, t + 3);
      if (e.subCount > 0) DayListPicture(m, wn, e.expanded != 0 ? 1392 : 1391, d.left + 67, t + 4);
      CalEditString(wn, m.X(d.left + 80), t + 13, e.text1, align);
    }
    y += 17;
    for (const std::vector<uint8_t>& sub : e.shown) {
      if (visible(y)) CalEditString(wn, m.X(d.left + 90), d.top + y - 17 * s + 13, sub, align);
      y += 17;
    }
  }
  const std::string total = CalUiText(6690) + ": " + std::to_string(count);
  DrawM4IconString(wn, m.X(d.right - 4), d.bottom + 15, total.c_str(), m.on ? 0 : 1, 2);
}

std::string ActivityDoneField(const FileDesc2* acts) {
  if (!acts) return "";
  const FieldDesc* fields = FileFields(acts);
  std::string named;
  for (int f = 0; fields && f < acts->fieldCount; f++) {
    if (fields[f].type != M4Int) continue;
    const std::string name(reinterpret_cast<const char*>(fields[f].name + 1), fields[f].name[0]);
    if (fields[f].fo == 200) return name;
    if (name == "OKFlag") named = name;
  }
  return named;
}

void DayWOK(int wn) {
  const std::vector<uint8_t>* list = PlannerBuffer(wn, kDayList);
  if (!list) return;
  const std::vector<uint8_t> bytes = *list;  // the save may repaint and refill
  FileDesc2* acts = NameToVc(nullptr, "ActVc");
  const int16_t previous = SetTempCompany(int16_t(WindowCompany(wn)));
  const int current = WindowCompany(wn);
  const std::string doneName = ActivityDoneField(acts);
  const char* doneField = doneName.empty() ? nullptr : doneName.c_str();
  PlannerCursor c{&bytes, 0};
  int32_t count = 0;
  (void)c.Long(&count);
  DayListEntry e;
  for (int32_t i = 0; i < count && ReadDayListEntry(&c, &e); i++) {
    if (!(uint32_t(e.done) >> 16 & 1)) continue;
    if (e.company != current) {
      Error0(2245);
      continue;
    }
    if (!acts || !doneField) continue;
    record act(acts);
    act.set_long("SerNr", e.serial);
    if (!m4_ReadFirstLPMain(acts, act.get_dpr(), 1, 1, nullptr, nullptr)) continue;
    ScopedImage copy(acts);
    if (!copy.get()) continue;
    CopyPost(acts, act.get_dpr(), copy.get());
    record changed(acts, copy.get(), nullptr);
    changed.set_integer(doneField, 1);
    changed.abandon();
    int16_t error = 0;
    (void)m4_UpdatePostID4(acts, copy.get(), act.get_dpr(), &error, wn);
  }
  UpdateDayW(short(wn));
  SetUpdate(short(wn));
  ResetTempCompany(previous);
}

// ---- The week window ----

namespace {

// The labels of a day's boxes, each on the box's first line right of the
// day's groups, cut to the column and left out where the box is too low
// for a line. Boxes side by side (activities at the same hour in other
// groups) would write their labels over each other: a label whose line
// meets one already placed goes a line lower where its box has room, and
// otherwise joins the line of its box's top, after " | ".
void WeekBoxLabels(int wn, const CalMirror& m, PlannerCursor* cursor, int groups, int mode, const M4Rect& col) {
  const int x = col.left + 10 * (groups - 1) + 16 + 3, room = col.right - 3 - x;
  if (room <= 0) return;
  constexpr int kLine = 12;
  struct Line {
    int y;
    std::string text;
  };
  std::vector<Line> lines;
  for (int g = 0; g < groups; g++) {
    TimeBoxReader r;
    int32_t indent = 0;
    if (!SetupTimeboxLoop(wn, cursor, mode, &indent, col, &r)) break;
    for (int i = 0; i < int(r.entries.size()); i++) {
      TimeBox box;
      if (!ReadOneTimebox(r, indent, i, col, &box) || box.rect.bottom - box.rect.top < kLine) continue;
      unsigned char t[256];
      CalPStr(r.entries[size_t(i)].label, t);
      auto meets = [&lines](int y) {
        return std::find_if(lines.begin(), lines.end(), [y](const Line& l) { return std::abs(l.y - y) < kLine; });
      };
      int y = box.rect.top + 11;
      const auto first = meets(y);
      while (meets(y) != lines.end() && y + kLine <= box.rect.bottom - 1) y += kLine;
      if (meets(y) == lines.end())
        lines.push_back(Line{y, CalText(t)});
      else if (t[0] > 0)
        first->text += (first->text.empty() ? "" : " | ") + CalText(t);
    }
  }
  for (const Line& l : lines) {
    unsigned char t[256];
    CalPStr(l.text, t);
    while (t[0] > 0 && StringM4LabelWidth(wn, CalText(t).c_str()) > room) utf8_cut_right(t, 1);
    if (t[0] > 0) DrawM4EditString(wn, m.X(x), l.y, t, m.on ? 1 : 0);
  }
}

}  // namespace

void UpdateWeekW(short wn) {
  if (!WindowDesc(wn)) return;
  const record rc = PlannerCriteria(wn);
  const m4date start = CalDateField(rc, "sStartDate");
  if (!rc.get_const_dpr() || CalBlank(start)) return;
  CalPaintScope scope(wn);
  const CalMirror m(wn);
  const int mode = CriteriaInt(rc, "flags[20]");
  const acdesc* hours = WindowAcd(wn, 0);
  const int F = hours ? std::max(0, hours->scroll) : 0;
  const int V = hours ? std::max(0, hours->page) : 0;
  SetLabelFont(wn);
  M4Rect grid{};
  GetWeekWRect(wn, &grid, true);
  DropFrameM4Rect(wn, m.R(grid));
  FillM4Rect(m.R(M4Rect{int16_t(grid.top + 1), int16_t(grid.left + 1), int16_t(grid.bottom - 1),
                        int16_t(grid.right - 1)}),
             1);
  const int order = CalOrder(rc);
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  char label[16];
  for (int h = F; h < F + V && h <= 23; h++) {
    std::snprintf(label, sizeof label, "%02d:00", h);
    DrawM4LabelString(wn, m.X(grid.left - 5), grid.top + 17 + 12 + (h - F) * 17, label, m.on ? 0 : 1);
  }
  for (int day = 0; day < 7; day++) {
    M4Rect col{};
    GetWeekDayRect2(wn, day, &col);
    col.bottom = grid.bottom;
    const bool red = info && size_t(3 * day + 1) < info->size() && (*info)[size_t(3 * day + 1)] != 0;
    const m4date date = CalPlus(start, day);
    unsigned char name[256] = {};
    CalGetDateName(order, CriteriaInt(rc, "Custf"), &date, name, true);
    unsigned char head[256];
    CalPStr(CalText(name) + " " + std::to_string(date.day), head);
    DrawM4CalendarString(wn, m.X(col.right - 4), grid.top + 13, head, m.on ? 0 : 1, red ? 19 : 193, 11);
    for (int k = 0; k < V && F + k <= 23; k++) {
      const int h = F + k;
      const int top = col.top + k * 17 + 1;
      const int bottom = std::min(top + 16, col.bottom - 1);
      if (top < bottom)
        FillM4Rect(m.R(M4Rect{int16_t(top), int16_t(col.left + 1), int16_t(bottom), int16_t(col.right - 1)}),
                   h >= 8 && h <= 17 && !red ? 1 : 194);
    }
    if (day > 0) CalLine(m, 4, col.left, grid.top + 1, col.left, grid.bottom - 2);
  }
  CalLine(m, 4, grid.left + 1, grid.top + 17, grid.right - 1, grid.top + 17);
  // The time boxes of both buffers (G groups a day, days one after another).
  for (int kind : {kTimeBoxes2, kTimeBoxes1}) {
    const std::vector<uint8_t>* b = PlannerBuffer(wn, kind);
    if (!b) continue;
    PlannerCursor c{b, 0};
    int32_t groups = 0;
    if (!c.Long(&groups) || groups <= 0 || groups > 3) continue;
    for (int day = 0; day < 7; day++) {
      M4Rect col{};
      GetWeekDayRect2(wn, day, &col);
      PlannerCursor labels = c;
      DrawTimeBoxGroups(wn, &c, groups, mode, col);
      WeekBoxLabels(wn, m, &labels, groups, mode, col);
    }
  }
}

// ---- The month window ----

namespace {

// The month grid of the window: its rectangle (resolved), the column
// width and the row height.
struct MonthGrid {
  M4Rect r{};
  int cw = 0, rh = 0;
};

MonthGrid MonthGridOf(int wn) {
  MonthGrid g;
  M4Rect content{};
  WindowRect(wn, &content);
  const int ct = WindowCompileType(wn);
  g.r = CalendarGridRect(ct, content);
  g.cw = (g.r.right - 1 - g.r.left) / 7;
  g.rh = CalendarRowHeight(ct, content);
  CalcRect(wn, &g.r);
  return g;
}

// The size of texts by the front window's compile type.
int MonthTextSize(int ct) {
  if (ct == 2 || ct == 7 || ct == 8 || ct == 9 || ct == 12) return 10;
  if (ct == 10 || ct == 13) return 12;
  return 11;
}

void MonthString(int wn, int x, int y, const std::string& text, int align, int pattern, int size) {
  unsigned char p[256];
  CalPStr(text, p);
  DrawM4CalendarString(wn, x, y, p, align, pattern, int16_t(size));
}

// Minutes after 07:00 limited to the cell's twelve hours.
int MonthBarMinutes(const M4TimeRec& t) { return std::clamp(t.hour * 60 + t.minute - 420, 0, 720); }

int WeekLabelInset(int ct) {
  static const int kInset[] = {2, 8, 8, 8, 8, 15, 2, 2, 12, 8, 5, 12};  // compile types 2..13
  return ct >= 2 && ct <= 13 ? kInset[ct - 2] : 8;
}

}  // namespace

void UpdateMonthW(short wn) {
  RecordPlannerPaintCall("UpdateMonthW", wn);
  if (!WindowDesc(wn)) return;
  const record rc = PlannerCriteria(wn);
  if (!rc.get_const_dpr()) return;
  const m4date start = CalDateField(rc, "sStartDate");
  const std::vector<uint8_t>* info = PlannerBuffer(wn, kDayInfo);
  if (CalBlank(start) || !info) return;
  CalPaintScope scope(wn);
  const CalMirror m(wn);
  const int ct = WindowCompileType(wn);
  const int front = CurCompileType();
  const int order = CalOrder(rc);
  const int custf = CriteriaInt(rc, "Custf");
  const m4date d1 = CalDateField(rc, "d1");
  MonthGrid g = MonthGridOf(wn);
  M4Rect content{};
  WindowRect(wn, &content);
  const TrackState& track = Track();
  if (track.mode == 19 && track.window == wn) FillM4Rect(track.rect, 195);
  if (CalSmallScreen(ct)) {
    unsigned char title[256];
    MonthWTitle(wn, m.on, start, title);
    DrawM4LabelString(wn, (content.left + content.right) / 2, content.top + 16, CalText(title).c_str(), -1);
  }
  // Weekday header.
  const bool shortNames = front == 2 || front == 7 || front == 8 || front == 9 || front == 12;
  const int headPattern = front == 0 ? 193 : front == 7 || front == 12 || front == 10 || front == 13 ? 5 : 193;
  const int headSize = front == 0 ? 12 : front == 7 || front == 12 ? 10 : front == 10 || front == 13 ? 14 : 11;
  for (int j = 0; j < 7; j++) {
    const m4date day = CalPlus(d1, j);
    unsigned char name[256] = {};
    CalGetDateName(order, custf, &day, name, shortNames);
    MonthString(wn, m.X(g.r.left + (j + 1) * g.cw), g.r.top - 10, CalText(name), m.on ? 0 : 1, headPattern,
                headSize);
  }
  const int rows = CriteriaInt(rc, "flags[1]");
  const int fetched = CriteriaInt(rc, "flags[3]");
  g.r.bottom = int16_t(g.r.top + 1 + g.rh * std::max(rows, 0));
  m4date today{};
  GetCurDate(&today);
  const m4date mid = CalPlus(d1, 6);
  const int textSize = MonthTextSize(ct);
  std::vector<std::string> persons;
  {
    hstring f1;
    if (rc.field_number("f1") >= 0) rc.get_string("f1", f1);
    std::string all(f1.data() ? f1.data() : "", f1.data() ? size_t(f1.length()) : 0);
    size_t from = 0;
    for (;;) {
      const size_t comma = all.find(',', from);
      persons.push_back(all.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  const bool oneCode = persons.size() == 1;
  const std::vector<ActDisp2Type>* entries = WindowCalendarItems(wn);
  size_t at = 0;  // the day information read so far
  int lastRow = -1, lastWeek = 0;
  int todayRow = -1, todayCol = -1;
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < 7; j++) {
      const m4date d = CalPlus(d1, 7 * i + j);
      const int x = g.r.left + j * g.cw, y = g.r.top + i * g.rh;
      int week = 0;
      bool red = false;
      if (i < fetched) {
        // A buffer shorter than its days leaves the rest without data.
        if (at + 3 <= info->size()) {
          week = int8_t((*info)[at + 2]);
          red = (*info)[at + 1] != 0;
        }
        at += 3;
        if (order == 7) red = j == 3 || j == 4;
      }
      if (i != lastRow || week != lastWeek) {
        std::string text = week > 0 ? std::to_string(week) : "-";
        if (i == 0 && front != 7 && front != 12) text = CalUiText(1360) + " " + text;
        const int wx = m.X(g.r.left - WeekLabelInset(ct));
        if (ct == 2 || ct == 7 || ct == 8 || ct == 9 || ct == 12 || ct == 10 || ct == 13)
          MonthString(wn, wx, y + 37, text, m.on ? 0 : 1, 193, ct == 10 || ct == 13 ? 12 : 10);
        else
          DrawM4LabelStringBig(wn, wx, y + 37, text.c_str(), m.on ? 0 : 1, 11, 5);
        lastRow = i;
        lastWeek = week;
      }
      int textPattern = 193, fill = 1;
      if (track.mode == 18 && track.window == wn && DateComp(&track.date, &d) == 0) {
        fill = 195;
        textPattern = 2;
      } else if (red) {
        fill = 14;
        textPattern = 19;
      }
      const M4Rect cell{int16_t(y), int16_t(x), int16_t(y + g.rh + 1), int16_t(x + g.cw + 1)};
      FillM4Rect(m.R(M4Rect{cell.top, int16_t(x + 5), cell.bottom, cell.right}), fill);
      std::string dayText;
      if (custf == 7 || custf == 6) {
        m4date here = d, main = mid;
        if (custf == 7) GregorianDateToPersian(&here), GregorianDateToPersian(&main);
        else GregorianDateToHijri(&here), GregorianDateToHijri(&main);
        if (here.month != main.month) dayText = CalUiText((custf == 7 ? 22870 : 22890) + here.month) + " ";
        dayText += std::to_string(here.day);
      } else {
        if (d.month != mid.month) {
          unsigned char shortName[256] = {};
          CalGetMonthShortName(&d, shortName, CalSmallScreen(ct));
          dayText = CalText(shortName) + " ";
        }
        dayText += std::to_string(d.day);
      }
      MonthString(wn, m.X(cell.right - 4), y + 15, dayText, m.on ? 0 : 1, textPattern, textSize);
      const bool isToday = DateComp(&d, &today) == 0;
      if (isToday) {
        todayRow = i;
        todayCol = j;
        CalLine(m, 16, x + 5, y, x + g.cw, y);
        CalLine(m, 16, x + 5, y + 1, x + g.cw, y + 1);
      } else {
        CalLine(m, 3, x + 5, y, x + g.cw, y);
      }
      // The entries of the day, person by person, as bars.
      if (entries && !entries->empty()) {
        const int T = y + 3, B = cell.bottom;
        int column = 0;
        for (const std::string& person : persons) {
          for (int kind : {2, 1}) {
            bool drawn = false;
            for (const ActDisp2Type& a : *entries) {
              if (a.kind != kind || DateComp(&a.startDate, &d) != 0 || a.text2 != person) continue;
              const int left = x + 5 + 12 * column + 2, right = x + 5 + 12 * column + 10;
              const int top = T + (B - T) * MonthBarMinutes(a.startTime) / 720;
              const int bottom = T + (B - T) * MonthBarMinutes(a.endTime) / 720;
              const M4Rect bar = m.R(M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)});
              M4Rgb fillColour{}, second{}, outline{};
              SetTimeColors(a.colour, &fillColour, &second, &outline);
              if (kind == 2) {
                PenM4RGB(outline);
                FrameM4Rect(bar);
                FrameM4Rect(M4Rect{bar.top, int16_t(bar.left + 1), bar.bottom, int16_t(bar.right - 1)});
              } else {
                FillM4Rect(bar, fillColour);
                PenM4RGB(outline);
                FrameM4Rect(bar);
              }
              drawn = true;
              if (oneCode && bottom - top >= 13) {
                const M4Rect room{int16_t(top), int16_t(left + 14), int16_t(bottom), int16_t(cell.right - 20)};
                DrawM4StringInRect(wn, a.text.substr(0, 255).c_str(), 0, m.R(room), 9, 193);
              }
            }
            if (kind == 2 && drawn) column++;
          }
          column++;
        }
      }
      if (i == rows - 1) CalLine(m, 3, x + 5, g.r.bottom, x + g.cw, g.r.bottom);
    }
  }
  if (todayRow >= 0) {
    const int x = g.r.left + todayCol * g.cw, y = g.r.top + todayRow * g.rh;
    M4Rect frame = m.R(M4Rect{int16_t(y), int16_t(x + 6), int16_t(y + g.rh - 2), int16_t(x + g.cw - 1)});
    if (m.on) frame.left++, frame.right++;
    FrameM4RectPat(frame, 16);
    FrameM4RectPat(M4Rect{int16_t(frame.top - 1), int16_t(frame.left - 1), int16_t(frame.bottom + 1),
                          int16_t(frame.right + 1)},
                   16);
  }
}
