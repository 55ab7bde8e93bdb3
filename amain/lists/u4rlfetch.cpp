#include "lists/u4rlfetch.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/a4listhooks.h"
#include "platform/oslists.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4fatal.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4outstanding.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "base/m4log.h"
#include "links/l4listrows.h"
#include "links/l4readflag.h"
#include "lists/u4rlist.h"
#include "lists/u4strsel.h"
#include "records/m4companyfmt.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "sync/y4syncglue.h"
#include "vm/q4hash.h"
#include "wire/c4pools.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"

namespace {

// The update-in-progress and update-postponed flags of windows, by the
// opening's serial.
struct UpdateFlags {
  uint32_t serial = 0;
  bool inProgress = false;
  bool postponed = false;
};
std::map<int, UpdateFlags> g_update;
bool g_toolbarRefresh = false;

UpdateFlags* Flags(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  UpdateFlags& f = g_update[wn];
  if (f.serial != d->serial) f = UpdateFlags{d->serial};
  return &f;
}

// A zero-filled image of the register, freed with what it owns, and the
// area the rows' cells are written to, one row after the other (made once
// for all the rows of a fetch).
class RowImage {
 public:
  explicit RowImage(FileDesc2* reg) : reg_(reg), stamp_(WinClockMs()) {
    const int n = reg->recLength > 0 ? reg->recLength : 8;
    h_ = static_cast<M4Handle>(m4malloc(n));
    std::memset(h_, 0, size_t(n));
  }
  ~RowImage() { DisposePost(reg_, &h_); }
  RowImage(const RowImage&) = delete;
  RowImage& operator=(const RowImage&) = delete;
  void* get() { return h_; }
  // The clock reading the fetch's rows are stamped with.
  uint32_t stamp() const { return stamp_; }
  // The cells' bytes, emptied.
  GrowBytes& cells() {
    cells_.clear();
    return cells_;
  }
  // What the rows of the window share, worked out at the fetch's first
  // row instead of at each: how each column's cell is made, and whether
  // the loaded objects have the class's row colour routine (most classes
  // have none, and the colour of a class without one is 0). Worked out
  // again when a routine run meanwhile has closed the window and another
  // one took its number or its pool.
  RowCellWriter& writer(const WindDesc* d, const std::vector<ListRowColumn>& columns) {
    if (!writer_ || d != for_ || d->serial != serial_ || d->vars != pool_) {
      writer_.reset();
      writer_ = std::make_unique<RowCellWriter>(reg_, columns, d->subset, d->vars);
      for_ = d;
      serial_ = d->serial;
      pool_ = d->vars;
      VmRoutine found{};
      colour_ = d->wclass[0] && QslRoutine((std::string(d->wclass) + "RowColor").c_str(), &found, nullptr);
    }
    return *writer_;
  }
  // Whether the row colour routine runs (after writer()).
  bool colourRuns() const { return colour_; }

 private:
  FileDesc2* reg_;
  uint32_t stamp_;
  M4Handle h_ = nullptr;
  GrowBytes cells_;
  std::unique_ptr<RowCellWriter> writer_;
  const WindDesc* for_ = nullptr;
  uint32_t serial_ = 0;
  VarPool* pool_ = nullptr;
  bool colour_ = false;
};

std::string Text(const hstring& h) { return std::string(h.data(), size_t(h.length())); }

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::vector<ListRowColumn> WindowColumns(int wn) {
  std::vector<ListRowColumn> columns;
  const WindDesc* d = WindowDesc(wn);
  const int n = d && d->r4 ? WdCnt(d->r4, kR4RecordListColumns) : 0;
  for (int i = 0; i < n; i++) {
    const Rlcdesc* c = GetRlcdescp(wn, i);
    ListRowColumn col;
    col.kind = c->type;
    col.field = c->fieldNumber;
    col.routine = PText(c->pExpression);
    col.format = c->length;
    columns.push_back(col);
  }
  return columns;
}

// Makes a read record's cells and colour and stores it as a loaded row.
// The record is read into record, or into the fetch's image when null.
void StoreRecord(int wn, FileDesc2* reg, RowImage& image, int32_t recid, int32_t row,
                 const std::vector<ListRowColumn>& columns, void* record = nullptr) {
  WindDesc* d = WindowDesc(wn);
  if (!record) record = image.get();
  GrowBytes& cells = image.cells();
  image.writer(d, columns).write(cells, record);
  const kRowColor colour = image.colourRuns() ? CalcRowColor(d->wclass, reg, record, d->vars) : 0;
  AddRlRowBytes(wn, cells.size() == 0 ? nullptr : cells.data(), int32_t(cells.size()), colour, recid, row, kRowLoaded,
                image.stamp());
}

bool PassesFilter(FileDesc2* reg, const void* image, const std::vector<FilterTerm>& terms) {
  for (const FilterTerm& t : terms)
    if (!RecordInFilter(reg, image, t)) return false;
  return true;
}

// Reads `count` positions from `first` through a filtered set; the
// generated total (the set's ids, plus 5 when more may follow).
int32_t ReadFiltered(int wn, int list, FileDesc2* reg, const char* path, int32_t first, int32_t count,
                     const std::vector<ListRowColumn>& columns) {
  std::lock_guard<std::mutex> lock(FilteredSetMutex());
  const bool descending = WindowSortOrder(short(wn)) != 0;
  FilteredSet* set = GetFilteredSet(reg, path, GetWindowSelectString(wn, 1), descending);
  set->set_logpos(first);
  const bool conferences = std::strcmp(RlRegisterName(wn, list), "SubscribedConferencesVc") == 0;
  RowImage image(reg);
  // The rows shown are stored as the set finds them, from the record it
  // has just read; only what it did not hand over is read by id.
  std::vector<bool> stored(size_t(count > 0 ? count : 0), false);
  const int32_t total =
      conferences ? set->generate_results2(count)
                  : set->generate_results(count, [&](int32_t p, int32_t recid, void* record) {
                      if (p < first || p - first >= count || p == 0 || !WindowDesc(wn)) return;
                      StoreRecord(wn, reg, image, recid, p, columns, record);
                      stored[size_t(p - first)] = true;
                    });
  for (int32_t i = 0; i < count && WindowDesc(wn); i++) {
    const int32_t p = first + i;
    if (stored[size_t(i)] || p == 0 || set->count() < p) continue;
    const int32_t id = set->id(p);
    if (id >= 0 && m4_ReadPostIDNr(reg, id, image.get())) StoreRecord(wn, reg, image, id, p, columns);
  }
  delete set;
  return total;
}

// The register of the list and the company that keeps its data.
int DataCompany(int wn, const FileDesc2* reg, const char* name) {
  const WindDesc* d = WindowDesc(wn);
  if (CompanyProgMode(1, 0) == 4) {
    for (const char* n : {"RegisterDefinitionVc", "WindowDefinitionVc", "Attach2Vc"})
      if (std::strcmp(name, n) == 0) return 1;
  }
  const int c = ActualFileCompany(reg, d->company);
  return c > 0 ? c : d->company;
}

void LogOnce(bool* logged, const char* text) {
  if (*logged) return;
  *logged = true;
  LogCText(text, kVerbSilent, nullptr);
}

}  // namespace

// ---- Local or remote ----

bool RlReadsRemote(int wn, int list) {
  const WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = RlRegister(wn, list);
  if (!d || !reg) return false;
  const char* name = RlRegisterName(wn, list);
  for (const char* local : {"M4JobVc", "UniversityURLCacheVc", "WRVc", "WindowStateVc"})
    if (std::strcmp(name, local) == 0) return false;
  return CompanyProgMode(DataCompany(wn, reg, name), 1) == 3;
}

// ---- Sort-key path and subset ----

bool WindowCKey(int wn, char* path) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return true;
  const Rlcdesc* c = GetRlcdescp(wn, WindowKeyNr(wn));
  if (!c) return true;
  std::string p = PText(c->pKey);
  if (p.empty()) {
    FileDesc2* reg = RlRegister(wn, 0);
    if (reg && c->fieldNumber >= 0 && c->fieldNumber < reg->fieldCount)
      p = PText(FileFields(reg)[c->fieldNumber].name);
  }
  if (d->subset.length() > 0) p.append(":").append(Text(d->subset));
  if (std::strcmp(d->wclass, "MailLClass") == 0) {
    FileDesc2* reg = RlRegister(wn, 0);
    void* ra = GetRa(wn);
    const int n = reg && ra ? RecordFieldNumber(reg, "Tags") : -1;
    if (n >= 0) {
      const FieldDesc& f = FileFields(reg)[n];
      hstring tags;
      M4DToHStr(static_cast<const char*>(ra) + f.fo, M4Type(f.type), short(f.length), tags, short(f.length));
      const std::string t = Text(tags);
      if (!t.empty() && t != "_" && t != "All") p += "|" + t;
    }
  }
  if (p.size() > 255) {
    // A cut path would name a prefix of the subset: other records.
    M4Trace("Sort key path too long");
    path[0] = 0;
    return false;
  }
  std::memcpy(path, p.c_str(), p.size() + 1);
  return true;
}

bool UpdateWindowSubset(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || WdCnt(d->r4, kR4RecordLists) <= 0) return false;
  struct ClassSubset {
    const char* cls;
    const char* reg;
    const char* field;
    bool serial;
  };
  static const ClassSubset kTable[] = {
      {"JobDClass", "JobVc", "SerNr", true},           {"GroupJobDClass", "JobVc", "SerNr", true},
      {"AgreementDClass", "AgreementVc", "SerNr", true}, {"HRMCODClass", "HRMCOVc", "SerNr", true},
      {"MktngMsgDClass", "MktngMsgVc", "SerNr", true},  {"COCUServiceDClass", "COCUServiceVc", "SerNr", true},
      {"CUDClass", "CUVc", "Code", false},              {"PersColDClass", "PersColVc", "Code", false},
  };
  hstring subset;
  bool builtIn = false;
  for (const ClassSubset& c : kTable) {
    if (std::strcmp(d->wclass, c.cls) != 0) continue;
    builtIn = true;
    FileDesc2* reg = NameToVc(nullptr, c.reg);
    void* ra = GetRa(wn);
    const int n = reg && ra ? RecordFieldNumber(reg, c.field) : -1;
    std::string text;
    if (n >= 0) {
      const FieldDesc& f = FileFields(reg)[n];
      hstring h;
      M4DToHStr(static_cast<const char*>(ra) + f.fo, M4Type(f.type), short(f.length), h, short(f.length));
      text = Text(h);
    }
    if (c.serial) {
      if (n < 0 || text.empty() || text[0] == '-') text.assign(1, '0');
    } else if (n >= 0 && text.empty() && std::strcmp(c.cls, "CUDClass") == 0) {
      text = "xxxxxxx";
    }
    subset.copyc(text.c_str());
  }
  const bool routine = CallQslUpdateWindowSubset(wn, subset);
  d = WindowDesc(wn);
  if (!d) return routine || builtIn;
  if ((routine || builtIn) && !subset.eq(d->subset)) {
    d->subset = subset;
    RLNewAllRows(wn, 0, RlControl(wn, 0));
  }
  return routine || builtIn;
}

// ---- Fetching ----

void RLNewAllRows(int wn, int list, int control) {
  WindDesc* d = WindowDesc(wn);
  acdesc* a = control >= 0 && d ? WindowAcd(wn, control) : nullptr;
  if (!a) return;
  M4Rect r;
  GetRlRect(wn, list, &r);
  const int def = DefaultVsp(wn);
  int height = a->rowHeight > 0 ? a->rowHeight : d->cs.rlRowHeight;
  if (height <= 0) height = def;  // a list whose row height is not known yet
  int visible = (r.bottom - 1 - (r.top + 1)) / height;
  if (height <= def) visible++;
  if (visible < 0) visible = 0;
  a->rlVisible = visible;
  const int32_t saved = a->rlTop;
  a->rlTop = OsGetRlTop(wn);
  RLNewNRows(wn, list, control, a->rlTop, visible + 6, true, true);
  if ((a = WindowAcd(wn, control)) != nullptr && WindowDesc(wn)) a->rlTop = saved;
  if ((d = WindowDesc(wn)) != nullptr) {
    d->lastListLoad = WinClockMs();
    d->reload = 0;
  }
}

void FillAllRLrows(int wn, int list) {
  if (GetThreadSendLevel() > 1) return;
  RLNewAllRows(wn, list, RlControl(wn, list));
  g_toolbarRefresh = true;
}

void FillAllRLrows(int window) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  if (GetThreadSendLevel() > 1) return;
  const int lists = d->r4 ? WdCnt(d->r4, kR4RecordLists) : 0;
  for (int i = 0; i < lists && WindowDesc(window); i++) RLNewAllRows(window, i, RlControl(window, i));
  if ((d = WindowDesc(window)) != nullptr) {
    d->lastListLoad = WinClockMs();
    d->reload = 0;
  }
  g_toolbarRefresh = true;
}

void RLNewNRows(int wn, int list, int control, int32_t first, int32_t count, bool nowait, bool markstale) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = RlRegister(wn, list);
  acdesc* a = control >= 0 && d ? WindowAcd(wn, control) : nullptr;
  if (!a || !reg) return;
  const int16_t former = SetTempCompany(d->company);
  const int32_t before = a->rlCount;
  const bool local = !RlReadsRemote(wn, list);
  if (!local) {
    Send_RLNewNRows(wn, list, control, first, count, nowait, markstale);
  } else {
    if (markstale) MarkRlRowsStale(wn);
    char path[256] = {0};
    if (!WindowCKey(wn, path)) {
      a->rlCount = 1;
    } else {
      if (!path[0]) M4Trace("Blank sortkey");
      const int32_t total = ViewCKeySize(reg, path);
      a->rlCount = total + 1;
      const std::vector<ListRowColumn> columns = WindowColumns(wn);
      const bool descending = WindowSortOrder(short(wn)) != 0;
      const bool clientFiltered = WindowIsClientBrowseFiltered(wn);
      const bool mailList = WindowType(wn) == kWinMailList;
      const bool wholeKey = mailList || clientFiltered;
      int32_t position = descending ? a->rlCount - first : first;
      if (wholeKey) {
        count = total + 1;
        position = descending ? total : 1;
      }
      if (UseBrowseFiltering(wn, list, true)) {
        const int32_t generated = ReadFiltered(wn, list, reg, path, first, count, columns);
        if ((a = WindowAcd(wn, control)) != nullptr) a->rlCount = generated + 1;
      } else {
        std::vector<FilterTerm> terms;
        if (clientFiltered) terms = PrepareFilterTerms(SelectionTerms(GetWindowSelectString(wn, 1)));
        RowImage image(reg);
        int32_t passed = 0;
        LogicalWalk walk(reg, path);
        for (int32_t i = 0; i < count && WindowDesc(wn); i++, position += descending ? -1 : 1) {
          int32_t recid = -1;
          if (position < 1 || position > total) continue;
          if (!walk.read(position, image.get(), &recid, nullptr)) continue;
          bool pass = true;
          if (mailList && !RLrFilter(reg, image.get())) pass = false;
          if (pass && clientFiltered && !PassesFilter(reg, image.get(), terms)) pass = false;
          if (pass) {
            int32_t row = descending ? total + 1 - position : position;
            if (clientFiltered) row = ++passed;
            StoreRecord(wn, reg, image, recid, row, columns);
          }
          if (clientFiltered && (a = WindowAcd(wn, control)) != nullptr) a->rlCount = passed + 1;
        }
      }
    }
  }
  if ((d = WindowDesc(wn)) != nullptr) d->lastListLoad = WinClockMs();
  ResetTempCompany(former);
  // The native table shows what was read here at once, as it does for the
  // rows a server sends: a refresh redraws its rows, a changed count (a
  // record inserted or removed by any window) lays the table out anew.
  if (local && WindowDesc(wn)) {
    if (markstale) OSReloadDataForRlRows(wn, first > 1 ? int(first - 1) : 0, int(count));
    if ((a = WindowAcd(wn, control)) != nullptr && a->rlCount != before) OSNotifyNumRlRowsChanged(wn);
  }
}

void RLDispRow(int wn, int32_t row, int offset, bool nowait) {
  WindDesc* d = WindowDesc(wn);
  if (!d || WindowType(wn) == kWinMailList) return;
  const char* name = RlRegisterName(wn, 0);
  if (std::strcmp(name, "SubscribedConferencesVc") == 0 || !NameToVc(nullptr, name)) return;
  FileDesc2* reg = RlRegister(wn, 0);
  const int control = RlControl(wn, 0);
  acdesc* a = WindowAcd(wn, control);
  if (!a) return;
  const int16_t former = SetTempCompany(d->company);
  if (!RlReadsRemote(wn, 0)) {
    char path[256] = {0};
    if (WindowCKey(wn, path)) {
      const std::vector<ListRowColumn> columns = WindowColumns(wn);
      if (UseBrowseFiltering(wn, 0, true)) {
        (void)ReadFiltered(wn, 0, reg, path, row, 1, columns);
      } else {
        RowImage image(reg);
        int32_t recid = -1;
        if (Do_ReadMlistRow(reg, row, image.get(), path, &recid, WindowSortOrder(short(wn)) != 0))
          StoreRecord(wn, reg, image, recid, row, columns);
      }
    }
  } else if (nowait) {
    const RlRow* r = GetPhysicalRow(wn, a->rlTop + offset);
    if (!r || r->status == kRowStale) {
      int32_t count = a->rlVisible - offset + 5;
      if (count < 1) count = 1;
      if (count > a->rlCount - row) count = a->rlCount - row;
      if (count >= 1) {
        const int32_t saved = a->rlTop;
        a->rlTop = row;
        Send_RLNewNRows(wn, 0, control, row, count, true, false);
        if ((a = WindowAcd(wn, control)) != nullptr && WindowDesc(wn)) a->rlTop = saved;
      }
    }
  } else if (GetThreadSendLevel() <= 1) {
    char path[256] = {0};
    if (WindowCKey(wn, path)) {
      m4area* body = NewM4Area();
      ROSendInt(body, int16_t(wn));
      ROSendInt(body, int16_t(control));
      ROSendLong(body, a->rlTop);
      ROSendInt(body, int16_t(offset));
      ROSendCStr(body, GetView2Name(reg));
      ROSendLong(body, row);
      ROSendLong(body, 1);
      ROSendCStr(body, d->wclass);
      ROSendStrm(body, d->subset);
      ROSendCStr(body, path);
      ROSendInt(body, int16_t(WindowSortOrder(short(wn))));
      ROSendBool(body, 0);
      hstring select;
      select.copyc(GetWindowSelectString(wn, 1).c_str());
      ROSendStrm(body, select);
      ROSendVarpool(body, d->vars);
      ReqRlCols(body, wn);
      handle_dummy_struct* reply = nullptr;
      mem_reader reader;
      const uint32_t serial = d->serial;
      if (SendM4Message(mpMlistRows, body, &reply, &reader) && !Wst().quitting)
        Res_mpMlistRows(reader, nullptr, false, false, serial, 1 + offset);
      if (reply) m4free(reply);
      FreeM4Area(body);
    }
  }
  ResetTempCompany(former);
}

// ---- The row request ----

void ReqRlCols(m4area* area, int wn) {
  const WindDesc* d = WindowDesc(wn);
  const int n = d && d->r4 ? WdCnt(d->r4, kR4RecordListColumns) : 0;
  ROSendInt(area, int16_t(n));
  for (int i = 0; i < n; i++) {
    const Rlcdesc* c = GetRlcdescp(wn, i);
    ROSendInt(area, c->type);
    ROSendLong(area, c->fieldNumber);
    ROSendStrp(area, c->pExpression);
    ROSendLong(area, int32_t(c->length));
  }
}

void Send_RLNewNRows(int wn, int list, int control, int32_t first, int32_t count, bool nowait, bool markstale) {
  if (ClientReconnectingNow()) return;
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = RlRegister(wn, list);
  acdesc* a = control >= 0 && d ? WindowAcd(wn, control) : nullptr;
  if (!a || !reg) return;
  char path[256] = {0};
  if (!WindowCKey(wn, path)) {
    a->rlCount = 1;
    return;
  }
  const bool wholeKey = WindowType(wn) == kWinMailList;
  const bool filtered = wholeKey || UseBrowseFiltering(wn, list, true);
  if (wholeKey) {
    first = 1;
    count = -1;
  }
  if (GetThreadSendLevel() > 1) {
    M4Trace("Send_RLNewNRows GetThreadSendLevel()>1");
    return;
  }
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(wn));
  ROSendInt(body, int16_t(control));
  ROSendLong(body, a->rlTop);
  ROSendInt(body, 0);
  const char* name = RlRegisterName(wn, list);
  ROSendCStr(body, std::strcmp(name, "SubscribedConferencesVc") == 0 ? name : GetView2Name(reg));
  ROSendLong(body, first);
  ROSendLong(body, count);
  ROSendCStr(body, d->wclass);
  ROSendStrm(body, d->subset);
  ROSendCStr(body, path);
  ROSendInt(body, int16_t(WindowSortOrder(short(wn))));
  ROSendBool(body, filtered ? 1 : 0);
  hstring select;
  select.copyc(GetWindowSelectString(wn, 1).c_str());
  ROSendStrm(body, select);
  ROSendVarpool(body, d->vars);
  ReqRlCols(body, wn);
  const int32_t slots = count < 0 ? kMaxWholeKeySlots : count;
  const int32_t top = a->rlTop;
  if (UpdateFlags* f = Flags(wn)) f->inProgress = true;
  const bool sent = SendAsyncM4Message(mpMlistRowsAsync, body, Send_RLNewNRowsCallback, nullptr, wn,
                                       int64_t(d->serial), (slots << 1) | (markstale ? 1 : 0));
  FreeM4Area(body);
  if (sent && !Wst().quitting && GetMySessId() >= 0) {
    const uint32_t stamp = WinClockMs();
    for (int32_t r = top; count > 0 && r < top + count; r++)
      AddRlRowBytes(wn, nullptr, -1, kPlaceholderColour, -1, r, kRowPlaceholder, stamp);
    if (!nowait) {
      ChangeSendLevel(1);
      m4message::wait_for_window_messages(wn);
      ChangeSendLevel(-1);
    }
  }
}

int Send_RLNewNRowsCallback(m4message* m) {
  if (m->failed || !m->done) return 0;
  int wn = 0;
  Res_mpMlistRows(m->reader, &wn, (m->context_int & 1) != 0, true, uint32_t(m->context_long),
                  m->context_int >> 1);
  return 0;
}

void Res_mpMlistRows(mem_reader& in, int* wnOut, bool markstale, bool reload, uint32_t serial, int32_t maxSlots) {
  if (wnOut) *wnOut = 0;
  const int wn = in.get_int();
  WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return;
  if (serial != 0 && d->serial != serial) {
    // The window closed and its number went to another window: the rows
    // are not this list's.
    LogCText("Res_mpMlistRows: a reply for an earlier window dropped", kVerbSilent, nullptr);
    return;
  }
  const int control = in.get_int();
  const int32_t top = in.get_long();
  const int offset = in.get_int();
  int32_t total = in.get_long();
  if (!in.complete()) {
    LogCText("Res_mpMlistRows: a short or broken reply dropped", kVerbSilent, nullptr);
    return;
  }
  int list = -1;
  const int lists = d->r4 ? WdCnt(d->r4, kR4RecordLists) : 0;
  for (int i = 0; i < lists && list < 0; i++)
    if (RlControl(wn, i) == control) list = i;
  acdesc* a = list >= 0 ? WindowAcd(wn, control) : nullptr;
  if (!a) {
    LogCText("Res_mpMlistRows: a reply for a control that is no list dropped", kVerbSilent, nullptr);
    return;
  }
  if (wnOut) *wnOut = wn;
  if (markstale) MarkRlRowsStale(wn);
  OSSaveRLScroll(wn);
  if (total < 0) total = 0;
  if (total > 0x7FFFFFFE) total = 0x7FFFFFFE;
  const int32_t before = a->rlCount;
  a->rlCount = total + 1;
  int32_t slot = offset;
  int32_t read = 0;
  bool loggedPast = false, loggedBroken = false;
  // The rows of a reply are stored with one clock reading, each row's
  // cells straight from the reply's bytes.
  const uint32_t stamp = WinClockMs();
  while (in.get_bool()) {
    const bool ok = in.get_bool() != 0;
    int32_t recid = 0;
    int16_t colour = 0;
    std::string_view cells;
    if (ok) {
      recid = in.get_long();
      colour = in.get_int();
      cells = in.get_string_view();
    }
    if (!in.complete()) {
      LogOnce(&loggedBroken, "Res_mpMlistRows: a broken row slot ends the reply");
      break;
    }
    if (read >= maxSlots) {
      LogOnce(&loggedPast, "Res_mpMlistRows: slots past the rows asked for ignored");
      continue;
    }
    if (ok && int64_t(top) + slot >= INT32_MIN && int64_t(top) + slot <= INT32_MAX)
      AddRlRowBytes(wn, cells.empty() ? nullptr : cells.data(), cells.empty() ? -1 : int32_t(cells.size()), colour,
                    recid, top + slot, kRowLoaded, stamp);
    slot++;
    read++;
  }
  if (!WindowDesc(wn)) return;
  if (!Wst().reloadingUI) OSRestoreRLSelection(wn);
  if (reload) {
    const int64_t from = int64_t(top) + offset - 1;
    OSReloadDataForRlRows(wn, from < 0 ? 0 : int(from), read);
    if ((a = WindowAcd(wn, control)) != nullptr && a->rlCount != before) OSNotifyNumRlRowsChanged(wn);
  }
  if (UpdateFlags* f = Flags(wn)) {
    f->inProgress = false;
    if (f->postponed) {
      f->postponed = false;
      OSRLClearSelection(wn);
      if (GetThreadSendLevel() <= 1) {
        RLNewAllRows(wn, 0, RlControl(wn, 0));
        g_toolbarRefresh = true;
      }
    }
  }
}

void SetRlUpdatePostponed(int wn) {
  if (UpdateFlags* f = Flags(wn)) f->postponed = true;
}

bool RlUpdateInProgress(int wn) {
  UpdateFlags* f = Flags(wn);
  return f && f->inProgress;
}

void AskToolbarRefresh() { g_toolbarRefresh = true; }

bool TakeRlToolbarRefresh() {
  const bool asked = g_toolbarRefresh;
  g_toolbarRefresh = false;
  return asked;
}
