#include "compiler/q4areacall.h"

#include "base/m4area.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

RoutineAreaCall::RoutineAreaCall(const char* routine, int areas, m4area* first) : routine_(routine) {
  exec_ = GetThreadExec();
  defined_ = exec_ && QslRoutineDefined(routine);
  if (!defined_) {
    if (first) FreeM4Area(first);
    return;
  }
  before_ = exec_->stackSz;
  for (int i = 0; i < areas; i++) cells_.push_back(Push_area(exec_, i == 0 ? first : nullptr));
}

RoutineAreaCall::~RoutineAreaCall() {
  if (!exec_) return;
  while (defined_ && exec_->stackSz > before_ && exec_->top->type != STYP_DV) Pop_nul(exec_);
}

void RoutineAreaCall::Ref(int i) {
  if (cells_[size_t(i)]) Push_stackref(cells_[size_t(i)], exec_);
}

bool RoutineAreaCall::Run() { return CallQsl(routine_) && !LastExecQslFailed(); }

handle_dummy_struct* RoutineAreaCall::Handle(int i) const {
  m4area* a = Area(i);
  return a ? M4AreaToHandle(a) : nullptr;
}

m4area* RoutineAreaCall::Area(int i) const {
  if (!defined_ || size_t(i) >= cells_.size() || !cells_[size_t(i)]) return nullptr;
  return cells_[size_t(i)]->area;
}

handle_dummy_struct* GetHandleFromAreaOnStack(const stack_atom* cell) {
  for (int hops = 0; cell && cell->type == STYP_REF && hops < 16; hops++) cell = cell->ref;
  if (!cell || cell->type != STYP_AREA || !cell->area) return nullptr;
  return M4AreaToHandle(cell->area);
}
