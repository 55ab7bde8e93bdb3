// Calendar and to-do requests: thin bridges from the planner windows to
// script routines of the loaded business logic. The server reads the
// body, pushes one empty area per result and the request's values, runs
// the routine on the dispatcher's execution context and answers each area
// as a handle. The areas' layout belongs to the scripts.
//
// Bodies and replies (wire writers of wire/c4writers; frozen). "Rc" is a
// record of "RcVc" (ROSendPost), "buffer" a handle.
//   38  text (string), value (32), value (16) -> "FillConfWNew"(text, v32,
//       v16, VAR area) returning a 32-bit number. Reply: the number (0
//       without the routine), area.
//   60  name (length-byte string, 255), date, a (32), c (boolean), d, e, f
//       (32), b (boolean), g (16) -> "ActsInDay"(name, date, a, VAR six
//       areas, b, c, d, e, f, g). Reply: six handles.
//   61  Rc -> "FillResourceMonth"(Rc, VAR two areas). Reply: two handles.
//   62  Rc, texts 1 and 2 (length-byte, 63), texts 3 and 4 (255), date, a
//       (32), b (16), c (32) -> "FillResourceType"(Rc, four texts, date,
//       a, b, c, VAR two areas). Reply: two handles.
//   103, 104, 169, 2017  Rc, buffer -> "ToDoMarkDoneWsm", "ToDoSetDateWsm",
//       "ToDoWApproveActivities", "ToDoWDeleteActivities"(Rc, VAR a copy
//       of the buffer). Reply: Rc as the routine left it, the buffer as
//       received.
// A missing routine answers empty handles (-1) and the record unchanged.
// The calls themselves (server/s4planner.h) also serve a program that
// keeps its own database.
// Texts longer than their limit are cut. Without "RcVc" the requests that
// carry its record answer 13 with a trace.
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "compiler/q4areacall.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "server/s4planner.h"
#include "server/s4services.h"
#include "values/m4date.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The criteria record of a request, freed with what it owns.
class Criteria {
 public:
  Criteria() = default;
  ~Criteria() {
    if (h_) DisposePost(reg_, &h_);
  }
  Criteria(const Criteria&) = delete;
  Criteria& operator=(const Criteria&) = delete;
  // Reads the record; false (traced) without "RcVc" or when it does not read.
  bool read(int16_t type, mem_reader& in) {
    reg_ = NameToVc(gdefsp, "RcVc");
    if (!reg_) {
      hstring name;
      M4TraceText((std::string(AcToCstr(type)) + " called without the criteria register").c_str(),
                  name.copyc("RcVc"));
      return false;
    }
    const size_t size = size_t(reg_->recLength > 0 ? reg_->recLength : 8);
    h_ = static_cast<M4Handle>(m4malloc(size));
    std::memset(h_, 0, size);
    return in.get_post(reg_, h_, 1);
  }
  FileDesc2* reg() const { return reg_; }
  void* get() const { return h_; }

 private:
  FileDesc2* reg_ = nullptr;
  M4Handle h_ = nullptr;
};

// Writes the handle (-1 for null) and frees it.
void SendAndFree(m4area* out, handle_dummy_struct* h) {
  ROSendHandle(out, h);
  if (h) m4free(h);
}

int16_t ConfWHandle(mem_reader& in, m4area* out) {
  hstring text;
  in.get_string(text);
  const int32_t v32 = in.get_long();
  const int16_t v16 = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpConfWHandle, "body does not read");
  int32_t number = 0;
  handle_dummy_struct* h = Do_ConfWNewHandle(text, v32, v16, &number);
  ROSendLong(out, number);
  SendAndFree(out, h);
  return kStatusOK;
}

void SendHandles(m4area* out, handle_dummy_struct** h, int n) {
  for (int i = 0; i < n; i++) SendAndFree(out, h[i]);
}

int16_t ActsInDay(mem_reader& in, m4area* out) {
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  m4date date{};
  in.get_date(&date);
  const int32_t a = in.get_long();
  const uint8_t flag2 = in.get_bool();
  const int32_t d = in.get_long();
  const int32_t e = in.get_long();
  const int32_t f = in.get_long();
  const uint8_t flag1 = in.get_bool();
  const int16_t g = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpActsInDay, "body does not read");
  handle_dummy_struct* h[6] = {};
  Do_ActsInDay(name, date, a, h, flag1 != 0, flag2 != 0, d, e, f, g);
  SendHandles(out, h, 6);
  return kStatusOK;
}

int16_t ReservationsInDay(mem_reader& in, m4area* out) {
  Criteria rc;
  if (!rc.read(mpReservationsInDay, in) || !in.complete())
    return ServiceRefuse(mpReservationsInDay, "body does not read");
  handle_dummy_struct* h[2] = {};
  Do_ReservationsInDay(rc.reg(), rc.get(), &h[0], &h[1]);
  SendHandles(out, h, 2);
  return kStatusOK;
}

int16_t RTInDay(mem_reader& in, m4area* out) {
  Criteria rc;
  if (!rc.read(mpRTInDay, in)) return ServiceRefuse(mpRTInDay, "body does not read");
  unsigned char texts[4][256];
  for (auto& t : texts) in.get_to_pstring(t, 255);
  // The first two texts are at most 63 bytes: longer ones are cut.
  for (int i = 0; i < 2; i++)
    if (texts[i][0] > 63) texts[i][0] = 63;
  m4date date{};
  in.get_date(&date);
  const int32_t a = in.get_long();
  const int16_t b = in.get_int();
  const int32_t c = in.get_long();
  if (!in.complete()) return ServiceRefuse(mpRTInDay, "body does not read");
  const unsigned char* t[4] = {texts[0], texts[1], texts[2], texts[3]};
  handle_dummy_struct* h[2] = {};
  Do_RTInDay(rc.reg(), rc.get(), t, date, a, b, c, &h[0], &h[1]);
  SendHandles(out, h, 2);
  return kStatusOK;
}

const char* ToDoRoutine(int16_t type) {
  switch (type) {
    case mpToDoWOK: return "ToDoMarkDoneWsm";
    case mpToDoWSetDate: return "ToDoSetDateWsm";
    case mpToDoWApprove: return "ToDoWApproveActivities";
    default: return "ToDoWDeleteActivities";
  }
}

int16_t ToDoAction(int16_t type, mem_reader& in, m4area* out) {
  Criteria rc;
  if (!rc.read(type, in)) return ServiceRefuse(type, "body does not read");
  handle_dummy_struct* buffer = nullptr;
  int32_t bytes = 0;
  in.get_handle(&buffer, &bytes);
  struct Free {
    handle_dummy_struct* h;
    ~Free() {
      if (h) m4free(h);
    }
  } guard{buffer};
  if (!in.complete() || bytes < 0) return ServiceRefuse(type, "body does not read");
  {
    // The routine works on a copy of the buffer; the reply carries the
    // buffer as it came.
    handle_dummy_struct* copy = nullptr;
    if (buffer && bytes > 0) {
      copy = static_cast<handle_dummy_struct*>(m4malloc(size_t(bytes)));
      std::memcpy(copy, buffer, size_t(bytes));
    }
    ToDoRoutineOnItems(ToDoRoutine(type), rc.reg(), rc.get(), &copy);
    if (copy) m4free(copy);
  }
  ROSendPost(out, rc.reg(), rc.get());
  ROSendHandle(out, bytes > 0 ? buffer : nullptr);
  return kStatusOK;
}

// Replaces *h (freeing the old handle) with area i of the call.
void TakeArea(const RoutineAreaCall& call, int i, handle_dummy_struct** h) {
  if (!h) return;
  handle_dummy_struct* n = call.Handle(i);
  if (*h) m4free(*h);
  *h = n;
}

}  // namespace

handle_dummy_struct* Do_ConfWNewHandle(const hstring& name, int32_t n, int16_t kind, int32_t* count) {
  RoutineAreaCall call("FillConfWNew", 1);
  if (!call.defined()) return nullptr;
  glExecType* exec = call.exec();
  const int depth = StackDepth(exec);
  Push_long(0, exec);
  Push_hstr(name, exec);
  Push_long(n, exec);
  Push_int(kind, exec);
  call.Ref(0);
  // The routine's return leaves its number above the area.
  if (call.Run() && StackDepth(exec) == depth + 1 && exec->top->type == STYP_LONGINT) {
    const int32_t v = Pop_long(exec);
    if (count) *count = v;
  }
  return call.Handle(0);
}

void Do_ActsInDay(const unsigned char* text, const m4date& date, int32_t n, handle_dummy_struct** h, bool flag1,
                  bool flag2, int32_t d, int32_t e, int32_t f, int16_t g) {
  CallActsInDay("ActsInDay", text, date, n, h, flag1, flag2, d, e, f, g);
}

void CallActsInDay(const char* routine, const unsigned char* text, const m4date& date, int32_t n,
                   handle_dummy_struct** h, bool flag1, bool flag2, int32_t d, int32_t e, int32_t f, int16_t g) {
  RoutineAreaCall call(routine, 6);
  if (!call.defined()) return;
  glExecType* exec = call.exec();
  hstring t;
  if (text) t.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
  Push_hstr(t, exec);
  m4date dt = date;
  Push_date(&dt, exec);
  Push_long(n, exec);
  for (int i = 0; i < 6; i++) call.Ref(i);
  Push_bool(flag1, exec);
  Push_bool(flag2, exec);
  Push_long(d, exec);
  Push_long(e, exec);
  Push_long(f, exec);
  Push_int(g, exec);
  (void)call.Run();
  for (int i = 0; i < 6; i++) TakeArea(call, i, &h[i]);
}

void CallReservations(const char* routine, FileDesc2* reg, void* record, handle_dummy_struct** h1,
                      handle_dummy_struct** h2) {
  RoutineAreaCall call(routine, 2);
  if (!call.defined() || !reg || !record) return;
  Push_C_record(reg, record, call.exec());
  call.Ref(0);
  call.Ref(1);
  (void)call.Run();
  TakeArea(call, 0, h1);
  TakeArea(call, 1, h2);
}

void Do_ReservationsInDay(FileDesc2* reg, void* record, handle_dummy_struct** h1, handle_dummy_struct** h2) {
  CallReservations("FillResourceMonth", reg, record, h1, h2);
}

void CallResourceType(const char* routine, FileDesc2* reg, void* record, const unsigned char* const* texts,
                      const m4date& date, int32_t a, int16_t b, int32_t c, handle_dummy_struct** h1,
                      handle_dummy_struct** h2) {
  RoutineAreaCall call(routine, 2);
  if (!call.defined() || !reg || !record) return;
  glExecType* exec = call.exec();
  Push_C_record(reg, record, exec);
  for (int i = 0; i < 4; i++) {
    const unsigned char* p = texts ? texts[i] : nullptr;
    hstring t;
    if (p) t.copy_data(reinterpret_cast<const char*>(p + 1), p[0]);
    Push_hstr(t, exec);
  }
  m4date dt = date;
  Push_date(&dt, exec);
  Push_long(a, exec);
  Push_int(b, exec);
  Push_long(c, exec);
  call.Ref(0);
  call.Ref(1);
  (void)call.Run();
  TakeArea(call, 0, h1);
  TakeArea(call, 1, h2);
}

void Do_RTInDay(FileDesc2* reg, void* record, const unsigned char* const* texts, const m4date& date, int32_t a,
                int16_t b, int32_t c, handle_dummy_struct** h1, handle_dummy_struct** h2) {
  CallResourceType("FillResourceType", reg, record, texts, date, a, b, c, h1, h2);
}

void ToDoRoutineOnItems(const char* routine, FileDesc2* reg, void* record, handle_dummy_struct** items) {
  m4area* copy = NewM4Area();
  if (items && *items) {
    const size_t n = m4blocksize(*items);
    if (n > 0) AddToM4Area(copy, *items, n);
  }
  RoutineAreaCall call(routine, 1, copy);
  if (!call.defined()) return;
  Push_C_record(reg, record, call.exec());
  call.Ref(0);
  (void)call.Run();
  TakeArea(call, 0, items);
}

void Do_ToDoWOK(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  ToDoRoutineOnItems("ToDoMarkDoneWsm", reg, record, items);
}
void Do_ToDoWApprove(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  ToDoRoutineOnItems("ToDoWApproveActivities", reg, record, items);
}
void Do_ToDoWDelete(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  ToDoRoutineOnItems("ToDoWDeleteActivities", reg, record, items);
}
void Do_ToDoWSetDate(FileDesc2* reg, void* record, handle_dummy_struct** items) {
  ToDoRoutineOnItems("ToDoSetDateWsm", reg, record, items);
}

bool IsPlannerRequest(int16_t type) {
  switch (type) {
    case mpConfWHandle: case mpActsInDay: case mpReservationsInDay: case mpRTInDay:
    case mpToDoWOK: case mpToDoWSetDate: case mpToDoWApprove: case mpToDoWDelete:
      return true;
    default:
      return false;
  }
}

int16_t DoPlannerRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpConfWHandle: return ConfWHandle(in, out);
    case mpActsInDay: return ActsInDay(in, out);
    case mpReservationsInDay: return ReservationsInDay(in, out);
    case mpRTInDay: return RTInDay(in, out);
    default: return ToDoAction(type, in, out);
  }
}
