#include "controls/w4butstate.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/m4thread.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "records/m4progtype.h"
#include "users/m4session.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"

namespace {

bool g_toolbarDirty = false;

// Exactly one selected row: the ids the window's selection holds, else the
// rows the platform list marks.
bool OneRowSelected(int wn) {
  std::vector<int32_t> ids;
  if (RLGetSelectionIDs(wn, ids)) return ids.size() == 1;
  return RLTestOneSelected(wn);
}

bool NamesRecordClass(const WcdType* wcd) { return wcd && wcd->spawnClass[0] != 0; }

bool IsClass(int wn, const char* const* classes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (WindowIsNamedClass(short(wn), classes[i])) return true;
  return false;
}

bool EndsWithSClass(const char* cls) {
  const size_t n = std::strlen(cls);
  return n >= 6 && strcasecmp(cls + n - 6, "SClass") == 0;
}

}  // namespace

void SetToolbarDirty() { g_toolbarDirty = true; }
bool ToolbarDirty() { return g_toolbarDirty; }

void SetButFlags(int wn, bool* duplicate, bool* newRecord, bool* ok, bool* restore) {
  bool dup = false, nw = false, k = false, rest = false;
  WindDesc* d = WindowDesc(wn);
  if (d && d->panewn > 0 && WindowDesc(d->panewn)) {
    wn = d->panewn;
    d = WindowDesc(wn);
  }
  if (d) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    const int level = d->accesslevel;
    const int rs = WindowState(wn);
    switch (WindowType(wn)) {
      case 1:
      case 14:
        if (NamesRecordClass(wcd)) {
          k = nw = true;
          dup = OneRowSelected(wn);
          if (level == 2) nw = dup = false;
          if (level == 6) k = nw = dup = false;
          if (level == 7) k = dup = false;
        }
        break;
      case 2:
        k = true;
        if (NamesRecordClass(wcd)) {
          nw = true;
          dup = OneRowSelected(wn);
          if (level == 2 || level == 6) nw = dup = false;
          if (level == 7) dup = false;
        }
        break;
      case 3:
      case 11:
        if (WindowFile(wn)) {
          nw = dup = true;
          k = rest = rs == 1 || rs == 2;
          const int ct = WindowCompileType(wn);
          if (ct == 2 || ct == 8 || ct == 9) k = true;
          if (MotherWindow(short(wn)) > 0 || level == 2) nw = dup = false;
        }
        break;
      case 4:
        k = true;
        break;
      case 5:
        break;
      case 6:
        k = rest = true;
        break;
      case 8:
      case 9:
        if (rs == 0) k = true;
        if (rs == 2) k = rest = true;
        break;
      default: {
        static const char* const kNewClasses[] = {"DayWClass", "WeekWClass", "MonthWClass", "CalendarWClass",
                                                  "ToDoWClass"};
        nw = (WindowIsNamedClass(short(wn), "Rs2WClass") && WindowDefined("RepDefClass", WindowCompileType(wn))) ||
             NamesRecordClass(wcd) || IsClass(wn, kNewClasses, sizeof kNewClasses / sizeof *kNewClasses);
        k = true;
        break;
      }
    }
    uint8_t fNew = nw, fDup = dup, fOk = k, fRest = rest;
    SetButFlagSpec(wn, &fNew, &fDup, &fOk, &fRest);
    nw = fNew != 0;
    dup = fDup != 0;
    k = fOk != 0;
    rest = fRest != 0;
    if (SlotSingleFunctions(GetThreadSlotno()) > 0 && EndsWithSClass(d->wclass)) nw = false;
  }
  *duplicate = dup;
  *newRecord = nw;
  *ok = k;
  *restore = rest;
}

void ButStat(int wn, int code, bool on) {
  const int n = WdCntControls(short(wn));
  for (int cn = 0; cn < n; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    // The push button's action code is its third value.
    if (!cd || cd->kind != k4PushButton || cd->value[2] != code) continue;
    // The native control follows the record's flag when it is painted.
    if (acdesc* acd = WindowAcd(wn, cn)) acd->active = on ? 1 : 0;
  }
}

void ToolWEnabling(int wn) {
  static const char* const kUntouched[] = {"KestavoWClass", "LoginClass",   "Login2Class", "Login4Class",
                                           "ErrorClass",    "CheckmarkClass", "YesNoWClass", "YesNoCancelWClass"};
  if ((IsQuilo() || IsVantorelProduct()) && GetThreadSendLevel() == 0 && WindowDesc(wn) &&
      !IsClass(wn, kUntouched, sizeof kUntouched / sizeof *kUntouched)) {
    bool dup, nw, ok, rest;
    SetButFlags(wn, &dup, &nw, &ok, &rest);
    ButStat(wn, kButNew, nw);
    ButStat(wn, kButDuplicate, dup);
    ButStat(wn, kButOk, ok);
    ButStat(wn, kButRestore, rest);
  }
  g_toolbarDirty = false;
}

void BookStatus(int wn, bool* first, bool* second) {
  bool on = false;
  if (WindowDesc(wn)) {
    switch (WindowType(wn)) {
      case 1:
      case 2:
      case 4:
      case 14:
        on = true;
        break;
      case 3:
      case 11:
        on = WindowState(wn) != 1 && DontBrowseTest(wn);
        break;
      default:
        break;
    }
    static const char* const kBrowsing[] = {"DocPreWClass",  "HalfYearWClass", "DateSClass",     "TimeSClass",
                                            "WeekWClass",    "DayWClass",      "ResDayWClass",   "MonthWClass",
                                            "CalendarWClass", "ResMonWClass",  "ResMonPRWClass", "ResHotelWClass",
                                            "RTMonWClass"};
    if (IsClass(wn, kBrowsing, sizeof kBrowsing / sizeof *kBrowsing)) on = true;
  }
  *first = *second = on;
}
