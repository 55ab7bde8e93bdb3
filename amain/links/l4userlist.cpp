#include "links/l4userlist.h"

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

void Do_GetUserList(const std::string& email, int16_t option, m4area* area) {
  static const char kRoutine[] = "GetUsersForEmailAddr";
  glExecType* exec = GetThreadExec();
  if (!area || !exec || !QslRoutineDefined(kRoutine)) return;
  const int32_t before = exec->stackSz;
  // The area cell stays below the arguments; the routine gets a
  // reference to it.
  stack_atom* cell = Push_area(exec, nullptr);
  hstring text;
  Push_hstr(text.copy_data(email.data(), int(email.size())), exec);
  Push_int(option, exec);
  Push_stackref(cell, exec);
  if (CallQsl(kRoutine) && !LastExecQslFailed() && cell->area) MergeAreas(area, cell->area);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}
