#include "amac/shelllists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/oslists.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "links/l4mailswitch.h"
#include "links/l4panelrows.h"
#include "phone/p4callqueue.h"
#include "planner/p4pipeline.h"
#include "planner/p4todo.h"
#include "sync/y4jobs.h"
#include "values/m4numtext.h"
#include "values/m4val.h"
#include "winmgr/w4archive.h"
#include "base/m4alloc.h"
#include "startup/m4global.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

bool g_reload_tables_after_reply = false;

namespace {

std::set<int> g_waiting;  // windows flagged for a reload after the reply (main thread)

bool WindowUsable(int wn) {
  return ggp && wn >= 1 && wn <= 100 && WindowOpen(wn) && ggp->restartRequest.load() == 0;
}

const RlRow* Stored(int wn, int32_t row) { return GetPhysicalRow(wn, row + 1); }

}  // namespace

// ---- Rows of a record list ----

const RlRow* GetRowAndUpdateCache(const OsRowRange& visible, int wn, int k, int32_t row) {
  if (!WindowUsable(wn) || row < 0) return nullptr;
  const RlRow* stored = Stored(wn, row);
  // Current rows, old data and placeholders show as they are: a row asked
  // for is not asked again.
  if (stored && stored->status != kRowStale) return stored;
  if (WindowIsClientBrowseFiltered(wn)) return stored;
  if (GetThreadSendLevel() != 0) {
    // No request while a reply is awaited: the tables reload after it.
    g_reload_tables_after_reply = true;
    g_waiting.insert(wn);
    return stored;
  }
  acdesc* a = WindowAcd(wn, k);
  if (!a) return stored;
  const uint32_t offset = uint32_t(row) - uint32_t(visible.location);
  if (row >= visible.location && offset < uint32_t(visible.length) + 100) {
    const int32_t end = std::min<int32_t>(a->rlCount, visible.location + visible.length + 100);
    const int32_t count = std::max<int32_t>(1, end - row + 2);
    const int32_t kept = a->rlTop, total = a->rlCount;
    a->rlTop = row + 1;
    RLNewNRows(wn, 0, k, row + 1, count, true, false);
    if ((a = WindowAcd(wn, k)) != nullptr && WindowOpen(wn)) {
      a->rlTop = kept;
      // The list grew or shrank meanwhile: its tables count again.
      if (a->rlCount != total) OSNotifyNumRlRowsChanged(wn);
    }
  } else {
    RLDispRow(wn, row + 1, row + 1 - a->rlTop, true);
  }
  return WindowOpen(wn) ? Stored(wn, row) : stored;
}

bool WindowWaitsForReplyReload(int wn) { return g_waiting.count(wn) > 0; }

void OSReloadTablesAfterReply() {
  if (!g_reload_tables_after_reply || GetThreadSendLevel() != 0) return;
  // Taken as a copy and cleared (the list is small).
  const std::set<int> waiting = g_waiting;
  g_waiting.clear();
  g_reload_tables_after_reply = false;
  for (int wn : waiting)
    if (WindowOpen(wn)) SetTablesToReload(wn);
}

namespace {

// Whether the stored row's cells may show, by its status and age.
bool RowShowable(const RlRow* r) {
  if (!r || r->cellsLength < 0) return false;
  const uint32_t age = WinClockMs() - r->stamp;
  switch (r->status) {
    case kRowLoaded:
      return true;
    case kRowStale:
      return age <= 80;
    case kRowRefreshing:
      return age <= 3000;
    default:
      return false;
  }
}

}  // namespace

std::string RecordListCellText(const OsRowRange& visible, int wn, int k, int32_t row, int n, int* kind) {
  if (kind) *kind = 0;
  const int columns = WdCnt(short(wn), kR4RecordListColumns);
  if (columns < 1) return std::string();
  const int c = std::max(0, std::min(n, columns - 1));
  const Rlcdesc* description = GetRlcdescp(wn, c);
  const RlRow* stored = GetRowAndUpdateCache(visible, wn, k, row);
  std::string text;
  if (!RowShowable(stored)) {
    hstring placeholder;
    HSetStr(placeholder, 31319);
    if (placeholder.length() > 0) text.assign(placeholder.data(), size_t(placeholder.length()));
  } else {
    RlRowCell(stored, c, &text);
    // The row may have been replaced while it was asked for.
    const RlRow* again = GetRowAndUpdateCache(visible, wn, k, row);
    if (!again) {
      text.clear();
    } else if (again != stored && again->cellsLength > 0) {
      RlRowCell(again, c, &text);
    }
  }
  if (kind && description) *kind = ColumnType(description, c, wn);
  return text;
}

int32_t ListTableRows(int wn, int cn) {
  const WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = d ? GetCdescp(short(wn), short(cn)) : nullptr;
  if (!cd) return 0;
  return ListKindRows(wn, cn, cd->kind);
}

int32_t ListKindRows(int wn, int cn, int kind) {
  if (!WindowDesc(wn)) return 0;
  switch (kind) {
    case 58:
      return std::max(0, ToDoWRowCnt(wn));
    case 62:
      return std::max(0, CountArchiveRows(wn));
    case 70:
      return std::max(0, CountStatusRows(wn));
    case 97:
      return CountColumnGridRows(wn);
    case 98:
      return std::max(0, CountRMRows(wn, cn));
    case 103:
      return std::max(0, CountComments(wn, cn));
    case 104:
      return std::max(0, CountDescriptions(wn));
    case 44:
      return M4GetClientCallQueueLength();
    case k4RecordList: {
      const acdesc* a = WindowAcd(wn, cn);
      return a && a->rlCount > 1 ? a->rlCount - 1 : 0;
    }
    case k4StringList:
    case k4DataList:
      return std::max(0, LM4ListLength(wn));
    default:
      return 0;
  }
}

std::string ArchiveCellText(int wn, int32_t row, int n, int* icon, std::string* picture) {
  if (icon) *icon = 0;
  if (picture) picture->clear();
  if (row < 0 || row >= CountArchiveRows(wn)) return std::string();
  std::string text;
  int number = 0;
  handle_dummy_struct* image = nullptr;
  GetArchiveRow(wn, row + 1, text, &number, nullptr, nullptr, picture ? &image : nullptr);
  const bool mirrored = WindowIsMirrored(short(wn));
  if (n == 1) {
    if (icon) *icon = number;
    // A mirrored window shows the icon only; otherwise the row's own image
    // comes first.
    if (picture && image && !mirrored && m4blocksize(image) > 0)
      picture->assign(reinterpret_cast<const char*>(image), size_t(m4blocksize(image)));
    m4free(image);
    return std::string();
  }
  m4free(image);
  if (mirrored ? n == 2 : n == 0) return std::string();
  return text;
}

std::string StatusCellText(int wn, int32_t row, int n, double* percent) {
  if (percent) *percent = 0;
  status_row r;
  if (row < 0 || !GetStatusRow(wn, row, &r)) return std::string();
  auto text = [](const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  switch (n) {
    case 0:
      return GetJobTypeName(int16_t(r.type));
    case 1:
      return text(r.statusText);
    case 2:
      return text(r.fileName);
    case 3:
      if (percent) ValToDouble(&r.percent, percent);
      return std::string();
    case 4: {
      hstring out;
      ValToStr(&r.percent, 1, out);
      return std::string(out.data(), size_t(std::max(0, out.length()))) + "%";
    }
    default:
      return std::string();
  }
}

std::string StringListCellText(int wn, int cn, int32_t row, int n) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd || n != 1) return std::string();
  unsigned char text[256] = {0};
  if (!LM4GetCell(wn, row, text, nullptr, nullptr)) return std::string();
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

bool OSRLGetSelectionIDs(int wn, std::vector<int32_t>* out) {
  out->clear();
  const HeadlessList* l = HeadlessListOf(wn);
  if (!l || l->selection.empty() || l->selection.size() > size_t(kMaxSelectionIds)) return false;
  std::vector<int> rows = l->selection;
  std::sort(rows.begin(), rows.end());
  for (int r : rows) {
    const RlRow* stored = GetPhysicalRow(wn, r + 1);
    out->push_back(stored && stored->status == kRowLoaded ? stored->recid : -1);
  }
  return true;
}

// ---- Row colours ----

int ListRowColourCode(int wn, int kind, int32_t row) {
  if (kind == k4StringList) {
    int32_t colour = 0;
    unsigned char text[256];
    return LM4GetCell(wn, row, text, nullptr, nullptr, &colour) ? colour : 0;
  }
  const RlRow* r = GetPhysicalRow(wn, row + 1);
  return r ? r->colour : 0;
}

bool ListRowBackground(int code, int kind, bool bookkeeping, OsRGB* out) {
  const bool tinted = kind != k4StringList && !bookkeeping;  // every code tints
  switch (code) {
    case 1:
      *out = bookkeeping && kind != k4StringList ? OsRGB{0.8627, 1.0, 0.8863} : OsRGB{0.78, 0.95, 0.82};
      return true;
    case 3:
      *out = bookkeeping && kind != k4StringList ? OsRGB{1.0, 0.9058, 0.9058} : OsRGB{0.95, 0.85, 0.85};
      return true;
    case 5:
      *out = {0.95, 0.95, 0.8};
      return true;
    case 7:
      *out = {0.7, 0.7, 0.7};
      return true;
    default:
      break;
  }
  if (!tinted) return false;
  switch (code) {
    case 2: *out = {232 / 255.0, 242 / 255.0, 206 / 255.0}; return true;
    case 4: *out = {0.95, 0.9, 0.85}; return true;
    case 6: *out = {0.97, 0.97, 0.7}; return true;
    case 8: *out = {0.95, 0.95, 0.95}; return true;
    case 9: *out = {150 / 255.0, 200 / 255.0, 1.0}; return true;
    case 10: *out = {180 / 255.0, 235 / 255.0, 1.0}; return true;
    case 11: *out = {180 / 255.0, 100 / 255.0, 1.0}; return true;
    case 12: *out = {180 / 255.0, 150 / 255.0, 1.0}; return true;
    default: return false;
  }
}

bool ListRowSelection(int code, int kind, OsRGB* out) {
  switch (code) {
    case 1: *out = {0.35, 0.6, 0.4}; return true;
    case 3: *out = {0.6, 0.37, 0.37}; return true;
    case 5: *out = {0.57, 0.57, 0.3}; return true;
    case 7: *out = {0.3, 0.3, 0.3}; return true;
    default: break;
  }
  if (kind == k4StringList) {
    *out = {0.0, 0.0, 1.0};  // the system's blue
    return true;
  }
  return false;
}

// ---- Column layout ----

std::vector<ColDesc> CalcColDescs(int wn, int32_t* count, int rowType, int flip) {
  std::vector<ColDesc> out;
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return out;
  M4Rect r{};
  GetMRect(wn, 0, &r);
  const int n = WdCnt(d->r4, kR4MatrixColumns);
  // The row numbers come first, as wide as the numbers of the matrix's
  // last possible row need; the columns of the row type stand side by side
  // after them, each as wide as its description: a column's position is
  // the row numbers' width and the sum of the widths before it.
  int digits = 1;
  for (int rows = std::max(MatMaxRows(wn), 1); rows >= 10; rows /= 10) digits++;
  const int numbers = 7 * digits + 8;
  auto kept = [&](const Cdesc* c) {
    return c->columnNumber == rowType && !(c->flipPage != 0 && flip != 0 && c->flipPage != flip);
  };
  std::vector<int> index;
  std::vector<int> position;
  int x = numbers;
  for (int i = 0; i < n; i++) {
    const Cdesc* c = GetMcdescp(d->r4, i);
    if (!c || !kept(c)) continue;
    index.push_back(i);
    position.push_back(x);
    x += c->columnWidth;
  }
  ColDesc rowno;
  rowno.identifier = "rowno";
  rowno.width = position.empty() ? 0 : position.front();
  rowno.alignment = 2;
  rowno.shown = rowno.width != 0;
  out.push_back(rowno);
  const bool mirrored = WindowIsMirrored(short(wn));
  bool stretched = false;
  for (size_t j = 0; j < index.size(); j++) {
    const Cdesc* c = GetMcdescp(d->r4, index[j]);
    const int p = position[j];
    ColDesc col;
    bool wrap = false;
    if (j + 1 < index.size()) {
      const int q = position[j + 1];
      if (q > p) {
        col.width = q - p;
      } else {
        col.width = q - p + (r.right - r.left);
        wrap = true;
      }
      col.stretch = wrap;
    } else {
      col.width = p >= 0 ? r.right - p - ScrollBarWidthWn(wn) - 2 * r.left : -p;
      col.stretch = !stretched;
    }
    stretched = stretched || col.stretch;
    col.alignment = c->alignment != 0 && !mirrored ? 2 : 0;
    col.shown = c->flipPage < 2;
    col.title = c->label ? std::string(c->label).substr(0, 255) : std::string();
    col.identifier = colno_to_colid(index[j]);
    col.left = p;
    col.flip = c->flipPage;
    col.description = c;
    out.push_back(col);
  }
  *count += int32_t(out.size());
  return out;
}

void FixColumnPadding(std::vector<ColDesc>& columns, int32_t count, int flip) {
  const size_t n = std::min(columns.size(), size_t(std::max(count, 0)));
  auto takes_part = [&](const ColDesc& c) { return c.flip == 0 || c.flip == flip; };
  int k = 0;
  for (size_t i = 0; i < n; i++)
    if (takes_part(columns[i]) && columns[i].left >= 0) columns[i].left += 3 * k++;
  int m = 1;
  for (size_t i = n; i-- > 0;)
    if (takes_part(columns[i]) && columns[i].left < 0) columns[i].left -= 3 * m++;
  for (size_t i = 0; i < n; i++)
    if (columns[i].stretch) columns[i].width += -4 - 3 * m;
}

OsListFontSettings gOsListFonts;

bool TableUsesBigFont(int wn, int* size) {
  static const char* const kClasses[] = {"NPTSIVCashDClass", "NPTSIVCashCUDisplayDClass", "RestAccCUDisplayDClass",
                                         "NPTSGiftReceiptDClass", "RestAccDClass", "CUNPTSSClass",
                                         "INNPTSSClass", "RestAccClassNPTSSClass"};
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  bool found = false;
  for (const char* c : kClasses) found = found || std::strcmp(d->wclass, c) == 0;
  if (!found) return false;
  int s = gOsListFonts.listFontSize;
  if (s <= 0) {
    switch (gOsListFonts.screenSize) {
      case 0: s = 22; break;
      case 1: s = 16; break;
      case 3: s = 30; break;
      default: s = 11; break;
    }
  }
  if (size) *size = s;
  return true;
}

// ---- Record-list selection ----

namespace {

// Moves the list's first visible row so that table row r shows.
void ScrollRowIntoView(int wn, int r, int visible) {
  const int top = OsGetRlTop(wn);
  if (r < top)
    OSSetRlTop(wn, r);
  else if (visible > 0 && r >= top + visible)
    OSSetRlTop(wn, r - visible + 1);
}

int FirstSelected(int wn) {
  const HeadlessList* l = HeadlessListOf(wn);
  if (!l || l->selection.empty()) return -1;
  return *std::min_element(l->selection.begin(), l->selection.end());
}

}  // namespace

bool OSRLTestSelection(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || (d->seltype != 3 && std::strcmp(d->wclass, "KestavoWClass") != 0)) return false;
  return OSRLMarkCnt(wn) > 0;
}

void OSRLFirstMarked(int wn, int32_t* out) { *out = FirstSelected(wn); }

void OSRLSelectFirstItem(int wn) { OSRLSelect(wn, 0); }

int32_t OSRLFirstMarkId(int wn, int32_t* out) {
  const int r = FirstSelected(wn);
  if (r < 0) return out ? *out : -1;
  // Table row r shows logical row r + 1.
  const RlRow* stored = GetPhysicalRow(wn, r + 1);
  const int32_t id = stored ? stored->recid : -1;
  if (out) *out = id;
  return id;
}

bool OSRLTestOneSelected(int wn) { return OSRLMarkCnt(wn) == 1; }

bool OSRLOneSelected(int wn, void* buffer) { return OSRLMarkCnt(wn) == 1 && RLFirstMarkRec(wn, buffer); }

void OSRLAddNoSelected4(int wn, int32_t n, bool lookAhead, bool extend, bool show) {
  const acdesc* a = RlAcd(wn, 0);
  const int row = n - 1;
  if (extend)
    OSRLAddNoSelected(wn, row);
  else
    OSRLSelect(wn, row);
  const int visible = a ? a->rlVisible : 0;
  const int rows = a ? a->rlCount - 1 : 0;
  if (lookAhead && rows > 0) ScrollRowIntoView(wn, std::min(row + visible, rows - 1), visible);
  if (show) ScrollRowIntoView(wn, row, visible);
}

void OSRLAddNoSelected2(int wn, int32_t n, bool lookAhead) { OSRLAddNoSelected4(wn, n, lookAhead, false, true); }

OsRGB TextHighlightColor() {
  // wired when the dark appearance is known here: its selected-content colour
  return OsRGB{0.07, 0.42, 0.84};
}
