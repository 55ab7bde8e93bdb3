#include "controls/w4track.h"

#include "amac/osdialogs.h"
#include "amac/osmouse.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4listok.h"
#include "commands/w4okcmd.h"
#include "controls/w4control.h"
#include "controls/w4hooks.h"
#include "controls/w4mouse.h"
#include "controls/w4repaint.h"
#include "controls/w4tabs.h"
#include "devtools/t4devmode.h"
#include "lists/u4rlselect.h"
#include "links/l4phonecalls.h"
#include "lists/u4usererr.h"
#include "users/u4touchlook.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

TrackState& Track() {
  static TrackState state;
  return state;
}

void MarkTrackPress(int wn) {
  TrackState& t = Track();
  t.window = int16_t(wn);
  const WindDesc* d = WindowDesc(wn);
  t.windowSerial = d ? d->serial : 0;
  t.tile = GetThreadgTn();
}

namespace {

// The window under the point: an open window's embedded window when the
// point lies in it.
int WindowOfPoint(int wn, int32_t point) {
  if (wn <= 0 || wn > 100) return wn <= 0 ? 0 : wn;
  const WindDesc* d = WindowDesc(wn);
  if (!d) return wn;
  const int embedded = d->panewn;
  if (embedded >= 1 && embedded <= 100 && WindowOpen(embedded)) {
    const WindDesc* ed = WindowDesc(embedded);
    if (ed && M4PtInRect(point, ed->panert)) return embedded;
  }
  return wn;
}

bool Nested() { return GetThreadSendLevel() != 0; }

// Whether a press of the mode acts on a single click in the window's
// compile type.
bool DirectCompileType(int mode, int wn) {
  const int ct = WindowCompileType(wn);
  if (mode == 20) return ct == 2 || ct == 7 || ct == 8 || ct == 10 || ct == 12 || ct == 13;
  if (mode == 26 || mode == 28 || mode == 29) return ct == 2 || ct == 8 || ct == 9;
  return ct == 2 || ct == 7 || ct == 8 || ct == 9 || ct == 10 || ct == 12 || ct == 13;
}

bool ItemActs(int mode, int wn) { return !Nested() && (Track().doubleClick || DirectCompileType(mode, wn)); }

int AccessLevel(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->accesslevel : 99;
}

// The common start of the drag modes: the drop marking goes, the drag box
// is put back.
void DragEndStart(int mode) {
  TrackState& t = Track();
  if (t.dropWn != 0 && mode != 4 && mode != 13) {
    MarkDropField(false);
  }
  if (t.dragBoxShown) {
    RestoreTrackBox(t.window);
    if (mode == 4 && t.dropWn != 0) RemoveDropBox(t.dropWn);
    t.dragBoxShown = false;
  }
  t.dragStarted = false;
}

// Paste, link and record drop of a list row onto the drop window (modes
// 21 and 28). The link and the record drop belong to the record windows
// and archives.
void DropRowOnWindow(int window) {
  TrackState& t = Track();
  if (t.link && WindowState(t.dropWn) == 1) {
    Error0(23121);
    return;
  }
  if (t.dropField >= 0) PasteDropField(window, t.dropWn, t.dropField);
  // wired when RLinkWindow exists (t.link)
  // wired when DropRecOnWindow exists (t.dropRecord)
}

void EndTable(int window, int compileType) {
  TrackState& t = Track();
  acdesc* a = WindowAcpOfType(window, kTableView);
  if (!a) return;
  const auto* buf = static_cast<const uint8_t*>(a->buf1);
  const int size = buf ? m4blocksize(buf) : 0;
  int pos = 0;
  TableLayout table;
  bool found = false;
  for (int i = 0; i <= t.value; i++) {
    if (!GetTableFromLayoutHandle(buf, size, &pos, &table)) break;
    if (i == t.value) found = true;
  }
  if (!found) return;
  hstring name;
  if (!HookRoutineName(window, "", "HitTable", name)) return;
  const bool flag = t.doubleClick || compileType == 10;
  RunScriptHook(
      name,
      [&](glExecType* exec) {
        Push_int(short(window), exec);
        Push_strp(reinterpret_cast<const char*>(table.texts[0]), exec);
        Push_bool(flag ? 1 : 0, exec);
      },
      nullptr);
}

void EndAction(int mode, int window, int32_t point, bool inside) {
  TrackState& t = Track();
  if (mode == 4 || mode == 13 || mode == 21 || mode == 24 || mode == 28) DragEndStart(mode);
  switch (mode) {
    case 5:
      if (inside && !Nested()) RLSelKey(window, t.control, -1);
      break;
    case 13:
      // The navigation link of a conference item dropped on a window is
      // wired when the archive's record links exist (GetRecidStrForArchive).
      if (t.icon != 0) R2PlotIcon(window, t.icon, t.rect.left + 16, t.rect.top + 16, false);
      if (!t.doubleClick) {
        WindDesc* d = WindowDesc(window);
        if (d && d->iconPos != t.value) {
          d->iconPos = t.value;
          SetUpdate(short(window));
        }
      } else if (!Nested()) {
        DoOK(short(window), 0, 1);
      }
      break;
    case 21:
      if (t.dropWn != 0 && !Nested() && AccessLevel(t.dropWn) < 2) DropRowOnWindow(window);
      if (inside) {
        const int row = WindowCurRow(window);
        RecordMacroRlSelect(window, row);
        if (WindowType(window) == 2) {
          RecordMacroRlOK(window, row);
          DoSlistOK(window, false);
        } else {
          unsigned char result = 0;
          CallQslWA("RLClick", window, window, row, &result);
        }
      }
      // The OK after the click is wired when DoOKAllowed exists.
      break;
    case 24:
      // The navigation link onto the drop window is wired when
      // GetArchiveWRecid exists.
      if (!inside) {
        if (t.dropWn != 0 && !Nested() && AccessLevel(t.dropWn) < 2 && t.dropField >= 0)
          PasteDropField(window, t.dropWn, t.dropField);
      } else {
        HandleListClick(short(window), t.doubleClick);
      }
      break;
    case 28:
      // A string-list row goes only to a window the user may change, as
      // rows of the other lists do.
      if (t.dropWn != 0 && !Nested() && WindowState(t.dropWn) != 1 && AccessLevel(t.dropWn) < 2)
        DropRowOnWindow(window);
      if (inside && !Nested()) {
        if (ItemActs(28, window))
          DoOK(short(window), t.modifier ? 1 : 0, 1);
        else
          HandleListClick(short(window), t.doubleClick);
      }
      break;
    case 30:
      if (t.inverted) InvertM4Rect(window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
      t.inverted = false;
      if (inside) SetUpdate(short(window));
      break;
    case 45:
      EndTable(window, WindowCompileType(window));
      break;
    default:
      // The layout editor (7 to 10), the report designer (38, 39), report
      // links (40), the calendars and planners end in their own views.
      (void)point;
      break;
  }
}

}  // namespace

void M4TrackControl(int wn, int32_t point, int32_t /*point2*/) {
  TrackState& t = Track();
  if (t.mode == 0) return;
  const int w = WindowOfPoint(wn, point);
  const int16_t v = M4PointV(point), h = M4PointH(point);
  const bool samePoint = v == t.lastV && h == t.lastH;
  const int m = t.mode;
  bool inside = false;
  bool changed = false;
  M4Rect band = t.rect;
  switch (m) {
    case 4: case 13: case 20: case 21: case 22: case 24: case 28: case 38: case 39: case 41:
      if (t.noDrag) {
        inside = false;
      } else if (w == t.window && M4PtInRect(point, t.rect)) {
        inside = true;
      } else {
        inside = false;
        if (m != 38 && m != 39) t.dragStarted = true;
      }
      SetDragCursor();
      changed = !samePoint;
      break;
    case 42: case 43: case 44:
      t.dragStarted = true;
      inside = false;
      changed = true;
      break;
    case 8: case 9:
      band = M4Rect{std::min(t.startV, v), std::min(t.startH, h), std::max(t.startV, v), std::max(t.startH, h)};
      changed = band.top != t.rect.top || band.left != t.rect.left || band.bottom != t.rect.bottom ||
                band.right != t.rect.right;
      break;
    case 10:
      switch (t.edgeOrRow) {
        case 1: band.top = v; break;
        case 2: band.right = h; break;
        case 3: band.bottom = v; break;
        case 4: band.left = h; break;
        default: break;
      }
      changed = band.top != t.rect.top || band.left != t.rect.left || band.bottom != t.rect.bottom ||
                band.right != t.rect.right;
      break;
    case 7:
      if (w != t.window) return;
      changed = !samePoint;
      break;
    default:
      inside = w == t.window && M4PtInRect(point, t.rect);
      changed = inside != t.inside;
      break;
  }
  if (!changed && m != 41) return;
  const int saved = GetThreadgWn();
  SetThreadgWn(t.window);
  switch (m) {
    case 4: case 13: case 20: case 21: case 22: case 24: case 28: case 41: case 42: case 43: case 44:
      if (t.dragStarted) {
        TrackDragBox(t.window, v, h, t.dragBox.top, t.dragBox.left, t.dragBox.bottom, t.dragBox.right);
        t.dragBoxShown = true;
        t.lastV = v;
        t.lastH = h;
      }
      break;
    case 23: case 26: case 27: case 29:
      if (inside != t.inverted) {
        InvertM4Rect(t.window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
        t.inverted = !t.inverted;
      }
      break;
    case 8: case 9: case 10:
      XorM4Rect(t.window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
      XorM4Rect(t.window, band.top, band.left, band.bottom, band.right);
      t.rect = band;
      break;
    case 38: case 39: case 7:
      // The marks of the designer and the layout editor follow the pointer
      // (drawn by their views).
      t.lastV = v;
      t.lastH = h;
      break;
    default:
      break;
  }
  t.inside = inside;
  SetThreadgWn(saved);
}

void M4EndTrack(int wn, int /*frontWn*/, int32_t point, bool modifier) {
  TrackState& t = Track();
  const int w = WindowOfPoint(wn, point);
  bool inside = false;
  if (w != 0 && w == t.window) inside = M4PtInRect(point, t.rect);
  if (modifier) t.modifier = true;
  const int mode = t.mode;
  t.lastMode = mode;
  t.mode = 0;
  // A release for a window that closed, or whose number a new window now
  // uses, must not act on it.
  const WindDesc* d = WindowDesc(t.window);
  if (!d || d->serial != t.windowSerial) {
    M4StopTrack(0);
    return;
  }
  const int saved = GetThreadgWn();
  SetThreadgWn(t.window);
  EndAction(mode, t.window, point, inside);
  SetThreadgWn(saved);
  t.dragStarted = false;
  if (t.doubleClick) t.value = 0;
}

void M4StopTrack(int /*wn*/) {
  TrackState& t = Track();
  t.mode = 0;
  t.value = 0;
  t.window = 0;
  t.windowSerial = 0;
  t.tile = -100;
}

bool TestOSDragStart(int /*wn*/, int32_t /*point*/) { return false; }

bool ButtonPressed() {
  TrackState& t = Track();
  const bool pressed = t.lastMode == 1;
  t.lastMode = 0;
  return pressed;
}
