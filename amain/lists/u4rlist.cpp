#include "lists/u4rlist.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/oslists.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "lists/u4listhooks.h"
#include "lists/u4rlselect.h"
#include "client/m4regsearch.h"
#include "commands/w4selectstr.h"
#include "lists/u4strsel.h"
#include "records/m4dbread.h"
#include "records/m4progtype.h"
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

rldata* RowMap(WindDesc* d) {
  if (!d) return nullptr;
  if (!d->rlrows) {
    d->rlrows = new rldata();
    d->rlrows->reserve(4096);
  }
  return d->rlrows;
}

RlRow* NewRowBlock(const void* cells, int32_t length) {
  const int32_t n = length > 0 ? length : 0;
  RlRow* r = static_cast<RlRow*>(m4malloc(int(sizeof(RlRow)) + n));
  r->recid = -1;
  r->colour = 0;
  r->status = kRowLoaded;
  r->stamp = 0;
  r->cellsLength = length;
  if (n > 0) std::memcpy(r + 1, cells, size_t(n));
  return r;
}

const std::vector<int32_t>* Viscols(int wn, int control) {
  WindDesc* d = WindowDesc(wn);
  if (!d || control < 0) return nullptr;
  acdesc* a = WindowAcd(wn, control);
  return a ? a->viscols : nullptr;
}

}  // namespace

// ---- Row cache ----

void AddRlRowBytes(int wn, const void* cells, int32_t length, kRowColor colour, int32_t recid, int32_t row,
                   int32_t status) {
  AddRlRowBytes(wn, cells, length, colour, recid, row, status, WinClockMs());
}

void AddRlRowBytes(int wn, const void* cells, int32_t length, kRowColor colour, int32_t recid, int32_t row,
                   int32_t status, uint32_t stamp) {
  WindDesc* d = WindowDesc(wn);
  rldata* rows = RowMap(d);
  if (!rows) return;
  // One look-up: a row not cached yet gets its entry here, empty until
  // its block is made below.
  const auto it = rows->try_emplace(row, nullptr).first;
  RlRow* r = static_cast<RlRow*>(it->second);
  const bool isNew = r == nullptr;
  if (isNew) {
    r = NewRowBlock(cells, cells ? length : -1);
    r->recid = recid;
    r->colour = colour == kPlaceholderColour ? 0 : colour;
  } else {
    if (status == kRowPlaceholder && r->status == kRowLoaded)
      status = kRowRefreshing;  // keeps its record id and cells
    else
      r->recid = recid;
    if (cells) {
      RlRow* fresh = NewRowBlock(cells, length);
      fresh->recid = r->recid;
      fresh->colour = r->colour;
      m4free(r);
      r = fresh;
    }
    if (colour != kPlaceholderColour) r->colour = colour;
  }
  r->status = status;
  r->stamp = stamp;
  it->second = r;
  if (!Wst().reloadingUI) OSRlRowWasUpdated(wn, row);
  // The platform's row update may have closed the window: looked up again.
  if (status == kRowLoaded && (d = WindowDesc(wn)) != nullptr && d->wclass[0] == 'K' &&
      std::strcmp(d->wclass, "KestavoWClass") == 0 &&
      OSRLPosMarkRow(wn, 0) + 1 == row &&
      GetThreadSendLevel() <= 1) {
    // The phone window's communication targets follow its first selected
    // row; the shell refreshes them when it is loaded (the top row is put
    // back after).
    if (acdesc* a = RlAcd(wn, 0)) {
      const int32_t top = a->rlTop;
      a->rlTop = 1;
      a->rlTop = top;
    }
  }
}

void AddRlRow(int wn, handle_dummy_struct* cells, kRowColor colour, int32_t recid, int32_t row, int32_t status) {
  if (cells) {
    AddRlRowBytes(wn, cells, m4blocksize(cells), colour, recid, row, status);
    m4free(cells);
  } else {
    AddRlRowBytes(wn, nullptr, -1, colour, recid, row, status);
  }
}

const RlRow* GetPhysicalRow(int wn, int32_t row) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->rlrows) return nullptr;
  auto it = d->rlrows->find(row);
  return it == d->rlrows->end() ? nullptr : static_cast<const RlRow*>(it->second);
}

int32_t RLRowRecid(int wn, int n) {
  const acdesc* a = RlAcd(wn, 0);
  const RlRow* r = a ? GetPhysicalRow(wn, a->rlTop + n) : nullptr;
  return r ? r->recid : -1;
}

bool RlRowCell(const RlRow* row, int column, std::string* out) {
  out->clear();
  if (!row || row->cellsLength <= 0 || column < 0) return false;
  mem_reader in;
  in.set(row->cells(), row->cellsLength, 0);
  hstring s;
  for (int i = 0; i <= column; i++) {
    s.copyc("");
    in.get_string(s);
    if (!in.complete()) return false;
  }
  out->assign(s.data(), size_t(s.length()));
  return true;
}

bool RLRowStruckOver(int wn, int n) {
  const RlRow* r = GetPhysicalRow(wn, n + 1);
  const WindDesc* d = WindowDesc(wn);
  if (!r || !d || !d->r4 || (r->status != kRowLoaded && r->status != kRowRefreshing) || r->cellsLength <= 0)
    return false;
  mem_reader in;
  in.set(r->cells(), r->cellsLength, 0);
  const int columns = WdCnt(d->r4, kR4RecordListColumns);
  for (int i = 0; i < columns; i++) {
    hstring s;
    in.get_string(s);
    if (!in.complete()) break;
    if (s.length() == 1 && static_cast<unsigned char>(s.data()[0]) == 0x01) return true;
  }
  return false;
}

void MarkRlRowsStale(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->rlrows) return;
  for (auto& e : *d->rlrows) static_cast<RlRow*>(e.second)->status = kRowStale;
}

int32_t RlRowOfRecid(int wn, int32_t recid) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->rlrows || recid < 0) return 0;
  int32_t best = 0;
  for (auto& e : *d->rlrows)
    if (static_cast<RlRow*>(e.second)->recid == recid && (best == 0 || e.first < best)) best = e.first;
  return best;
}

int RlCachedRows(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d && d->rlrows ? int(d->rlrows->size()) : 0;
}

int64_t RlCacheBytes(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->rlrows) return 0;
  int64_t n = 0;
  for (auto& e : *d->rlrows) {
    const RlRow* r = static_cast<const RlRow*>(e.second);
    n += int64_t(sizeof(RlRow)) + (r->cellsLength > 0 ? r->cellsLength : 0);
  }
  return n;
}

// ---- Columns ----

const uint8_t* WdRdlcp(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || WdCnt(d->r4, kR4RecordListColumns) <= 0) return nullptr;
  return d->r4 + WdOff(d->r4, kR4RecordListColumns);
}

const Rlcdesc* GetRlcdescp(int wn, int n) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || n < 0 || n >= WdCnt(d->r4, kR4RecordListColumns)) return nullptr;
  return GetRlcdescp(d->r4, n);
}

int ColumnType(const Rlcdesc* column, int n, int wn) {
  if (!column) return 0;
  switch (column->type) {
    case 18: return 3;
    case 28:
      return n < 2 && (WindowIsNamedClass(short(wn), "MailLClass") ||
                       WindowIsNamedClass(short(wn), "SubscribedConferencesLClass"))
                 ? 3
                 : 0;
    case 54: return 4;
    case 55: return 5;
    default: return 0;
  }
}

int DefaultVsp(int wn) {
  if (WindowIsNamedClass(short(wn), "WorkflowWClass")) return 30;
  return WindowDesc(wn) && WindowStyle(short(wn)) == 10 ? 20 : 16;
}

int RlControl(int wn, int list) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || list < 0 || list >= WdCnt(d->r4, kR4RecordLists)) return -1;
  return GetRecordListDescp(d->r4, list)->controlIndex;
}

acdesc* RlAcd(int wn, int list) {
  const int c = RlControl(wn, list);
  return c < 0 ? nullptr : WindowAcd(wn, c);
}

const char* RlRegisterName(int wn, int list) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || list < 0 || list >= WdCnt(d->r4, kR4RecordLists)) return "";
  return GetRecordListDescp(d->r4, list)->registerName;
}

FileDesc2* RlRegister(int wn, int list) {
  const char* name = RlRegisterName(wn, list);
  if (!*name) return nullptr;
  if (std::strcmp(name, "SubscribedConferencesVc") == 0) name = "MailVc";
  return NameToVc(nullptr, name);
}

void InitVcp(int wn, int control) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || control < 0) return;
  acdesc* a = WindowAcd(wn, control);
  if (!a || a->viscols) return;
  const int n = WdCnt(d->r4, kR4RecordListColumns);
  a->viscols = new std::vector<int32_t>();
  a->viscols->reserve(size_t(n) + 1);
  const bool mirrored = WindowIsMirrored(short(wn));
  for (int i = 0; i < n; i++) a->viscols->push_back(mirrored ? n - 1 - i : i);
}

void InitVcp(int window) {
  const WindDesc* d = WindowDesc(window);
  if (!d || !d->r4 || WdCnt(d->r4, kR4RecordLists) <= 0) return;
  InitVcp(window, RlControl(window, 0));
}

int VisibleRLColumns(int wn, int control) {
  const std::vector<int32_t>* v = Viscols(wn, control);
  return v ? int(v->size()) : 0;
}

const Rlcdesc* GetVisibleColumn(int wn, int control, int n, int* logical) {
  const std::vector<int32_t>* v = Viscols(wn, control);
  if (!v || n < 0 || size_t(n) >= v->size()) {
    if (logical) *logical = -1;
    return nullptr;
  }
  if (logical) *logical = (*v)[size_t(n)];
  return GetRlcdescp(wn, (*v)[size_t(n)]);
}

bool LogicalColVisible(int wn, int control, int column) {
  const std::vector<int32_t>* v = Viscols(wn, control);
  return v && std::find(v->begin(), v->end(), column) != v->end();
}

void SetLogicalColVisible(int wn, int control, int column, bool show) {
  std::vector<int32_t>* v = const_cast<std::vector<int32_t>*>(Viscols(wn, control));
  if (!v) return;
  auto it = std::find(v->begin(), v->end(), column);
  if ((it != v->end()) == show) return;
  if (show)
    v->push_back(column);
  else
    v->erase(it);
  OSUpdateColumnVisibility(wn, control);
}

int VisibleColStartPos(int wn, int control, int n) {
  const int count = VisibleRLColumns(wn, control);
  int anchor = -1;
  for (int i = 0; i < count && anchor < 0; i++) {
    int logical;
    const Rlcdesc* c = GetVisibleColumn(wn, control, i, &logical);
    if (c && c->follows) anchor = i;
  }
  int x = 0;
  if (anchor >= 0 && anchor >= n) {
    for (int i = 0; i < n; i++) {
      int logical;
      if (const Rlcdesc* c = GetVisibleColumn(wn, control, i, &logical)) x += c->width;
    }
  } else {
    for (int i = n; i < count; i++) {
      int logical;
      if (const Rlcdesc* c = GetVisibleColumn(wn, control, i, &logical)) x -= c->width;
    }
  }
  return n == 0 ? x + 4 : x;
}

int VisibleColLabelStartPos(int wn, int control, int n) { return VisibleColStartPos(wn, control, n); }

bool LogicalColVisible(int window, int col) {
  InitVcp(window);
  return LogicalColVisible(window, RlControl(window, 0), col);
}

void SetLogicalColVisible(int window, int col, bool visible) {
  InitVcp(window);
  const WindDesc* d = WindowDesc(window);
  if (!d || !d->r4 || col < 0 || col >= WdCnt(d->r4, kR4RecordListColumns)) return;
  SetLogicalColVisible(window, RlControl(window, 0), col, visible);
}

int VisibleColLabelStartPos(int window, int col) {
  InitVcp(window);
  return VisibleColStartPos(window, RlControl(window, 0), col);
}

// ---- Selection ----

void RlSelectionUpdated(int wn) {
  std::vector<int32_t> ids;
  const int n = OSRLMarkCnt(wn);
  for (int i = 0; i < n; i++) ids.push_back(OSRLPosMarkId(wn, i));
  RLSetSelectionIDs(wn, ids);
  if (WindDesc* d = WindowDesc(wn)) d->selrow = n > 0 ? OSRLPosMarkRow(wn, 0) : -1;
  // The phone window shows the numbers of the contact marked; a list
  // between selections (its rows coming again) keeps those shown.
  if (n > 0 && WindowDesc(wn) && WindowIsNamedClass(short(wn), "KestavoWClass")) gListsHooks.phoneContactMarked(short(wn));
}

void RLSelect(int wn, int, int row) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->seltype != 3) DeselectAll(wn);
  if (WindowType(wn) != kWinRecord) SetRs(wn, 4);
  OSRLSelect(wn, row);
  d->seltype = 3;
  RlSelectionUpdated(wn);
}

// A scroll bar moved to row n shows that row at the top; the selection and
// the record state stay as the user left them.
void RLSetScr(int wn, int, int n) { OSSetRlTop(wn, n - 1); }

bool RLScrollToEdge(int wn, bool end) {
  const int control = WindowDesc(wn) ? RlControl(wn, 0) : -1;
  const acdesc* a = control >= 0 ? WindowAcd(wn, control) : nullptr;
  if (!a) return false;
  // The count is the rows plus 1; a list not yet measured shows one row.
  const int32_t rows = std::max<int32_t>(0, a->rlCount - 1);
  const int32_t top = end ? std::max<int32_t>(0, rows - std::max<int32_t>(1, a->rlVisible)) : 0;
  RLSetScr(wn, control, top + 1);
  return true;
}

void RLSetIdSelected(int wn, int row) {
  WindDesc* d = WindowDesc(wn);
  if (d && d->r4 && WdCnt(d->r4, kR4RecordLists) > 0) OSRLDesel(wn);
  if (d) d->seltype = 3;
  OSRLAddNoSelected(wn, row);
  RlSelectionUpdated(wn);
}

void RLDesel(int wn, int) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->r4 && WdCnt(d->r4, kR4RecordLists) > 0) {
    OSRLDesel(wn);
    RlSelectionUpdated(wn);
  }
  d->selrow = -1;
  SetUpdate(short(wn), 0, 0);  // the list is drawn again without it
}

void RLFirstMarkId(int wn, int32_t* recid) {
  *recid = -1;
  if (OSRLMarkCnt(wn) > 0) *recid = OSRLPosMarkId(wn, 0);
}

bool RLTestOneSelected(int wn) { return OSRLMarkCnt(wn) == 1; }

bool RLPosMarkRecVc(int wn, void* buffer, FileDesc2* reg, int n) {
  if (!reg || !buffer || n < 0 || n >= OSRLMarkCnt(wn)) return false;
  const int32_t id = OSRLPosMarkId(wn, n);
  return id >= 0 && m4_ReadPostIDNr(reg, id, buffer);
}

bool RLFirstMarkRecVc(int wn, void* buffer, FileDesc2* reg) { return RLPosMarkRecVc(wn, buffer, reg, 0); }

bool RLOneSelected(int wn, void* buffer) {
  return RLTestOneSelected(wn) && RLFirstMarkRecVc(wn, buffer, RlRegister(wn, 0));
}

void TrackRLMove(int wn) { DoSwitchRow(wn, 0); }

bool recteq(const M4Rect* a, const M4Rect* b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

void RLSetAutoSelect(int) {}
void PunchMailReadf(int, int32_t) {}

// ---- Browse filtering ----

bool WindowIsClientBrowseFiltered(int wn) {
  if (WindowIsNamedClass(short(wn), "CUNPTS2SClass")) return true;
  return ProgramType() == 33 && CompanyProgMode(GetThreadCompno(), 1) == 3;
}

bool UseBrowseFiltering(int wn, int list, bool required) {
  if (std::strcmp(RlRegisterName(wn, list), "SubscribedConferencesVc") == 0) return true;
  const int type = WindowType(wn);
  if (type != kWinList && type != kWinSelection) return false;
  if (required && GetWindowSelectString(wn).empty()) return false;
  if (WindowIsClientBrowseFiltered(wn)) return true;
  const int mode = RegSearchMode(WindowDesc(wn)->company, RlRegisterName(wn, list));
  const bool filter = mode == 1 || (mode == 0 && BrowseFilteringSwitch());
  return filter && !PasteSpecialShowsOpenText(wn);
}
