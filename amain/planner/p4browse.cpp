#include "planner/p4browse.h"

#include <string>

#include "base/m4datetypes.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4fields.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

bool HasDate(FileDesc2* reg, const char* name) { return F4FieldNumber(reg, name, 0) >= 0; }

// 0 Sunday .. 6 Saturday.
int WeekDay(const m4date& d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = d.year;
  if (d.month < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[(d.month - 1) % 12] + d.day) % 7;
}

void Refresh(int wn) {
  WindowLoadNeeded(wn);
  SetWindowTitle(short(wn));
  SetUpdate(short(wn), 1);
}

// Moves "sd" and "ed" by months, or by days (both by the same number of
// days: a Monday alignment of the start moves the end along).
void Move(int wn, int n, bool months, bool monday) {
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  void* image = reg ? GetRa(wn) : nullptr;
  if (!image || !HasDate(reg, "sd")) return;
  int days = n;
  if (!months && monday && (n == 7 || n == -7)) {
    m4date start{};
    F4GetDate(reg, image, "sd", &start);
    if (start.year != 0) {
      m4date moved{};
      AddDate(&start, n, &moved);
      while (WeekDay(moved) != 1) {
        m4date next{};
        AddDate(&moved, 1, &next);
        moved = next;
        days++;
      }
    }
  }
  for (const char* name : {"sd", "ed"}) {
    if (!HasDate(reg, name)) continue;
    m4date d{};
    F4GetDate(reg, image, name, &d);
    if (d.year == 0) continue;
    m4date out = d;
    if (months) {
      const int m0 = d.year * 12 + (d.month - 1) + n;
      const int y = m0 / 12, m = m0 % 12 + 1;
      const int last = M4DaysInMonth(y, m);
      const bool endAtLast = std::string(name) == "ed" && d.day == M4DaysInMonth(d.year, d.month);
      out.year = int16_t(y);
      out.month = int16_t(m);
      out.day = int16_t(endAtLast || d.day > last ? last : d.day);
    } else {
      AddDate(&d, days, &out);
    }
    F4SetDate(reg, image, name, &out);
  }
  Refresh(wn);
}

}  // namespace

void HalfYearBrowse(int wn, int n) { Move(wn, n, true, false); }
void WeekBrowse(int wn, int n) { Move(wn, n, false, false); }
void WeekBrowseMonday(int wn, int n) { Move(wn, n, false, true); }
void DayBrowse(int wn, int n) { Move(wn, n, false, false); }
