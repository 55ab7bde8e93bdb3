#include "vm/m4stack.h"

#include <cstring>

#include "base/m4alloc.h"
#include "vm/m4exechooks.h"
#include "vm/m4runerr.h"

namespace {

// The stack (168 KB) and the call frames start cleared. From m4zalloc a
// large block comes as fresh pages that the system gives cleared and maps
// only when first used, so a context that stays shallow (most of them)
// never touches the rest.
void* cleared(int bytes) { return m4zalloc(size_t(bytes)); }

inline stack_atom* base_marker(glExecType* exec) { return exec->stackBase + 1; }

}  // namespace

void Stack_init(glExecType* exec) {
  exec->stackBase = static_cast<stack_atom*>(cleared(kStackBytes));
  exec->callBase = static_cast<CallFrame*>(cleared(int(sizeof(CallFrame)) * kCallSlots));
  exec->frames = exec->callBase;
  exec->frameCount = 0;
  exec->top = base_marker(exec);
  exec->stackSz = 96;
  exec->top->type = STYP_DV;
  exec->top->dv.argCount = 0;
  exec->top->dv.prev = nullptr;
  exec->markerHead = exec->top;
  exec->codeBase = nullptr;
  exec->pc = 0;
  exec->codeEnd = 0;
  exec->pendingWindow = -1;
  exec->codeLevel = 0;
  exec->runDepth = 0;
  exec->runError = 0;
  exec->abortFlag = 0;
  // A context copied from another starts without its aliases.
  exec->registerAliases = nullptr;
}

void Stack_dispose(glExecType* exec) {
  RunExecEndHooks(exec);
  if (!exec->stackBase) return;
  while (exec->stackSz > 96) {
    stack_atom* cell = exec->top;
    if (cell->type != STYP_DV) clear_stack_atom(cell, stack_type(cell->type));
    exec->top--;
    exec->stackSz -= 48;
  }
  m4zfree(exec->stackBase);
  m4zfree(exec->callBase);
  exec->stackBase = nullptr;
  exec->callBase = nullptr;
  exec->frames = nullptr;
  exec->top = nullptr;
  exec->markerHead = nullptr;
  exec->stackSz = 0;
  exec->frameCount = 0;
}

stack_atom* PushCell(glExecType* exec) {
  if (exec->stackSz > kStackBytes - 1) {
    if (!exec->runError) DumpCallStack(exec, "The data stack is full", true, false);
    CompilerMessageC("Stack full", true);
    return nullptr;
  }
  exec->top++;
  exec->stackSz += 48;
  return exec->top;
}

stack_atom* PopCell(glExecType* exec) {
  // Cell 1 is the base marker and block markers go only with Pop_dv: the
  // stack counts as empty at either.
  if (exec->stackSz <= 96 || exec->top->type == STYP_DV) {
    CompilerMessageC("Stack empty", true);
    return nullptr;
  }
  stack_atom* cell = exec->top;
  exec->top--;
  exec->stackSz -= 48;
  return cell;
}

stack_atom* TopCell(glExecType* exec) {
  if (exec->stackSz <= 96) {
    CompilerMessageC("Stack empty", true);
    return nullptr;
  }
  return exec->top;
}

bool Push_code_pointer(m4envtype*, glExecType* exec, void*, int) {
  if (exec->frameCount >= kMaxFrames) {
    CompilerMessageC("Call stack full", true);
    return false;
  }
  return do_push_code_pointer(exec);
}

bool Mark_stack_for_exit(m4envtype* env, glExecType* exec) {
  exec->codeBase = nullptr;
  exec->codeEnd = 0;
  return Push_code_pointer(env, exec, nullptr, 0);
}

bool Pop_code_pointer(glExecType* exec) {
  if (exec->frameCount < 1) {
    CompilerMessageC("Pop_code_pointer StackEmpty", true);
    return false;
  }
  return do_pop_code_pointer(exec);
}

bool Pop_code_pointer_np(glExecType* exec, unsigned char) { return Pop_code_pointer(exec); }

bool Pop_dv(unsigned char returnFlag, glExecType* exec) {
  // Unwind to the innermost block marker; the base marker is not one that
  // can be popped.
  while (exec->stackSz > 96 && exec->top->type != STYP_DV) {
    clear_stack_atom(exec->top, STYP_STR);
    exec->top--;
    exec->stackSz -= 48;
  }
  if (exec->stackSz <= 96) {
    CompilerMessageC("Stack empty", true);
    return false;
  }
  stack_atom* marker = exec->top;
  int args = marker->dv.argCount;
  stack_atom* prev = marker->dv.prev;
  exec->markerHead = prev ? prev : base_marker(exec);
  exec->top--;
  exec->stackSz -= 48;
  bool result = true;
  if (returnFlag) {
    if (exec->frameCount < 1) {
      CompilerMessageC("Pop_code_pointer StackEmpty", true);
      return false;
    }
    check_return_marker(exec, marker);
    result = Pop_code_pointer(exec);
  }
  // The argument count was checked when the marker was pushed; a marker
  // below stops the unwinding all the same.
  for (int i = 0; i < args && exec->stackSz > 96 && exec->top->type != STYP_DV; i++) {
    clear_stack_atom(exec->top, STYP_STR);
    exec->top--;
    exec->stackSz -= 48;
  }
  return result;
}

stack_atom* PushBlockMarker(glExecType* exec, int argCount) {
  stack_atom* prev = exec->markerHead ? exec->markerHead : base_marker(exec);
  long above = exec->top - prev;
  if (argCount < 0 || argCount > above) {
    CompilerMessageC("Block arguments below the previous block", true);
    return nullptr;
  }
  stack_atom* cell = PushCell(exec);
  if (!cell) return nullptr;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_DV;
  cell->dv.argCount = uint16_t(argCount);
  cell->dv.prev = prev;
  cell->dv.serial = ++exec->markerSerial;
  exec->markerHead = cell;
  return cell;
}
