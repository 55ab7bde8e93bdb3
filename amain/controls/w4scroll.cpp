#include "controls/w4scroll.h"

#include <algorithm>

#include "platform/osscroll.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8winpredicates.h"
#include "forms/g4docpre.h"
#include "lists/u4iconlist.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4slkeys.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "users/u4touchlook.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

bool IsScrollBarKind(int32_t kind) { return kind == k4ScrollBarKind || kind == k4NativeScrollBarKind; }

bool IsPlanner(int wn) {
  return IsClass(wn, "ResDayWClass") || IsClass(wn, "ResHotelWClass") || IsClass(wn, "ResMonWClass") ||
         IsClass(wn, "ResMonPRWClass") || IsClass(wn, "RTMonWClass");
}

int ControlCount(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d && d->r4 ? WdCnt(d->r4, kR4Controls) : 0;
}

// The n-th (0 first) scroll bar of kind 16 on tile t in the control list;
// -1 none.
int NthTileScrollBar(int wn, int tile, int n) {
  for (int cn = 0, count = ControlCount(wn); cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4ScrollBarKind && cd->tile == tile && n-- == 0) return cn;
  }
  return -1;
}

// Position clamped to minimum .. maximum - page + 1 (the limit at least 1).
int32_t ClampedPosition(const acdesc* a, int32_t value) {
  int64_t limit = int64_t(a->rows) - a->page + 1;
  if (limit < 1) limit = 1;
  const int64_t v = std::max<int64_t>(a->first, value);
  return int32_t(std::min<int64_t>(limit, v));
}

int64_t LocalMachineInt(const char* field) {
  int64_t v = 0;
  if (!M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", field, &v)) return 0;
  return v;
}

}  // namespace

int PreHandleScroll(int wn, int cn, int32_t* position, int32_t* page, int32_t* step, const Cdesc** descriptor) {
  if (descriptor) *descriptor = nullptr;
  WindDesc* d = WindowDesc(wn);
  if (!d) return -1;
  int bar = cn < 0 ? 0 : cn;
  if (IsClass(wn, "ToDoWClass")) {
    if (cn < 0) {
      // Nothing tells which of the to-do window's bars was meant: scroll
      // nothing rather than stop the program (logged once per opening).
      static uint32_t loggedSerial = 0;
      if (d->serial != loggedSerial) LogCText("PreHandleScroll,tcn==-1", kVerbSilent, nullptr);
      loggedSerial = d->serial;
      return -1;
    }
    acdesc* list = WindowAcd(wn, 2);
    acdesc* a = WindowAcd(wn, cn);
    if (list && a && a != list) {
      a->scroll = list->scroll;
      a->page = list->page - 1;
      a->rows = list->rows - 2;
    }
    bar = 2;
  } else if (IsClass(wn, "ConferenceWClass") || IsPlanner(wn)) {
    acdesc* grid = WindowAcd(wn, 0);
    acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
    if (grid && a && a != grid) {
      a->scroll = grid->scroll;
      a->page = grid->page;
      a->rows = grid->rows;
    }
    bar = 0;
  }
  const acdesc* b = WindowAcd(wn, bar);
  if (!b) return -1;
  int32_t lineStep = 1;
  const Cdesc* cd = nullptr;
  const int type = WindowType(wn);
  if (type != 1 && type != 2 && type != 4 && type != 11 && type != 14) {
    cd = GetCdescp(short(wn), short(bar));
    lineStep = cd && cd->fieldOffset == 1 ? 12 : 1;
  }
  if (IsClass(wn, "RepGenDClass")) {
    const int tile = GUITileActuallyVisible(wn, 2) ? 2 : GUITileActuallyVisible(wn, 3) ? 3 : 2;
    if (bar == NthTileScrollBar(wn, tile, 0) || bar == NthTileScrollBar(wn, tile, 1)) lineStep = 15;
  }
  if (IsClass(wn, "ChatWClass") || IsClass(wn, "RepWClass") || IsClass(wn, "DocPreWClass") ||
      IsClass(wn, "DocWClass"))
    lineStep = 12;
  else if (IsClass(wn, "ConferenceWClass"))
    lineStep = d->vsp > 0 ? d->vsp : 1;
  if (position) *position = b->scroll;
  if (page) *page = b->page;
  if (step) *step = lineStep;
  if (descriptor) *descriptor = cd;
  return bar;
}

bool PostScroll(int wn, int bar, int32_t value) {
  if (IsClass(wn, "ConferenceWClass")) {
    if (GetThreadSendLevel() == 0) ConfWSetScr(wn, bar, value);
    return true;
  }
  if (IsClass(wn, "RepGenDClass")) {
    if (acdesc* a = WindowAcd(wn, bar)) a->scroll = value >= 0 ? std::min(value, a->rows - a->page) : 0;
    SetUpdate(short(wn));
    return true;
  }
  if (IsClass(wn, "DayWClass") || IsClass(wn, "WeekWClass")) {
    DayWSetScr(wn, bar, value);
    return true;
  }
  if (IsPlanner(wn)) {
    ResMonWSetScr(wn, bar, value);
    return true;
  }
  if (IsClass(wn, "DocPreWClass")) {
    DocPreWSetScr(short(wn), value);
    return true;
  }
  if (IsClass(wn, "MasterWClass") && RlControl(wn, 0) >= 0 && RlControl(wn, 0) == bar) {
    RLSetScr(wn, bar, value);
    return true;
  }
  // A window with an archive list scrolls that list (control 0).
  if (GetArchiveRect(wn, nullptr)) {
    HandleSysListScroll(wn, 0, value);
    return true;
  }
  return false;
}

void PostHandleScroll(int wn, int bar, int cn, int32_t value, const Cdesc* descriptor, int32_t oldPosition) {
  if (!WindowDesc(wn) || bar < 0) return;
  if (!PostScroll(wn, bar, value)) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    const int type = WindowType(wn);
    if (RlControl(wn, 0) >= 0 && RlControl(wn, 0) == bar) {
      RLSetScr(wn, bar, value);
    } else if (wcd && wcd->dataListControl >= 0 && wcd->dataListControl == bar) {
      HandleSysListScroll(wn, bar, value);
    } else if (type == 4) {
      RepSetScr(wn, bar, value);
    } else if (type == 11) {
      DocSetScr(wn, bar, value);
    } else if (descriptor && descriptor->fieldOffset == 0) {
      if (WindowMatrix(wn)) {
        MLDesel(wn);
        EFDesel(wn);
      }
    } else if (descriptor && descriptor->fieldOffset == 1) {
      TextFieldSetScr(wn, bar, value, 0);
    } else if (acdesc* a = WindowAcd(wn, bar)) {
      // No one else keeps this bar's position (a to-do list, a plain
      // window's bar): the bar keeps it itself, within its range, so that
      // the scroll is not lost.
      const int32_t last = std::max(a->first, a->rows - a->page);
      a->scroll = std::clamp(value, a->first, last);
    }
  }
  if (!WindowDesc(wn)) return;  // a hook closed the window
  if (cn >= 0 && (IsClass(wn, "ToDoWClass") || IsClass(wn, "ConferenceWClass"))) {
    const acdesc* b = WindowAcd(wn, bar);
    if (acdesc* a = WindowAcd(wn, cn); a && b && a != b) a->scroll = b->scroll;
  }
  if (const acdesc* b = WindowAcd(wn, bar); b && b->scroll != oldPosition) SetScrolls(wn);
}

void SetScrolls(int wn) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return;
  const bool active = WindowM4Active(wn);
  for (int cn = 0, count = ControlCount(wn); cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd || !IsScrollBarKind(cd->kind)) continue;
    const acdesc* a = WindowAcd(wn, cn);
    if (!a || !a->native) continue;
    if (!active) {
      SetM4Scroll(wn, cn, a->native, -1, -1, 0, a->page);
    } else if (a->rows < a->page) {
      if (a->scroll < 2)
        SetM4Scroll(wn, cn, a->native, -1, -1, 1, a->page);
      else
        SetM4Scroll(wn, cn, a->native, 2, 2, 1, a->page);
    } else {
      const int32_t top = std::max(0, a->rows - a->page + a->first);
      int32_t knob;
      if (a->scroll < 0)
        knob = top;
      else if (a->scroll <= top)
        knob = a->scroll;
      else if (a->scroll <= a->rows)
        knob = top;
      else
        knob = -1;
      SetM4Scroll(wn, cn, a->native, top, knob, 1, a->page);
    }
  }
}

void RepSetScr(int wn, int cn, int32_t value) {
  if (gbasep->sw.htmlReports) return;
  acdesc* a = WindowDesc(wn) ? WindowAcd(wn, cn) : nullptr;
  if (!a) return;
  // Reports draw by window number: no drawing port or clip to keep.
  const int32_t pos = ClampedPosition(a, value);
  if (pos != a->scroll) {
    a->scroll = pos;
    SetScrolls(wn);
  }
  AskToolbarRefresh();
}

void DocSetScr(int wn, int cn, int32_t value) {
  acdesc* a = WindowDesc(wn) ? WindowAcd(wn, cn) : nullptr;
  if (!a) return;
  const int32_t pos = ClampedPosition(a, value);
  if (pos != a->scroll) {
    a->scroll = pos;
    SetUpdate(short(wn));
  }
  AskToolbarRefresh();
}

int16_t ScrollBarVsp(int wn, int cn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return int16_t(DefaultVsp(wn));
  const int defaultVsp = DefaultVsp(wn);
  int h = (IsClass(wn, "RestAccOldDClass") || IsClass(wn, "RestAccPriceLookupDClass")) && cn != 9 ? 30 : defaultVsp;
  const int mother = d->mwn;
  const bool motherRestAcc =
      mother > 0 && WindowDesc(mother) && (IsClass(mother, "RestAccOldDClass") || IsClass(mother, "RestAccDClass"));
  if (!IsClass(wn, "RestAccPriceLookupDClass") && motherRestAcc) h = 30;
  if (IsClass(wn, "RestAcc2LClass") || IsClass(wn, "RestAccAllLClass")) h = 30;
  if (cn >= 0 && cn == RlControl(wn, 0)) {
    if (IsClass(wn, "NPTSIVCashDClass") || IsClass(wn, "GiftReceiptDClass") || IsClass(wn, "RestAccDClass") ||
        (IsClass(wn, "IVDClass") && TouchScreenInterface()) || IsClass(wn, "CUNPTSSClass") ||
        IsClass(wn, "RestAccClassNPTSSClass")) {
      const int64_t height = LocalMachineInt("ListRowHeight");
      if (height > 0) return int16_t(std::min<int64_t>(height + 10, 32767));
      switch (LocalMachineInt("ListRowSize")) {
        case 3:
          return 40;
        case 2:
          return 20;
        case 0:
          return 30;
        default:
          return int16_t(h);
      }
    }
    if (IsClass(wn, "NPTSIVCashCUDisplayDClass") || IsClass(wn, "RestAccCUDisplayDClass")) {
      const int64_t height = LocalMachineInt("CUDisplayRowHeight");
      if (height > 0) return int16_t(std::min<int64_t>(height + 10, 32767));
    }
  }
  const WcdType* wcd = WindowWcdp(wn, 1);
  const WcdType* motherWcd = mother > 0 ? WindowWcdp(mother, 1) : nullptr;
  if ((wcd && TouchScreenLook(wcd->className)) || (motherWcd && TouchScreenLook(motherWcd->className))) return 30;
  return int16_t(h);
}

void SetWindFirstRow(int wn) {
  if (!WindowDesc(wn) || WindowType(wn) != 3) return;
  for (int cn = 0, count = ControlCount(wn); cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4ScrollBarKind)
      if (acdesc* a = WindowAcd(wn, cn)) a->scroll = cd->value[0];
  }
}

int16_t GetTileVScrollCn(int wn, int tile) { return int16_t(NthTileScrollBar(wn, tile, 0)); }
