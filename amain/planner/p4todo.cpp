#include "planner/p4todo.h"

#include <cstring>
#include <map>
#include <utility>

#include "amac/oslists.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "compiler/q4areacall.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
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

void ToDoWScanForSerNo(int wn, int32_t, int32_t* start, int32_t* end) {
  (void)wn;
  if (start) *start = -1;
  if (end) *end = -1;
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
  FileDesc2* reg = WindowFile(wn);
  if (reg && GetRa(wn) && F4FieldNumber(reg, "AccSpec", 0) >= 0) {
    record r(reg, GetRa(wn), nullptr);
    r.set_integer("AccSpec", int16_t(key));
    r.abandon();
  }
  d->sortorder = int16_t(g_sortKey);
  UpdateTaskManager(wn);
  if (WindowDesc(wn)) SetUpdate(short(wn));
}

void FillToDoW(int wn) {
  if (!WindowDesc(wn)) return;
  UpdateTaskManager(wn);
  if (WindowDesc(wn)) SetUpdate(short(wn));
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
