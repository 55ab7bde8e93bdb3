#include "vm/m4areas.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4crash.h"
#include "base/m4thread.h"
#include "engine/d4cache.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "vm/m4repqueue.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4stack.h"
#include "vm/m4vmenv.h"

namespace {

// A parked item links to the next one through its second word.
inline void*& item_next(void* item) { return static_cast<void**>(item)[1]; }

void push_items(void*& from, void*& to) {
  while (from) {
    void* item = from;
    from = item_next(item);
    item_next(item) = to;
    to = item;
  }
}

}  // namespace

void DisposeExecArea(glExecAreasType* area, bool lock_held) {
  if (!area) return;
  if (!lock_held) LockExecArea();
  glExecAreasType* older = area->next_started_ea;
  glExecAreasType* newer = area->prev_started_ea;
  if (older == area) M4Crash("areap==areap->next_started_ea");
  if (newer) {
    if (newer == older) M4Crash("prevea==nextea");
    newer->next_started_ea = older;
  } else if (gvmp->last_started_ea == area) {
    gvmp->last_started_ea = older;
  }
  if (older) older->prev_started_ea = newer;
  push_items(area->retained, older ? older->retained : gvmp->releasedItems);
  area->next_started_ea = nullptr;
  area->prev_started_ea = nullptr;
  if (!lock_held) UnlockExecArea();

  // A report-generator run that did not reach its end frees its state.
  if (area->kind == k4IdleRepGen && area->repgen_view) DropRepGenArea(area);
  // So does a queued script report's output state.
  DropQueuedAreaOutput(area);
  glExecType* exec = area->execp;
  if (exec && exec != reinterpret_cast<glExecType*>(-1)) {
    FreeVarPool(&exec->varPool);
    // Background routines, remote calls and exports read a version of
    // their own; the other kinds share one owned elsewhere.
    bool own_version = area->own_version || area->kind == k4IdleBGQsl || area->kind == k4IdleRemoteCall ||
                       area->kind == k4IdleExport;
    if (own_version && exec->dvp) DisposeDVP(exec->dvp, true);
    Stack_dispose(exec);
    m4free(exec);
  }
  if (area->exec == exec) area->exec = nullptr;
  area->execp = nullptr;
  m4free(area->doc);
  area->doc = nullptr;
}

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas, m4_slot_id slot) {
  hstring no_routine;
  glExecType* exec = NewExecForThread(no_routine, areas, k4IdleQsl, slot, false, false);
  // The job's view is the committed version, copied once the database is
  // in safe mode (waiting while it is not); a hold on the main thread
  // leaves that version whole.
  CopyDatabaseVersionAtStart(*areas);
  DataBaseVersionType* dv = exec->dvp;
  D4ThreadFollowFile();
  if (dv) dv->cache = GetThreadDiskCache();
  SetThreadDV(dv);
  if (dv && GetThreadDiskCache()) VoidCache(dv, GetThreadDiskCache());
  return exec;
}

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas) {
  return PrepareThreadQslForNewJob(areas, gbasep->defaultSlot);
}

void FinishThreadQslJob(glExecAreasType** areas) {
  glExecType* exec = GetThreadExec();
  if (exec) {
    if (GetThreadDV() == exec->dvp) SetThreadDV(nullptr);
    if (exec->dvp) DisposeDVP(exec->dvp, true);
    exec->dvp = nullptr;
    exec->dvpBuffer = nullptr;
    FreeVarPool(&exec->varPool);
  }
  DisposeExecArea(*areas, false);
  SetThreadExec(nullptr);
}
