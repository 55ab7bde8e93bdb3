#include "winmgr/w4rerun.h"

#include <atomic>
#include <cstring>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4hooks.h"
#include "compiler/q4windefs.h"
#include "controls/w4fields.h"
#include "controls/w4labels.h"
#include "defs/d8windef.h"
#include "files/f4log.h"
#include "lists/u4lists.h"
#include "winmgr/w4winmgrhooks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

std::atomic<bool> g_threadRerun{false};

int UpdateAllWinsTask(idle_task*) {
  if (g_threadRerun.load()) ReRunAllWindowDefs();
  return 1;
}

}  // namespace

bool ReRunDeferred() { return Wst().deferredRerun; }

void ReRunWindowDefUpper(int wn) {
  if (!WindowDesc(wn)) return;
  DeselectAll(wn);
  DisposeControls(wn);
}

void ReRunWindowDefLower(int wn, unsigned char rebuilt, short tile, int fn, int seltype, int selrow) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (rebuilt) {
    CreateControls(wn, 0);
    SetWindowTitle(short(wn));
    CreateLabels(wn);
    if (WdCnt(short(wn), kR4RecordLists) > 0) {
      FillAllRLrows(wn);
      SetTablesToReload(wn);
    }
  }
  DisposeControls2(wn);
  d->tile = tile;
  if (std::strcmp(d->wclass, "NPTSIVCashDClass") != 0) {
    if (fn >= 0) EFGoto(wn, fn, 0);
    if (seltype == 0 || seltype == 2) d->selrow = selrow;
  }
  UpdateRecordData(wn, false);
}

void ReRunWindowDef(int wn, unsigned char keeprefs) {
  // 1.
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r3) return;
  WinGlobals& g = Wst();
  // 2.
  const int32_t savedRerunWindow = RerunWindowNumber();
  SetRerunWindowNumber(wn);
  // 3.
  const int company = GetThreadCompno();
  const bool switched = d->company != company && d->company >= 0;
  if (switched) SetThreadCompno(d->company);
  // 4.
  OSDisableScreenUpdates();
  const short tile = d->tile;
  const int16_t savedScript = CurScriptWindow();
  SetCurScriptWindow(int16_t(wn));
  const int seltype = d->seltype, selrow = d->selrow, fn = WindowFn(wn);
  // 5.
  const bool savedRerunning = g.rerunning;
  g.rerunning = true;
  SetWindowDefsRerunning(true);
  r3desc* entry = d->r3;
  const int16_t refs = R3FactsOf(entry).refCount;
  if (!keeprefs) {
    // The window's own re-run builds its definition again; a later window
    // of the same pass takes what the first one built.
    R3SetRefCount(entry, 0);
    MarkR3descStale(entry);
  }
  void* oldMenu = TakeR3OpsMenu(entry);
  (void)TakeDefinitionReplaced();
  // 6. The window keeps its entry while the definition is built again: a
  // failure leaves it as it was.
  const std::string cls = d->wclass;
  r3desc* newEntry = nullptr;
  const uint8_t* block = GetRd(d->wclass, &newEntry, nullptr, wn, entry->compileType, true, true);
  const bool found = block && newEntry;
  // 7.
  if (!keeprefs) R3SetRefCount(found ? newEntry : entry, refs);
  if (found && newEntry != entry) {
    // Another entry for the class now: the window's one reference moves.
    WindowDefRelease(entry);
    WindowDefHold(newEntry);
  }
  d = WindowDesc(wn);
  if (!found) {
    hstring line;
    line.copyc("rerun failed: ").catc(cls.c_str());
    LogText(line, kVerbSilent, nullptr);
  } else if (d) {
    d->r3 = newEntry;
    d->r4 = R3Block(newEntry);
  }
  const bool rebuilt = TakeDefinitionReplaced();
  // 8.
  if (rebuilt && d) ReRunWindowDefLower(wn, found ? 1 : 0, tile, fn, seltype, selrow);
  // 9.
  OSEnableScreenUpdates();
  SetWindowDefsRerunning(savedRerunning);
  g.rerunning = savedRerunning;
  SetRerunWindowNumber(savedRerunWindow);
  SetCurScriptWindow(savedScript);
  if (oldMenu) DisposeWindowMenu(oldMenu);
  // 10.
  d = WindowDesc(wn);
  if (d) {
    SetWnMenuh(wn);
    (void)R3OpsMenu(d->r3);
    d->searchFlags[3] = 0;
  }
  // 11.
  if (rebuilt && d && std::strcmp(d->wclass, "NPTSIVCashDClass") != 0) {
    M4Rect r{};
    DefaultWindowPos(wn, d->mwn, WindowWcdp(wn, 1), d->wclass, &r);
    SavedWrt(&d->hassaved, d->wclass, d->subset, &r, &d->keynr, &d->sortorder, nullptr, nullptr, nullptr, nullptr,
             nullptr);
    SizeToWrt(wn, &r);
  }
  // 12.
  if (switched) SetThreadCompno(company);
}

void ReRunWindowDef(int wn) { ReRunWindowDef(wn, 0); }

void ReRunAllWindowDefs() {
  WinGlobals& g = Wst();
  if (!IsMainThread()) {
    // 4.
    g_threadRerun = true;
    gWinmgrHooks.listRerunTask(UpdateAllWinsTask);
    return;
  }
  // 1.
  if (GetThreadSendLevel() > 1 || g.openingNative || g.reloadingUI) {
    g.deferredRerun = true;
    return;
  }
  // 2.
  g.deferredRerun = false;
  DisposeWindowDefinitionsForRerun();
  // 3.
  g_threadRerun = false;
  for (int w = 1; w <= kLastWindow; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d) continue;
    if (d->pswn > 0) {
      d->searchFlags[3] = 1;
      continue;
    }
    if (WindowClassIsNeverRerun(d->wclass)) continue;
    bool keep = false;
    for (int v = 1; v < w; v++)
      if (WindDesc* o = WindowDesc(v))
        if (std::strcmp(o->wclass, d->wclass) == 0) keep = true;
    ReRunWindowDef(w, keep ? 1 : 0);
  }
}

void WindowDefinitionReplaced(r3desc* entry, const uint8_t* block, int rerunWindow) {
  if (WindowDesc(rerunWindow)) ReRunWindowDefUpper(rerunWindow);
  for (int wn = 1; wn <= 100; wn++)
    if (WindDesc* d = WindowDesc(wn))
      if (d->r3 == entry) d->r4 = block;
}
