#include "platform/oslists.h"

#include <algorithm>
#include <map>

#include "platform/osdraw.h"
#include "platform/osheadless.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"

OsListRowHooks gOsListRowHooks;
OSArchListShell gOSArchListShell;
OSListShell gOSListShell;
bool g_restoring_rlsel = false;
bool gReloadingTables = false;
bool (*gOsToDoRow)(int wn, int row, OsToDoRow* out) = nullptr;

void UpdateTaskManager(int wn) {
  if (gOSListShell.taskManager) gOSListShell.taskManager(wn);
}

namespace {

std::map<int, HeadlessList> g_lists;  // main thread only

void Shown(int wn) {
  if (gOSListShell.selection) gOSListShell.selection(wn);
}

int32_t RecidOfIndex(int wn, int index) {
  return gOsListRowHooks.recidOfRow ? gOsListRowHooks.recidOfRow(wn, index + 1) : -1;
}

}  // namespace

HeadlessList* HeadlessListOf(int wn) {
  if (wn < 1 || wn > 100) return nullptr;
  return &g_lists[wn];
}

void HeadlessForgetLists(int wn) {
  if (wn < 0)
    g_lists.clear();
  else
    g_lists.erase(wn);
}

bool OSGetArchListRowRect(int wn, int row, M4Rect* rect) {
  *rect = M4Rect{};
  OsArchListGeometry g;
  bool known = gOSArchListShell.geometry && gOSArchListShell.geometry(wn, &g);
  if (!known) {
    auto it = g_lists.find(wn);
    if (it != g_lists.end()) g = it->second.archive;
    known = it != g_lists.end();
  }
  if (!known || row < 0 || g.height <= 0 || g.width <= 0) return false;
  const long top = long(g.y) + long(row) * g.height;
  // Rows that lie past the range of window coordinates are not shown.
  if (top < -32768 || top > 32767 - g.height) return false;
  rect->top = int16_t(top);
  rect->left = int16_t(g.x);
  rect->bottom = int16_t(top + g.height - 1);
  rect->right = int16_t(g.x + g.width - 1);
  return true;
}

void HeadlessSetArchList(int wn, const OsArchListGeometry& geometry) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->archive = geometry;
}

void OSRLSelect(int wn, int index) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->selection.assign(1, index);
  Shown(wn);
}

void OSRLAddNoSelected(int wn, int index) {
  HeadlessList* l = HeadlessListOf(wn);
  if (l && std::find(l->selection.begin(), l->selection.end(), index) == l->selection.end())
    l->selection.push_back(index);
  Shown(wn);
}

void OSRLDesel(int wn) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->selection.clear();
  Shown(wn);
}

void OSRLClearSelection(int wn) { OSRLDesel(wn); }

int OSRLMarkCnt(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  return l ? int(l->selection.size()) : 0;
}

int OSRLPosMarkRow(int wn, int n) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l || n < 0 || size_t(n) >= l->selection.size()) return -1;
  return l->selection[size_t(n)];
}

int32_t OSRLPosMarkId(int wn, int n) {
  const int index = OSRLPosMarkRow(wn, n);
  return index < 0 ? -1 : RecidOfIndex(wn, index);
}

int OsGetRlTop(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  return l ? l->top : 0;
}

void OSSetRlTop(int wn, int top) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->top = top < 0 ? 0 : top;
  Shown(wn);
}

void OSRlRowWasUpdated(int wn, int row) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->rowUpdates++;
  if (gOSListShell.rowUpdated) gOSListShell.rowUpdated(wn, row - 1);
}

void OSReloadDataForRlRows(int wn, int from, int count) {
  if (HeadlessList* l = HeadlessListOf(wn)) {
    l->reloadFrom = from;
    l->reloadCount = count;
    l->reloads++;
  }
  if (gOSListShell.reload) gOSListShell.reload(wn);
}

void OSNotifyNumRlRowsChanged(int wn) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->countChanges++;
  if (gOSListShell.reload) gOSListShell.reload(wn);
}

void OSSaveRLScroll(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  l->saved.clear();
  l->savedRows = l->selection;
  for (int index : l->selection) l->saved.push_back(RecidOfIndex(wn, index));
  l->scrollSaved = true;
  l->scrollTop = l->top;
}

void OSRestoreRLScroll(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l || !l->scrollSaved) return;
  l->scrollSaved = false;
  l->top = l->scrollTop;
  l->scrollTop = 0;
  Shown(wn);
}

void OSRestoreRLSelection(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  // The selection changes a restore makes come back here through the
  // tables' notifications: they are not restored again.
  if (!l || g_restoring_rlsel) return;
  if (l->savedRows.empty()) return;
  g_restoring_rlsel = true;
  std::vector<int> rows;
  for (size_t i = 0; i < l->savedRows.size(); i++) {
    int index = l->savedRows[i];
    if (l->saved[i] >= 0) {
      const int row = gOsListRowHooks.rowOfRecid ? gOsListRowHooks.rowOfRecid(wn, l->saved[i]) : 0;
      if (row > 0) index = row - 1;
    }
    if (std::find(rows.begin(), rows.end(), index) == rows.end()) rows.push_back(index);
  }
  std::vector<int> now = l->selection;
  std::sort(now.begin(), now.end());
  std::vector<int> wanted = rows;
  std::sort(wanted.begin(), wanted.end());
  const bool same = now == wanted;
  const bool keeps = gOsListRowHooks.keepsSelection && gOsListRowHooks.keepsSelection(wn);
  if (!same && !keeps) l->selection = rows;
  if (l->scrollSaved) {
    OSRestoreRLScroll(wn);
  } else if (!same && !keeps) {
    Shown(wn);
  }
  g_restoring_rlsel = false;
}

void OSArchiveClearSelection(int wn) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->archiveSelection = -1;
  if (gOSListShell.archive) gOSListShell.archive(wn, 0);
}

int OSGetArchiveSelection(int wn) {
  const HeadlessList* l = HeadlessListOf(wn);
  return l ? l->archiveSelection : -1;
}

void SetArchiveToRedraw(int wn) {
  if (gOSListShell.archive) gOSListShell.archive(wn, 1);
}

void OSUpdateColumnVisibility(int wn, int) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->columnUpdates++;
}

void OSSLSetNoSelected(int wn, int n) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  l->selection.assign(1, n - 1);
  if (const HeadlessWindow* h = HeadlessWindowOf(wn)) const_cast<HeadlessWindow*>(h)->stringListSelection = n - 1;
  Shown(wn);
}

int OSGetListSelection(int wn) {
  if (const HeadlessWindow* h = HeadlessWindowOf(wn)) return h->stringListSelection;
  HeadlessList* l = HeadlessListOf(wn);
  return l && !l->selection.empty() ? l->selection.front() : -1;
}

void OSSLScrollMax(int wn, int rows) {
  if (HeadlessList* l = HeadlessListOf(wn)) l->slTop = rows > 0 ? rows - 1 : 0;
  Shown(wn);
}

void OSSLStep(int wn, int step, int rows) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  int top = l->slTop + step;
  if (top > rows - 1) top = rows - 1;
  if (top < 0) top = 0;
  l->slTop = top;
  Shown(wn);
}

int OSSLTop(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  return l ? l->slTop : 0;
}

namespace {

void Record(int wn, const char* kind, int top, int left, int bottom, int right, int pattern,
            const std::string& text, bool flag) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  HeadlessDraw d;
  d.kind = kind;
  d.top = top;
  d.left = left;
  d.bottom = bottom;
  d.right = right;
  d.pattern = pattern;
  d.text = text;
  d.flag = flag;
  // Kept for reading back, also in the program, where every paint adds
  // some: past this many the older half goes.
  constexpr size_t kKeptDraws = 8192;
  if (l->draws.size() >= kKeptDraws) l->draws.erase(l->draws.begin(), l->draws.begin() + kKeptDraws / 2);
  l->draws.push_back(std::move(d));
}

void Record(int wn, const char* kind, const M4Rect& r, int pattern, bool flag) {
  Record(wn, kind, r.top, r.left, r.bottom, r.right, pattern, std::string(), flag);
}

}  // namespace

void FillM4Rect(int wn, const M4Rect& r, int pattern) {
  Record(wn, "fill", r, pattern, false);
  OSPortScope port(wn);
  FillM4Rect(r, pattern);
}

void EraseM4Rect(int wn, const M4Rect& r) {
  Record(wn, "erase", r, 0, false);
  OSPortScope port(wn);
  EraseM4Rect(r);
}

void DrawM4Line(int wn, int h1, int v1, int h2, int v2, int pattern) {
  Record(wn, "line", v1, h1, v2, h2, pattern, std::string(), false);
  OSPortScope port(wn);
  MoveM4To(h1, v1);
  LineM4To2(h2, v2, 1, pattern);
}

void DrawM4IconString(int wn, int h, int v, const std::string& text, int pattern, bool rightAligned) {
  Record(wn, "caption", v, h, v, h, pattern, text, rightAligned);
  OSPortScope port(wn);
  DrawM4IconString(wn, h, v, text.c_str(), rightAligned ? 1 : 0, pattern);
}

void DrawM4LabelString(int wn, int h, int v, const std::string& text) {
  Record(wn, "label", v, h, v, h, 0, text, false);
  OSPortScope port(wn);
  DrawM4LabelString(wn, h, v, text.c_str(), -1);
}

void R3PlotIcon(int wn, int icon, int h, int v, const std::string& caption, bool selected) {
  Record(wn, "icon", v, h, v, h, icon, caption, selected);
  if (OSDrawRecording()) {
    OSDrawCall c;
    c.kind = "R3PlotIcon";
    c.wn = wn;
    c.points = {h, v};
    c.text = caption;
    c.value = icon;
    c.flags = selected ? 1 : 0;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  OSPortScope port(wn);
  OSPlotIconCaption(wn, icon, h, v, caption, selected);
}

void G1PaintListHeader(int wn, const M4Rect& r, bool on, int, bool, int) { Record(wn, "g1header", r, 0, on); }

