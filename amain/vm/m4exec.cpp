#include "vm/m4exec.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4state.h"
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

namespace {

// Whether the shared version may be copied now: the database in safe
// mode; on the main thread also no write hold of its own open (its
// version then holds changes not yet committed). Other threads copy the
// committed version, which a hold on the main thread leaves whole.
bool shared_version_ready(const DataBaseVersionType* main, bool main_thread) {
  if (D4E().transactionMode != kTransactionModeSafe) return false;
  return !main_thread || __atomic_load_n(&main->holdCnt, __ATOMIC_ACQUIRE) == 0;
}

// Copies the shared (main) version into the context's own when that may
// be done now; true when done or when there is nothing to copy (no
// database open, or the context's version is as current as the main one). Script threads call it under the exec-area mutex.
bool copy_shared_version(glExecType* exec, bool main_thread) {
  DataBaseVersionType* main = D4E().MasterDVp;
  DataBaseVersionType* dv = exec ? exec->dvp : nullptr;
  if (!dv || !main || !main->header) return true;
  if (!shared_version_ready(main, main_thread)) return false;
  // The committed version, not the master: the main thread may hold the
  // master and change it in place while the copy is made.
  (void)D4CopyCommittedView(dv);
  return true;
}

// A version offered for the next area this thread starts
// (OfferVersionForNextArea).
thread_local DataBaseVersionType* t_offeredVersion = nullptr;

}  // namespace

DataBaseVersionType* OfferVersionForNextArea(DataBaseVersionType* dv) {
  DataBaseVersionType* before = t_offeredVersion;
  t_offeredVersion = dv;
  return before;
}

void StartExecAreaWithDBVersion(glExecAreasType* area, bool lock_held) {
  glExecType* exec = area->exec;
  exec->dvp = t_offeredVersion ? t_offeredVersion : SetupDVP();
  t_offeredVersion = nullptr;
  // The main thread copies its own version now when it is in a committed
  // state; otherwise the job's thread copies the shared one when it starts
  // the job (CopyDatabaseVersionAtStart).
  const bool main_thread = ThisIsMainThread();
  area->copy_dv_at_start = 1;
  if (main_thread && copy_shared_version(exec, true)) area->copy_dv_at_start = 0;

  if (!lock_held) LockExecArea();
  if (!main_thread && copy_shared_version(exec, false)) area->copy_dv_at_start = 0;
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
}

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
  StartExecAreaWithDBVersion(area, lock_held);

  area->cancel = 0;
  area->doc = static_cast<glDoc2Type*>(cleared_block(kDocRecordBytes));
  if (caller) SetThreadExec(caller);
  return exec;
}

void CopyDatabaseVersionAtStart(glExecAreasType* area) {
  while (area && area->copy_dv_at_start) {
    LockExecArea();
    if (copy_shared_version(area->exec, ThisIsMainThread())) area->copy_dv_at_start = 0;
    UnlockExecArea();
    if (area->copy_dv_at_start) M4USleep(kUnsafeModeWaitUs, false);
  }
}
