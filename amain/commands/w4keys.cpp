#include "commands/w4keys.h"
#include "commands/w4namedview.h"
#include "forms/g4docedit.h"
#include "commands/w4critwin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/osnotify.h"
#include "platform/oswindows.h"
#include "base/m4baseenv.h"
#include "commands/w4closecmd.h"
#include "commands/w4cmdutil.h"
#include "commands/w4editcmds.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4listok.h"
#include "commands/w4menukeys.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4pastespec.h"
#include "commands/w4registers.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "devtools/t4devmode.h"
#include "engine/d4types.h"
#include "forms/g4keys.h"
#include "forms/g4repgenedit.h"
#include "lists/u4fielderr.h"
#include "lists/u4iconlist.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "output/r4repwinhooks.h"
#include "planner/p4keys.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4linking.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool g_messageBeep = false;  // main thread only

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

const Cdesc* CurrentControl(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
}

bool InTextField(int wn) {
  const Cdesc* cd = CurrentControl(wn);
  return cd && cd->fieldType == M4TextField;
}

bool MatrixColumnField(int wn) {
  const Cdesc* cd = CurrentControl(wn);
  return cd && cd->matrixColumn;
}

// The selected row of the window's matrix; -1 none (or no matrix).
int SelectedMatrixRow(int wn) {
  const int mc = MatrixCn(wn, 0);
  if (mc < 0) return -1;
  acdesc* a = WindowAcd(wn, mc);
  return a ? a->sel : -1;
}

// The window's paste-special window, else the window itself.
int PsTarget(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (d && d->pswn > 0 && WindowDesc(d->pswn)) return d->pswn;
  return wn;
}

// Moves a list selection one row (the paste-special list).
void ListMove(int wn, int delta) {
  const int n = LM4ListLength(wn);
  if (n <= 0) return;
  int row = SelList(wn) + delta;
  if (row < 0) row = 0;
  if (row >= n) row = n - 1;
  LM4SetSelect(wn, row, 0);
}

// The list keys: the string list, else nothing (the icon lists are kept
// by the conference navigation).
int ListKeys(int wn, int32_t key) {
  if (!WindowDesc(wn)) return 0;
  if (WindowCnOfType(wn, 61) >= 0 &&
      !cmdutil::ClassIn(WindowWName(short(wn)),
                        {"RestAccOldDClass", "RestAccPriceLookupDClass", "IN2SClass", "ForSaleIN2SClass",
                         "Acc2SClass", "ActType2SClass", "Obj2SClass", "IVDClass", "POSPIVCashDClass"}) &&
      LHandleKey(wn, int(key)))
    return 1;
  return 0;
}

// The delay steps of the developer toggles: off or 0 starts at 250 ms, then
// 500, 1000, 2000 ... 5000, 10000, off; 1 to 249 stay.
void StepDelay(uint8_t* on, int32_t* ms) {
  static const int32_t kSteps[] = {250, 500, 1000, 2000, 3000, 4000, 5000, 10000};
  if (*ms <= 0) {
    *on = 1;
    *ms = 250;
    return;
  }
  if (*ms >= 10000) {
    *on = 0;
    *ms = -1;
    return;
  }
  for (int32_t step : kSteps)
    if (step > *ms && *ms >= 250) {
      *ms = step;
      return;
    }
}

void Notify(const std::string& title, const std::string& text) {
  unsigned char t[256], x[256];
  t[0] = uint8_t(title.size() > 255 ? 255 : title.size());
  std::memcpy(t + 1, title.data(), t[0]);
  x[0] = uint8_t(text.size() > 255 ? 255 : text.size());
  std::memcpy(x + 1, text.data(), x[0]);
  OSShowNotification(t, x, nullptr, nullptr, nullptr, 3);
}

void DelayToggle(uint8_t* on, int32_t* ms, const char* title, bool titleInText) {
  StepDelay(on, ms);
  const std::string name = title;
  if (*on)
    Notify(name, (titleInText ? name : std::string()) + " set to " + std::to_string(*ms) + "ms");
  else
    Notify(name, name + " turned off");
}

void DeveloperToggle(int32_t key) {
  if (!gbasep) return;
  m4switches& sw = gbasep->sw;
  if (key == '(') DelayToggle(&sw.messageWait, &sw.messageWaitMs, "Message delay", false);
  if (key == ')') DelayToggle(&sw.serverDelay, &sw.serverDelayMs, "Server delay", true);
  if (key == '*') {
    g_messageBeep = !g_messageBeep;
    Notify("Message beep", g_messageBeep ? "Message beep turned on" : "Message beep turned off");
  }
}

// The Return key's rules; 1 when consumed.
int ReturnKey(int wn, int t, int32_t key, bool shift, bool control, bool command, uint8_t* result) {
  WindDesc* d = WindowDesc(wn);
  if (t != wn) {
    WindDesc* p = WindowDesc(t);
    const bool listPick = p->seltype == 3 && RLTestSelection(t);
    if (listPick || WindowCnOfType(t, 61) < 0 || SelList(t) >= 0) {
      HandleDKey(int16_t(t), key, shift, control, command, result);
      return 1;
    }
  }
  if (shift) {
    DoOK2(wn, shift, false, kOkKey);
    return 1;
  }
  if (SelectionOK(wn, false)) return 1;
  if (!WindowDesc(wn)) return 1;
  const int type = WindowType(wn);
  const std::string cls = WindowWName(short(wn));
  if (type == 4) {
    DoOK2(wn, shift, false, kOkKey);
    return 1;
  }
  if (command) {
    DoPasteSpec(wn);
    return 1;
  }
  d = WindowDesc(wn);
  if (WindowCnOfType(wn, 61) >= 0 && WindowFn(wn) <= 0) {
    DoOK2(wn, shift, false, kOkList);
    return 1;
  }
  const size_t n = cls.size();
  if (cls == "ArchiveWClass" || cls == "LinkCentralWClass" ||
      (n >= 11 && cls.compare(n - 11, 11, "MasterWClass") == 0) || cls == "AboutClass" || cls == "KestavoWClass") {
    DoOK2(wn, shift, false, kOkKey);
    return 1;
  }
  if (type == 1 || type == 2 || type == 14) {
    DoOK2(wn, shift, false, kOkList);
    return 1;
  }
  if (!InTextField(wn)) {
    if (MatrixCn(wn, 0) < 0) {
      if (WindowFn(wn) > 0 && IsLastEditField(wn, WindowFn(wn))) {
        DoOK2(wn, shift, false, kOkKey);
        return 1;
      }
    } else if (const int row = SelectedMatrixRow(wn); row != -1) {
      d->fn = -1;
      DoInsertRow(wn, row);
      return 1;
    }
  }
  // A window without edit fields takes Return as its OK, modal or not:
  // there is no field for the Enter move to go to.
  if (FirstEditFieldNo(wn) <= 0) {
    DoOK2(wn, shift, false, kOkKey);
    // The OK may have closed the window: the key is then used up.
    if (!WindowDesc(wn)) return 1;
  }
  d = WindowDesc(wn);
  if (!InTextField(wn)) {
    if (d->seltype != 2) {
      EFMove(wn, kMoveEnter);
      return 1;
    }
    DoWAOKSpec(wn, shift ? 1 : 0, 1);
    return WindowDesc(wn) ? ListKeys(wn, key) : 1;
  }
  if (d->seltype == 2) DoWAOKSpec(wn, shift ? 1 : 0, 1);
  return WindowDesc(wn) ? ListKeys(wn, key) : 1;
}

// Left and Right in a field with an editor or a matrix cell: at the edge
// of a collapsed selection the focus moves; 1 when consumed.
int SideKey(int wn, int32_t key, int code) {
  const bool editor = EFIsOpen(wn);
  if (!editor && !MatrixColumnField(wn)) return code == 9 ? 1 : ListKeys(wn, key);
  int start = 0, end = 0;
  EFGetSelect(wn, &start, &end);
  const int length = int(EFText(wn).size());
  const bool atEdge = start == end && (code == 7 ? start <= 0 : start >= length);
  if (!atEdge) return ListKeys(wn, key);
  if (InTextField(wn)) return 1;
  const bool mirrored = WindowIsMirrored(short(wn));
  const bool forward = (code == 9) != mirrored;
  EFMove(wn, forward ? kMoveNext : kMovePrev);
  return 1;
}

}  // namespace

int M4NavChar(int32_t key) {
  switch (key) {
    case 9:
    case 25: return 1;
    case 0xF72C: return 2;
    case 0xF72D: return 3;
    case 13:
    case 3:
    case 10: return 4;
    case 127: return 5;
    case 27: return 6;
    case 0xF702: return 7;
    case 0xF700: return 8;
    case 0xF703: return 9;
    case 0xF701: return 10;
    case 0xF729: return 11;
    case 0xF72B: return 12;
    case 32: return 13;
    default: break;
  }
  if (key >= 0xF704 && key <= 0xF726) return key - 63222;
  return 0;
}

bool MessageBeepOn() { return g_messageBeep; }

int HandleDKey(int16_t wn, int32_t key, bool shift, bool control, bool command, uint8_t* result) {
  const int code = M4NavChar(key);
  if (wn == 0 || !WindowDesc(wn)) return (code == 1 || code == 4 || code == 7 || code == 9) ? 1 : 0;
  const int t = PsTarget(wn);
  if (WindowType(wn) == 11 && HandleDocKey(wn, key, shift)) return 1;
  if (command && key >= '1' && key <= '9') {
    DoWindMenu(wn, short(key - '0'), false);
    return 1;
  }
  if (command && key == '0' && !shift) {
    if (MacroRecording()) RecordToolClick(18);
    OpenModW(wn);
    return 1;
  }
  // Menu short keys, first match wins: the target's own window menu, then
  // File, Edit, Command, Window, menu 12, Help and the invisible menu.
  if (DoSpecMenuShortcut(t, ShownWindowMenu(), key, command, shift)) return 1;
  const int kMenus[][2] = {{2, 0}, {3, 0}, {4, 1}, {5, 0}, {12, 0}, {6, 0}, {99, 1}};
  for (const auto& m : kMenus)
    if (DoMenuShortcut(m[1] ? t : wn, m[0], key, command, shift)) return 1;
  int r = 0;
  bool listKeys = true;
  switch (code) {
    case 1:
      if (!InTextField(wn)) {
        const bool moved = EFMove(wn, shift ? kMovePrev : kMoveNext);
        if (result) *result = moved ? 1 : 0;
        r = 1;
        listKeys = false;
      }
      break;
    case 2:
      DoPrev(wn, shift ? 1 : 0);
      r = 1;
      break;
    case 3:
      DoNext(wn, shift ? 1 : 0);
      r = 1;
      break;
    case 4:
      r = ReturnKey(wn, t, key, shift, control, command, result);
      listKeys = false;
      break;
    case 5:
      if (SelectedMatrixRow(wn) != -1 || WindowType(wn) == 11) {
        DoEditClear(wn);
        r = 1;
      }
      break;
    case 6:
      CloseCmd(t, false);
      r = 1;
      listKeys = false;
      break;
    case 7:
    case 9:
      r = SideKey(wn, key, code);
      listKeys = false;
      break;
    case 8:
    case 10:
      if (t != wn) {
        ListMove(t, code == 8 ? -1 : 1);
        r = 1;
      } else {
        r = m4_UpDown(wn, MatrixCn(wn, 0), 0, code == 8 ? -1 : 1, 0);
      }
      break;
    case 11:
    case 12:
      // Home and End scroll the window's first scroll bar to its start or
      // end; a record list has no scroll bar control of its own (the
      // native list scrolls itself) and is scrolled directly.
      if (const int bar = FirstScrollbarNo(wn); bar >= 0) HandleScroll(wn, bar, code == 11 ? -3 : -2);
      else (void)RLScrollToEdge(wn, code == 12);
      r = 1;
      break;
    default:
      if (code >= 14 && code <= 48) {
        WindowFunctionKey(wn, code, shift, command || control);
        r = 1;
      }
      break;
  }
  if (r == 0 && listKeys && !control && !command && WindowDesc(wn)) r = ListKeys(wn, key);
  if (shift && control && command) DeveloperToggle(key);
  return r;
}

namespace {

// Arrows in the conference window move the pinned icon; 1 when consumed,
// -1 when the key goes on.
int ConferenceKey(int wn, int code, bool shift, bool control) {
  WindDesc* d = WindowDesc(wn);
  if (WindowIsMirrored(short(wn)) && (code == 7 || code == 9)) code = code == 7 ? 9 : 7;
  if (code == 4) {
    DoOK2(wn, shift, false, kOkKey);
    return 1;
  }
  if (d->controls.empty()) d->controls.resize(1);
  const int count = d->controls[0].rows;
  const int perRow = d->iconCols > 0 ? d->iconCols : 1;
  int pinned = d->iconPos;
  switch (code) {
    case 7:
      if (pinned <= 0) return 1;
      pinned--;
      break;
    case 9:
      if (pinned >= count - 1) return 1;
      pinned++;
      break;
    case 8:
      if (shift) return -1;
      if (control) {
        DoUp(short(wn));
        return 1;
      }
      pinned = pinned - perRow < 0 ? 0 : pinned - perRow;
      break;
    case 10:
      if (shift) return -1;
      if (control) {
        DoOK2(wn, false, false, kOkKey);
        return 1;
      }
      pinned = pinned + perRow < count ? pinned + perRow : count - 1;
      break;
    default:
      return -1;
  }
  d->iconPos = pinned;
  IconListPinScr(wn, pinned);
  SetUpdate(short(wn), 1);
  return 1;
}

}  // namespace

int M4GenNavKeys(int wn, int32_t key, bool shift, bool control) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return 0;
  const int code = M4NavChar(key);
  const int ct = WindowCompileType(wn);
  const int type = WindowType(wn);
  if (control && ct != 0 && ct != 14 && code >= 7 && code <= 10) {
    if (type == 3 || type == 6 || type == 8) {
      int x = d->scrollH < 0 ? 0 : d->scrollH, y = d->scrollV < 0 ? 0 : d->scrollV;
      if (code == 7) x = x - 50 < 0 ? 0 : x - 50;
      if (code == 9) x += 50;
      if (code == 8) y = y - 50 < 0 ? 0 : y - 50;
      if (code == 10) y += 50;
      if (x == d->scrollH && y == d->scrollV) return 1;
      DeselectAll(wn);
      if (!(d = WindowDesc(wn))) return 1;
      d->scrollH = x;
      d->scrollV = y;
      SetUpdate(short(wn), 1);
      return 1;
    }
    if (const int bar = FirstScrollbarNo(wn); bar >= 0 && (code == 8 || code == 10)) {
      HandleScroll(wn, bar, code == 10 ? 3 : 1);
      return 1;
    }
  }
  if (!control) {
    const int ps = d->pswn > 0 && WindowDesc(d->pswn) ? int(d->pswn) : 0;
    if (IsClass(wn, "HalfYearWClass") && HandleHalfYearWKey(wn, key, code, shift)) return 1;
    if (ps > 0 && IsClass(ps, "DateSClass") && HandleDateSKey(ps, key, code, shift)) return 1;
    if (IsClass(wn, "DateSClass") && HandleDateSKey(wn, key, code, shift)) return 1;
    if (!(d = WindowDesc(wn))) return 1;
  }
  if (IsClass(wn, "ConferenceWClass")) {
    const int r = ConferenceKey(wn, code, shift, control);
    if (r >= 0) return r;
  }
  if (IsClass(wn, "RepGenDClass") && HandleRepGenDKey(wn, key, shift, control)) return 1;
  if (type == 4) {
    if (const int r = gRepWinHooks.handleRepWKey(wn, key, code, shift)) return r;
  }
  if (!(d = WindowDesc(wn))) return 1;
  if (code == 13 && d->seltype == 1 && WindowFn(wn) <= 0) {
    SelectionOK(wn, shift);
    return 1;
  }
  if (code == 1 && (shift || control) && d->seltype == 1 && InTextField(wn)) {
    EFGoto(short(wn), 1, 0);
    return 1;
  }
  if (type == 11 || IsClass(wn, "ImportFileSClass") || IsClass(wn, "ImportDemoSClass")) return 0;
  if (code < 7 || code > 10) return 0;
  const int ps = d->pswn > 0 && WindowDesc(d->pswn) ? int(d->pswn) : 0;
  const int sel = ps > 0 ? WindowDesc(ps)->seltype : d->seltype;
  if (sel == 0 || sel == 1) return LogicalMove(ps > 0 ? ps : wn, code, nullptr, false) ? 1 : 0;
  if ((sel == 2 || sel == 9) && ps > 0 && (code == 8 || code == 10)) {
    ListMove(ps, code == 8 ? -1 : 1);
    return 1;
  }
  return 0;
}

int m4_UpDown(int wn, int, int extendFrom, int delta, uint8_t) {
  if (wn == 0 || !WindowDesc(wn)) return 0;
  const int r = SelectedMatrixRow(wn);
  if (MatrixCn(wn, 0) >= 0 && r != -1 && WindowFn(wn) <= 0 && r + delta >= 0) {
    const int row = r + delta;
    MLTrackSelect(wn, extendFrom, row, row);
    TestSwitchRow(wn, row, false);
    return 1;
  }
  WindDesc* d = WindowDesc(wn);
  if (d->seltype != 7 && WindowFn(wn) > 0 && !InTextField(wn))
    return EFMove(wn, delta < 0 ? kMoveUp : kMoveDown) ? 1 : 0;
  return 0;
}

void DoInsertRow(int wn, int row) {
  if (!WindowDesc(wn) || MatRwcnt(wn) >= MatMaxRows(wn)) return;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd && wcd->insertRowTest && !DoWAInsRowTest(wn, row)) return;
  if (WindowState(wn) == kRsNone) {
    DoUpdate(wn);
    if (!WindowDesc(wn) || WindowState(wn) == kRsNone) return;
  }
  if (!InsertRow(wn, row, 1)) return;
  TestSwitchRow(wn, row, true);
}

void DoEditClear(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  // Clear in an archive removes the chosen link; the mail lists show it.
  if (GetArchiveRect(wn, nullptr)) {
    RemoveLink(wn);
    UpdateBrowses(NameToVc(nullptr, "MailVc"));
    return;
  }
  // Clear in the report designer deletes its marked rows, in a form
  // layout the marked objects.
  if (IsClass(wn, "RepGenDClass")) {
    (void)RepGenDelRow(short(wn));
    return;
  }
  if (IsClass(wn, "DocWClass")) {
    DocDelRow(short(wn));
    return;
  }
  // Clear in a report list removes the selected user-defined report.
  if (IsClass(wn, "RsWClass") || IsClass(wn, "Rs2WClass")) {
    RsWDel(wn);
    return;
  }
  if (const int row = SelectedMatrixRow(wn); row >= 0) {
    OvstLine(wn, row);
    if (WindowDesc(wn)) MLDesel(wn);
    return;
  }
  // Otherwise the selected text of the field being edited goes: a shown
  // record goes into editing first, as typing puts it, unless the field
  // takes no editing even then (the record is not locked for nothing). A
  // window without a record stays unchanged and counts as changed.
  if (d->fn <= 0 || !d->curcd) return;
  if (d->rs == kRsNone && d->ra) {
    const auto* cd = static_cast<const Cdesc*>(d->curcd);
    if (!EFActive(wn, d->fn, kRsChanged, cd->editState, false)) return;
    DoUpdate(wn);
    if (!(d = WindowDesc(wn)) || d->fn <= 0 || !d->curcd) return;
  }
  const auto* cd = static_cast<const Cdesc*>(d->curcd);
  const int state = d->rs == kRsNone && !d->ra ? int(kRsChanged) : int(d->rs);
  if (EFActive(wn, d->fn, state, cd->editState, true)) EFDelete(wn);
}
