#include "commands/w4cmdutil.h"

#include <strings.h>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "vm/q4hash.h"
#include "records/m4companyfmt.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"

namespace cmdutil {

bool RoutineExists(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  VmRoutine routine{};
  return QslRoutine(hstring().copyc(name.c_str()), &routine);
}

bool RunRoutine(const std::string& name, const std::function<void(glExecType*)>& push,
                const std::function<void(glExecType*)>& pop) {
  if (name.empty() || name.size() > 255) return false;
  VmRoutine routine{};
  if (!QslRoutine(hstring().copyc(name.c_str()), &routine)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t depth = exec->stackSz;
  if (push) push(exec);
  if (DoExecQsl(nullptr, &routine, kQslCallBudget) && !LastExecQslFailed() && pop) pop(exec);
  while (exec->stackSz > depth) Pop_nul(exec);
  return true;
}

CurrentWindow::CurrentWindow(int wn) : saved_(GetThreadgWn()) { SetThreadgWn(wn); }
CurrentWindow::~CurrentWindow() { SetThreadgWn(saved_); }

WindowCompany::WindowCompany(int wn) : saved_(SetTempCompany(int16_t(::WindowCompany(wn)))) {}
WindowCompany::~WindowCompany() { ResetTempCompany(saved_); }

bool RefusedDuringSend(int wn) { return GetThreadSendLevel() != 0 && !WindowIsClientOnly(wn); }

bool SameClass(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool ClassIn(const char* cls, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (SameClass(cls, n)) return true;
  return false;
}

}  // namespace cmdutil
