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

namespace {

thread_local bool t_last_failed = false;

// A routine that left the data stack unbalanced after a normal return. Its
// byte code comes from an object file: the failure ends the run like a
// run-time error (the stacks are unwound) instead of stopping the program.
void assertion_failed_vmr(const char* expression, const char* file, int line, const VmRoutine* r) {
  unsigned char name[256], path[256];
  GetFunctionNameFromPtr(r->codeBase, r->start, name, path, GetThreadExec());
  char text[600];
  std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d, routine %.*s", expression, file, line,
                int(name[0]), reinterpret_cast<char*>(name + 1));
  CompilerMessageC(text, true);
}

// An empty variable pool kept by the thread for its next call-in: most
// runs add no variable, and a call-in then allocates nothing for its pool.
thread_local VarPool* t_spare_pool = nullptr;

VarPool* take_pool() {
  VarPool* pool = t_spare_pool;
  t_spare_pool = nullptr;
  return pool ? pool : NewVarPool();
}

// Frees the pool at *pool and nulls it; an empty one is kept as the spare.
void give_pool(VarPool** pool) {
  VarPool* p = *pool;
  if (p && !p->first && !t_spare_pool) {
    *pool = nullptr;
    p->count = 0;
    t_spare_pool = p;
    return;
  }
  FreeVarPool(pool);
}

}  // namespace

bool LastExecQslFailed() { return t_last_failed; }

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

namespace {

// DoExecQsl's body, inlined into ExecQsl as well: a native call-in pays
// for every call between its caller and the loop.
[[gnu::always_inline]] inline bool exec_qsl(VmRoutine* routine, int budget) {
  glExecType* exec = GetThreadExec();
  if (!exec || !routine || !routine->codeBase) return false;
  bool outermost = exec->runDepth == 0;
  uint64_t ticket = outermost ? QslRunBegin() : 0;
  exec->runDepth++;
  int32_t startSz = exec->stackSz;
  int16_t startFrames = exec->frameCount;
  stack_atom* startMarker = exec->markerHead;
  unsigned char abortFlag = 0;
  exec->abortFlag = 0;
  bool ownPool = false;
  if (!exec->varPool) {
    exec->varPool = take_pool();
    ownPool = true;
  }
  // A routine met before (its object neither unloaded nor replaced since)
  // is known without reading its entry header, and runs straight in the
  // verified loop. Any other: the argument count from the header, which
  // is refused before anything runs when it lies outside the part.
  int args = QslRunCallIn(exec, routine, &abortFlag, budget);
  if (args < 0) {
    args = QslRoutineArgCount(routine);
    if (args < 0) CompilerMessageC("Code out of bounds", true);
    if (!exec->runError && exec->frameCount <= kMaxFrames - 2) {
      // Both frames fit: the caller's code position, then the exit frame
      // the routine's return ends the run at, written in place.
      do_push_code_pointer(exec);
      exec->codeBase = nullptr;
      exec->codeEnd = 0;
      do_push_code_pointer(exec);
      Interp2(exec, routine->start, routine->codeBase, int(routine->flags & 0xF), &abortFlag, budget);
      if (!exec->runError) do_pop_code_pointer(exec);
    } else if (!exec->runError && Push_code_pointer(nullptr, exec, nullptr, 0)) {
      // One frame short: the exit frame reports the full call stack.
      if (Mark_stack_for_exit(nullptr, exec)) {
        Interp2(exec, routine->start, routine->codeBase, int(routine->flags & 0xF), &abortFlag, budget);
      }
      if (!exec->runError) Pop_code_pointer(exec);
    }
  }
  if (ownPool) give_pool(&exec->varPool);

  int32_t target = startSz - 48 * (args < 0 ? 0 : args);
  if (!exec->runError && !abortFlag && exec->stackSz != target)
    assertion_failed_vmr("execp->stackSz==targetsize", "amain/vm", 977, routine);
  bool failed = exec->runError || abortFlag;
  if (failed) UnwindRun(exec, target, startFrames, startMarker);
  exec->runDepth--;
  if (outermost) {
    exec->runError = 0;
    QslRunEnd(ticket);
  }
  t_last_failed = failed;
  return !failed;
}

}  // namespace

bool DoExecQsl(m4envtype*, VmRoutine* routine, int budget) { return exec_qsl(routine, budget); }

void ExecQsl(VmRoutine* routine, int budget) {
  if (!TuningLogOn()) {
    exec_qsl(routine, budget);
    return;
  }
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
