#include "commands/w4fieldmoves.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/oswindows.h"
#include "commands/w4cmdutil.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winspecial.h"
#include "planner/p4keys.h"
#include "planner/p4planner.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

M4Rect GetSearchRect(const M4Rect& current, const M4Rect& bounds, int direction, bool wide) {
  M4Rect r = wide ? bounds : current;
  switch (direction) {
    case 7:
      r.left = bounds.left;
      r.right = current.left;
      break;
    case 8:
      r.top = bounds.top;
      r.bottom = current.top;
      break;
    case 9:
      r.left = current.right;
      r.right = bounds.right;
      break;
    case 10:
      r.top = current.bottom;
      r.bottom = bounds.bottom;
      break;
    default:
      break;
  }
  return r;
}

namespace {

bool Try(int wn, int fn) { return fn > 0 && WindowDesc(wn) && EFGoto(short(wn), short(fn), 1); }

// The column templates of the row type shown on the window's flip, in
// template order.
std::vector<const Cdesc*> RowColumns(int wn, int type, int flip) {
  std::vector<const Cdesc*> out;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return out;
  const int n = WdCnt(d->r4, kR4MatrixColumns);
  for (int k = 0; k < n; k++) {
    const Cdesc* c = GetMcdescp(d->r4, k);
    if (c && c->columnNumber == type && (c->flipPage == 0 || c->flipPage == flip)) out.push_back(c);
  }
  return out;
}

// Tries from fn upwards to last; past it field 1. The matrix control
// itself stands for its first cell: a walk that reaches it goes into the
// rows rather than past them.
void ForwardFrom(int wn, int fn, int last) {
  const MatrixDesc* m = WindowMatrix(wn);
  const int matrixFn = m ? m->controlIndex + 1 : -1;
  for (int f = fn; f <= last; f++) {
    if (f == matrixFn && Try(wn, m->firstColumn)) return;
    if (Try(wn, f)) return;
  }
  Try(wn, 1);
}

// The last field a walk over the window's fields may try: the last cell of
// the matrix's last row when the matrix has a maximum of rows (a cell
// beyond it never takes the focus), else the last field (EFGoMax).
int LastWalkField(int wn) {
  const int end = EFGoMax(wn);
  if (!WindowMatrix(wn)) return end;
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  const int rows = MatMaxRows(wn);
  if (rows <= 0 || columns <= 0) return end;
  return std::min(end, first + rows * columns - 1);
}

void FirstField(int wn) {
  const Cdesc* cd = FirstEditField(wn);
  if (cd) {
    Try(wn, GetCdescCn(wn, cd) + 1);
  } else if (const MatrixDesc* m = WindowMatrix(wn)) {
    Try(wn, m->firstColumn);
  }
}

}  // namespace

int FoToFn(int wn, int fo) {
  const int count = WdCnt(short(wn), kR4Controls);
  if (count <= 0) return -1;
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->fieldOffset == fo && cd->kind == k4EditField) return cn + 1;
  }
  if (const MatrixDesc* m = WindowMatrix(wn))
    if (fo >= 0 && fo == MatGetOff(wn)) return m->firstColumn;
  return -1;
}

int FoTo2Fn(int wn, int fo, int row, int columnOffset, int* flip) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return -1;
  if (flip) *flip = d->flip;
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m || fo != MatGetOff(wn)) return FoToFn(wn, fo) > 0 && GetFdesc(wn, FoToFn(wn, fo)) ? FoToFn(wn, fo) : -1;
  int type = 1;
  if (row >= 0 && m->rowTypeFo >= 0 && MatGeth(wn) && row < MatRwcnt(wn)) type = WindowMatRowType(wn, row);
  const int n = WdCnt(d->r4, kR4MatrixColumns);
  int h = -1;
  for (int k = 0; k < n; k++) {
    const Cdesc* c = GetMcdescp(d->r4, k);
    if (!c || c->columnNumber != type || c->fieldOffset != columnOffset) continue;
    if (c->flipPage == 0 || c->flipPage == d->flip) {
      h = d->flip;
      break;
    }
    h = c->flipPage;
  }
  if (h < 0) return -1;
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  int position = 0;
  for (const Cdesc* c : RowColumns(wn, type, h)) {
    if (c->fieldOffset == columnOffset) {
      if (flip) *flip = h;
      return first + row * columns + position;
    }
    position++;
  }
  return -1;
}

const Cdesc* GetFdesc(int wn, int fn) {
  const int count = WdCnt(short(wn), kR4Controls);
  if (fn < 1 || fn > count) return nullptr;
  const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
  return cd && cd->kind == k4EditField ? cd : nullptr;
}

const Cdesc* GetPullDownWithTool(int wn, int code, int* cn) {
  if (cn) *cn = -1;
  const int count = WdCnt(short(wn), kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(short(wn), short(i));
    if (cd && cd->kind == k4MenuButton && cd->value[2] == code) {
      if (cn) *cn = i;
      return cd;
    }
  }
  return nullptr;
}

void RLSelKey(int wn, int key, int order) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (key != d->keynr) {
    d->keynr = int16_t(key);
    d->sortorder = int16_t(order == -1 ? 0 : order);
  } else if (order == -1) {
    d->sortorder = int16_t(d->sortorder == 0 ? 1 : 0);
  } else {
    d->sortorder = int16_t(order);
  }
  WindowLoadGeneral(wn, 1);
  if (WindowDesc(wn)) SetUpdate(short(wn), 1);
}

bool M4PtInRect(int32_t point, const M4Rect& r) {
  const int v = int16_t(point & 0xFFFF);
  const int h = int16_t((uint32_t(point) >> 16) & 0xFFFF);
  const int top = std::min<int>(r.top, r.bottom), bottom = std::max<int>(r.top, r.bottom);
  const int left = std::min<int>(r.left, r.right), right = std::max<int>(r.left, r.right);
  return v >= top && v <= bottom && h >= left && h <= right;
}

int FindSearchField(int wn) {
  if (!WindowDesc(wn)) return -1;
  std::string name = ListSearchFieldName();
  if (name.empty()) name = "WinSearchField";
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4EditField && cd->pUnboundName[0] == name.size() &&
        name.compare(0, name.size(), reinterpret_cast<const char*>(cd->pUnboundName + 1), cd->pUnboundName[0]) == 0)
      return cn;
  }
  return -1;
}

namespace {

// Whether the control can take the keyboard focus: scroll bars, tabs,
// button frames and the other passive kinds cannot.
bool CanHaveFocus(const Cdesc& cd) {
  switch (cd.kind) {
    case 16: case 32: case 39: case 52: case 53: case 56: case 64: case 92: case 107:
      return false;
    case 76:
      return cd.value[2] != 229;
    default:
      return true;
  }
}

bool Intersect(const M4Rect& a, const M4Rect& b, M4Rect* out) {
  out->top = std::max(a.top, b.top);
  out->left = std::max(a.left, b.left);
  out->bottom = std::min(a.bottom, b.bottom);
  out->right = std::min(a.right, b.right);
  return out->top < out->bottom && out->left < out->right;
}

// The rectangle of control cn as its definition places it; false when
// there is no such control.
bool ControlRect(int wn, int cn, M4Rect* rect) {
  WindDesc* d = WindowDesc(wn);
  return d && d->r4 && GetContRect(d->r4, cn, rect);
}

}  // namespace

int FindClosestControl(int wn, const M4Rect& band, int direction, int exclude) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return -1;
  const int count = WdCnt(d->r4, kR4Controls);
  int best = -1;
  M4Rect b{};
  for (int j = 0; j < count; j++) {
    if (j == exclude) continue;
    const Cdesc* cd = GetCdescp(short(wn), short(j));
    if (!cd || cd->tile < 0 || !TileVis(wn, cd->tile) || !CanHaveFocus(*cd)) continue;
    M4Rect r{}, i{};
    if (!ControlRect(wn, j, &r) || !Intersect(r, band, &i)) continue;
    bool better = best < 0;
    if (!better) switch (direction) {
        case 7: better = i.right > b.right || (i.right == b.right && i.top <= b.top); break;
        case 8: better = i.bottom > b.bottom || (i.bottom == b.bottom && i.left <= b.left); break;
        case 9: better = i.left < b.left || (i.left == b.left && i.top <= b.top); break;
        case 10: better = i.top < b.top || (i.top == b.top && i.left <= b.left); break;
        default: better = true; break;
      }
    if (better) {
      best = j;
      b = i;
    }
  }
  return best;
}

bool LogicalMove(int wn, int direction, const M4Rect* from, bool fromMatrix) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  // A calendar with the selection moves between its own time boxes first.
  constexpr int kCalendarKind = 48;
  if (const Cdesc* cd = static_cast<const Cdesc*>(d->curcd); cd && cd->kind == kCalendarKind) {
    if (NavigateInCalendar(wn, direction, from)) return true;
    if (!(d = WindowDesc(wn))) return true;
    SetUpdate(short(wn), 1);
  }
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  const int fn = WindowFn(wn);
  if (fromMatrix && columns > 0 && fn >= first) {
    const int row = (fn - first) / columns;
    if (direction == 9) return Try(wn, first + (row + 1) * columns);
    if (direction == 8) return Try(wn, first - 1);
    return false;
  }
  // From an edit field outside the matrix: the nearest control beside the
  // field in the direction, else anywhere on that side of the window.
  M4Rect start{};
  if (fn > 0 && (columns <= 0 || fn < first) && (from ? (start = *from, true) : ControlRect(wn, fn - 1, &start))) {
    M4Rect bounds{};
    OSWindowRect(wn, &bounds);
    bounds = MakeRect(0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top);
    // The definition's rectangles are not mirrored, so a mirrored window
    // searches them in the direction as given.
    const int dir = direction;
    int n = FindClosestControl(wn, GetSearchRect(start, bounds, dir, false), dir, fn - 1);
    if (n < 0) n = FindClosestControl(wn, GetSearchRect(start, bounds, dir, true), dir, fn - 1);
    if (n < 0) return false;
    if (GetFdesc(wn, n + 1)) return Try(wn, n + 1);
  }
  if (direction == 8) return Try(wn, fn - 1);
  if (direction == 9 || direction == 10) return Try(wn, fn + 1);
  return false;
}

bool EFMove(int wn, int kind) {
  if (cmdutil::RefusedDuringSend(wn)) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return true;
  const int fn = WindowFn(wn);
  const int end = LastWalkField(wn);
  int first = 10000, columns = 1;
  const bool hasMatrix = WindowMatrix(wn) != nullptr;
  if (hasMatrix) MatSize(wn, &first, &columns);
  const bool inMatrix = hasMatrix && columns > 0 && fn >= first;
  int firstBlank = -1, row = -1;
  if (inMatrix) {
    MatFindBlankRow(nullptr, wn, &firstBlank);
    row = (fn - first) / columns;
  }
  switch (kind) {
    case kMoveFirst:
      FirstField(wn);
      break;
    case kMoveNext: {
      if (inMatrix) {
        int r = 0, c = 0;
        MatRowCol(wn, fn, &r, &c);
        const auto cols = RowColumns(wn, WindowMatRowType(wn, r), d->flip);
        if ((cols.empty() && c >= -1) || (!cols.empty() && c >= int(cols.size()) - 1)) {
          EFMarkAll(wn);
          const int n = int(EFText(wn).size());
          EFSetSelect(wn, n, n);
          const MatrixDesc* m = WindowMatrix(wn);
          LogicalMove(wn, 9, m ? &m->rect : nullptr, true);
          break;
        }
      }
      if (cmdutil::ClassIn(WindowWName(short(wn)), {"NPTSIVCashDClass", "RestAccDClass", "GiftReceiptDClass"})) {
        const int count = WdCnt(short(wn), kR4Controls);
        for (int cn = fn; cn < count; cn++) {
          const Cdesc* cd = GetCdescp(short(wn), short(cn));
          if (cd && cd->kind == k4EditField && cd->editState != 0 && Try(wn, cn + 1)) return true;
        }
        FirstField(wn);
        break;
      }
      ForwardFrom(wn, fn + 1, end);
      break;
    }
    case kMovePrev: {
      bool moved = false;
      for (int f = fn - 1; f >= 1 && !moved; f--) moved = Try(wn, f);
      if (!moved) {
        for (int f = end; f > fn && !moved; f--) moved = Try(wn, f);
      }
      break;
    }
    case kMoveUp: {
      if (!inMatrix) {
        LogicalMove(wn, 8, nullptr, false);
        break;
      }
      if (row <= 0) {
        LogicalMove(wn, 8, &WindowMatrix(wn)->rect, true);
        break;
      }
      const int target = fn < first + columns ? first - 1 : fn - columns;
      bool moved = false;
      for (int f = target; f >= 1 && !moved; f--) moved = Try(wn, f);
      if (!moved) Try(wn, end);
      break;
    }
    case kMoveDown: {
      if (!inMatrix) {
        LogicalMove(wn, 10, nullptr, false);
        break;
      }
      unsigned char text[256];
      GetWnEFText(wn, text);
      const Cdesc* cd = static_cast<const Cdesc*>(d->curcd);
      const std::string value(reinterpret_cast<const char*>(text + 1), text[0]);
      const bool hasValue = cd && !IsDefaultString(value.c_str(), cd->fieldType, 0);
      if (hasValue || firstBlank >= row || WindowIsNamedClass(short(wn), "MATVARINSClass")) {
        ForwardFrom(wn, fn + columns, end);
      } else {
        LogicalMove(wn, 10, &WindowMatrix(wn)->rect, true);
      }
      break;
    }
    case kMoveEnter: {
      const Cdesc* active = static_cast<const Cdesc*>(d->curcd);
      const int enterFo = active ? active->enterSkip : -1;
      EFDesel(wn);
      if (!WindowDesc(wn)) return true;
      int f = fn;
      if (!DoEditFieldEnterSpec(wn, &f)) break;
      int target = -1;
      if (f < first || columns <= 0) {
        if (enterFo >= 0 && WindowHasEditFields(wn)) target = FoToFn(wn, enterFo);
      } else if (enterFo >= 0) {
        const int e = (f - first) / columns;
        int position = 0;
        for (const Cdesc* c : RowColumns(wn, WindowMatRowType(wn, e), WindowDesc(wn)->flip)) {
          if (c->fieldOffset == enterFo) {
            const int v = first + e * columns + position;
            target = v > f ? v : v + columns;
            break;
          }
          position++;
        }
      }
      if (target <= 0) target = f + 1;
      ForwardFrom(wn, target, end);
      break;
    }
    default:
      break;
  }
  return true;
}
