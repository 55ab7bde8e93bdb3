#include "controls/w4planhit.h"

#include <string>
#include <vector>

#include "platform/osfontwidth.h"
#include "platform/osmouse.h"
#include "platform/ostext.h"
#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4filelock.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8lookup.h"
#include "planner/p4hitgeom.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

int BlockInt(const char* field) {
  int64_t v = 0;
  if (!M4BlockGetInt(-1, "ResPlanBlock", field, &v)) return 0;
  return int(v);
}

void Shrink(M4Rect* r) {
  r->top++;
  r->left++;
  r->bottom--;
  r->right--;
}

void Invert(int wn, const M4Rect& r) { InvertM4Rect(wn, r.top, r.left, r.bottom, r.right); }

// The length-byte form of a resource code, for measuring.
int CodeWidth(int wn, const std::vector<uint8_t>& code) {
  unsigned char text[256];
  text[0] = uint8_t(code.size() > 255 ? 255 : code.size());
  for (int i = 0; i < text[0]; i++) text[i + 1] = code[size_t(i)];
  return StringM4EditWidth(wn, text);
}

// The resource code goes into the selection record's field the planner
// kind names, when the register has it.
void StoreCode(int wn, int planKind, const std::string& code) {
  const char* field = planKind == 0 || planKind == 4 ? "AccStr" : "f3";
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra || !FieldNameDescC(reg, field)) return;
  F4SetStr(reg, ra, field, hstring().copyc(code.c_str()));
}

bool HitResourceRows(int wn, int32_t point, const PlannerSelection& sel, const M4Rect& A, const M4Rect& area, int c,
                     int r, int dayHeight, int u, int s) {
  (void)c;
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kResourceBuffer);
  if (!b) return false;
  PlannerCursor cur{b, 0};
  int32_t count = 0;
  if (!cur.Long(&count) || !cur.Skip(4)) return false;
  const acdesc* a0 = WindowAcd(wn, 0);
  const int first = a0 ? a0->scroll : 0;
  const bool mirrored = WindowIsMirrored(short(wn));
  const bool dayPlanner = IsClass(wn, "ResDayWClass");
  const int scale = sel.viewKind == 1 ? 5 : 1;
  const int16_t v = M4PointV(point), h = M4PointH(point);
  TrackState& t = Track();
  for (int32_t i = 0; i < count; i++) {
    int32_t items = 0, id = 0;
    std::vector<uint8_t> code;
    if (!cur.Long(&items) || !cur.Long(&id) || !cur.Str(&code) || !cur.Skip(4) || items < 0) return false;
    const int k = i - first;
    const std::string codeText(code.begin(), code.end());
    if (k < 0) {
      for (int32_t j = 0; j < items; j++)
        if (!cur.Skip(24) || !cur.Str(nullptr)) return false;
      continue;
    }
    const int T = A.top + r * k + 3 * (r / 8);
    const int w = CodeWidth(wn, code);
    const M4Rect label = mirrored ? M4Rect{int16_t(T), int16_t(A.right + 3), int16_t(T + 12), int16_t(A.right + w + 8)}
                                  : M4Rect{int16_t(T), int16_t(A.left - 8 - w), int16_t(T + 12), int16_t(A.left - 3)};
    if (M4PtInRect(point, label)) {
      t.rect = label;
      t.mode = dayPlanner ? 26 : 27;
      t.text = codeText;
      t.value = id;
      StoreCode(wn, sel.planKind, codeText);
      MarkTrackPress(wn);
      Invert(wn, label);
      SetUpdate(short(wn));
      t.savedDropDate = m4date{};
      return true;
    }
    for (int32_t j = 0; j < items; j++) {
      int32_t serial = 0, kind = 0, start = 0, end = 0, marker = 0, company = 0;
      if (!cur.Long(&serial) || !cur.Long(&kind) || !cur.Long(&start) || !cur.Long(&end) || !cur.Long(&marker) ||
          !cur.Long(&company) || !cur.Str(nullptr))
        return false;
      if (marker == -1001) continue;
      const int x0 = (start * u - r * s * u) * scale;
      const int bw = (end - start) * u * scale;
      const int bottom = T + 8 * dayHeight + 10;
      const M4Rect bar = mirrored ? M4Rect{int16_t(T), int16_t(A.right - x0 - bw), int16_t(bottom), int16_t(A.right - x0)}
                                  : M4Rect{int16_t(T), int16_t(A.left + x0), int16_t(bottom), int16_t(A.left + x0 + bw)};
      if (!M4PtInRect(point, bar) || !M4PtInRect(point, area)) continue;
      t.rect = bar;
      if (h <= bar.left + 5)
        t.mode = 43;
      else if (h >= bar.right - 5)
        t.mode = 42;
      else
        t.mode = 22;
      t.code = codeText;
      t.dragBox = M4Rect{-5, -5, 11, 70};
      t.dropWn = 0;
      t.dragBoxShown = false;
      t.value = serial;
      t.value2 = k;
      t.itemKind = kind;
      t.company = company;
      MarkTrackPress(wn);
      t.dropResCode.clear();
      t.dropDate = m4date{};
      Invert(wn, bar);
      t.inverted = true;
      t.startValue = h - bar.right;
      t.savedDropDate = m4date{};
      (void)v;
      return true;
    }
  }
  return false;
}

bool HitPlanner(int wn, int32_t point) {
  const PlannerSelection sel = ReadPlannerSelection(wn);
  const int dayWidth = BlockInt("DayWidth"), dayHeight = BlockInt("DayHeight");
  const int c = 8 * dayWidth + 16, r = 8 * dayHeight + 16;
  const int u = sel.viewKind == 3 ? 2 : 1;
  const int ct = WindowCompileType(wn);
  const bool dayPlanner = IsClass(wn, "ResDayWClass");
  const int s = dayPlanner && (ct == 2 || ct == 8 || ct == 9) ? 8 : 0;
  M4Rect area{};
  GetResMonRect(short(wn), &area, true);
  M4Rect A = area;
  AdjustWindowMirror(short(wn), &A);
  TrackState& t = Track();
  if (!dayPlanner && sel.viewKind == 0) {
    const bool mirrored = WindowIsMirrored(short(wn));
    for (int d = 1; d <= sel.days; d++) {
      const M4Rect title =
          mirrored ? M4Rect{int16_t(A.top - 15), int16_t(A.right - d * c), int16_t(A.top - 3), int16_t(A.right - d * c + 15)}
                   : M4Rect{int16_t(A.top - 15), int16_t(A.left + d * c - 15), int16_t(A.top - 3), int16_t(A.left + d * c)};
      if (!M4PtInRect(point, title)) continue;
      t.rect = title;
      t.mode = 25;
      t.value = d;
      AddDate(&sel.start, d - 1, &t.date);
      MarkTrackPress(wn);
      Invert(wn, title);
      t.savedDropDate = m4date{};
      return true;
    }
  }
  Shrink(&A);
  if (HitResourceRows(wn, point, sel, A, area, c, r, dayHeight, u, s)) return true;
  if (M4PtInRect(point, area)) {
    const int16_t v = M4PointV(point), h = M4PointH(point);
    const int e = sel.viewKind == 3 ? 16 : 8;
    t.mode = 44;
    t.dragStarted = true;
    t.rect = M4Rect{int16_t(v - 1), int16_t(h - e), int16_t(v + 1), int16_t(h + e)};
    MarkTrackPress(wn);
    t.savedDropDate = m4date{};
    return true;
  }
  return false;
}

bool HitRTMonth(int wn, int32_t point) {
  const int r = 8 * BlockInt("DayHeight") + 16;
  M4Rect A{};
  GetRTMonRect(short(wn), &A, true);
  AdjustWindowMirror(short(wn), &A);
  Shrink(&A);
  const std::vector<uint8_t>* b = PlannerBuffer(wn, kResourceBuffer);
  if (!b) return false;
  PlannerCursor cur{b, 0};
  int32_t count = 0;
  if (!cur.Long(&count)) return false;
  const acdesc* a0 = WindowAcd(wn, 0);
  const int first = a0 ? a0->scroll : 0;
  const bool mirrored = WindowIsMirrored(short(wn));
  for (int32_t i = 0; i < count; i++) {
    int32_t items = 0, id = 0;
    std::vector<uint8_t> code;
    if (!cur.Long(&items) || !cur.Long(&id) || !cur.Str(&code) || !cur.Skip(4) || items < 0) return false;
    for (int32_t j = 0; j < items; j++)
      if (!cur.Skip(24) || !cur.Str(nullptr)) return false;
    const int k = i - first;
    if (k < 0) continue;
    const int M = r / 2 + r * k;
    const int w = CodeWidth(wn, code);
    const M4Rect label = mirrored ? M4Rect{int16_t(A.top + M - 8), int16_t(A.right + 3), int16_t(A.top + M),
                                           int16_t(A.right + w + 8)}
                                  : M4Rect{int16_t(A.top + M - 8), int16_t(A.left - 53), int16_t(A.top + M),
                                           int16_t(A.left - 3)};
    if (!M4PtInRect(point, label)) continue;
    TrackState& t = Track();
    t.rect = label;
    t.mode = 23;
    t.text.assign(code.begin(), code.end());
    t.value = id;
    MarkTrackPress(wn);
    Invert(wn, label);
    return true;
  }
  return false;
}

}  // namespace

bool HitResPlanner(int wn, int32_t point) {
  if (IsClass(wn, "ResMonWClass") || IsClass(wn, "ResMonPRWClass") || IsClass(wn, "ResHotelWClass") ||
      IsClass(wn, "ResDayWClass")) {
    if (HitPlanner(wn, point)) return true;
  }
  if (IsClass(wn, "RTMonWClass")) return HitRTMonth(wn, point);
  return false;
}
