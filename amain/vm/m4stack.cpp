#include "vm/m4stack.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "vm/m4exechooks.h"
#include "vm/m4runerr.h"

namespace {

// The stack (168 KB) and the call frames start cleared. A thread keeps the
// last context's pair for its next one (an HTTP or script thread starts a
// context per job): clearing a whole stack per job would cost more than a
// short job itself. The stack is mapped memory of its own, so that at the
// end of a context only the pages it used are cleared; a context that stays
// shallow (most of them) never touches the rest.
constexpr size_t kPageBytes = 4096;
constexpr size_t kStackMapBytes = (size_t(kStackBytes) + kPageBytes - 1) & ~(kPageBytes - 1);
constexpr size_t kStackClearedHead = 4 * kPageBytes;
constexpr size_t kFrameBytes = sizeof(CallFrame) * size_t(kCallSlots);

void* map_stack() {
  void* p = mmap(nullptr, kStackMapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) M4Crash("Stack_init(): out of memory");
#if defined(__SANITIZE_ADDRESS__)
  // Its cells hold the only pointers to the texts and areas on the stack.
  __lsan_register_root_region(p, kStackMapBytes);
#endif
  return p;
}

void unmap_stack(void* p) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(p, kStackMapBytes);
#endif
  munmap(p, kStackMapBytes);
}

// Whether the stack's first page past the cleared head holds a written
// byte. Cells are pushed one above the other, so a context that reached
// any page further up wrote the head of every cell of this one; a page
// never touched reads as zeros without a call to the system (the first
// read maps the system's zero page). The test rests on pushed cells not
// being all zero bytes: a whole page of cells of no type and zero value
// (about 85 in a row) would hide deeper pages from it.
bool tail_used(const char* base) {
  const auto* words = reinterpret_cast<const uint64_t*>(base + kStackClearedHead);
  uint64_t any = 0;
  for (size_t i = 0; i < kPageBytes / sizeof(uint64_t); i++) any |= words[i];
  return any != 0;
}

inline bool cell_is_zero(const stack_atom& c) {
  const auto* words = reinterpret_cast<const uint64_t*>(&c);
  uint64_t any = 0;
  for (size_t i = 0; i < sizeof c / sizeof(uint64_t); i++) any |= words[i];
  return any == 0;
}

// Cells in the cleared head: a run of this many cells of zero bytes covers
// more than a page, the run the page test above takes for the end.
constexpr int kHeadCells = int(kStackClearedHead / sizeof(stack_atom));
constexpr int kZeroRunCells = int(kPageBytes / sizeof(stack_atom)) + 1;

// The number of head cells to clear: up to the last one holding a written
// byte before a run of kZeroRunCells zero cells; kHeadCells when written
// cells reach the end of the head. The context started with every cell
// cleared and pushed its cells one above the other, so past such a run
// (the end of the page test too) no cell was written. A cell's head word
// is read first: a pushed cell has a type, and the rest of a cell is read
// only when its head is zero.
int head_cells_used(const stack_atom* cells) {
  int used = 0;
  for (int i = 0; i < kHeadCells; i++) {
    const auto* words = reinterpret_cast<const uint64_t*>(&cells[i]);
    if (words[0] != 0 || !cell_is_zero(cells[i])) {
      used = i + 1;
    } else if (i - used + 1 >= kZeroRunCells) {
      return used;
    }
  }
  return kHeadCells;
}

// Clears a stack for its next context: the head cells it wrote by hand;
// when the context went past the head, the rest handed back to the
// system, which gives each of its pages cleared when it is next touched
// (a page that was swapped out comes back cleared too, which a look at the
// resident pages alone would miss). A context that stayed shallow (most of
// them) costs no call to the system and clears only the cells it reached.
void clear_used_pages(stack_atom* cells) {
  const int used = head_cells_used(cells);
  char* base = reinterpret_cast<char*>(cells);
  if (used < kHeadCells) {
    std::memset(base, 0, size_t(used) * sizeof(stack_atom));
    return;
  }
  std::memset(base, 0, kStackClearedHead);
  if (!tail_used(base)) return;
  if (madvise(base + kStackClearedHead, kStackMapBytes - kStackClearedHead, MADV_DONTNEED) != 0)
    std::memset(base + kStackClearedHead, 0, kStackMapBytes - kStackClearedHead);
}

// Clears the frames pushed since the frames were last cleared: slot 0
// (which a popped frame may mark) and the slots from 1 up to the first
// never pushed (CallFrame::pushed).
void clear_used_frames(CallFrame* frames) {
  int used = 1;
  while (used < kCallSlots && frames[used].pushed) used++;
  std::memset(static_cast<void*>(frames), 0, sizeof(CallFrame) * size_t(used));
}

struct SpareStack {
  stack_atom* cells = nullptr;
  CallFrame* frames = nullptr;
  ~SpareStack() {
    if (cells) unmap_stack(cells);
    if (frames) m4zfree(frames);
  }
};
thread_local SpareStack t_spare;

inline stack_atom* base_marker(glExecType* exec) { return exec->stackBase + 1; }

}  // namespace

void Stack_init(glExecType* exec) {
  if (t_spare.cells) {
    exec->stackBase = t_spare.cells;
    exec->callBase = t_spare.frames;
    t_spare.cells = nullptr;
    t_spare.frames = nullptr;
  } else {
    exec->stackBase = static_cast<stack_atom*>(map_stack());
    exec->callBase = static_cast<CallFrame*>(m4zalloc(kFrameBytes));
  }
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
  if (!t_spare.cells) {
    // Cleared for the thread's next context.
    clear_used_pages(exec->stackBase);
    clear_used_frames(exec->callBase);
    t_spare.cells = exec->stackBase;
    t_spare.frames = exec->callBase;
  } else {
    unmap_stack(exec->stackBase);
    m4zfree(exec->callBase);
  }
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
