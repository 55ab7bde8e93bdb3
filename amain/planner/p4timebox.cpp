#include "planner/p4timebox.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "platform/oswindraw.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4keys.h"
#include "commands/w4questions.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "planner/p4hitgeom.h"
#include "planner/p4keys.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool SmallScreen(int ct) { return ct == 2 || ct == 8 || ct == 9; }

// Windows whose time-box buffer was found cut short, by opening: the log
// line is written once per window and load.
std::map<int, uint32_t>& Reported() {
  static std::map<int, uint32_t> reported;
  return reported;
}

void ReportTruncated(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  auto it = Reported().find(wn);
  if (it != Reported().end() && it->second == d->serial) return;
  Reported()[wn] = d->serial;
  const std::string line = "Planner window " + std::to_string(wn) +
                           ": a time-box buffer claims more entries than it holds; the entries present are shown";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

}  // namespace

void ForgetTimeBoxReports(int wn) { Reported().erase(wn); }

namespace {

bool In(int16_t x, int16_t a, int16_t b) { return a <= x && x <= b; }

// Whether [s1, e1] and [s2, e2] overlap with the direction d (+1 before
// the box's own entry, -1 after it), all as 16-bit numbers.
bool Overlap(int s1, int e1, int s2, int e2, int d) {
  const int16_t S1 = int16_t(s1), E1 = int16_t(e1), S2 = int16_t(s2), E2 = int16_t(e2);
  return In(int16_t(S1 + d), S2, E2) || In(int16_t(S2 - d), S1, E1) || In(int16_t(E1 + d), S2, E2) ||
         In(int16_t(E2 - d), S1, E1);
}

// Counts the overlapping entries among the first n (all when n < 0).
int CountOverlaps(const std::vector<TimeBoxEntry>& group, int scale, int start, int length, int32_t activity,
                  int n) {
  int d = 1, count = 0;
  for (size_t k = 0; k < group.size(); k++) {
    if (n >= 0 && int(k) >= n) break;
    const TimeBoxEntry& e = group[k];
    if (e.activity == activity) {
      d = -1;
      continue;
    }
    const int s2 = e.start * scale, e2 = s2 + e.length * scale;
    if (Overlap(start, start + length, s2, e2, d)) count++;
  }
  return count;
}

}  // namespace

namespace {
// Far past any day (17 units an hour) or column indent a planner shows.
constexpr int32_t kTimeLimit = 1 << 20;
constexpr int32_t kIndentLimit = 1 << 16;
// The least bytes of an entry: six numbers and the label's length byte.
constexpr int kTimeBoxEntryBytes = 6 * 4 + 1;
}  // namespace

bool ReadTimeBoxGroup(PlannerCursor* cursor, int32_t* indent, std::vector<TimeBoxEntry>* entries,
                      bool* truncated) {
  entries->clear();
  if (truncated) *truncated = false;
  int32_t n = 0, e = 0;
  if (!cursor || !cursor->Long(&n) || !cursor->Long(&e)) {
    if (truncated) *truncated = cursor && cursor->bytes;
    return false;
  }
  *indent = std::clamp(n, -kIndentLimit, kIndentLimit);
  // Room for the entries the buffer can hold (25 bytes at least each),
  // never for more than a count claims.
  const int left = cursor->bytes ? std::max(0, int(cursor->bytes->size()) - cursor->pos) : 0;
  if (e > 0) entries->reserve(size_t(std::min(e, left / kTimeBoxEntryBytes)));
  for (int32_t i = 0; i < e; i++) {
    TimeBoxEntry t;
    int32_t unused = 0;
    if (!cursor->Long(&t.activity) || !cursor->Long(&unused) || !cursor->Long(&t.start) ||
        !cursor->Long(&t.length) || !cursor->Long(&t.colour) || !cursor->Long(&t.second) ||
        !cursor->Text(&t.label)) {
      if (truncated) *truncated = true;
      break;
    }
    // The times come from the buffer as they were sent: kept within a wide
    // range, the layout's sums and products of them cannot overflow.
    t.start = std::clamp(t.start, -kTimeLimit, kTimeLimit);
    t.length = std::clamp(t.length, -kTimeLimit, kTimeLimit);
    entries->push_back(std::move(t));
  }
  return true;
}

TimeBoxReader MakeTimeBoxReader(int mode, int compileType, int first, int visible, int32_t indent,
                                const M4Rect& area) {
  TimeBoxReader r;
  r.mode = mode;
  r.compileType = compileType;
  r.hourHeight = mode == 1 ? 34 : mode == 0 ? 17 : 1;
  r.scale = mode == 1 ? 2 : 1;
  r.first = first;
  r.last = first + visible;
  r.inset = SmallScreen(compileType) ? 4 : mode == 1 ? 0 : 6;
  r.width = SmallScreen(compileType) ? 14 : 16;
  r.x = 10 * indent;
  r.area = area;
  return r;
}

bool SetupTimeboxLoop(int wn, PlannerCursor* cursor, int mode, int32_t* indent, const M4Rect& area,
                      TimeBoxReader* reader) {
  std::vector<TimeBoxEntry> entries;
  bool truncated = false;
  int32_t n = 0;
  const bool read = ReadTimeBoxGroup(cursor, &n, &entries, &truncated);
  if (truncated) ReportTruncated(wn);
  if (!read) return false;
  const acdesc* a = WindowAcd(wn, 0);
  *reader = MakeTimeBoxReader(mode, WindowCompileType(wn), a ? a->scroll : 0, a ? a->page : 0, n, area);
  reader->entries = std::move(entries);
  reader->count = int(reader->entries.size());
  *indent = n;
  return true;
}

int NrOfPaintedTimeBoxes(const std::vector<TimeBoxEntry>& group, int scale, int start, int length,
                         int32_t activity, int n) {
  return CountOverlaps(group, scale, start, length, activity, n < 0 ? 0 : n);
}

int TimeBoxWidth2(const std::vector<TimeBoxEntry>& group, int scale, int start, int length, int32_t activity,
                  int w) {
  const int o = 1 + CountOverlaps(group, scale, start, length, activity, -1);
  return (w - 10 * o) / o;
}

bool ReadOneTimebox(const TimeBoxReader& r, int32_t indent, int i, const M4Rect& widthRect, TimeBox* box) {
  if (i < 0 || i >= int(r.entries.size())) return false;
  const TimeBoxEntry& e = r.entries[size_t(i)];
  const int S = e.start * r.scale, h = e.length * r.scale;
  box->length = h;
  box->activity = e.activity;
  int x = r.x, w = r.width;
  if (r.mode == 1 && !SmallScreen(r.compileType)) {
    const int c = NrOfPaintedTimeBoxes(r.entries, r.scale, S, h, e.activity, i);
    w = TimeBoxWidth2(r.entries, r.scale, S, h, e.activity, widthRect.right - widthRect.left);
    x = 5 * indent + c * (w + 10 - r.inset);
  }
  const int H = r.hourHeight, F = r.first, L = r.last;
  if (F > 0 && L <= 22 && S >= L * H) return false;
  int top = r.area.top + S - H * F;
  const int left = r.area.left + x + r.inset;
  const int right = r.area.left + x + w;
  int bottom = top + h;
  if (F > 0) {
    if (bottom < r.area.top + H + 1) return false;
    if (top < r.area.top + H) top = r.area.top + H;
  } else if (top < r.area.top) {
    top = r.area.top;
  }
  if (L == 23 && bottom > r.area.bottom - 1) bottom = r.area.bottom - 1;
  if (L <= 22 && bottom > r.area.bottom - H - 1) bottom = r.area.bottom - H - 1;
  if (bottom <= top) return false;  // cut away whole: nothing of it shows
  box->rect = M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
  return true;
}

namespace {

// A rectangle mirrored about the window frame.
M4Rect Mirrored(int wn, const M4Rect& r) {
  M4Rect frame{};
  OSWindowRect(wn, &frame);
  const int sum = frame.left + frame.right;
  return M4Rect{r.top, int16_t(sum - r.right), r.bottom, int16_t(sum - r.left)};
}

}  // namespace

bool HitTimeBoxes(int wn, const M4Rect& area, PlannerCursor* cursor, int, int32_t point, int mode) {
  TimeBoxReader r;
  int32_t indent = 0;
  if (!SetupTimeboxLoop(wn, cursor, mode, &indent, area, &r)) return false;
  const int v = M4PointV(point), hpos = M4PointH(point);
  for (int i = 0; i < int(r.entries.size()); i++) {
    TimeBox box;
    if (!ReadOneTimebox(r, indent, i, area, &box)) continue;
    M4Rect b = box.rect;
    if (WindowIsMirrored(short(wn))) b = Mirrored(wn, b);
    if (!(b.top <= v && v < b.bottom && b.left <= hpos && hpos < b.right)) continue;
    TrackState& t = Track();
    t.mode = 20;
    t.rect = b;
    t.dragBox = M4Rect{int16_t(b.top - v), int16_t(b.left - hpos), int16_t(b.bottom - v), int16_t(b.right - hpos)};
    t.value = box.activity;
    t.group = int16_t(indent);
    t.value2 = r.entries[size_t(i)].second;
    t.company = t.value2;  // the second number goes to the scripts with the activity
    t.tile = GetThreadgTn();
    t.dropValid = false;
    t.dragBoxShown = false;
    MarkTrackPress(wn);
    if (WindowStyle(short(wn)) != 9) {
      InvertM4Rect(wn, b.top, b.left, b.bottom, b.right);
      t.inverted = true;
    }
    return true;
  }
  return false;
}

void DrawTimeBoxGroups(int wn, PlannerCursor* cursor, int count, int mode, const M4Rect& area) {
  const bool mirrored = WindowIsMirrored(short(wn));
  for (int g = 0; g < count; g++) {
    TimeBoxReader r;
    int32_t indent = 0;
    if (!SetupTimeboxLoop(wn, cursor, mode, &indent, area, &r)) return;
    for (int i = 0; i < int(r.entries.size()); i++) {
      TimeBox box;
      if (!ReadOneTimebox(r, indent, i, area, &box)) continue;
      const M4Rect b = mirrored ? Mirrored(wn, box.rect) : box.rect;
      TimeM4Rect(wn, b, r.entries[size_t(i)].colour, true, false);
    }
  }
}

void GetDayW1Rect(int wn, M4Rect* r, bool fit, int mode) {
  *r = SmallScreen(WindowCompileType(wn)) ? M4Rect{42, 40, -4, -18} : M4Rect{42, 60, -79, -316};
  CalcRect(wn, r);
  if (!fit) return;
  const int H = mode == 1 ? 34 : 17;
  const acdesc* a = WindowAcd(wn, 0);
  const int fitted = r->top + H + 1 + H * (a ? a->page : 0);
  if (fitted <= r->bottom) r->bottom = int16_t(fitted);
}

namespace {

struct Closest {
  bool found = false;
  M4Rect best{};
  int32_t activity = -1, second = 0;
};

bool Better(const M4Rect& I, const M4Rect& B, int key) {
  switch (key) {
    case 7: return I.right > B.right || (I.right == B.right && I.top <= B.top);
    case 8: return I.bottom > B.bottom || (I.bottom == B.bottom && I.left <= B.left);
    case 9: return I.left < B.left || (I.left == B.left && I.top <= B.top);
    case 10: return I.top < B.top || (I.top == B.top && I.left <= B.left);
    default: return true;
  }
}

// Searches count groups at the cursor laid out in area.
void SearchGroups(int wn, PlannerCursor* cursor, int groups, int mode, const M4Rect& area, const M4Rect& search,
                  int key, Closest* c) {
  for (int g = 0; g < groups; g++) {
    TimeBoxReader r;
    int32_t indent = 0;
    if (!SetupTimeboxLoop(wn, cursor, mode, &indent, area, &r)) return;
    for (int i = 0; i < int(r.entries.size()); i++) {
      TimeBox box;
      if (!ReadOneTimebox(r, indent, i, area, &box)) continue;
      M4Rect I{std::max(box.rect.top, search.top), std::max(box.rect.left, search.left),
               std::min(box.rect.bottom, search.bottom), std::min(box.rect.right, search.right)};
      if (!(I.left < I.right && I.top < I.bottom)) continue;
      if (!c->found || Better(I, c->best, key)) {
        c->found = true;
        c->best = I;
        c->activity = box.activity;
        c->second = r.entries[size_t(i)].second;
      }
    }
  }
}

// A day window's buffer: G groups in the hour grid.
void FindClosestDayWBoxInHandle(int wn, int kind, int mode, const M4Rect& search, int key, Closest* c) {
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kind);
  if (!b) return;
  PlannerCursor cursor{b, 0};
  int32_t groups = 0;
  if (!cursor.Long(&groups) || groups <= 0) return;
  M4Rect area{};
  GetDayW1Rect(wn, &area, true, mode);
  SearchGroups(wn, &cursor, groups, mode, area, search, key, c);
}

// A week window's buffer: G groups a day for the seven day columns.
void FindClosestWeekWBoxInHandle(int wn, int kind, int mode, const M4Rect& search, int key, Closest* c) {
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kind);
  if (!b) return;
  PlannerCursor cursor{b, 0};
  int32_t groups = 0;
  if (!cursor.Long(&groups) || groups <= 0 || groups > 3) return;
  for (int day = 0; day < 7; day++) {
    M4Rect area{};
    GetWeekDayRect2(wn, day, &area);
    SearchGroups(wn, &cursor, groups, mode, area, search, key, c);
  }
}

struct KeySelection {
  uint32_t serial = 0;
  int32_t activity = -1, reset = -1, second = 0;
  M4Rect rect{};
};
std::map<int, KeySelection>& Selections() {
  static std::map<int, KeySelection> selections;
  return selections;
}

KeySelection* SelectionOf(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  KeySelection& s = Selections()[wn];
  if (s.serial != d->serial) s = KeySelection{d->serial};
  return &s;
}

}  // namespace

int32_t FindClosestDayWBox(int wn, const M4Rect& search, M4Rect* best, int key, int32_t* second) {
  Closest c;
  const int mode = CriteriaInt(PlannerCriteria(wn), "flags[20]");
  if (WindowIsNamedClass(short(wn), "WeekWClass")) {
    FindClosestWeekWBoxInHandle(wn, kTimeBoxes2, mode, search, key, &c);
    FindClosestWeekWBoxInHandle(wn, kTimeBoxes1, mode, search, key, &c);
  } else {
    if (mode == 0) FindClosestDayWBoxInHandle(wn, kTimeBoxes2, 0, search, key, &c);
    FindClosestDayWBoxInHandle(wn, kTimeBoxes1, mode, search, key, &c);
  }
  if (!c.found) return -1;
  if (best) *best = c.best;
  if (second) *second = c.second;
  return c.activity;
}

bool NavigateInCalendar(int wn, int key, const M4Rect* rect) {
  if (!WindowIsNamedClass(short(wn), "DayWClass") && !WindowIsNamedClass(short(wn), "WeekWClass")) return false;
  KeySelection* sel = SelectionOf(wn);
  if (!sel) return false;
  const M4Rect current = rect ? *rect : sel->rect;
  M4Rect bounds{};
  WindowRect(wn, &bounds);
  for (bool wide : {false, true}) {
    const M4Rect search = GetSearchRect(current, bounds, key, wide);
    M4Rect best{};
    int32_t second = 0;
    const int32_t activity = FindClosestDayWBox(wn, search, &best, key, &second);
    if (activity == -1) continue;
    sel->activity = activity;
    sel->reset = -1;
    sel->second = second;
    sel->rect = best;
    SetUpdate(short(wn));
    return true;
  }
  return false;
}

bool CalendarKeySelection(int wn, int32_t* activity, int32_t* second, M4Rect* rect) {
  KeySelection* sel = SelectionOf(wn);
  if (!sel) return false;
  if (activity) *activity = sel->activity;
  if (second) *second = sel->second;
  if (rect) *rect = sel->rect;
  return true;
}
