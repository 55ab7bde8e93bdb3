#include "controls/w4ctlrect.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vm/m4areas.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4buttons.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "lists/u4regwindow.h"
#include "vm/m4atom.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

bool GetContRect(int wn, int cn, M4Rect* rect, bool mirror, bool withTileOffset) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd || cn >= WdCntControls(short(wn))) return false;
  M4Rect t{};
  GetTileRect(wn, cd->tile, &t);
  auto hx = [&](int x) { return int16_t(x < 0 ? t.right + 1 + x : t.left + x); };
  auto vy = [&](int y) { return int16_t(y < 0 ? t.bottom + 1 + y : t.top + y); };
  M4Rect r{vy(cd->rect.top), hx(cd->rect.left), vy(cd->rect.bottom), hx(cd->rect.right)};
  if (cd->kind == k4HTab) {
    if (const acdesc* a = WindowAcd(wn, cn)) {
      if (a->tabLeft != -1) r.left = a->tabLeft;
      if (a->tabRight != -1) r.right = a->tabRight;
    }
  }
  if (WindowCompileType(wn) == 1 && (cd->kind == k4BrowseButtonLeft || cd->kind == k4BrowseButtonRight)) {
    OffsetM4Rect(&r, -173, 12);
  }
  if (mirror && WindowIsMirrored(short(wn))) {
    M4Rect w{};
    OSWindowRect(wn, &w);
    const int width = r.right - r.left;
    r.left = int16_t(w.left + w.right - r.right);
    r.right = int16_t(r.left + width);
    if (cd->kind == k4IconButton && cd->iconNumber == 5097) OffsetM4Rect(&r, -13, 0);
  }
  // withTileOffset: the scroll offset of a tile's native view; the
  // content of a tile does not scroll on this front end, so it is 0.
  (void)withTileOffset;
  *rect = r;
  return true;
}

namespace {

bool HitKind(int32_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 17: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 40: case 41: case 42: case 44: case 45: case 52: case 55: case 64: case 83:
      return true;
    default:
      return false;
  }
}

// The tab number of the calling thread, restored on every way out.
struct TabGuard {
  int16_t saved = GetThreadgTn();
  ~TabGuard() { SetThreadgTn(saved); }
};

}  // namespace

namespace {

// The rectangles PtInM4Control tests, kept per window between presses.
// They depend on the window's size, its tiles (their number and the one
// shown), mirroring, compile type and the thread's tab; the key holds
// those, so a resize or re-tiling builds the cache anew. Tabs (laid out
// by the native side) and the matrix are computed each time.
struct RectCache {
  enum Kind : uint8_t { kSkip, kFixed, kLive };
  struct Entry {
    Kind kind = kSkip;
    const Cdesc* cd = nullptr;  // in the window's definition block
    M4Rect rect{};
    int16_t top = 0, left = 0, bottom = 0, right = 0;  // rect with its edges in order
    M4Rect source{};  // the definition's rectangle it was computed from
  };
  uint32_t serial = 0;
  int count = -1;
  const Cdesc* first = nullptr;
  int16_t tab = 0, tile = 0;
  bool tilesValid = false, mirrored = false;
  int compileType = 0;
  int tileCount = 0;
  // The window's frame when the cache was built, and the native layer's
  // stamp then: a frame is asked again only after the stamp moved.
  uint32_t frameStamp = 0;
  bool (*frameHook)(int, M4Rect*) = nullptr;
  M4Rect window{};
  std::vector<Entry> entries;
};

bool SameRect(const M4Rect& a, const M4Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

bool CacheValid(int wn, const RectCache& c, int count, int16_t tab) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || c.serial != d->serial || c.count != count || c.tab != tab || c.tile != d->tile ||
      c.tilesValid != bool(d->cs.tilesValid) || c.first != GetCdescp(short(wn), 0) ||
      c.mirrored != WindowIsMirrored(short(wn)) || c.compileType != WindowCompileType(wn))
    return false;
  if (c.tileCount != WdCnt(short(wn), kR4Tiles)) return false;
  if (c.frameStamp == OSWindowFrameStamp(wn) && c.frameHook == gOSWindowShell.frame) return true;
  M4Rect w{};
  OSWindowRect(wn, &w);
  return SameRect(w, c.window);
}

void BuildCache(int wn, RectCache* c, int count, int16_t tab) {
  const WindDesc* d = WindowDesc(wn);
  c->serial = d->serial;
  c->count = count;
  c->first = GetCdescp(short(wn), 0);
  c->tab = tab;
  c->tile = d->tile;
  c->tilesValid = d->cs.tilesValid;
  c->mirrored = WindowIsMirrored(short(wn));
  c->compileType = WindowCompileType(wn);
  c->frameStamp = OSWindowFrameStamp(wn);
  c->frameHook = gOSWindowShell.frame;
  OSWindowRect(wn, &c->window);
  c->tileCount = WdCnt(short(wn), kR4Tiles);
  c->entries.assign(size_t(count), RectCache::Entry{});
  for (int j = 0; j < count; j++) {
    const Cdesc* cd = GetCdescp(short(wn), short(j));
    if (!cd || !TileVis(wn, cd->tile)) continue;
    RectCache::Entry& e = c->entries[size_t(j)];
    e.cd = cd;
    if (cd->kind == k4HTab || cd->kind == k4Matrix) {
      e.kind = RectCache::kLive;
      continue;
    }
    if (!HitKind(cd->kind)) continue;
    SetThreadgTn(cd->kind == 83 ? cd->tile : tab);
    if (!GetContRect(wn, j, &e.rect, true, false)) continue;
    e.kind = RectCache::kFixed;
    e.source = cd->rect;
    e.top = std::min(e.rect.top, e.rect.bottom);
    e.bottom = std::max(e.rect.top, e.rect.bottom);
    e.left = std::min(e.rect.left, e.rect.right);
    e.right = std::max(e.rect.left, e.rect.right);
  }
  SetThreadgTn(tab);
}

}  // namespace

const Cdesc* PtInM4Control(int wn, int32_t point, M4Rect* rect, int* cn) {
  const int count = std::max(0, WdCntControls(short(wn)));
  TabGuard guard;
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) {
    if (cn) *cn = count;
    return nullptr;
  }
  static RectCache caches[101];
  RectCache& c = caches[wn];
  if (!CacheValid(wn, c, count, guard.saved)) BuildCache(wn, &c, count, guard.saved);
  const int16_t v = int16_t(point & 0xFFFF), h = int16_t(uint32_t(point) >> 16);
  for (int j = 0; j < count; j++) {
    const RectCache::Entry& e = c.entries[size_t(j)];
    if (e.kind == RectCache::kSkip) continue;
    // The common case, a kept rectangle that does not hold the point, is
    // decided here (M4PtInRect's test: edges included).
    if (e.kind == RectCache::kFixed && (v < e.top || v > e.bottom || h < e.left || h > e.right) &&
        SameRect(e.source, e.cd->rect))
      continue;
    // Looking a control up walks the definition from its start: the entry
    // keeps the control found when the cache was built.
    const Cdesc* cd = e.cd;
    M4Rect r = e.rect;
    // A control a script moved is measured again.
    if (e.kind == RectCache::kFixed && !SameRect(e.source, cd->rect)) {
      SetThreadgTn(cd->kind == 83 ? cd->tile : guard.saved);
      if (!GetContRect(wn, j, &r, true, false)) continue;
    }
    if (e.kind == RectCache::kLive) {
      SetThreadgTn(guard.saved);
      if (cd->kind == k4Matrix) {
        GetMRect(wn, 0, &r);
        AdjustWindowMirror(short(wn), &r);
      } else if (!GetContRect(wn, j, &r, true, false)) {
        continue;
      }
    }
    if (M4PtInRect(point, r)) {
      if (rect) *rect = r;
      if (cn) *cn = j;
      return cd;
    }
  }
  if (cn) *cn = count;
  return nullptr;
}

bool FindWindFunctionButton(int wn, int n, int* cn, int* action, const Cdesc** descriptor) {
  if (WindowCompileType(wn) != 1) return false;
  const int count = std::max(0, WdCntControls(short(wn)));
  for (int j = 0; j < count; j++) {
    const Cdesc* cd = GetCdescp(short(wn), short(j));
    if (!cd || cd->kind != k4PushButton || cd->tile != -1) continue;
    if ((cd->rect.top - 5) / 45 + 1 != n) continue;
    if (cn) *cn = j;
    // The push button's action code (what a click on it runs).
    if (action) *action = cd->value[2];
    if (descriptor) *descriptor = cd;
    return true;
  }
  return false;
}

void SelectNormalControl(int wn, int cn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  DeselectAll(wn);
  SetSelType(wn, 1);
  d->cs.selControl = int16_t(cn);
  M4Rect r{};
  if (GetContRect(wn, cn, &r, false, true)) d->cs.focusRect = r;
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (cd && (cd->kind == k4StringList || cd->kind == k4DataList)) SetSelType(wn, 2);
  OsFocusControl(wn, cn);
}

void SelectIcon(int wn, int cn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  DeselectAll(wn);
  if (!GetCdescp(short(wn), short(cn))) return;
  SetSelType(wn, 1);
  d->cs.selControl = int16_t(cn);
  M4Rect r{};
  if (GetContRect(wn, cn, &r, true, false)) d->cs.focusRect = r;
}

namespace {

// Steps 1 to 3 of a click on a self-drawn check box or radio button: the
// refusal inside a send, the selection and the switch into update. True
// when the click ends there.
bool ClickStart(int wn, int cn, const Cdesc* cd) {
  if (GetThreadSendLevel() != 0 && !WindowIsClientOnly(wn)) return true;
  if (cd->kind == k4Matrix) {
    if (const MatrixDesc* m = WindowMatrix(wn)) EFGoto(short(wn), m->firstColumn, 1);
  } else {
    SelectNormalControl(wn, cn);
  }
  if (WindowState(wn) == 0) DoUpdate(wn);
  return WindowState(wn) == 0;
}

void RepaintControls(int wn) {
  if (IsUpdateSet(wn)) return;
  const int saved = GetThreadgWn();
  SetThreadgWn(wn);
  // The controls are drawn by the painting of the window (PaintControls).
  SetThreadgWn(saved);
}

}  // namespace

bool HitM4Check(int wn, int cn) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd || !WindowOpen(wn)) return true;
  if (ClickStart(wn, cn, cd)) return true;
  if (cd->fieldOffset == -1) {
    WindDesc* d = WindowDesc(wn);
    hstring name;
    name.copyp(reinterpret_cast<const char*>(cd->pUnboundName));
    TransVar* v = d && d->vars ? FindVpVar(d->vars, name) : nullptr;
    if (v && v->cell.type == STYP_INT) {
      SetControlIntValue(wn, cd, GetControlIntValue(wn, cd) == 0 ? 1 : 0);
      if (name.length() == 14 && std::string(name.data(), 14) == "$pastemultiple") SaveCurWrt(short(wn));
    }
  } else {
    auto* ra = static_cast<uint8_t*>(GetRa(wn));
    if (ra) {
      int16_t value = 0;
      std::memcpy(&value, ra + cd->fieldOffset, 2);
      value = value == 0 ? 1 : 0;
      std::memcpy(ra + cd->fieldOffset, &value, 2);
    }
    ButAfter(wn, cn, cd->fieldOffset, true);
  }
  RepaintControls(wn);
  UpdateControlDataForFo(wn, cd->fieldOffset);
  return false;
}

bool HitM4Radio(int wn, int cn) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd || !WindowOpen(wn)) return true;
  if (ClickStart(wn, cn, cd)) return true;
  const bool changed = SelectRadioButton(wn, cn);
  ButAfter(wn, cn, -1, changed);
  if (!changed) return true;
  RepaintControls(wn);
  return false;
}
