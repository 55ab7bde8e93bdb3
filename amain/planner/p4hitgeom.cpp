#include "planner/p4hitgeom.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/osmouse.h"
#include "base/m4filelock.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "planner/p4planner.h"
#include "records/m4fields.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

const FieldDesc* Field(const FileDesc2* reg, const char* name) { return reg ? FieldNameDescC(reg, name) : nullptr; }

int ReadInt(int wn, const char* name) {
  const FileDesc2* reg = WindowFile(wn);
  const void* ra = GetRa(wn);
  const FieldDesc* f = Field(reg, name);
  if (!f || !ra) return 0;
  if (f->type == M4Int) return F4GetInt(reg, ra, name);
  if (f->type == M4Long) return F4GetLong(reg, ra, name);
  return 0;
}

struct Buffers {
  uint32_t serial = 0;
  std::vector<uint8_t> bytes[kPlannerBufferKinds];
  bool set[kPlannerBufferKinds] = {};
  M4Rect selectedRow{};
};

std::map<int, Buffers>& Store() {
  static std::map<int, Buffers> store;
  return store;
}

}  // namespace

PlannerSelection ReadPlannerSelection(int wn) {
  PlannerSelection s;
  const FileDesc2* reg = WindowFile(wn);
  const void* ra = GetRa(wn);
  // The criteria record of the planners ("RcVc") names the first day
  // "sStartDate" (a month view's grid starts on "d1", the week start before
  // its first day), the week rows "flags[1]", the columns "long1" and the
  // period kind "flags[20]".
  const bool month = WindowIsNamedClass(short(wn), "MonthWClass") && Field(reg, "d1");
  const char* startField = Field(reg, "sd") ? "sd" : month ? "d1" : "sStartDate";
  const FieldDesc* f = Field(reg, startField);
  if (f && ra && f->type == M4Date) F4GetDate(reg, ra, startField, &s.start);
  // The months shown: "flags[2]" of the criteria record, where the
  // half-year fill writes them, unless the register has "Months".
  s.months = ReadInt(wn, Field(reg, "Months") ? "Months" : "flags[2]");
  s.weeks = ReadInt(wn, Field(reg, "Weeks") ? "Weeks" : "flags[1]");
  s.days = ReadInt(wn, Field(reg, "Days") ? "Days" : "long1");
  s.calendar = ReadInt(wn, "Calendar");
  s.weekCalendar = ReadInt(wn, "WeekCalendar");
  s.viewKind = ReadInt(wn, Field(reg, "ViewMode") ? "ViewMode" : "flags[20]");
  s.planKind = ReadInt(wn, "PlanKind");
  return s;
}

void SetPlannerSelectionInt(int wn, const char* field, int n) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  const FieldDesc* f = Field(reg, field);
  if (!f || !ra) return;
  if (f->type == M4Int) F4SetInt(reg, ra, field, int16_t(n));
  if (f->type == M4Long) F4SetLong(reg, ra, field, n);
}

void SetPlannerBuffer(int wn, int kind, std::vector<uint8_t> bytes) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || kind < 0 || kind >= kPlannerBufferKinds) return;
  Buffers& b = Store()[wn];
  if (b.serial != d->serial) b = Buffers{};
  b.serial = d->serial;
  b.bytes[kind] = std::move(bytes);
  b.set[kind] = true;
}

void DropPlannerBuffer(int wn, int kind) {
  auto it = Store().find(wn);
  if (it == Store().end() || kind < 0 || kind >= kPlannerBufferKinds) return;
  it->second.bytes[kind].clear();
  it->second.set[kind] = false;
}

const std::vector<uint8_t>* PlannerBuffer(int wn, int kind) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || kind < 0 || kind >= kPlannerBufferKinds) return nullptr;
  auto it = Store().find(wn);
  if (it == Store().end() || it->second.serial != d->serial || !it->second.set[kind]) return nullptr;
  return &it->second.bytes[kind];
}

void SetPlannerSelectedRow(int wn, const M4Rect& r) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  Buffers& b = Store()[wn];
  if (b.serial != d->serial) b = Buffers{};
  b.serial = d->serial;
  b.selectedRow = r;
}

M4Rect PlannerSelectedRow(int wn) {
  const WindDesc* d = WindowDesc(wn);
  auto it = Store().find(wn);
  if (!d || it == Store().end() || it->second.serial != d->serial) return M4Rect{};
  return it->second.selectedRow;
}

bool SetPlannerBufferLong(int wn, int kind, int pos, int32_t value) {
  auto* b = const_cast<std::vector<uint8_t>*>(PlannerBuffer(wn, kind));
  if (!b || pos < 0 || pos + 4 > int(b->size())) return false;
  for (int i = 0; i < 4; i++) (*b)[size_t(pos + i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
  return true;
}

bool PlannerCursor::Long(int32_t* out) {
  if (!bytes || pos < 0 || pos + 4 > int(bytes->size())) {
    if (bytes) pos = int(bytes->size());
    return false;
  }
  const uint8_t* b = bytes->data() + pos;
  *out = int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
  pos += 4;
  return true;
}

bool PlannerCursor::Str(std::vector<uint8_t>* out) {
  if (!bytes || pos < 0 || pos >= int(bytes->size())) return false;
  const int n = (*bytes)[size_t(pos)];
  if (pos + 1 + n > int(bytes->size())) {
    pos = int(bytes->size());
    return false;
  }
  if (out) out->assign(bytes->begin() + pos + 1, bytes->begin() + pos + 1 + n);
  pos += 1 + n;
  return true;
}

bool PlannerCursor::Text(std::string* out) {
  if (!bytes || pos < 0 || pos >= int(bytes->size())) return false;
  const int n = (*bytes)[size_t(pos)];
  if (pos + 1 + n > int(bytes->size())) {
    pos = int(bytes->size());
    return false;
  }
  out->assign(reinterpret_cast<const char*>(bytes->data()) + pos + 1, size_t(n));
  pos += 1 + n;
  return true;
}

bool PlannerCursor::Skip(int n) {
  if (!bytes || n < 0 || pos + n > int(bytes->size())) {
    if (bytes) pos = int(bytes->size());
    return false;
  }
  pos += n;
  return true;
}

int32_t GetTurnedLongInt(const std::vector<uint8_t>& buffer, int* pos) {
  PlannerCursor c{&buffer, *pos};
  int32_t v = 0;
  if (!c.Long(&v)) v = 0;
  *pos = c.pos;
  return v;
}

void HalfYearCellSize(int wn, int* colWidth, int* rowHeight) {
  const int ct = CurCompileType();
  const bool large = (ct == 7 || ct == 10 || ct == 12 || ct == 13) && WindowIsNamedClass(short(wn), "DateSClass");
  *colWidth = large ? 46 : 25;
  *rowHeight = large ? 46 : 20;
}

void GetMonthPos(int /*wn*/, int day, int dayOffset, const std::vector<uint8_t>* marked, const m4date& /*date*/,
                 int firstWeekday, int* col, int* row, int* colour) {
  const int cell = (firstWeekday >= 1 ? firstWeekday - 1 : 0) + day - 1;
  *col = cell % 7;
  *row = cell / 7;
  if (!colour) return;
  *colour = 0;
  const int64_t at = 4 * (int64_t(dayOffset) + day) + 4;
  if (!marked || at < 0 || at + 4 > int64_t(marked->size())) return;
  int pos = int(at);
  *colour = GetTurnedLongInt(*marked, &pos);
  if (*colour == 1) *colour = 19;  // red
}

void WeekViewTable(int compileType, int* left, int* top, int* width) {
  static const int kLeft[] = {53, 40, 60, 40, 40, 40, 60, 40, 40, 60, 40, 60};
  static const int kTop[] = {44, 59, 59, 44, 44, 44, 59, 59, 59, 59, 44, 59};
  static const int kWidth[] = {70, 26, 75, 35, 35, 35, 75, 26, 26, 75, 35, 75};
  const int i = compileType >= 1 && compileType <= 11 ? compileType - 1 : 11;
  *left = kLeft[i];
  *top = kTop[i];
  *width = kWidth[i];
}

void GetWeekDayRect2(int wn, int day, M4Rect* r) {
  int left = 0, top = 0, width = 0;
  WeekViewTable(WindowCompileType(wn), &left, &top, &width);
  *r = M4Rect{int16_t(top), int16_t(left + day * width), int16_t(-69), int16_t(left + (day + 1) * width + 1)};
  CalcRect(wn, r);
  // The column ends with the grid's visible hours (it starts below the
  // grid's header row). While later hours lie below them it reaches one
  // row further, the row that the box layout keeps for them, so that a
  // box running on is cut at the grid's last line.
  const acdesc* a = WindowAcd(wn, 0);
  const int first = a ? std::max(0, a->scroll) : 0, visible = a ? std::max(0, a->page) : 0;
  r->bottom = int16_t(r->top + 17 * visible + (first + visible <= 22 ? 17 : 0));
}

void GetDayW2Rect(int wn, M4Rect* r, bool fit) {
  const bool phone = WindowCompileType(wn) == 1;
  *r = phone ? M4Rect{1, 252, -20, -18} : M4Rect{42, -291, -79, -31};
  CalcRect(wn, r);
  if (!fit || phone) return;
  const acdesc* rows = WindowAcd(wn, 1);
  r->bottom = int16_t(r->top + 18 + 17 * (rows ? rows->page : 0));
}
