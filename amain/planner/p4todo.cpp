#include "planner/p4todo.h"

#include <map>
#include <utility>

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

}  // namespace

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
  SetUpdate(short(wn));
}

void FillToDoW(int wn) {
  if (WindowDesc(wn)) SetUpdate(short(wn));
}

int32_t ToDoSortKey() { return g_sortKey; }
void SetToDoSortKey(int32_t key) { g_sortKey = key; }
