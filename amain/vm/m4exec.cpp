#include "vm/m4exec.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "vm/m4stack.h"
#include "vm/m4vmenv.h"

namespace {
m4LangState* exec_lang_state(const glExecType* exec) { return exec->langState; }
}  // namespace

void InstallExecLangState() { SetExecLangStateReader(exec_lang_state); }

void LockExecArea() { pthread_mutex_lock(&gvmp->execAreaMutex); }

void UnlockExecArea() { pthread_mutex_unlock(&gvmp->execAreaMutex); }

namespace {

void* cleared_block(int bytes) {
  void* p = m4malloc(bytes);
  std::memset(p, 0, size_t(bytes));
  return p;
}

// A new context for the calling thread that takes over the caller's
// settings; it becomes the thread's current context.
glExecType* new_exec(const glExecType* caller) {
  auto* exec = static_cast<glExecType*>(cleared_block(int(sizeof(glExecType))));
  if (caller) {
    exec->langState = caller->langState;
    exec->exportCodePage = caller->exportCodePage;
  } else {
    exec->langState = GetThreadLangstate();
  }
  Stack_init(exec);
  SetThreadExec(exec);
  return exec;
}

}  // namespace

glExecType* NewExecForThread(hstring& routine, glExecAreasType** areas, k4IdleExecType kind,
                             const m4_slot_id& slot, bool lookup, bool lock_held) {
  glExecType* caller = GetThreadExec();
  if (caller) caller->dvp = GetThreadDV();
  // No routine table is loaded in this build of the interpreter: a look-up
  // finds nothing.
  if (lookup) return nullptr;

  if (!*areas) *areas = static_cast<glExecAreasType*>(m4malloc(int(sizeof(glExecAreasType))));
  glExecAreasType* area = *areas;
  std::memset(static_cast<void*>(area), 0, sizeof *area);
  area->kind = kind;

  glExecType* exec = new_exec(caller);
  area->execp = exec;
  area->exec = exec;
  area->company = int16_t(GetThreadCompno());
  area->slot = slot;
  area->start_ms = int32_t(MillisecondsSinceStart());
  exec->dvp = SetupDVP();

  if (!lock_held) LockExecArea();
  if (area == gvmp->last_started_ea) {
    if (!lock_held) UnlockExecArea();
    M4Crash("(*areapp)==gp->last_started_ea");
  }
  if (gvmp->last_started_ea) gvmp->last_started_ea->prev_started_ea = area;
  area->next_started_ea = gvmp->last_started_ea;
  area->prev_started_ea = nullptr;
  area->retained = nullptr;
  gvmp->last_started_ea = area;
  if (!lock_held) UnlockExecArea();

  area->cancel = 0;
  area->doc = static_cast<glDoc2Type*>(cleared_block(kDocRecordBytes));
  if (caller) SetThreadExec(caller);
  return exec;
}
