#include "output/r4reptrack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/osclipboard.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/osreport.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "controls/w4track.h"
#include "records/m4companyfmt.h"
#include "records/m4record.h"
#include "output/r4screenlines.h"
#include "values/m4textsearch.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4drilldown.h"
#include "winmgr/w4window.h"

namespace {

bool RowHasAction(const ScreenRepRow& r) { return !r.action.empty() && r.action != "0"; }

int RepScroll(int wn) {
  const acdesc* a = WindowAcd(wn, FirstScrollbar(wn));
  return a ? a->scroll : 0;
}

// The row of the first line-index entry at or below line; -1 none.
int RepFirstRowFrom(int wn, int32_t line) {
  const std::vector<std::pair<int32_t, int32_t>>& index = ScreenRepLineIndex(wn);
  const auto it = std::find_if(index.begin(), index.end(), [&](const auto& e) { return e.first >= line; });
  if (it == index.end() || it->second < 0 || size_t(it->second) >= ScreenRepRows(wn).size()) return -1;
  return it->second;
}

// The hit rectangle of a text row, window-local.
M4Rect RepRowHitRect(int wn, const ScreenRepRow& r, int scroll) {
  const WindDesc* d = WindowDesc(wn);
  const bool rtl = d->mirrored != 0;
  int32_t pos = ScreenColumnPosition(wn, r.column);
  if (r.fixed && rtl && pos != -1) pos = r.column2 <= 0 ? pos + 70 : ScreenColumnPosition(wn, r.column2);
  const int x = ScreenPositionPixel(wn, pos, 0);
  const bool right = rtl && !r.fixed ? !r.right : r.right;
  const int top = d->contentRect.top + r.displayLine - scroll + 8;
  M4Rect hit{};
  hit.top = int16_t(top);
  hit.bottom = int16_t(top + 15);
  hit.left = int16_t(right ? x - r.width : x);
  hit.right = int16_t(right ? x : x + r.width);
  return hit;
}

// The main thread's company switched to the window's for a while.
struct RepCompanyScope {
  explicit RepCompanyScope(int wn) : saved(SetTempCompany(int16_t(WindowCompany(wn)))) {}
  ~RepCompanyScope() { ResetTempCompany(saved); }
  int16_t saved;
};

void DrillDownRow(int wn, int row) {
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  if (row < 0 || size_t(row) >= rows.size()) return;
  // The row is copied: the drill-down may close the window.
  const ScreenRepRow r = rows[size_t(row)];
  hstring text, arg;
  text.copy_data(r.text.data(), int(r.text.size()));
  arg.copy_data(r.actionArg.data(), int(r.actionArg.size()));
  RepDblClk(short(wn), r.action.c_str(), text, arg);
}

void SelectRepRow(int wn, int row) {
  WindowDesc(wn)->selrow = row;
  if (row >= 0) ShowRepLine(wn, ScreenRepRows(wn)[size_t(row)].displayLine);
  SetUpdate(short(wn));
}

std::string SearchText(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image) return std::string();
  record rc(reg, image, nullptr);
  hstring text;
  if (rc.field_offset("searchstr") >= 0) rc.get_string("searchstr", text);
  rc.abandon();
  return text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
}

}  // namespace

void SetRepScrollRange(int wn, int32_t page) {
  acdesc* a = WindowAcd(wn, FirstScrollbar(wn));
  if (!a) return;
  const int32_t maximum = ScreenRepContentHeight(wn) + 50;
  // The scrolling reads its range from the bar's rows: with the maximum
  // kept only beside them, a report longer than its window stayed at its
  // first page, its bar without a knob.
  const bool changed = a->page != page || a->rows != maximum;
  a->page = page;
  a->scrollMax = maximum;
  // Only a real scroll bar's rows: without one, control 0 stands in and
  // its rows may be a list's.
  if (FirstScrollbarNo(wn) < 0 || !changed) return;
  a->rows = maximum;
  SetScrolls(wn);
}

void ShowRepLine(int wn, int32_t line) {
  const int sb = FirstScrollbar(wn);
  const acdesc* a = WindowAcd(wn, sb);
  if (!a) return;
  const int32_t page = a->page > 20 ? a->page : 20;
  if (line < a->scroll) RepSetScr(wn, sb, line);
  else if (line > a->scroll + page - 20) RepSetScr(wn, sb, line - page + 20);
}

bool PtInRepLink(short wn, int32_t point, int* row, M4Rect* rect) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || ScreenRepLineIndex(wn).empty()) return false;
  M4Rect c{};
  OSWindowRect(wn, &c);
  const int32_t local = MakeM4Point(int16_t(M4PointV(point) - c.top), int16_t(M4PointH(point) - c.left));
  const int scroll = RepScroll(wn);
  const int first = RepFirstRowFrom(wn, scroll - 20);
  if (first < 0) return false;
  const int height = d->contentRect.bottom - d->contentRect.top;
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  for (size_t i = size_t(first); i < rows.size() && rows[i].displayLine - scroll < height + 20; i++) {
    const ScreenRepRow& r = rows[i];
    if (r.kind != kScreenRowText) continue;
    const M4Rect hit = RepRowHitRect(wn, r, scroll);
    if (!M4PtInRect(local, hit)) continue;
    if (rect) *rect = hit;
    if (row) {
      *row = int(i);
      return true;
    }
    return RowHasAction(r);
  }
  return false;
}

bool Rep2Hit(int wn, int32_t point, bool /*shift*/, bool /*doubleClick*/) {
  if (!WindowIsNamedClass(short(wn), "RepWClass") && !WindowIsNamedClass(short(wn), "ChatWClass")) return false;
  const WindDesc* d = WindowDesc(wn);
  SetRepScrollRange(wn, d->contentRect.bottom - d->contentRect.top);
  int row = -1;
  M4Rect hit{};
  if (!PtInRepLink(short(wn), point, &row, &hit)) return false;
  TrackState& t = Track();
  t.mode = 40;
  MarkTrackPress(wn);
  t.value = row;
  t.rect = hit;
  return true;
}

void EndTrackRep(int wn, int32_t point, bool doubleClick) {
  int row = -1;
  if (!PtInRepLink(short(wn), point, &row, nullptr) || row != Track().value) return;
  const uint32_t serial = WindowDesc(wn)->serial;
  WindowDesc(wn)->selrow = row;
  // A link opens on its first click; the second click of a double click
  // only selects, so a double click opens what the link names once.
  if (!doubleClick && RowHasAction(ScreenRepRows(wn)[size_t(row)])) DrillDownRow(wn, row);
  if (WindowDesc(wn) && WindowDesc(wn)->serial == serial) SetUpdate(short(wn));
}

int RepSearch(int wn, const std::string& text) {
  if (!WindowDesc(wn)) return -1;
  const RepCompanyScope company(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  const int32_t selected = WindowDesc(wn)->selrow;
  int start = selected >= 0 ? selected + 1 : RepFirstRowFrom(wn, -20);
  int found = -1;
  if (start >= 0 && !rows.empty()) {
    hstring sub;
    sub.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
    for (size_t i = size_t(start); i < rows.size(); i++) {
      const ScreenRepRow& r = rows[i];
      if (r.kind != kScreenRowText || r.text.empty()) continue;
      hstring h;
      h.copy_data(r.text.data(), int(std::min<size_t>(r.text.size(), 255)));
      if (InString(h, sub) > 0) {
        found = int(i);
        break;
      }
    }
    if (found >= 0) {
      SelectRepRow(wn, found);
    } else {
      WindowDesc(wn)->selrow = -1;
      M4Beep();
    }
  }
  EFGoto(short(wn), 1, 0);
  return found;
}

void RepWOK(int wn, bool preferRow) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const std::string text = SearchText(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  const int32_t selected = d->selrow;
  const bool rowLink = selected >= 0 && size_t(selected) < rows.size() && RowHasAction(rows[size_t(selected)]);
  if ((preferRow || text.empty()) && rowLink) {
    DrillDownRow(wn, selected);
    return;
  }
  EFDesel(wn);
  DestroyEF(wn);
  // A report shown as HTML is searched by its web view.
  if (gbasep && gbasep->sw.htmlReports) {
    OsRepSearch(wn, text.c_str());
    return;
  }
  (void)RepSearch(wn, text);
}

void DrillDownRepString(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (d && d->selrow >= 0) DrillDownRow(wn, d->selrow);
}

void CopyRepString(int wn) {
  const WindDesc* d = WindowDesc(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  if (!d || d->selrow < 0 || size_t(d->selrow) >= rows.size()) return;
  const std::string& text = rows[size_t(d->selrow)].text;
  unsigned char line[256];
  line[0] = uint8_t(std::min<size_t>(text.size(), 255));
  std::memcpy(line + 1, text.data(), line[0]);
  DoRepWCopy(wn, line);
}
