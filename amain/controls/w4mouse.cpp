#include "controls/w4mouse.h"

#include <cstring>
#include <vector>

#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4okcmd.h"
#include "controls/w4calhit.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4dochit.h"
#include "controls/w4planhit.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "links/l4phonecalls.h"
#include "lists/u4iconlist.h"
#include "lists/u4listhead.h"
#include "lists/u4rlist.h"
#include "output/r4repwinhooks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

// One table entry at *pos: its five values, and its four texts when texts
// is given; false (pos unchanged) at the end marker, the buffer's end or
// an entry cut short.
bool ReadTableEntry(const uint8_t* b, int size, int* pos, int16_t values[5], unsigned char (*texts)[256]) {
  int p = *pos;
  for (int i = 0; i < 5; i++) {
    if (p + 2 > size) return false;
    values[i] = int16_t((b[p] << 8) | b[p + 1]);
    p += 2;
    if (i == 0 && values[0] < 0) return false;
  }
  for (int k = 0; k < 4; k++) {
    if (p >= size) return false;
    const int n = b[p];
    if (p + 1 + n > size) return false;
    if (texts) std::memcpy(texts[k], b + p, size_t(n) + 1);
    p += 1 + n;
  }
  *pos = p;
  return true;
}

}  // namespace

bool GetTableFromLayoutHandle(const void* buffer, int size, int* pos, TableLayout* table) {
  if (!buffer || !pos || size <= 0) return false;
  if (*pos < 0) *pos = 0;
  int16_t values[5];
  unsigned char texts[4][256];
  if (!ReadTableEntry(static_cast<const uint8_t*>(buffer), size, pos, values, table ? texts : nullptr)) return false;
  if (table) {
    std::memcpy(table->values, values, sizeof values);
    std::memcpy(table->texts, texts, sizeof texts);
  }
  return true;
}

bool GetTableFromLayoutHandle(const void* handle, int* pos, TableLayout* table) {
  return GetTableFromLayoutHandle(handle, handle ? m4blocksize(handle) : 0, pos, table);
}

int HitTableLayout(const void* buffer, int size, const M4Rect& a, int32_t point) {
  if (!buffer || size <= 0) return -1;
  int pos = 0;
  int index = 0;
  int hit = -1;
  int16_t v[5];
  // The texts are not needed to find the table: the walk only measures them.
  while (ReadTableEntry(static_cast<const uint8_t*>(buffer), size, &pos, v, nullptr)) {
    const int y = v[0], x = v[1], h = v[2], w = v[3];
    const M4Rect box{int16_t(a.top + y), int16_t(a.left + x), int16_t(a.top + (a.top + y) + h),
                     int16_t(a.left + (a.left + x) + w)};
    if (M4PtInRect(point, box)) hit = index;
    index++;
  }
  return hit;
}

namespace {

void Mirror(int wn, M4Rect* r) { AdjustWindowMirror(short(wn), r); }

// HitTableLayout with the boxes of the last layout kept: the layout is
// read again only when its bytes or the view's rectangle differ (a script
// may rewrite the buffer in place, so the bytes are compared).
int HitTableBoxes(const void* buffer, int size, const M4Rect& a, int32_t point) {
  struct Kept {
    std::vector<uint8_t> bytes;
    M4Rect view{};
    std::vector<M4Rect> boxes;
  };
  static Kept kept;  // main thread only
  const auto* b = static_cast<const uint8_t*>(buffer);
  if (!b || size <= 0) return -1;
  if (kept.bytes.size() != size_t(size) || std::memcmp(kept.bytes.data(), b, size_t(size)) != 0 ||
      std::memcmp(&kept.view, &a, sizeof a) != 0) {
    kept.bytes.assign(b, b + size);
    kept.view = a;
    kept.boxes.clear();
    int pos = 0;
    int16_t v[5];
    while (ReadTableEntry(b, size, &pos, v, nullptr)) {
      const int y = v[0], x = v[1], h = v[2], w = v[3];
      kept.boxes.push_back(M4Rect{int16_t(a.top + y), int16_t(a.left + x), int16_t(a.top + (a.top + y) + h),
                                  int16_t(a.left + (a.left + x) + w)});
    }
  }
  // The last box holding the point: later tables lie on top.
  for (size_t i = kept.boxes.size(); i-- > 0;)
    if (M4PtInRect(point, kept.boxes[i])) return int(i);
  return -1;
}

// The restaurant table view: the last table whose box holds the point.
bool HitTableView(int wn, int cn, const Cdesc* cd, const M4Rect& controlRect, int32_t point) {
  // The view's rectangle before mirroring: the one found under the press
  // unless the window is mirrored.
  M4Rect a = controlRect;
  if (WindowIsMirrored(short(wn)) && !GetContRect(wn, cn, &a, false, false)) return false;
  // The pressed control is the window's table view (kind 83).
  const acdesc* acp = WindowAcd(wn, cn);
  if (!acp || !acp->buf1) return false;
  const int hit = HitTableBoxes(acp->buf1, m4blocksize(acp->buf1), a, point);
  if (hit < 0) return false;
  TrackState& s = Track();
  s.mode = 45;
  s.rect = controlRect;
  s.control = int16_t(cn);
  s.cd = cd;
  MarkTrackPress(wn);
  s.tile = cd->tile;
  s.value = hit;
  return true;
}

// The icons of an icon list window ("ConferenceWClass").
bool HitIconList(int wn, int32_t point) {
  WindDesc* d = WindowDesc(wn);
  const acdesc* a0 = WindowAcd(wn, 0);
  if (!d || !a0) return false;
  const int first = a0->scroll, n = a0->page;
  for (int i = 0; i < n; i++) {
    int h = 0, v = 0;
    GetConfWPos(wn, first + i, &h, &v);
    if (wn != 0 && (h < 0 || v < 0)) {
      M4Rect f{};
      OSWindowRect(wn, &f);
      if (h < 0) h += f.right;
      if (v < 0) v += f.bottom;
    }
    M4Rect r{int16_t(v - 16), int16_t(h - 16), int16_t(v + 16), int16_t(h + 16)};
    Mirror(wn, &r);
    if (!M4PtInRect(point, r)) continue;
    int16_t p = 0, q = 0, open = 0, kind = 0;
    int32_t number = 0;
    unsigned char name[256] = {0};
    if (!GetConf2WIcn(wn, i, &p, &q, name, &number, &open, &kind) || p == 0) continue;
    const int ct = WindowCompileType(wn);
    if (ct == 2 || ct == 8 || ct == 9) {
      if (d->iconPos != first + i) {
        d->iconPos = first + i;
        SetUpdate(short(wn));
      }
      DoOK(short(wn), 0, 1);
      return true;
    }
    TrackState& s = Track();
    s.rect = r;
    s.mode = 13;
    s.value = first + i;
    s.pressedIcon = q;
    s.icon = p;
    MarkTrackPress(wn);
    s.iconValues[0] = number;
    s.iconValues[1] = kind;
    s.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    R2PlotIcon(wn, q, r.left + 16, r.top + 16, false);
    return true;
  }
  return false;
}

// A record-list column header.
bool HitListHeader(int wn, int32_t point) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || WdCnt(short(wn), kR4RecordLists) <= 0) return false;
  M4Rect h{};
  int c = -1;
  if (!PtInM4Rlc(wn, point, &h, &c) || c < 0) return false;
  M4Rect l{};
  GetRlRect(wn, 0, &l);
  const int left = c == 0 ? l.left - 1 : CalcRelH(l, VisibleColLabelStartPos(wn, 0, c)) - 4;
  const int right = RLColPos(wn, c + 1, false) - 1;
  M4Rect r{h.top, int16_t(left), h.bottom, int16_t(right)};
  AddM4FlushRect(wn, r.top, r.left, r.bottom, r.right);
  Mirror(wn, &r);
  TrackState& s = Track();
  s.rect = r;
  s.mode = 5;
  MarkTrackPress(wn);
  s.control = int16_t(c);
  return true;
}

// The kinds a native button draws, whose click (on its release) the
// window shell takes: push and picture buttons, check boxes, radio
// buttons and icon buttons.
bool IsButtonControl(int32_t kind) {
  return kind == k4PushButton || kind == k4PictureButton || kind == k4CheckBox || kind == k4RadioButton || kind == k4IconButton;
}

bool Chain(int wn, int32_t point) {
  if (wn <= 0 || wn > 100 || !WindowOpen(wn)) return gRepWinHooks.rep2Hit(wn, point, Track().modifier, Track().doubleClick);
  M4Rect rect{};
  int cn = -1;
  const Cdesc* cd = PtInM4Control(wn, point, &rect, &cn);
  // Every kind but the table view is a native control and takes its own
  // clicks.
  if (cd && cd->kind == kTableView && HitTableView(wn, cn, cd, rect, point)) return true;
  // A press on a button is the button's: its click reaches the window
  // shell when it is released. The tests below are for what the window
  // draws itself, and some of them read settings, which at a client asks
  // the server: the release would then come while that request waits and
  // be refused, and the button would do nothing.
  if (cd && IsButtonControl(cd->kind)) return false;
  if (WindowIsNamedClass(short(wn), "ConferenceWClass") && HitIconList(wn, point)) return true;
  if (HitCalendar(wn, point)) return true;
  if (HitResPlanner(wn, point)) return true;
  if (HitListHeader(wn, point)) return true;
  if (HitLayoutEditor(wn, point, Track().modifier)) return true;
  if (HitRepGenDesigner(wn, point, Track().modifier)) return true;
  // Last, the report window's own hit test.
  return gRepWinHooks.rep2Hit(wn, point, Track().modifier, Track().doubleClick);
}

}  // namespace

bool M4HitControl(int wn, int /*wn2*/, int32_t point, bool shift, bool doubleClick, void* /*event*/) {
  if (wn > 0 && wn <= 100 && WindowOpen(wn)) {
    const WindDesc* d = WindowDesc(wn);
    const int e = d->panewn;
    if (e >= 1 && e <= 100 && WindowOpen(e) && M4PtInRect(point, WindowDesc(e)->panert)) wn = e;
  }
  TrackState& s = Track();
  s.dragStarted = false;
  s.noDrag = false;
  s.dropWn = 0;
  s.modifier = shift;
  s.doubleClick = doubleClick;
  if (s.mode != 0) M4EndTrack(0, 0, point, false);
  s.modifier = shift;
  const bool taken = Chain(wn, point);
  s.inside = taken;
  return taken;
}

bool MHandle2Mouse(int wn, int32_t point, bool shift, bool doubleClick) {
  return M4HitControl(wn, wn, point, shift, doubleClick, nullptr);
}

void UpdateSpec() {}
