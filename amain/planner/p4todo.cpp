#include "planner/p4todo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/oslists.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "compiler/q4areacall.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "base/m4log.h"
#include "base/m4collate.h"
#include "records/m4companies.h"
#include "records/m4companyfmt.h"
#include "winmgr/w4close.h"
#include "defs/d8lookup.h"
#include "links/l4plannerdata.h"
#include "planner/p4hitgeom.h"
#include "planner/p4criteria.h"
#include "values/m4date.h"
#include "engine/d4desc.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "platform/oswindows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

// The buffers by window number, with the serial of the opening they
// belong to.
struct Buffer {
  uint32_t serial = 0;
  handle_dummy_struct* items = nullptr;
};
std::map<int, Buffer>& Buffers() {
  static std::map<int, Buffer> buffers;
  return buffers;
}

int32_t g_sortKey = 0;

// A bounded big-endian reader over one item.
struct ItemReader {
  const unsigned char* data;
  int32_t size;
  int32_t at = 0;
  bool ok = true;

  bool Need(int32_t n) {
    if (!ok || n < 0 || at > size - n) ok = false;
    return ok;
  }
  int32_t Long() {
    if (!Need(4)) return 0;
    const uint32_t v = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                       uint32_t(data[at + 3]);
    at += 4;
    return int32_t(v);
  }
  int16_t Short() {
    if (!Need(2)) return 0;
    const int16_t v = int16_t(uint16_t(data[at]) << 8 | data[at + 1]);
    at += 2;
    return v;
  }
  void Text(hstring& out) {
    if (!Need(1)) return;
    const int n = data[at];
    if (!Need(1 + n)) return;
    out.copy_data(data + at + 1, n);
    at += 1 + n;
  }
  void Date(m4date& out) {
    out.day = Short();
    out.month = Short();
    out.year = Short();
    out.reserved = 0;
    if (Need(2)) at += 2;
  }
  // Copies a length-byte string into a 256-byte half.
  void Half(unsigned char* out) {
    if (!Need(1)) return;
    const int n = data[at];
    if (!Need(1 + n)) return;
    std::memcpy(out, data + at, size_t(n) + 1);
    at += 1 + n;
  }
};

}  // namespace

int to_do_item::read(const unsigned char* data, int32_t pos, int32_t available) {
  if (!data || available <= 0) return 0;
  ItemReader in{data, available};
  to_do_item item;
  item.opaque1 = uint32_t(in.Long());
  item.serial = in.Long();
  item.priority = in.Long();
  item.symbol = in.Long();
  item.doneWord = in.Long();
  item.donePos = pos + 16;
  item.expandedWord = in.Long();
  item.expandedPos = pos + 20;
  in.Text(item.text1);
  in.Text(item.text2);
  in.Text(item.text3);
  in.Date(item.date);
  in.Text(item.text4);
  in.Text(item.text5);
  item.company = in.Long();
  in.Text(item.text6);
  if (in.Need(4)) {
    std::memcpy(item.opaque2, data + in.at, 4);
    in.at += 4;
  }
  item.opaque3 = in.Long();
  in.Date(item.date2);
  item.subCount = in.Long();
  // Each sub-entry takes at least two bytes: a count beyond what is left
  // is damage, not an allocation to make.
  if (item.subCount > 0 && item.subCount > (available - in.at) / 2) in.ok = false;
  if (in.ok && item.subCount > 0) {
    item.subEntries.assign(size_t(item.subCount) * 512, 0);
    for (int32_t k = 0; k < item.subCount && in.ok; k++) {
      in.Half(item.subEntries.data() + size_t(k) * 512);
      in.Half(item.subEntries.data() + size_t(k) * 512 + 256);
    }
  }
  if (!in.ok) return 0;
  *this = std::move(item);
  return in.at;
}

handle_dummy_struct** ToDoWItems(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  Buffer& b = Buffers()[wn];
  if (b.serial != d->serial) {
    m4free(b.items);
    b.items = nullptr;
    b.serial = d->serial;
  }
  return &b.items;
}

namespace {

struct ItemSpan {
  int32_t pos = 0, length = 0;
  to_do_item item;
};

// The items of the buffer in order, each parsed; the walk stops at the
// buffer's end or at an item that does not fit (*cut set), so a buffer
// that lies about its count yields the items it holds.
std::vector<ItemSpan> WalkItems(const handle_dummy_struct* items, bool* cut) {
  std::vector<ItemSpan> out;
  if (cut) *cut = false;
  if (!items) return out;
  const auto* data = reinterpret_cast<const unsigned char*>(items);
  const int32_t size = m4blocksize(items);
  if (size < 4) return out;
  const int32_t n = int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
  int32_t pos = 4;
  for (int32_t i = 0; i < n; i++) {
    ItemSpan span;
    span.pos = pos;
    span.length = pos < size ? span.item.read(data + pos, pos, size - pos) : 0;
    if (span.length <= 0) {
      if (cut) *cut = true;
      break;
    }
    pos += span.length;
    out.push_back(std::move(span));
  }
  return out;
}

// Logs a cut-short buffer once per window and load.
std::map<int, bool>& CutLogged() {
  static std::map<int, bool> logged;
  return logged;
}
void ReportCut(int wn) {
  if (CutLogged()[wn]) return;
  CutLogged()[wn] = true;
  const std::string line =
      "To-do window " + std::to_string(wn) + ": the item buffer is cut short; the items it holds are shown";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

int CaseCompare(const hstring& a, const hstring& b) {
  unsigned char pa[256], pb[256];
  a.topstr(reinterpret_cast<char*>(pa), 255);
  b.topstr(reinterpret_cast<char*>(pb), 255);
  return strpUcomp(pa, pb);
}

int Compare(const to_do_item& a, const to_do_item& b, int key) {
  auto three = [](int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  switch (key < 0 ? -key : key) {
    case 1: return CaseCompare(a.text1, b.text1);
    case 2: return three(a.priority <= 0 ? 99 : a.priority, b.priority <= 0 ? 99 : b.priority);
    case 3:
    case 6: return DateComp(&a.date, &b.date);
    case 4: return CaseCompare(a.text6, b.text6);
    case 5: return CaseCompare(a.text2, b.text2);
    case 7: return DateComp(&a.date2, &b.date2);
    default: return three(a.serial, b.serial);
  }
}

}  // namespace

std::vector<int32_t> ToDoItemPositions(int wn) {
  std::vector<int32_t> out;
  handle_dummy_struct** items = ToDoWItems(wn);
  for (const ItemSpan& s : WalkItems(items ? *items : nullptr, nullptr)) out.push_back(s.pos);
  return out;
}

void ToDoWScanForSerNo(int wn, int32_t serial, int32_t* start, int32_t* end) {
  if (start) *start = -1;
  if (end) *end = -1;
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items || !*items) return;
  (void)WindowAcd(wn, 2);
  int32_t s = -1, e = -1;
  for (const ItemSpan& span : WalkItems(*items, nullptr)) {
    if (s != -1 && e == -1) e = span.pos;
    if (span.item.serial == serial) s = span.pos;
  }
  if (start) *start = s;
  if (end) *end = e;
}

int ToDoWRowCnt(int wn) {
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items || !*items || !GetRa(wn) || !WindowFile(wn)) return 0;
  m4area* copy = NewM4Area();
  const int32_t n = m4blocksize(*items);
  if (n > 0) AddToM4Area(copy, *items, int(n));
  RoutineAreaCall call("ToDoWRowCnt", 1, copy);
  if (!call.defined()) return 0;
  glExecType* exec = call.exec();
  const int32_t depth = exec->stackSz;
  Push_long(0, exec);
  Push_C_record(WindowFile(wn), GetRa(wn), exec);
  call.Ref(0);
  int rows = 0;
  if (call.Run() && exec->stackSz > depth) rows = Pop_long(exec);
  return rows;
}

void SortToDoW(int wn, int key) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  handle_dummy_struct** items = ToDoWItems(wn);
  bool cut = false;
  std::vector<ItemSpan> spans = WalkItems(items ? *items : nullptr, &cut);
  if (cut) ReportCut(wn);
  if (!spans.empty()) {
    // A stable insertion sort: equal items keep their order.
    for (size_t i = 1; i < spans.size(); i++) {
      for (size_t j = 0; j < i; j++) {
        const int c = Compare(spans[i].item, spans[j].item, key);
        if (key > 0 ? c < 0 : c > 0) {
          ItemSpan moved = std::move(spans[i]);
          for (size_t k = i; k > j; k--) spans[k] = std::move(spans[k - 1]);
          spans[j] = std::move(moved);
          break;
        }
      }
    }
    const auto* old = reinterpret_cast<const unsigned char*>(*items);
    m4area* fresh = NewM4Area();
    const uint32_t n = uint32_t(spans.size());
    const unsigned char count[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    AddToM4Area(fresh, count, 4);
    for (const ItemSpan& span : spans) AddToM4Area(fresh, old + span.pos, int(span.length));
    handle_dummy_struct* replaced = M4AreaToHandle(fresh);
    FreeM4Area(fresh);
    m4free(*items);
    *items = replaced;
    UpdateTaskManager(wn);
  }
  record rc = PlannerCriteria(wn);
  SetCriteriaInt(rc, "AccSpec", key);
  if (!(d = WindowDesc(wn))) return;
  d->sortorder = int16_t(g_sortKey);
  UpdateTaskManager(wn);
  if (WindowDesc(wn)) SetUpdate(short(wn));
}

namespace {

int RefreshKey() { return g_sortKey >= -6 && g_sortKey <= 6 ? g_sortKey : 0; }

}  // namespace

void FillToDoW_Lower(int wn) {
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items || !*items || m4blocksize(*items) <= 0) return;
  CutLogged().erase(wn);
  int pos = 0;
  std::vector<uint8_t> head(reinterpret_cast<const uint8_t*>(*items),
                            reinterpret_cast<const uint8_t*>(*items) + std::min<int32_t>(4, m4blocksize(*items)));
  const int32_t n = GetTurnedLongInt(head, &pos);
  record rc = PlannerCriteria(wn);
  SetCriteriaInt(rc, "long1", n);
  const int rows = ToDoWRowCnt(wn);
  if (acdesc* a = WindowAcd(wn, 2)) {
    a->rows = rows;
    if (a->scroll > rows) a->scroll = 0;
  }
  SortToDoW(wn, RefreshKey());
  if (!WindowDesc(wn)) return;
  UpdateTaskManager(wn);
  SetUpdate(short(wn));
}

void FillToDoW(int wn) {
  if (!WindowDesc(wn) || !GetRa(wn) || !WindowFile(wn)) return;
  if (SingleUserMode()) {
    handle_dummy_struct** items = ToDoWItems(wn);
    if (!items) return;
    FillToDo(WindowFile(wn), GetRa(wn), items);
    FillToDoW_Lower(wn);
  } else {
    FillToDoAsync(WindowFile(wn), GetRa(wn), wn);
  }
  if (WindowDesc(wn)) SetUpdate(short(wn));
}

void SetWindowTaskManagerData(int wn, const uint8_t* bytes, int32_t size) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn) || !WindowIsNamedClass(short(wn), "ToDoWClass")) return;
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items) return;
  m4free(*items);
  *items = nullptr;
  if (bytes && size > 0) {
    m4area* a = NewM4Area();
    AddToM4Area(a, bytes, int(size));
    *items = M4AreaToHandle(a);
    FreeM4Area(a);
  }
  FillToDoW_Lower(wn);
}

void SetLongInHandle(int wn, int32_t pos, int32_t value) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  // wired when the day window keeps its to-do strip's buffer: a "DayWClass"
  // window's words are written there.
  if (std::strcmp(d->wclass, "ToDoWClass") == 0) {
    handle_dummy_struct** items = ToDoWItems(wn);
    // Only a whole word inside the buffer past its item count is written.
    if (items && *items && pos >= 4 && pos <= m4blocksize(*items) - 4) {
      auto* p = reinterpret_cast<unsigned char*>(*items) + pos;
      const uint32_t v = uint32_t(value);
      p[0] = uint8_t(v >> 24);
      p[1] = uint8_t(v >> 16);
      p[2] = uint8_t(v >> 8);
      p[3] = uint8_t(v);
      UpdateTaskManager(wn);
    }
  }
  if (WindowDesc(wn)) SetUpdate(short(wn));
}

int32_t ToDoSortKey() { return g_sortKey; }
void SetToDoSortKey(int32_t key) { g_sortKey = key; }

namespace {

using ToDoApplyFn = void (*)(FileDesc2*, void*, handle_dummy_struct**);

// Runs the operation over the to-do window's buffer in the window's
// company, then fills, repaints and sorts the list.
void ToDoApplyMarks(int todo, void* criteria, FileDesc2* reg, ToDoApplyFn apply) {
  handle_dummy_struct** items = ToDoWItems(todo);
  if (!items || !*items || !reg || !criteria) return;
  const int16_t previous = SetTempCompany(int16_t(WindowCompany(todo)));
  apply(reg, criteria, items);
  FillToDoW(todo);
  SetUpdate(short(todo));
  const int32_t key = ToDoSortKey();
  SortToDoW(todo, key >= -6 && key <= 6 ? key : 0);
  ResetTempCompany(previous);
}

}  // namespace

void ToDoWOK(int wn) { ToDoApplyMarks(wn, GetRa(wn), WindowFile(wn), ToDoWOKDo); }
void ToDoWApprove(int wn) { ToDoApplyMarks(wn, GetRa(wn), WindowFile(wn), ToDoWApproveDo); }
void ToDoWDelete(int wn) { ToDoApplyMarks(wn, GetRa(wn), WindowFile(wn), ToDoWDeleteDo); }

void ToDoWSetDate(int wn) {
  const int mother = MotherWindow(short(wn));
  if (mother > 0 && WindowDesc(mother)) ToDoApplyMarks(mother, GetRa(wn), WindowFile(wn), ToDoWSetDateDo);
  WClose(short(wn), 1);
}

void GetTodoPositions(int wn, const M4Rect& r, int x[16], int* alignA, int* alignB) {
  const int L = r.left, R = r.right;
  const int anchors[16] = {L + 25,  L + 29,  L + 56,  L + 65, L + 80,  L + 94,  R - 200, R - 4,
                           L + 110, L + 160, L + 33,  R - 70, R - 300, R - 308, R - 452, R - 402};
  std::copy(anchors, anchors + 16, x);
  *alignA = 1;
  *alignB = 0;
  if (WindowIsMirrored(short(wn))) {
    M4Rect frame{};
    OSWindowRect(wn, &frame);
    for (int i = 0; i < 12; i++) x[i] = frame.left + frame.right - x[i];
    x[10] -= 18;
    x[3] -= 12;
    x[4] -= 10;
    *alignA = 0;
    *alignB = 1;
  }
  const int ct = WindowCompileType(wn);
  if (ct == 2 || ct == 4 || ct == 6 || ct == 8 || ct == 9) {
    x[6] = 0;
    x[7] = 0;
    x[12] = 4 * R / 5;
    x[13] = 9 * R / 10;
    x[14] = R / 2;
  }
}
