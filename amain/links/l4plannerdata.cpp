#include "links/l4plannerdata.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "compiler/q4areacall.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4chatreqs.h"
#include "base/m4log.h"
#include "records/m4blockcache.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "server/s4planner.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void Replace(handle_dummy_struct** h, handle_dummy_struct* n) {
  if (!h) {
    if (n) m4free(n);
    return;
  }
  if (*h) m4free(*h);
  *h = n;
}

m4area* AreaOf(handle_dummy_struct* const* items) {
  m4area* a = NewM4Area();
  if (items && *items) {
    const int32_t n = m4blocksize(*items);
    if (n > 0) AddToM4Area(a, *items, size_t(n));
  }
  return a;
}

bool IsClient() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

// A to-do action at the server: the window record and the items go, and
// come back as the server's routine left them.
void SendToDo(int16_t type, FileDesc2* reg, void* record, handle_dummy_struct** items) {
  if (!reg || !record) return;
  const size_t size = size_t(reg->recLength > 0 ? reg->recLength : 8);
  M4Handle back = static_cast<M4Handle>(m4malloc(size));
  std::memset(back, 0, size);
  handle_dummy_struct* got = nullptr;
  const bool ok = SendSmallRequest(
      type,
      [&](m4area* a) {
        ROSendPost(a, reg, record);
        ROSendHandle(a, items ? *items : nullptr);
      },
      [&](mem_reader& in) {
        int32_t bytes = 0;
        if (in.get_post(reg, back, 1)) in.get_handle(&got, &bytes);
      });
  if (ok) {
    // The record takes over what the reply's image owns.
    DisposePostHandle(reg, record);
    std::memcpy(record, back, size);
    m4free(back);
    Replace(items, got);
  } else {
    DisposePost(reg, &back);
    if (got) m4free(got);
  }
}

}  // namespace

void ActsInDay(const unsigned char* text, const m4date& date, int32_t n, handle_dummy_struct** h, bool flag1,
               bool flag2, int32_t d, int32_t e, int32_t f, int16_t g) {
  CallActsInDay("ActsInDayClient", text, date, n, h, flag1, flag2, d, e, f, g);
}

void FillToDo(FileDesc2* reg, const void* record, handle_dummy_struct** handle) {
  RoutineAreaCall call("FillToDoClient", 1);
  if (!call.defined() || !reg || !record) return;
  Push_record(reg, record, call.exec());
  call.Ref(0);
  (void)call.Run();
  Replace(handle, call.Handle(0));
}

void FillToDoAsync(FileDesc2* reg, const void* record, int32_t n) {
  RoutineAreaCall call("FillToDoClientAsync", 0);
  if (!call.defined() || !reg || !record) return;
  glExecType* exec = call.exec();
  (void)Push_area(exec, nullptr);
  Push_record(reg, record, exec);
  Push_long(n, exec);
  (void)call.Run();
}

void ReservationsInDay(FileDesc2* reg, void* record, handle_dummy_struct** h1, handle_dummy_struct** h2) {
  CallReservations("FillResourceMonthClient", reg, record, h1, h2);
}

void RTInDay(FileDesc2* reg, void* record, const unsigned char* const* texts, const m4date& date, int32_t a,
             int16_t b, int32_t c, handle_dummy_struct** h1, handle_dummy_struct** h2) {
  CallResourceType("FillResourceTypeClient", reg, record, texts, date, a, b, c, h1, h2);
}

bool FillPipelineOverview(FileDesc2* reg, const void* record, handle_dummy_struct** handle, int16_t n) {
  if (!reg || !record) return false;
  {
    RoutineAreaCall call("FillPipelineOverviewClient", 1);
    if (call.defined()) {
      Push_record(reg, record, call.exec());
      call.Ref(0);
      (void)call.Run();
      Replace(handle, call.Handle(0));
      return true;
    }
  }
  RoutineAreaCall call("FillPipelineOverviewClientAsync", 0);
  if (!call.defined()) return false;
  LogCText("FillPipelineOverviewClientAsync called from C", kVerbSilent, nullptr);
  Push_record(reg, record, call.exec());
  Push_int(n, call.exec());
  (void)call.Run();
  return false;
}

void ToDoWOKDo(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  if (IsClient()) SendToDo(mpToDoWOK, reg, record, items);
  else Do_ToDoWOK(reg, record, items);
}
void ToDoWApproveDo(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  if (IsClient()) SendToDo(mpToDoWApprove, reg, record, items);
  else Do_ToDoWApprove(reg, record, items);
}
void ToDoWDeleteDo(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  if (IsClient()) SendToDo(mpToDoWDelete, reg, record, items);
  else Do_ToDoWDelete(reg, record, items);
}
void ToDoWSetDateDo(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  if (IsClient()) SendToDo(mpToDoWSetDate, reg, record, items);
  else Do_ToDoWSetDate(reg, record, items);
}

void AddActToThp(FileDesc2* actReg, const void* activity, handle_dummy_struct** items) {
  RoutineAreaCall call("AddActToThp", 1, AreaOf(items));
  if (!call.defined() || !actReg || !activity) return;
  Push_record(actReg, activity, call.exec());
  call.Ref(0);
  (void)call.Run();
  Replace(items, call.Handle(0));
}

bool FilterToDoW(FileDesc2* reg, void* record, FileDesc2* actReg, void* activity) {
  RoutineAreaCall call("FilterToDoW", 0);
  if (!call.defined() || !reg || !record || !actReg || !activity) return false;
  glExecType* exec = call.exec();
  const int depth = StackDepth(exec);
  Push_bool(0, exec);
  Push_C_record(reg, record, exec);
  Push_C_record(actReg, activity, exec);
  bool result = false;
  if (call.Run() && StackDepth(exec) == depth + 1) result = Pop_bool(exec) != 0;
  return result;
}

namespace {

int ResPlanSetting(const char* field) {
  const BlockDesc* block = NameToBlock("ResPlanBlock");
  if (!block || BlockFieldNumber(block, field) < 0) return 0;
  ::block b(const_cast<BlockDesc*>(block), true);
  return b.get_int(field);
}

}  // namespace

int ResColWidth() { return 8 * ResPlanSetting("DayWidth") + 16; }
int ResRowHeight() { return 8 * ResPlanSetting("DayHeight") + 16; }

int GetSymbPictNr(int n) {
  switch (n) {
    case 1: return 1381;
    case 2: return 1383;
    case 3: return 1384;
    default: return 0;
  }
}
