#include "vm/m4seams.h"

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "vm/m4execarea.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// Whether the routine is declared (RECORD, RECORD, LONGINT, STRING,
// STRING) as a procedure.
bool RoutineFits(const VmRoutine& r) {
  VmRoutineHeader hdr{};
  if (!r.codeBase || !ReadRoutineEntry(r.codeBase, QobTablesOffset(r.codeBase), r.entry, &hdr)) return false;
  if (hdr.info[0] != 5 || hdr.info[2] != 0) return false;
  const unsigned char* desc = r.codeBase + hdr.argsOffset;
  const int types[5] = {STYP_RECORD, STYP_RECORD, STYP_LONGINT, STYP_STR, STYP_STR};
  for (int i = 0; i < 5; i++)
    if (desc[2 * i] != types[i]) return false;
  return true;
}

}  // namespace

// An observer's routine, looked up by name when it fires (so it follows
// reloaded objects).
void RunObserverRoutine(FileDesc2* reg, void* newImage, void* oldImage, int action, const std::string& routineName,
                        const std::string& context, const std::string& changes) {
  VmRoutine routine{};
  hstring name;
  name.copyc(routineName.c_str());
  if (routineName.empty() || !QslRoutine(name, &routine) || !RoutineFits(routine)) {
    LogCText(("Data observer: routine " + routineName + " missing or not declared (RECORD, RECORD, LONGINT, STRING, "
              "STRING): nothing runs").c_str(),
             kVerbSilent, nullptr);
    return;
  }
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t before = exec->stackSz;
  Push_record(reg, newImage, exec);
  Push_record(reg, oldImage, exec);
  Push_long(action, exec);
  hstring text;
  Push_hstr(text.copyc(context.c_str()), exec);
  Push_hstr(text.copyc(changes.c_str()), exec);
  if (!exec->runError) ExecQsl(&routine, kQslCallBudget);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}
