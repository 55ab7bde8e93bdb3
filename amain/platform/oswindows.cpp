// The headless platform layer: native windows as data (osheadless.h).
#include "platform/oswindows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "platform/osprint.h"
#include "platform/osgui.h"
#include "platform/osheadless.h"
#include "platform/osmainthread.h"
#include "platform/oslists.h"
#include "platform/ostablereload.h"
#include "platform/osmenus.h"
#include "platform/osscroll.h"
#include "base/m4thread.h"

namespace {

// Main thread only.
std::map<int, HeadlessWindow> g_native;
bool g_fullscreen = false;
bool g_moreEvents = false;
int g_beeps = 0;

constexpr M4Rect kScreen{0, 0, 1080, 1920};

HeadlessWindow* Native(int wn) {
  auto it = g_native.find(wn);
  return it == g_native.end() ? nullptr : &it->second;
}

}  // namespace

OSWindowShell gOSWindowShell{};
OSWindowManagerHooks gOSWindowManager{};
OSFieldShell gOSFieldShell{};

namespace {

void FieldChanged(int wn) {
  if (gOSFieldShell.changed) gOSFieldShell.changed(wn);
}

}  // namespace

int Utf16ToByteOffset(const std::string& text, int units) {
  size_t i = 0;
  int u = 0;
  while (i < text.size() && u < units) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const int width = len == 4 ? 2 : 1;
    if (u + width > units) break;
    u += width;
    i = std::min(text.size(), i + len);
  }
  return int(i);
}

int ByteToUtf16Offset(const std::string& text, int bytes) {
  int u = 0;
  size_t i = 0;
  const size_t end = std::min(text.size(), size_t(bytes < 0 ? 0 : bytes));
  while (i < end) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > end) break;
    u += len == 4 ? 2 : 1;
    i += len;
  }
  return u;
}

void M4EFGetSel(int wn, OsSelection* sel) {
  if (!sel) return;
  *sel = OsSelection{};
  const HeadlessWindow* n = Native(wn);
  if (!n || !n->editorOpen) return;
  sel->start = int16_t(ByteToUtf16Offset(n->editorText, n->selStart));
  sel->end = int16_t(ByteToUtf16Offset(n->editorText, n->selEnd));
}

int16_t M4EFGetLength(int wn) {
  const HeadlessWindow* n = Native(wn);
  if (!n || !n->editorOpen) return 0;
  return int16_t(ByteToUtf16Offset(n->editorText, int(n->editorText.size())));
}

bool OSEditorReady(int wn) {
  if (wn > 100) return false;
  const HeadlessWindow* n = Native(wn);
  return n && (n->editorOpen || n->textAreaOpen);
}

void EFTakeNativeText(int wn, const std::string& text, int selStart, int selEnd) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  if (n->textAreaOpen) {
    n->textAreaText = text;
    return;
  }
  if (!n->editorOpen) return;
  n->editorText = text;
  const int size = int(text.size());
  n->selStart = std::clamp(selStart, 0, size);
  n->selEnd = std::clamp(selEnd, n->selStart, size);
}

const HeadlessWindow* HeadlessWindowOf(int wn) { return Native(wn); }

std::vector<int> HeadlessWindowOrder() {
  std::vector<int> order;
  const OSWindowManagerHooks& m = gOSWindowManager;
  if (!m.frontWindow || !m.windowBehind) return order;
  for (int w = m.frontWindow(), guard = 0; w > 0 && guard < 101; guard++) {
    if (Native(w)) order.push_back(w);
    int behind = 0;
    if (!m.windowBehind(w, &behind)) break;
    w = behind;
  }
  return order;
}

bool HeadlessFullscreen() { return g_fullscreen; }
void HeadlessSetMoreEvents(bool waiting) { g_moreEvents = waiting; }

void HeadlessReset() {
  g_native.clear();
  for (int wn = 1; wn <= 100; wn++) OSWindowFrameChanged(wn);
  HeadlessForgetLists(-1);
  OsForgetScrollers(-1);
  g_fullscreen = false;
  g_moreEvents = false;
  g_beeps = 0;
}

namespace {

// One window opening handed to the main thread: the arguments and the
// window number it gave (0 when the core refused).
struct open_window_object {
  int trywn;
  const char* wname;
  const char* subset;
  unsigned char panef;
  short mwn;
  void* dpr;
  void* oswindow;
  int rs;
  short res;
};

void RunOpenWindow(void* arg) {
  auto* o = static_cast<open_window_object*>(arg);
  o->res = short(OSOpenM4Window(o->trywn, o->mwn, o->wname, o->subset, o->panef, o->dpr, o->oswindow, o->rs));
}

}  // namespace

int OSOpenM4Window(int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef,
                   void* data, void* oswindow, int recordState) {
  // Windows are opened on the main thread; another thread waits there.
  if (!IsMainThread()) {
    open_window_object o{trywn, windowClass, subset, panef, mwn, data, oswindow, recordState, 0};
    OSPerformOnMainThread(RunOpenWindow, &o, true);
    return o.res;
  }
  // A window is a first need of the desktop application.
  OSInitGUI();
  const OSWindowManagerHooks& m = gOSWindowManager;
  if (!m.openWindow) return 0;
  M4Rect rect{};
  short firsttile = 1;
  unsigned char norect = 0;
  const int wn = m.openWindow(trywn, mwn, windowClass, subset, panef, &rect, &firsttile, data, &norect, recordState);
  if (wn <= 0) return 0;
  // A negative left or top counts from the screen's right or bottom.
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  M4Rect screen;
  SetScreenRect(0, &screen);
  if (rect.left < 0) {
    rect.left = int16_t(screen.right + rect.left - width);
    rect.right = int16_t(rect.left + width);
  }
  if (rect.top < 0) {
    rect.top = int16_t(screen.bottom + rect.top - height);
    rect.bottom = int16_t(rect.top + height);
  }
  HeadlessWindow& n = g_native[wn];
  n = HeadlessWindow{};
  n.number = wn;
  n.rect = rect;
  n.shown = true;
  OSWindowFrameChanged(wn);
  if (m.setNativeWindow) m.setNativeWindow(wn, oswindow ? oswindow : &n);
  CreateControls(wn, 0);
  if (firsttile > 0 && m.setFirstTile) m.setFirstTile(wn, firsttile);
  if (m.contentRects) m.contentRects(wn);
  if (gOSWindowShell.opened) gOSWindowShell.opened(wn, rect, oswindow);
  // The labels go into the views of the native window's tiles.
  if (m.createLabels) m.createLabels(wn);
  if (m.endOpening) {
    if (const int pending = m.endOpening(wn)) UpdateRecordData(wn, pending == 1);
  }
  if (m.setTitle) m.setTitle(wn);
  SelectM4Window(wn);
  return wn;
}

void CreateControls(int wn, int second) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  const int count = gOSWindowManager.controlCount ? gOSWindowManager.controlCount(wn) : 0;
  n->controls = count > 0 ? count : 0;
  n->controlBuilds++;
  if (gOSWindowShell.controlsCreated) gOSWindowShell.controlsCreated(wn, second);
}

void DisposeControls(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->controls = 0;
  if (gOSWindowShell.controlsDisposed) gOSWindowShell.controlsDisposed(wn);
}

void DisposeControls2(int) {}

int CloseM4Window(int wn) {
  HeadlessWindow* n = Native(wn);
  const OSWindowManagerHooks& m = gOSWindowManager;
  int returnTo = 0;
  int behind = 0;
  const bool open = m.windowBehind && m.windowBehind(wn, &behind);
  if (open && m.frontWindow && m.frontWindow() == wn) returnTo = behind;
  if (open && m.setNativeWindow) m.setNativeWindow(wn, nullptr);
  if (n && gOSWindowShell.closing) gOSWindowShell.closing(wn);
  if (m.closeWindow) m.closeWindow(wn);
  if (n) g_native.erase(wn);
  OSWindowFrameChanged(wn);
  HeadlessForgetLists(wn);
  OsForgetScrollers(wn);
  return returnTo;
}

void SelectM4Window(int wn) {
  if (!gOSWindowManager.activate || !gOSWindowManager.activate(wn)) return;
  if (gOSWindowShell.selected) gOSWindowShell.selected(wn);
}

void GetWrt(int wn, M4Rect* rect) {
  if (!rect) return;
  if (gOSWindowShell.frame && Native(wn) && gOSWindowShell.frame(wn, rect)) return;
  if (HeadlessWindow* n = Native(wn)) *rect = n->rect;
  else *rect = M4Rect{-1, -1, -1, -1};
}

void SizeToWrt(int wn, const M4Rect* rect) {
  if (HeadlessWindow* n = Native(wn))
    if (rect) {
      n->rect = *rect;
      OSWindowFrameChanged(wn);
      if (gOSWindowShell.sized) gOSWindowShell.sized(wn, *rect);
    }
}

void OsGetWindowFrame(int wn, M4Rect* out) {
  if (!out) return;
  *out = M4Rect{0, 0, 0, 0};
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  if (gOSWindowShell.getFrame && gOSWindowShell.getFrame(wn, out)) return;
  *out = n->rect;
}

void OsSetWindowFrame(int wn, const M4Rect& rect) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  if (gOSWindowShell.setFrame) {
    gOSWindowShell.setFrame(wn, rect);
  } else {
    n->rect = rect;
  }
  OSWindowFrameChanged(wn);
}

void SetM4WTitle(int wn, const unsigned char* title) {
  if (HeadlessWindow* n = Native(wn)) {
    n->title.assign(reinterpret_cast<const char*>(title + 1), title[0]);
    if (gOSWindowShell.titled) gOSWindowShell.titled(wn, n->title);
  }
}

void UpdateRecordData(int wn, bool withoutRows) {
  // The views are not all there yet: the opener refreshes them once built.
  if (gOSWindowManager.holdRefresh && gOSWindowManager.holdRefresh(wn, withoutRows)) return;
  if (HeadlessWindow* n = Native(wn)) {
    n->refreshes++;
    if (gOSFieldShell.refresh) gOSFieldShell.refresh(wn, withoutRows);
  }
}

namespace {

uint32_t g_frameStamps[101];
uint32_t g_nextStamp = 0;

}  // namespace

uint32_t OSWindowFrameStamp(int wn) { return wn >= 1 && wn <= 100 ? g_frameStamps[wn] : 0; }

void OSWindowFrameChanged(int wn) {
  if (wn >= 1 && wn <= 100) g_frameStamps[wn] = ++g_nextStamp;
}

void OSWindowRect(int wn, M4Rect* rect) {
  if (!rect) return;
  M4Rect frame;
  if (Native(wn) && gOSWindowShell.frame && gOSWindowShell.frame(wn, &frame))
    *rect = M4Rect{0, 0, int16_t(frame.bottom - frame.top), int16_t(frame.right - frame.left)};
  else if (HeadlessWindow* n = Native(wn)) *rect = M4Rect{0, 0, int16_t(n->rect.bottom - n->rect.top),
                                                     int16_t(n->rect.right - n->rect.left)};
  else *rect = M4Rect{0, 0, 0, 0};
}

void OSUpdateIconPushButton(int wn, const Cdesc* cd, int cn) {
  if (Native(wn) && gOSFieldShell.iconChanged) gOSFieldShell.iconChanged(wn, cd, cn);
}

void WindowRect(int wn, M4Rect* rect) {
  if (!rect) return;
  // Definitions carry no popover top offset, and a window's rectangle is
  // kept by its native record from the start: OSWindowRect's answer.
  OSWindowRect(wn, rect);
}

void SetScreenRect(int, M4Rect* rect) {
  if (!rect) return;
  if (gOSWindowShell.screen && gOSWindowShell.screen(rect)) return;
  *rect = kScreen;
}

void DisposeWindowMenu(void* menu) {
  auto* m = static_cast<OSMenu*>(menu);
  DisposeM4Menu(&m);
}

void ShowWnMenu(int wn, bool show) {
  if (HeadlessWindow* n = Native(wn)) n->menuShown = show;
  if (gOSWindowShell.menuShown) gOSWindowShell.menuShown(wn, show);
}

void KillTextField(int) {}
void TextFieldTestNewTop(int) {}
void MaintEFSize(int) {}

void OSPaintAll(int wn) {
  if (gOSWindowShell.paintAll) gOSWindowShell.paintAll(wn);
}

void UpdateBottomBorder(int wn) {
  if (gOSWindowShell.bottomBorder) gOSWindowShell.bottomBorder(wn);
}

bool HeadlessEventsWaiting() { return g_moreEvents; }

void DisplayNow(int wn) {
  if (HeadlessWindow* n = Native(wn)) {
    n->paints++;
    if (gOSWindowShell.displayNow) gOSWindowShell.displayNow(wn);
  }
}

void OSSetAppFullscreen(bool on) { g_fullscreen = on; }
void OSDisableScreenUpdates() {}
void OSEnableScreenUpdates() {}
void SetTablesToReload(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->tableReloads++;
  if (gOSListShell.reload) gOSListShell.reload(wn);
}

namespace {
void (*g_reloadSoon)(int wn) = nullptr;
}  // namespace

void SetTableReloadSoonShell(void (*reloadSoon)(int wn)) { g_reloadSoon = reloadSoon; }

void SetTablesToReloadSoon(int wn) {
  if (!g_reloadSoon) return SetTablesToReload(wn);
  if (HeadlessWindow* n = Native(wn)) n->tableReloads++;
  g_reloadSoon(wn);
}

void OSStartPipelineSpinner(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->spinner = true;
}

void OSStopPipelineSpinner(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->spinner = false;
}

void ModalAction(int window) {
  if (gOSWindowShell.modal && Native(window)) gOSWindowShell.modal(window);
}

int HeadlessBeeps() { return g_beeps; }

void InvalWin(int wn) {
  if (HeadlessWindow* n = Native(wn)) {
    n->invalidates++;
    if (gOSWindowShell.invalidate) gOSWindowShell.invalidate(wn);
  }
}

void M4Beep() { g_beeps++; }

void EFGetSelect(int wn, int* start, int* end) {
  const HeadlessWindow* n = Native(wn);
  *start = n && n->editorOpen ? n->selStart : 0;
  *end = n && n->editorOpen ? n->selEnd : 0;
}

void OSDoNext(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->pagesDown++;
  if (gOSListShell.page) gOSListShell.page(wn, 1);
}

void OSDoPrev(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->pagesUp++;
  if (gOSListShell.page) gOSListShell.page(wn, -1);
}

void EFSelect(int wn, int fn, const unsigned char* text) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  n->editorOpen = true;
  n->editorField = fn;
  n->editorText.assign(text ? reinterpret_cast<const char*>(text + 1) : "", text ? text[0] : 0);
  n->selStart = n->selEnd = int(n->editorText.size());
  if (gOSFieldShell.selected) gOSFieldShell.selected(wn, fn);
}

void UpdateControlDataForFo(int wn, int fo) {
  if (HeadlessWindow* n = Native(wn)) {
    n->fieldRefreshes++;
    if (gOSFieldShell.refreshField) gOSFieldShell.refreshField(wn, fo);
  }
}

void EF3Select(int wn, int fn, const std::string& text) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  n->textAreaOpen = true;
  n->editorField = fn;
  n->textAreaText = text;
  if (gOSFieldShell.textAreaSelected) gOSFieldShell.textAreaSelected(wn, fn);
}

std::string EF3Text(int wn) {
  const HeadlessWindow* n = Native(wn);
  return n && n->textAreaOpen ? n->textAreaText : std::string();
}

void OSEFSetPasteSpecButton(int wn, bool shown) {
  if (HeadlessWindow* n = Native(wn)) {
    n->pasteButton = shown;
    if (gOSFieldShell.pasteButton) gOSFieldShell.pasteButton(wn, shown);
  }
}

namespace {

// One tile-rectangle question handed to the main thread.
struct gettilerect_obj {
  int wn;
  int tn;
  M4Rect rt;
  unsigned char noptf;
};

void GUIGetTileRectSel(void* arg) {
  auto* o = static_cast<gettilerect_obj*>(arg);
  GUIGetTileRect(o->wn, o->tn, &o->rt, o->noptf);
}

}  // namespace

void GUIGetTileRect(int wn, int tile, M4Rect* out, int noptf) {
  // Windows are read on the main thread; another thread waits there.
  if (!IsMainThread()) {
    gettilerect_obj o{wn, tile, *out, static_cast<unsigned char>(noptf)};
    OSPerformOnMainThread(GUIGetTileRectSel, &o, true);
    *out = o.rt;
    return;
  }
  OSWindowRect(wn, out);
  int offset = 0;
  if (tile > 0 && tile < 20 && gOSWindowManager.tileOffset && gOSWindowManager.tileOffset(wn, tile, &offset)) {
    out->top = int16_t(out->top + offset);
    out->bottom = int16_t(out->bottom + offset);
  }
}

void GUIGetActualTileRect(int wn, int tile, M4Rect* out) { GUIGetTileRect(wn, tile, out, 0); }

bool OSCanPrint() {
  // The print layer comes with the desktop: a program that may show one
  // (and has shown no window yet, as a script run at start-up) starts it.
  if (!gOSPrintShell.available) OSInitGUI();
  return gOSPrintShell.available && gOSPrintShell.available();
}

void OSSLClearSelection(int wn) {
  if (HeadlessWindow* n = Native(wn)) n->stringListSelection = -1;
}

bool EFIsOpen(int wn) {
  const HeadlessWindow* n = Native(wn);
  return n && n->editorOpen;
}

void DestroyEF(int wn) {
  if (HeadlessWindow* n = Native(wn)) {
    const int fn = n->editorField;
    n->editorOpen = false;
    n->textAreaOpen = false;
    n->editorField = 0;
    if (gOSFieldShell.destroyed) gOSFieldShell.destroyed(wn, fn);
  }
}

std::string EFText(int wn) {
  const HeadlessWindow* n = Native(wn);
  return n && n->editorOpen ? n->editorText : std::string();
}

void EFMarkAll(int wn) {
  if (HeadlessWindow* n = Native(wn)) {
    n->selStart = 0;
    n->selEnd = int(n->editorText.size());
    FieldChanged(wn);
  }
}

void EFSetSelect(int wn, int start, int end) {
  HeadlessWindow* n = Native(wn);
  if (!n) return;
  const int size = int(n->editorText.size());
  n->selStart = start < 0 ? 0 : start > size ? size : start;
  n->selEnd = end < n->selStart ? n->selStart : end > size ? size : end;
  FieldChanged(wn);
}

void M4EditKey(int wn, int key) {
  HeadlessWindow* n = Native(wn);
  if (!n || !n->editorOpen) return;
  std::string& t = n->editorText;
  if (key == 8) {
    if (n->selEnd > n->selStart) {
      t.erase(size_t(n->selStart), size_t(n->selEnd - n->selStart));
    } else if (n->selStart > 0) {
      int from = n->selStart - 1;
      while (from > 0 && (static_cast<unsigned char>(t[size_t(from)]) & 0xC0) == 0x80) from--;
      t.erase(size_t(from), size_t(n->selStart - from));
      n->selStart = from;
    }
    n->selEnd = n->selStart;
    FieldChanged(wn);
    return;
  }
  if (key < 32) return;
  std::string add;
  if (key < 0x80) {
    add.push_back(char(key));
  } else if (key < 0x800) {
    add.push_back(char(0xC0 | (key >> 6)));
    add.push_back(char(0x80 | (key & 0x3F)));
  } else if (key < 0x10000) {
    add.push_back(char(0xE0 | ((key >> 12) & 0x0F)));
    add.push_back(char(0x80 | ((key >> 6) & 0x3F)));
    add.push_back(char(0x80 | (key & 0x3F)));
  } else {
    add.push_back(char(0xF0 | ((key >> 18) & 0x07)));
    add.push_back(char(0x80 | ((key >> 12) & 0x3F)));
    add.push_back(char(0x80 | ((key >> 6) & 0x3F)));
    add.push_back(char(0x80 | (key & 0x3F)));
  }
  t.replace(size_t(n->selStart), size_t(n->selEnd - n->selStart), add);
  n->selStart = n->selEnd = n->selStart + int(add.size());
  FieldChanged(wn);
}

void OSReTileTo(int wn, int tile) {
  if (HeadlessWindow* n = Native(wn)) {
    n->tile = tile;
    if (gOSWindowShell.retiled) gOSWindowShell.retiled(wn, tile);
  }
}

void OSReFlip(int wn, int flip) {
  if (HeadlessWindow* n = Native(wn)) n->flip = flip;
}

void OSMLSelect(int wn, int row) {
  if (HeadlessWindow* n = Native(wn)) n->matrixSelection = row;
  if (gOSListShell.matrixSelect) gOSListShell.matrixSelect(wn, row);
}
