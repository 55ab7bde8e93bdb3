#include "controls/w4matrix.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "values/m4val.h"
#include "winmgr/w4wnaction.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool KindKeepsNoRows(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd) return true;
  const int kind = wcd->kind;
  if (kind == 7 || kind == 8 || kind == 10 || kind == 12 || kind == 13) return true;
  if (kind == 0) {
    static const char* const classes[] = {"MATVARINSClass",     "JobShopBask1VClass", "RestAccPriceLookupDClass",
                                          "RsrtEventShopBaskVClass", "TaxMatrixVClass", "GroupJobSubOClass",
                                          "RestAccSplitOClass"};
    for (const char* c : classes)
      if (std::strcmp(wcd->className, c) == 0) return false;
    return std::strcmp(wcd->registerName, "RcVc") == 0;
  }
  return false;
}


}  // namespace

namespace {

// What the row operations need of a window, looked up once per call: the
// window, its matrix, where its rows handle lives and its register.
struct Rows {
  WindDesc* d = nullptr;
  const MatrixDesc* m = nullptr;
  handle_dummy_struct** slot = nullptr;
  FileDesc2* reg = nullptr;
  int size = 0;

  handle_dummy_struct* handle() const { return slot && IsLoadedHandle(*slot) ? *slot : nullptr; }
  char* data() const { return reinterpret_cast<char*>(handle()); }
  int count() const {
    handle_dummy_struct* h = handle();
    return h && size > 0 ? m4blocksize(h) / size : 0;
  }
  char* row(int r) const { return data() + int64_t(r) * size; }
  int type(int r) const {
    if (m->rowTypeFo < 0) return 1;
    int16_t t;
    std::memcpy(&t, row(r) + m->rowTypeFo, sizeof t);
    return t;
  }
};

Rows RowsOf(int wn) {
  Rows r;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->ra) return r;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd) return r;
  r.d = d;
  r.m = WindowMatrix(wn);
  r.size = r.m ? r.m->rowLength : 0;
  r.reg = WindowFile(wcd);
  if (wcd->kind == 9) {
    r.slot = static_cast<handle_dummy_struct**>(d->ra);
    return r;
  }
  if (KindKeepsNoRows(wn) || !r.m) return r;
  const int off = r.reg ? FileMatHfOff(r.reg) : -1;
  if (off >= 0) r.slot = reinterpret_cast<handle_dummy_struct**>(static_cast<char*>(d->ra) + off);
  return r;
}

void ClearRowsOf(int wn, const Rows& rows, int type, int first, int last) {
  const MatrixDesc* m = rows.m;
  if (!m || !rows.handle() || last < first || first < 0 || rows.count() < last + 1) return;
  BlockDesc* block = rows.reg ? nullptr : WindowBlock(short(wn));
  for (int r = first; r <= last; r++) {
    char* row = rows.row(r);
    if (rows.reg || block)
      ClearRow(row, rows.reg, block, short(type));  // frees what the row owned, then blanks it
    else
      std::memset(row, 0, size_t(m->rowLength));
    if (m->rowTypeFo >= 0) {
      const int16_t t = int16_t(type);
      std::memcpy(row + m->rowTypeFo, &t, 2);
    }
    if (m->overstrikeFo >= 0) std::memset(row + m->overstrikeFo, 0, 2);
    int rr = r;
    WnAction(wn, kWaClearRow, &rr);
  }
}

// The columns whose values decide whether a row is blank, taken out of the
// window definition once per scan: the rows are many, the columns few.
// Each keeps its blank test by the value's type class.
class BlankTest {
 public:
  explicit BlankTest(const Rows& rows) : rows_(rows) {
    const uint8_t* r4 = rows.d->r4;
    for (int k = 0, templates = WdCnt(r4, kR4MatrixColumns); k < templates; k++) {
      const Cdesc* t = GetMcdescp(r4, k);
      if (t->fieldOffset >= 0 && t->fieldType != M4Label)
        columns_.push_back({t->columnNumber, t->fieldOffset, t->fieldType, KindOf(t->fieldType)});
    }
    // Rows without a row-type field are all of type 1: their columns are
    // picked once here, not for every row.
    if (rows.m->rowTypeFo < 0)
      for (const Column& c : columns_)
        if (c.rowType == 1) typeOne_.push_back(c);
  }

  bool Blank(int r) const {
    const char* row = rows_.row(r);
    if (rows_.m->rowTypeFo < 0) {
      for (const Column& c : typeOne_)
        if (!BlankAt(row + c.offset, c)) return false;
      return true;
    }
    const int type = rows_.type(r);
    for (const Column& c : columns_)
      if (c.rowType == type && !BlankAt(row + c.offset, c)) return false;
    return true;
  }

  // The first blank row from `from` up to (not including) `to`; `to` when
  // none. Rows whose first column is text are passed over by that text
  // alone while it is not empty: the common case is a tight walk.
  int FirstBlank(int from, int to) const {
    if (rows_.m->rowTypeFo < 0 && !typeOne_.empty() && typeOne_.front().kind == kText) {
      const char* data = rows_.data() + typeOne_.front().offset;
      const int64_t size = rows_.size;
      auto length = [&](int r) { return reinterpret_cast<const hstring*>(data + r * size)->length(); };
      auto empty = [&](int r) { return length(r) == 0; };
      // Sixteen rows at a time without a branch a row (the least of their
      // lengths); a group with an empty first column is looked at row by
      // row.
      constexpr int kGroup = 16;
      int r = from;
      while (r < to) {
        if (r + kGroup <= to) {
          int32_t least = length(r);
          for (int k = 1; k < kGroup; k++) least = std::min(least, length(r + k));
          if (least > 0) {
            r += kGroup;
            continue;
          }
        }
        for (const int end = std::min(r + kGroup, to); r < end; r++)
          if (empty(r) && Blank(r)) return r;
      }
      return to;
    }
    for (int r = from; r < to; r++)
      if (Blank(r)) return r;
    return to;
  }

 private:
  enum Kind : uint8_t { kText, kValue, kLong, kDate, kInt, kTime, kDuration, kNever };
  struct Column {
    int rowType, offset, type;
    Kind kind;
  };

  static Kind KindOf(int type) {
    switch (BaseType(type)) {
      case 1: return kText;
      case 2: case 8: case 9: case 23: case 29: case 49: return kValue;
      case 5: return kLong;
      case 6: return kDate;
      case 10: case 30: return kInt;
      case 43: case 44: return kTime;
      case 52: return kDuration;
      default: return kNever;
    }
  }

  static bool BlankAt(const char* p, const Column& c) {
    switch (c.kind) {
      case kText: return reinterpret_cast<const hstring*>(p)->length() == 0;
      case kValue: return M4ValBlankTest(reinterpret_cast<const m4val*>(p));
      case kLong: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v == -1;
      }
      case kDate: {
        int16_t w[3];
        std::memcpy(w, p, sizeof w);
        return w[2] == 0;
      }
      case kInt: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v == 0;
      }
      case kTime: return *reinterpret_cast<const uint8_t*>(p) == 255;
      case kDuration: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v == -1;
      }
      case kNever: break;
    }
    return false;
  }

  const Rows& rows_;
  std::vector<Column> columns_;
  std::vector<Column> typeOne_;
};

int FindBlankRowOf(int wn, const Rows& rows, int* firstBlank) {
  if (firstBlank) *firstBlank = -1;
  const int n = rows.count();
  if (!rows.m || n == 0) return -1;
  (void)wn;
  const BlankTest test(rows);
  // The last row with data, from the end: the rows after it are blank.
  int last = n - 1;
  while (last >= 0 && test.Blank(last)) last--;
  if (!firstBlank) return last;
  // The lowest blank row: the first one before the last row with data (a
  // gap the row check reports), else the first row after it.
  const int r = test.FirstBlank(0, last);
  if (r < last) *firstBlank = r;
  else if (last + 1 < n) *firstBlank = last + 1;
  return last;
}

}  // namespace

handle_dummy_struct** MatGetp(int wn) { return RowsOf(wn).slot; }

handle_dummy_struct* MatGeth(int wn) { return RowsOf(wn).handle(); }

void MatSeth(int wn, handle_dummy_struct* handle) {
  if (handle_dummy_struct** p = MatGetp(wn)) *p = handle;
}

int MatGetOff(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd && wcd->kind == 9) return 0;
  FileDesc2* reg = WindowFile(wn);
  return reg ? FileMatHfOff(reg) : -1;
}

int MatRwcnt(int wn, int* rest) {
  if (rest) *rest = 0;
  const Rows rows = RowsOf(wn);
  handle_dummy_struct* h = rows.handle();
  if (rows.size <= 0 || !h) return 0;
  const int bytes = m4blocksize(h);
  if (rest) *rest = bytes % rows.size;
  return bytes / rows.size;
}

int MatMaxRows(int wn) {
  const MatrixDesc* m = WindowMatrix(wn);
  return m ? m->rows : 0;
}

int MatSize(int wn, int* first, int* columns) {
  const MatrixDesc* m = WindowMatrix(wn);
  const int f = m ? m->firstColumn : 0, c = m ? m->columnCount : 0;
  if (first) *first = f;
  if (columns) *columns = c;
  return c;
}

void MatRrsz(int wn, int, int* rowSize, int* typeOffset) {
  const MatrixDesc* m = WindowMatrix(wn);
  if (rowSize) *rowSize = m ? m->rowLength : 0;
  if (typeOffset) *typeOffset = m ? m->rowTypeFo : 0;
}

void MatOvst(int wn, int, int* offset) {
  const MatrixDesc* m = WindowMatrix(wn);
  if (offset) *offset = m ? m->overstrikeFo : 0;
}

int MatRowCol(int wn, int fn, int* row, int* column) {
  int f = 0, c = 0;
  MatSize(wn, &f, &c);
  const bool cell = c > 0 && fn >= f;
  if (row) *row = cell ? (fn - f) / c : -1;
  if (column) *column = cell ? (fn - f) % c : -1;
  if (cell && (row || column)) return (fn - f) / c;
  return c;
}

bool InsertRow(int wn, int row, int type) {
  const Rows rows = RowsOf(wn);
  const int size = rows.size;
  handle_dummy_struct** p = rows.slot;
  if (size <= 0 || !p) return false;
  const int n = rows.count();
  if (row < 0 || row > n) return false;
  const int max = rows.m->rows;
  if (max > 0 && n >= max) return false;
  handle_dummy_struct* h = rows.handle();
  if (!HM2SetSize(&h, int(int64_t(n + 1) * size))) return false;
  *p = h;
  char* data = reinterpret_cast<char*>(h);
  std::memmove(data + int64_t(row + 1) * size, data + int64_t(row) * size, size_t(int64_t(n - row) * size));
  std::memset(data + int64_t(row) * size, 0, size_t(size));
  ClearRowsOf(wn, rows, type, row, row);
  SetUpdate(short(wn));
  return true;
}

void MatDelRow(int wn, int row) {
  const Rows rows = RowsOf(wn);
  const int size = rows.size;
  handle_dummy_struct** p = rows.slot;
  const int n = rows.count();
  if (size <= 0 || !p || row < 0 || row >= n) return;
  char* data = rows.data();
  if (rows.reg) ClearMatRow(rows.reg, data + int64_t(row) * size, nullptr);
  std::memmove(data + int64_t(row) * size, data + int64_t(row + 1) * size, size_t(int64_t(n - row - 1) * size));
  handle_dummy_struct* h = *p;
  HM2SetSize(&h, int(int64_t(n - 1) * size));
  *p = h;
}

void MatClearRows(int wn, int type, int first, int last) { ClearRowsOf(wn, RowsOf(wn), type, first, last); }

int MatFindBlankRow(void*, int wn, int* firstBlank) { return FindBlankRowOf(wn, RowsOf(wn), firstBlank); }

void MatTestRows(void*, int wn, int* firstBlank) {
  if (firstBlank) *firstBlank = -1;
  const Rows rows = RowsOf(wn);
  if (!rows.slot || !rows.handle()) return;
  int lowest = -1;
  const int b = FindBlankRowOf(wn, rows, &lowest);
  const int n = rows.count();
  if (rows.reg)
    for (int r = b + 1; r < n; r++) ClearRow(rows.row(r), rows.reg, nullptr, 1);
  if (b + 1 < n) {
    handle_dummy_struct* h = *rows.slot;
    HM2SetSize(&h, int(int64_t(b + 1) * rows.size));
    *rows.slot = h;
  }
  if (firstBlank) *firstBlank = lowest > b ? -1 : lowest;
}

bool IsDefaultString(const char* text, int type, int) {
  const std::string t = text ? text : "";
  switch (BaseType(type)) {
    case 1:
      return t.empty();
    case 2: case 8: case 9: case 23: case 29: case 49:
    case 5: case 6: case 52:
      return t.empty();
    case 10: case 30:
      return t.empty() || t == "0";
    default:
      return false;
  }
}

void TestSwitchRow(int wn, int row, bool force) {
  WindDesc* d = WindowDesc(wn);
  if (!d || GetThreadSendLevel() > 0) return;
  if (force || row != d->currow) {
    DoSwitchRow(wn, row);
    if ((d = WindowDesc(wn))) d->currow = row;
  }
}

const Cdesc* NextMatCol(int wn, const Cdesc* cd, int k, int flip) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || !cd) return nullptr;
  const int count = WdCnt(d->r4, kR4MatrixColumns);
  for (int i = k + 1; i < count; i++) {
    const Cdesc* c = GetMcdescp(d->r4, i);
    if (c->columnNumber != cd->columnNumber) continue;
    if (flip == 0) {
      if (cd->flipPage == 0 || cd->flipPage == c->flipPage) return c;
    } else {
      if (c->flipPage != 0 && c->flipPage != flip) continue;
      if (c->flipPage == cd->flipPage || cd->flipPage == 0) return c;
    }
  }
  return nullptr;
}

void MLDesel(int wn) {
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m) return;
  acdesc* a = WindowAcd(wn, m->controlIndex);
  if (a && a->sel != -1) {
    a->sel = -1;
    OSMLSelect(wn, -1);
  }
}

void MLTrackSelect(int wn, int, int row, int last) {
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m) return;
  acdesc* a = WindowAcd(wn, m->controlIndex);
  if (!a || a->sel == row) return;
  MLDesel(wn);
  if (last >= row) {
    EFDeselNoAfter(wn);
    WindDesc* d = WindowDesc(wn);
    if (!d) return;
    d->fn = 0;
    d->cs.activation = 0;
    a = WindowAcd(wn, m->controlIndex);
    a->sel = row;
    OSMLSelect(wn, row);
  }
}

void TileButTest(int wn, int tile) {
  const int tiles = WdCnt(short(wn), kR4Tiles);
  if (tiles > 0 && tile < tiles) ReTile(wn, tile, 0);
}

void ReTile(int wn, int tile, int force) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (tile == 0) tile = 1;
  const int savedFn = d->fn;
  if (force || tile != d->tile) {
    Re2Tile(wn, tile, true);
    OSReTileTo(wn, tile);
    const uint8_t* tiles = WdTilep(short(wn));
    int fo = -1;
    if (tiles && tile < WdCnt(short(wn), kR4Tiles)) {
      TileRecord rec;
      std::memcpy(&rec, tiles + size_t(tile) * sizeof rec, sizeof rec);
      fo = rec.fieldOffset;
    }
    const int fn = fo >= 0 ? FoToFn(wn, fo) : 0;
    if (fn > 0)
      EFGoto(short(wn), short(fn), 1);
    else
      DeselectAll(wn);
  } else if (savedFn > 0) {
    EFGoto(short(wn), short(savedFn), 1, 1);
  }
  if ((d = WindowDesc(wn))) d->retile = 0;
}

void Re2Tile(int wn, int tile, bool rebuild) {
  EFDesel(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int tiles = WdCnt(short(wn), kR4Tiles);
  if (tiles <= 0) return;
  d->tile = int16_t(tile);
  for (int t = 1; t < 20; t++) d->tileGroups[t].shown = 0;
  if (tile < tiles && tile < 20) d->tileGroups[tile].shown = 1;
  if (rebuild) {
    CreateControls(wn, 0);
    SetUpdate(short(wn), 0);
  }
}

void ReFlip(int wn, int flip, bool refocus) {
  WindDesc* d = WindowDesc(wn);
  if (!d || flip == d->flip) return;
  const int fn = d->fn;
  EFDesel(wn);
  if (!(d = WindowDesc(wn))) return;
  d->flip = int16_t(flip);
  OSReFlip(wn, flip);
  if (refocus && fn > 0) EFGoto(short(wn), short(fn), 1);
}

bool MatSetRect(int wn, int rowType, M4Rect* out, int row, int column, bool* hasPaste) {
  *out = M4Rect{};
  bool paste = false;
  WindDesc* d = WindowDesc(wn);
  const MatrixDesc* m = WindowMatrix(wn);
  if (!d || !m) {
    if (hasPaste) *hasPaste = false;
    return false;
  }
  M4Rect r, tile;
  GetMRect(wn, 0, &r);
  GUIGetActualTileRect(wn, m->tile, &tile);
  OffsetM4Rect(&r, tile.left, tile.top);
  // Columns lie side by side from the matrix's left, each as wide as its
  // template says (the same placement the cell being edited gets).
  int x0 = r.left, x1 = r.right, x = r.left;
  for (int k = 0, seen = 0, n = WdCnt(d->r4, kR4MatrixColumns); k < n; k++) {
    const Cdesc* t = GetMcdescp(d->r4, k);
    if (t->columnNumber != rowType || (t->flipPage != 0 && t->flipPage != d->flip)) continue;
    if (seen++ == column) {
      x0 = x;
      x1 = std::min<int>(x + t->columnWidth, r.right);
      paste = t->pasteClass[0] != 0;
      break;
    }
    x += t->columnWidth;
  }
  const int h = MatrixRowHeight();
  out->left = int16_t(x0 + 3);
  out->top = int16_t(r.top + h * row + 1);
  out->right = int16_t(x1 - 2);
  out->bottom = int16_t(r.top + h * (row + 1));
  if (hasPaste) *hasPaste = paste;
  return paste;
}

namespace {
bool g_matrixTidying = true;
}  // namespace

bool MatrixTidying() { return g_matrixTidying; }
void SetMatrixTidying(bool on) { g_matrixTidying = on; }
