#include "forms/g4docmarks.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/osmouse.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "engine/d4fatal.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

struct Marks {
  uint32_t serial = 0;
  std::vector<int16_t> rows;
};

std::map<int, Marks>& MarkStore() {
  static std::map<int, Marks> store;
  return store;
}

// The mark list of the window's current opening (a reused number starts
// with none).
std::vector<int16_t>* List(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (wn == 0 || !d) return nullptr;
  Marks& m = MarkStore()[wn];
  if (m.serial != d->serial) m = Marks{d->serial, {}};
  return &m.rows;
}

FileDesc2* Form(short wn) {
  FileDesc2* reg = WindowFile(wn);
  return reg && GetRa(wn) ? reg : nullptr;
}

int ToPixels(const m4val& edge, int origin) { return int(std::lround((ValAsDouble(&edge) - origin) * DocLayoutScale())); }

// The eight handle squares of a rectangle, drawn (or erased) in invert
// mode.
void DrawHandles(short wn, const M4Rect& r) {
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const int pts[8][2] = {{r.left, r.top},  {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                         {cx, r.top},      {r.right, cy},    {cx, r.bottom},      {r.left, cy}};
  for (const auto& p : pts) InvertM4Rect(wn, p[1] - 2, p[0] - 2, p[1] + 3, p[0] + 3);
}

}  // namespace

double& DocLayoutScale() {
  static double scale = 1.0;
  return scale;
}
int16_t& DocViewMode() {
  static int16_t mode = 0;
  return mode;
}
int16_t& DocOriginX() {
  static int16_t x = 0;
  return x;
}
int16_t& DocOriginY() {
  static int16_t y = 0;
  return y;
}

int DocRowCount(short wn) {
  FileDesc2* reg = Form(wn);
  return reg ? MatRowCnt(reg, 0, GetRa(wn)) : 0;
}

bool DocRowHidden(short wn, short n) {
  FileDesc2* reg = Form(wn);
  if (!reg || n < 0 || n >= DocRowCount(wn)) return true;
  const int mode = DocViewMode();
  if (mode < 0 || mode > 3) return false;
  static const char* const kFlags[] = {"unitNotFirst", "unitNotMiddle", "unitNotLast", "unitNotSingle"};
  row r(reg);
  MatRowGet(reg, 0, GetRa(wn), n, r.get_dpr());
  return r.get_integer(kFlags[mode]) != 0;
}

void DocGetLocalRect(short wn, short n, M4Rect* out) {
  *out = M4Rect{32767, 32767, 32767, 32767};
  FileDesc2* reg = Form(wn);
  if (!reg || DocRowCount(wn) == 0 || DocRowHidden(wn, n)) return;
  row r(reg);
  MatRowGet(reg, 0, GetRa(wn), n, r.get_dpr());
  m4val h1{}, v1{}, h2{}, v2{};
  r.get_val("unitH1", h1);
  r.get_val("unitV1", v1);
  r.get_val("unitH2", h2);
  r.get_val("unitV2", v2);
  out->left = int16_t(ToPixels(h1, DocOriginX()));
  out->top = int16_t(ToPixels(v1, DocOriginY()));
  out->right = int16_t(ToPixels(h2, DocOriginX()));
  out->bottom = int16_t(ToPixels(v2, DocOriginY()));
}

std::vector<int16_t> DocMarks(short wn) {
  const std::vector<int16_t>* l = List(wn);
  return l ? *l : std::vector<int16_t>{};
}

short DocMarked(short wn, short n) {
  const std::vector<int16_t>* l = List(wn);
  if (!l) return -1;
  auto it = std::find(l->begin(), l->end(), n);
  return it == l->end() ? -1 : short(it - l->begin());
}

void SetSelDoc(short wn, short n, bool add) {
  std::vector<int16_t>* l = List(wn);
  if (!l) return;
  EFDesel(wn);
  const bool marked = DocMarked(wn, n) >= 0;
  if (marked) {
    if (!add && l->size() > 1) {
      DocDesel(wn, n);
      *l = {n};
    }
    SetUpdate(wn);
    return;
  }
  if (!add && !l->empty()) DocDesel(wn, n);
  // Rows stay below the matrix limit, so the list of 16-bit numbers never
  // outgrows them.
  M4_ASSERT(l->size() < 32767);
  l->push_back(n);
  M4Rect r{};
  DocGetLocalRect(wn, n, &r);
  DrawHandles(wn, r);
  SetUpdate(wn);
}

void DocDesel(int wn, int keep) { DocDesel(wn, keep, nullptr); }

void DocSetMarks(short wn, const std::vector<int16_t>& marks) {
  if (std::vector<int16_t>* l = List(wn)) *l = marks;
  SetUpdate(wn);
}

bool DocWasMarked(short, short n, const std::vector<int16_t>& list) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

void DocDesel(int wn, int keep, M4FRect* bounds) {
  std::vector<int16_t>* l = List(short(wn));
  if (!l || l->empty()) return;
  const std::vector<int16_t> copy = *l;
  const bool kept = std::find(copy.begin(), copy.end(), keep) != copy.end();
  l->clear();
  if (kept) l->push_back(int16_t(keep));
  const int saved = GetThreadgWn();
  SetThreadgWn(wn);
  for (int n = DocRowCount(short(wn)) - 1; n >= 0; n--) {
    if (n == keep || std::find(copy.begin(), copy.end(), n) == copy.end()) continue;
    M4Rect r{};
    DocGetLocalRect(short(wn), short(n), &r);
    DrawHandles(short(wn), r);
    if (bounds) {
      row rw(Form(short(wn)));
      MatRowGet(Form(short(wn)), 0, GetRa(wn), n, rw.get_dpr());
      m4val e[4]{};
      rw.get_val("unitH1", e[0]);
      rw.get_val("unitV1", e[1]);
      rw.get_val("unitH2", e[2]);
      rw.get_val("unitV2", e[3]);
      bounds->left = std::min(bounds->left, ValAsDouble(&e[0]));
      bounds->top = std::min(bounds->top, ValAsDouble(&e[1]));
      bounds->right = std::max(bounds->right, ValAsDouble(&e[2]));
      bounds->bottom = std::max(bounds->bottom, ValAsDouble(&e[3]));
    }
  }
  SetThreadgWn(saved);
  SetUpdate(short(wn));
}

void DocXorMark(short wn, const M4Rect* band) {
  for (int n = DocRowCount(wn) - 1; n >= 0; n--) {
    M4Rect r{};
    DocGetLocalRect(wn, short(n), &r);
    if (DocRowHidden(wn, short(n))) continue;
    if (RectInRect(&r, band)) SetSelDoc(wn, short(n), true);
  }
}

void DocXorMarked(short wn, short dx, short dy) {
  const std::vector<int16_t>* l = List(wn);
  if (!l || l->empty()) return;
  for (int n = DocRowCount(wn) - 1; n >= 0; n--) {
    if (std::find(l->begin(), l->end(), n) == l->end()) continue;
    M4Rect r{};
    DocGetLocalRect(wn, short(n), &r);
    XorM4Rect(wn, r.top + dy, r.left + dx, r.bottom + dy, r.right + dx);
  }
}

void DocDrawHandles(short wn, const M4Rect& r) { DrawHandles(wn, r); }

bool PtInCorner(int32_t pt, short x, short y) {
  return M4PtInRect(pt, M4Rect{int16_t(y - 2), int16_t(x - 2), int16_t(y + 3), int16_t(x + 3)});
}

bool RectInRect(const M4Rect* inner, const M4Rect* outer) {
  return inner->left > outer->left && inner->right < outer->right && inner->top > outer->top &&
         inner->bottom < outer->bottom;
}
