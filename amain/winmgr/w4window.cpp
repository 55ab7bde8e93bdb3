#include "winmgr/w4window.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "controls/w4ctllist.h"
#include "defs/d8dict.h"
#include "defs/d8windef.h"
#include "files/f4log.h"
#include "records/m4rows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4winmgrenv.h"

namespace {

WinGlobals g_windows;  // main thread only

// The class name of the pseudo-window: the register name without its last
// two characters and "DClass" ("IVVc" gives "IVDClass").
char g_pseudoClass[64];

// The accessors below answer for a window that is closed or was never
// opened as for one that holds nothing: a stale number (a window closed
// during a drag, a number from a script or a remote message) must not end
// the program.
const WindDesc kNoWindow{};

const WindDesc& WdOrNone(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? *d : kNoWindow;
}

}  // namespace

WinGlobals& Wst() { return g_windows; }

bool WindowTableExists() { return gbasep && gwinmgrp->windowTable && gwinmgrp->windowTable2; }

void AllocWindowTable() {
  if (WindowTableExists()) return;
  gwinmgrp->windowTable = static_cast<void**>(std::calloc(kWindowSlots, sizeof(void*)));
  gwinmgrp->windowTable2 = static_cast<void**>(std::calloc(kWindowSlots, sizeof(void*)));
}

void SetWindowSlot(int wn, WindDesc* d) {
  if (!WindowTableExists() || wn < 0 || wn > 100) return;
  gwinmgrp->windowTable[wn] = d;
  gwinmgrp->windowTable2[wn] = d;
}

void DoNewWd2(WindDesc* d) {
  d->fn = -1;
  d->focusField = -1;
  d->tileGroups[0] = {0, 1};
  d->rlrows = new rldata();
  d->rlrows->reserve(4096);
  for (int i = 0; i < 24; i++) d->reportLayout[i] = 0;
  d->reportLayout[0] = d->reportLayout[1] = -1;
  for (int i = 2; i < 13; i++) d->reportLayout[i] = -1;
  d->hit = -1;
  d->roqh = -1;
  d->company = int16_t(GetThreadCompno());
  d->currow = -1;
  d->itemPictureRow = -1;
  d->vars = NewVarPool();
  d->mirrored = 0;
  d->retile = 1;
  d->iconCols = 5;
  d->selrow = -1;
  d->flushRect = {-1, -1, -1, -1};
  d->newcontrols = new control_list();
  d->style = 1;
  d->refresh = 1;
  d->listScrollRow = -1;
}

WindDesc* WindowDesc(int wn) {
  if (wn <= 0 || wn > 100 || !WindowTableExists()) return nullptr;
  return static_cast<WindDesc*>(gwinmgrp->windowTable[wn]);
}

bool WindowOpen(int wn) { return WindowDesc(wn) != nullptr; }

void SetPseudoWindowRecord(FileDesc2* reg, void* data) {
  g_windows.pseudoReg = data ? reg : nullptr;
  g_windows.pseudoRecord = data;
}

void* GetRa(int wn) {
  if (wn >= 0 && wn <= 100) {
    WindDesc* d = WindowDesc(wn);
    return d ? d->ra : nullptr;
  }
  return wn == kPseudoWindow ? g_windows.pseudoRecord : nullptr;
}

void* GetRa2(int wn) { return WdOrNone(wn).ra2; }

int WindowFn(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? d->fn : 0;
}

int WindowState(int wn) { return WdOrNone(wn).rs; }
int WindowKeyNr(int wn) { return WdOrNone(wn).keynr; }

int WindowStyle(short wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? d->style : 0;
}
int WindowSortOrder(short wn) { return WdOrNone(wn).sortorder; }
int WindowSortDirection(short wn) { return WdOrNone(wn).sortorder != 0 ? -1 : 1; }

int MotherWindow(short wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? d->mwn : 0;
}

int WindowCurRow(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->currow : -1;
}
int WindowOldHSz(short wn) { return WdOrNone(wn).oldhsz; }

void SetStoredRowSize(WindDesc* d, const FileDesc2* reg, const void* image) {
  if (d) d->oldhsz = reg && image && FileMatrix(reg) ? MatHSize(reg, 0, image) : 0;
}

int WindowOldRwcnt(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return 0;
  FileDesc2* reg = WindowFile(wn);
  const ArDesc* matrix = reg ? FileMatrix(reg) : nullptr;
  const int rowSize = matrix ? matrix->rowLength : 0;
  return rowSize < 1 ? 0 : d->oldhsz / rowSize;
}

std::vector<std::string>* WindowListh(int wn) { return WdOrNone(wn).listh; }

const char* PseudoWindowClass() {
  if (!g_windows.pseudoReg || !g_windows.pseudoRecord) return nullptr;
  std::string name = g_windows.pseudoReg->cname;
  if (name.size() >= 2) name.resize(name.size() - 2);
  name += "DClass";
  std::snprintf(g_pseudoClass, sizeof g_pseudoClass, "%s", name.c_str());
  return g_pseudoClass;
}

const char* WindowWName(short wn) {
  if (wn == kPseudoWindow) return PseudoWindowClass();
  WindDesc* d = WindowDesc(wn);
  return d ? d->wclass : nullptr;
}

bool WindowIsNamedClass(short wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && name && std::strcmp(d->wclass, name) == 0;
}

bool WindowIsNamedClass(const WcdType* wcd, const char* name) {
  if (!wcd || !name) return false;
  return hstring().copyc(wcd->className).ueq(hstring().copyc(name));
}

bool WindowIsLoginWindow(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  size_t n = std::strlen(d->wclass);
  return std::strncmp(d->wclass, "Login", 5) == 0 && n >= 5 && std::strcmp(d->wclass + n - 5, "Class") == 0;
}

const WcdType* WindowWcdp(int wn, unsigned char quiet) {
  if (wn == kPseudoWindow) {
    const char* cls = PseudoWindowClass();
    return cls ? WNameWcdp(cls, 0) : nullptr;
  }
  WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  if (!d->r4) {
    // A window without a definition is a caller's fault, not the end of
    // the program: logged, and null.
    if (!quiet) {
      hstring line;
      line.copyc("WindowWcdp r1==NIL for window ").catc(d->wclass);
      LogText(line, kVerbSilent, nullptr);
    }
    return nullptr;
  }
  return ::WindowWcdp(d->r4);
}

void SetWindowMenuh(WindDesc* d) {
  if (d && d->r3) d->menuno = R3MenuNumber(d->r3);
}

void SetWnMenuh(int wn) { SetWindowMenuh(WindowDesc(wn)); }

int WindowCompany(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? d->company : -1;
}

void WindowVName(short wn, char* out) {
  out[0] = 0;
  const WcdType* w = WindowWcdp(wn, 1);
  if (w) std::snprintf(out, 62, "%s", w->registerName);
}

void WindowVName(short wn, hstring& out) {
  char name[64];
  WindowVName(wn, name);
  out = hstring().copyc(name);
}
