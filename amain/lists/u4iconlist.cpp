#include "lists/u4iconlist.h"

#include <cstring>
#include <map>
#include <string>

#include "platform/oslists.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4fatal.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "commands/w4questions.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "defs/d8windef.h"
#include "lists/u4listhead.h"
#include "server/s4planner.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

void IconListPinScr(int wn, int icon) {
  WindDesc* d = WindowDesc(wn);
  if (!d || icon < 0) return;
  if (d->controls.empty()) d->controls.resize(1);
  const acdesc& a = d->controls[0];
  if (icon < a.scroll || icon >= a.scroll + a.page) ConfWSetScr(wn, 0, icon);
}

namespace {

// Icon buffers by window, tagged with the opening's serial so that a
// number given to a new window never shows the old window's page.
struct IconBuffer {
  uint32_t serial = 0;
  std::vector<uint8_t> bytes;
};
std::map<int, IconBuffer> g_iconBuffers;  // main thread only

struct IconGrid {
  int rowHeight, columnWidth, firstRow, firstColumn;
};

// The grid's geometry by compile type; compile types 4, 5, 6 and 11 choose
// between two by the width of the device frame the window stands for.
IconGrid IconGridOf(int wn) {
  switch (WindowCompileType(wn)) {
    case 1: return {70, 80, 34, 64};
    case 2: case 8: case 9: return {60, 70, 24, 35};
    case 4: case 5: case 6: case 11: {
      M4Rect frame{};
      OSWindowRect(wn, &frame);
      return frame.right - frame.left < 201 ? IconGrid{65, 70, 24, 30} : IconGrid{65, 77, 41, 39};
    }
    case 7: return {70, 80, 16, 46};
    case 10: return {128, 170, 60, 120};
    case 12: return {100, 100, 16, 23};
    case 13: return {120, 100, 24, 50};
    default: return {60, 80, 24, 50};
  }
}

// The definition's icon-list rectangle in window coordinates, less the
// scroll bar on the right.
bool IconGridRect(int wn, M4Rect* r) {
  const WcdType* w = WindowWcdp(wn, 1);
  if (!w || w->iconListControl < 0) return false;
  *r = w->iconListRect;
  CalcTileNewRect(wn, r, w->iconListTile);
  r->right = int16_t(r->right - ScrollBarWidthWn(wn));
  return true;
}

acdesc* IconScroll(int wn) { return WindowDesc(wn) ? WindowAcd(wn, 0) : nullptr; }

int IconColumns(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->iconCols : 0;
}

uint16_t IconBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t IconBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The caption of entry k as text; empty when there is no entry.
std::string IconCaption(int wn, int k) {
  unsigned char name[256];
  if (!GetConf2WIcn(wn, k, nullptr, nullptr, name, nullptr, nullptr, nullptr)) return {};
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The caption of absolute item n, when it is on the current page.
std::string IconItemIconCaption(int wn, int n) {
  const acdesc* a = IconScroll(wn);
  return a ? IconCaption(wn, n - a->scroll) : std::string();
}

int32_t IconFirstChar(const std::string& s) {
  if (s.empty()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (size_t(n) > s.size()) return c;
  int32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < n; i++) v = (v << 6) | (p[i] & 0x3F);
  return v;
}

}  // namespace

const std::vector<uint8_t>& ConfWIconBuffer(int wn) {
  static const std::vector<uint8_t> none;
  const WindDesc* d = WindowDesc(wn);
  auto it = g_iconBuffers.find(wn);
  if (it == g_iconBuffers.end()) return none;
  if (!d || it->second.serial != d->serial) {
    g_iconBuffers.erase(it);
    return none;
  }
  return it->second.bytes;
}

void SetConfWIconBuffer(int wn, std::vector<uint8_t> bytes) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  g_iconBuffers[wn] = IconBuffer{d->serial, std::move(bytes)};
}

void SetConfWIwidth(int wn) {
  WindDesc* d = WindowDesc(wn);
  M4Rect r;
  if (!d || !IconGridRect(wn, &r)) return;
  const IconGrid g = IconGridOf(wn);
  d->iconCols = (r.right - r.left) / g.columnWidth;
  if (d->iconCols < 0) d->iconCols = 0;
  const int rows = (r.bottom - r.top) / g.rowHeight;
  if (acdesc* a = IconScroll(wn)) a->page = d->iconCols * (rows > 0 ? rows : 0);
}

void GetConfWPos(int wn, int n, int* h, int* v) {
  *h = *v = 0;
  M4Rect r;
  const acdesc* a = IconScroll(wn);
  const int columns = IconColumns(wn);
  if (!a || !IconGridRect(wn, &r) || columns <= 0) return;
  const IconGrid g = IconGridOf(wn);
  const int16_t i = int16_t(n - a->scroll);
  const int16_t row = int16_t(i / columns), column = int16_t(i % columns);
  *h = g.firstColumn + column * g.columnWidth + r.left;
  *v = g.firstRow + row * g.rowHeight + r.top;
}

bool GetConf2WIcn(int wn, int k, int16_t* icon, int16_t* second, unsigned char* name, int32_t* number,
                  int16_t* open, int16_t* kind) {
  const std::vector<uint8_t>& b = ConfWIconBuffer(wn);
  if (b.size() < 2) return false;
  const int count = int16_t(IconBe16(b.data()));
  if (k < 0 || k >= count) return false;
  // The walk trusts no entry: one that runs past the buffer ends it.
  size_t at = 2;
  for (int i = 0;; i++) {
    if (at + 13 > b.size() || at + 13 + b[at + 12] > b.size()) return false;
    if (i == k) break;
    at += 13 + b[at + 12];
  }
  const uint8_t* e = b.data() + at;
  if (number) *number = int32_t(IconBe32(e));
  if (kind) *kind = int16_t(IconBe16(e + 4));
  if (open) *open = int16_t(IconBe16(e + 6));
  if (icon) *icon = int16_t(IconBe16(e + 8));
  if (second) *second = int16_t(IconBe16(e + 10));
  if (name) std::memcpy(name, e + 12, size_t(1 + e[12]));
  return true;
}

std::vector<uint8_t> ConfWNewHandle(const hstring& subset, int32_t first, int16_t count, int32_t* total) {
  std::vector<uint8_t> page;
  if (CompanyProgMode(GetThreadCompno(), 1) != 3) {
    handle_dummy_struct* h = Do_ConfWNewHandle(subset, first, count, total);
    if (h) {
      const auto* p = reinterpret_cast<const uint8_t*>(h);
      page.assign(p, p + m4blocksize(h));
      m4free(h);
    }
    return page;
  }
  m4area* body = NewM4Area();
  ROSendStrm(body, subset);
  ROSendLong(body, first);
  ROSendInt(body, count);
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  if (SendM4Message(mpConfWHandle, body, &reply, &reader)) {
    const int32_t n = reader.get_long();
    handle_dummy_struct* h = nullptr;
    int32_t size = 0;
    reader.get_handle(&h, &size);
    // The reply is the server's: one that does not read whole is dropped.
    if (reader.complete()) {
      if (total) *total = n;
      if (h) page.assign(reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(h) + size);
    } else {
      M4Trace("ConfWNewHandle: reply does not read, dropped");
    }
    if (h) m4free(h);
  }
  if (reply) m4free(reply);
  FreeM4Area(body);
  return page;
}

void FillConfW(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  SetConfWIwidth(wn);
  g_iconBuffers.erase(wn);
  acdesc* a = IconScroll(wn);
  if (!a) return;
  int32_t total = 0;
  std::vector<uint8_t> page = ConfWNewHandle(d->subset, a->scroll, int16_t(a->page), &total);
  if (!(d = WindowDesc(wn)) || !(a = IconScroll(wn))) return;  // closed while the request was out
  SetConfWIconBuffer(wn, std::move(page));
  a->rows = total;
  // The grid's scroll bar shows the page within the items.
  if (const WcdType* w = WindowWcdp(wn, 1); w && w->iconListControl >= 0)
    if (acdesc* bar = WindowAcd(wn, w->iconListControl)) {
      bar->first = 0;
      bar->last = total > a->page ? total - a->page : 0;
      bar->value = a->scroll;
      // The bar shows the grid's state (controls/w4scroll.h).
      bar->scroll = a->scroll;
      bar->rows = a->rows;
      bar->page = a->page;
      SetScrolls(wn);
    }
  SetUpdate(short(wn));
}

void ConfWSetScr(int wn, int cn, int first) {
  WindDesc* d = WindowDesc(wn);
  acdesc* a = d ? WindowAcd(wn, cn) : nullptr;
  const acdesc* s = IconScroll(wn);
  const int c = IconColumns(wn);
  if (!a || !s || c <= 0) return;
  int to = first - first % c;
  if (first < 0) {
    to = 0;
  } else {
    const int last = s->rows - s->rows % c;
    if (to > last) to = last;
  }
  a->scroll = to;
  if (d->iconPos < to || d->iconPos >= to + c) d->iconPos = to;
  WindowLoadNeeded(wn);
}

void PaintIconList(int wn) {
  const WcdType* w = WindowWcdp(wn, 1);
  if (!w || w->iconListControl < 0) return;
  const bool mirrored = WindowIsMirrored(short(wn));
  if (IconListf(wn) && w->iconListRect.bottom != 0 && TileVis(wn, w->iconListTile)) {
    M4Rect frame = w->iconListRect;
    CalcTileNewRect(wn, &frame, w->iconListTile);
    if (mirrored) AdjustWindowMirror(short(wn), &frame);
    NewDropFrameM4Rect(wn, frame, true);
  }
  // Drawing goes to the window by its number: no drawing port to switch.
  M4Rect grid;
  IconGridRect(wn, &grid);
  if (mirrored) AdjustWindowMirror(short(wn), &grid);
  SetConfWIwidth(wn);
  const int ct = WindowCompileType(wn);
  WindDesc* d = WindowDesc(wn);
  if ((ct == 2 || ct == 8 || ct == 9) && WindowIsNamedClass(short(wn), "ConferenceWClass")) {
    std::string title = d->namearg.length() > 0 ? std::string(d->namearg.data(), size_t(d->namearg.length()))
                                                : WindowDefTitle(d->r4);
    M4Rect frame{};
    OSWindowRect(wn, &frame);
    DrawM4LabelString(wn, (frame.right - frame.left) / 2, frame.top + 14, title);
  }
  const int style = WindowStyle(short(wn));
  if (ct == 1)
    FillM4Rect(wn, grid, 14);
  else if (style != 0 && style != 3 && style != 7 && style != 9 && style != 10)
    EraseM4Rect(wn, grid);
  const acdesc* a = IconScroll(wn);
  const int page = a ? a->page : 0;
  for (int k = 0; k < page; k++) {
    int16_t icon = 0;
    unsigned char name[256];
    if (!GetConf2WIcn(wn, k, &icon, nullptr, name, nullptr, nullptr, nullptr)) break;
    if (icon == 0) continue;
    const int item = a->scroll + k;
    int h = 0, v = 0;
    GetConfWPos(wn, item, &h, &v);
    if (mirrored) {
      M4Rect frame{};
      OSWindowRect(wn, &frame);
      h = frame.right - (h - frame.left);
    }
    R3PlotIcon(wn, icon, h, v, std::string(reinterpret_cast<const char*>(name + 1), name[0]), item == d->iconPos);
  }
}

bool IconListHandleKey(int wn, int ch) {
  WindDesc* d = WindowDesc(wn);
  if (!d || ch < 32 || EFIsOpen(wn)) return false;
  const std::vector<uint8_t>& b = ConfWIconBuffer(wn);
  const int count = b.size() >= 2 ? int16_t(IconBe16(b.data())) : 0;
  const acdesc* a = IconScroll(wn);
  if (count <= 0 || !a) return true;
  const int32_t key = ch >= 'a' && ch <= 'z' ? ch - 32 : UpperUcChar(ch);
  // Item numbers are absolute (first visible + entry), as painting and
  // scrolling count them.
  const int first = a->scroll;
  int start = 0;
  bool wrap = false;
  if (d->iconPos >= first && IconFirstChar(IconItemIconCaption(wn, d->iconPos)) == key) {
    start = d->iconPos - first + 1;
    wrap = true;
  }
  for (int pass = 0; pass < 2; pass++) {
    for (int k = start; k < count; k++) {
      const std::string name = IconCaption(wn, k);
      if (name.empty() || IconFirstChar(name) != key) continue;
      const int item = first + k;
      d->iconPos = -1;
      IconListPinScr(wn, item);
      if ((d = WindowDesc(wn)) && d->iconPos != item) {
        d->iconPos = item;
        SetUpdate(short(wn));
      }
      return true;
    }
    if (!wrap) break;
    wrap = false;
    start = 0;
  }
  return true;
}
