#include "vm/m4execqsl.h"

#include <cstdio>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/m4runmodes.h"
#include "vm/q4callstack.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "vm/m4interp.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"

// Read in place (the context's code position stays as it is): a call-in
// needs nothing else of the header.
int QslRoutineArgCount(const VmRoutine* routine) {
  const unsigned char* body = routine->codeBase;
  const uint32_t tables = QobBE32(body) + 4u;
  if (tables > 0x7FFFFFFFu) return -1;
  VmRoutineHeader hdr;
  if (!ReadRoutineEntry(body, int32_t(tables), routine->entry, &hdr)) return -1;
  return body[routine->entry + 6];
}

void UnwindRun(glExecType* exec, int32_t target, int16_t startFrames, stack_atom* startMarker) {
  while (exec->stackSz > target && exec->stackSz > 96) {
    if (exec->top->type != STYP_DV) clear_stack_atom(exec->top, STYP_STR);
    exec->top--;
    exec->stackSz -= 48;
  }
  exec->markerHead = startMarker;
  if (exec->markerHead > exec->top) exec->markerHead = exec->stackBase + 1;
  if (exec->frameCount > startFrames) {
    const CallFrame& f = exec->frames[startFrames + 1];
    exec->codeBase = f.codeBase;
    exec->pc = f.pc;
    exec->codeLevel = f.level;
    exec->codeEnd = f.codeEnd;
    exec->frameCount = startFrames;
  }
}

bool DoExecQsl(m4envtype*, VmRoutine* routine, int budget) { return QslRunRoutine(routine, budget); }

namespace {

// ExecQsl with the tuning log on: the run timed, and logged when it took
// 2001 ms or more. Apart, so that an untimed call-in goes straight on.
[[gnu::noinline]] void timed_exec_qsl(VmRoutine* routine, int budget) {
  uint64_t start = MillisecondsSinceStart();
  DoExecQsl(nullptr, routine, budget);
  uint64_t elapsed = MillisecondsSinceStart() - start;
  if (!TuningLogOn() || elapsed < 2001) return;
  unsigned char name[256], path[256], object[256];
  GetFunctionNameFromPtr(routine->codeBase, routine->start, name, path, GetThreadExec());
  if (!QobObjectName(routine->codeBase, object)) object[0] = 0;
  char line[700];
  unsigned long long hundredths = elapsed / 10;
  std::snprintf(line, sizeof line, "vm routine %.*s:%.*s took %llu.%02llu seconds%s", int(object[0]),
                reinterpret_cast<char*>(object + 1), int(name[0]), reinterpret_cast<char*>(name + 1), hundredths / 100,
                hundredths % 100, IsMainThread() ? " on the main thread." : "");
  hstring text;
  text.copyc(line);
  LogTextToFile(text, "tuning.log");
}

}  // namespace

void ExecQsl(VmRoutine* routine, int budget) {
  if (TuningLogOn()) [[unlikely]] {
    timed_exec_qsl(routine, budget);
    return;
  }
  QslRunRoutine(routine, budget);
}
