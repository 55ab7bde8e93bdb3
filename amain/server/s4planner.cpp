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
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4fatal.h"
#include "records/m4image.h"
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

// One call of a script routine with areas for its results. The areas are
// pushed first and stay below the arguments; the routine gets references
// to them where the caller puts Ref(i). The first area starts as first
// when given (taken over; freed when the routine is missing).
class Bridge {
 public:
  Bridge(const char* routine, int areas, m4area* first = nullptr) : routine_(routine) {
    exec_ = GetThreadExec();
    defined_ = exec_ && QslRoutineDefined(routine);
    if (!defined_) {
      if (first) FreeM4Area(first);
      return;
    }
    before_ = exec_->stackSz;
    for (int i = 0; i < areas; i++) cells_.push_back(Push_area(exec_, i == 0 ? first : nullptr));
  }
  ~Bridge() {
    if (!exec_) return;
    while (defined_ && exec_->stackSz > before_ && exec_->top->type != STYP_DV) Pop_nul(exec_);
  }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool defined() const { return defined_; }
  glExecType* exec() const { return exec_; }
  void Ref(int i) {
    if (cells_[size_t(i)]) Push_stackref(cells_[size_t(i)], exec_);
  }
  // Runs the routine; true when it ran to its end.
  bool Run() { return CallQsl(routine_) && !LastExecQslFailed(); }
  // The area i as a handle the caller frees; null when the routine did
  // not run.
  handle_dummy_struct* Handle(int i) const {
    if (!defined_ || !cells_[size_t(i)] || !cells_[size_t(i)]->area) return nullptr;
    return M4AreaToHandle(cells_[size_t(i)]->area);
  }

 private:
  const char* routine_;
  glExecType* exec_ = nullptr;
  bool defined_ = false;
  int32_t before_ = 0;
  std::vector<stack_atom*> cells_;
};

// Writes the handle (-1 for null) and frees it.
void SendAndFree(m4area* out, handle_dummy_struct* h) {
  ROSendHandle(out, h);
  if (h) m4free(h);
}

void SendAreas(m4area* out, const Bridge& bridge, int n) {
  for (int i = 0; i < n; i++) SendAndFree(out, bridge.defined() ? bridge.Handle(i) : nullptr);
}

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

int16_t ConfWHandle(mem_reader& in, m4area* out) {
  hstring text;
  in.get_string(text);
  const int32_t v32 = in.get_long();
  const int16_t v16 = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpConfWHandle, "body does not read");
  Bridge bridge("FillConfWNew", 1);
  int32_t number = 0;
  if (bridge.defined()) {
    glExecType* exec = bridge.exec();
    const int depth = StackDepth(exec);
    Push_long(0, exec);
    Push_hstr(text, exec);
    Push_long(v32, exec);
    Push_int(v16, exec);
    bridge.Ref(0);
    // The routine's return leaves its number above the area.
    if (bridge.Run() && StackDepth(exec) == depth + 1 && exec->top->type == STYP_LONGINT) number = Pop_long(exec);
  }
  ROSendLong(out, number);
  SendAreas(out, bridge, 1);
  return kStatusOK;
}

int16_t ActsInDay(mem_reader& in, m4area* out) {
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  m4date date{};
  in.get_date(&date);
  const int32_t a = in.get_long();
  const uint8_t c = in.get_bool();
  const int32_t d = in.get_long();
  const int32_t e = in.get_long();
  const int32_t f = in.get_long();
  const uint8_t b = in.get_bool();
  const int16_t g = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpActsInDay, "body does not read");
  Bridge bridge("ActsInDay", 6);
  if (bridge.defined()) {
    glExecType* exec = bridge.exec();
    Push_hstr(hstring().copyc(PText(name).c_str()), exec);
    Push_date(&date, exec);
    Push_long(a, exec);
    for (int i = 0; i < 6; i++) bridge.Ref(i);
    // The wire carries c before b; the routine takes b before c.
    Push_bool(b, exec);
    Push_bool(c, exec);
    Push_long(d, exec);
    Push_long(e, exec);
    Push_long(f, exec);
    Push_int(g, exec);
    (void)bridge.Run();
  }
  SendAreas(out, bridge, 6);
  return kStatusOK;
}

int16_t ReservationsInDay(mem_reader& in, m4area* out) {
  Criteria rc;
  if (!rc.read(mpReservationsInDay, in) || !in.complete())
    return ServiceRefuse(mpReservationsInDay, "body does not read");
  Bridge bridge("FillResourceMonth", 2);
  if (bridge.defined()) {
    Push_C_record(rc.reg(), rc.get(), bridge.exec());
    bridge.Ref(0);
    bridge.Ref(1);
    (void)bridge.Run();
  }
  SendAreas(out, bridge, 2);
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
  Bridge bridge("FillResourceType", 2);
  if (bridge.defined()) {
    glExecType* exec = bridge.exec();
    Push_C_record(rc.reg(), rc.get(), exec);
    for (auto& t : texts) Push_hstr(hstring().copyc(PText(t).c_str()), exec);
    Push_date(&date, exec);
    Push_long(a, exec);
    Push_int(b, exec);
    Push_long(c, exec);
    bridge.Ref(0);
    bridge.Ref(1);
    (void)bridge.Run();
  }
  SendAreas(out, bridge, 2);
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
    m4area* copy = NewM4Area();
    if (buffer && bytes > 0) AddToM4Area(copy, buffer, bytes);
    Bridge bridge(ToDoRoutine(type), 1, copy);
    if (bridge.defined()) {
      glExecType* exec = bridge.exec();
      Push_C_record(rc.reg(), rc.get(), exec);
      bridge.Ref(0);
      (void)bridge.Run();
    }
  }
  ROSendPost(out, rc.reg(), rc.get());
  ROSendHandle(out, bytes > 0 ? buffer : nullptr);
  return kStatusOK;
}

}  // namespace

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
