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

namespace {

// What a database thread keeps from one job to its next: the version of
// the last job, which let go of the state it read, with the state and the
// file it read, and the state its cache holds sectors of. A job that
// takes up the same state of the same file again finds the cache as the
// last one left it; any other state empties the cache first, since later
// commits may have reused sectors it holds.
thread_local DataBaseVersionType* t_keptVersion = nullptr;
thread_local uint64_t t_keptState = 0;
thread_local uint32_t t_keptFile = 0;
thread_local uint64_t t_cacheState = 0;
thread_local uint32_t t_cacheFile = 0;

uint32_t file_opens() { return D4E().fileOpens.load(std::memory_order_acquire); }

void release_kept_version() {
  if (!t_keptVersion) return;
  DisposeDVP(t_keptVersion, true);
  t_keptVersion = nullptr;
}

}  // namespace

void InstallThreadJobHooks() { AddThreadHooks(nullptr, release_kept_version); }

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas, m4_slot_id slot) {
  // The last job's version, unless the database file was opened again
  // since: its state is then of the old file.
  DataBaseVersionType* kept = t_keptVersion;
  t_keptVersion = nullptr;
  if (kept && t_keptFile != file_opens()) {
    DisposeDVP(kept, true);
    kept = nullptr;
  }
  const uint64_t keptState = kept ? t_keptState : 0;
  (void)OfferVersionForNextArea(kept);
  hstring no_routine;
  glExecType* exec = NewExecForThread(no_routine, areas, k4IdleQsl, slot, false, false);
  if (DataBaseVersionType* untaken = OfferVersionForNextArea(nullptr)) DisposeDVP(untaken, true);
  // The job's view is the committed version, copied once the database is
  // in safe mode (waiting while it is not); a hold on the main thread
  // leaves that version whole.
  CopyDatabaseVersionAtStart(*areas);
  DataBaseVersionType* dv = exec->dvp;
  D4ThreadFollowFile();
  DiskCache* cache = GetThreadDiskCache();
  if (dv) dv->cache = cache;
  SetThreadDV(dv);
  if (dv && cache) {
    // The kept version took up its state again uncopied, with the index
    // heads it had read through this cache, and the cache holds that same
    // state of the same file: both stay. Otherwise the version is a new
    // copy and the cache is emptied for it.
    const uint32_t file = file_opens();
    const bool same = dv == kept && dv->readerOf != 0 && dv->readerOf == keptState && dv->readerOf == t_cacheState &&
                      file == t_cacheFile;
    if (!same) VoidCache(dv, cache);
    t_cacheState = dv->readerOf;
    t_cacheFile = file;
  }
  return exec;
}

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas) {
  return PrepareThreadQslForNewJob(areas, gbasep->defaultSlot);
}

void FinishThreadQslJob(glExecAreasType** areas) {
  glExecType* exec = GetThreadExec();
  if (exec) {
    if (GetThreadDV() == exec->dvp) SetThreadDV(nullptr);
    DataBaseVersionType* dv = exec->dvp;
    if (dv && !ThisIsMainThread() && dv->holdCnt == 0 && dv->readerOf != 0 && !t_keptVersion) {
      // Kept for the thread's next job; meanwhile it holds no state.
      t_keptState = dv->readerOf;
      t_keptFile = file_opens();
      D4LeaveCommittedView(dv);
      t_keptVersion = dv;
    } else if (dv) {
      DisposeDVP(dv, true);
    }
    exec->dvp = nullptr;
    exec->dvpBuffer = nullptr;
    FreeVarPool(&exec->varPool);
  }
  // The area was made for this job (or handed in for it): out of the
  // started list, it is freed here, once, and the caller's pointer cleared.
  DisposeExecArea(*areas, false);
  m4free(*areas);
  *areas = nullptr;
  SetThreadExec(nullptr);
}
