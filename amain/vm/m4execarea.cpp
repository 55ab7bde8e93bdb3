#include "vm/m4execarea.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4cache.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "vm/m4stack.h"

namespace {

void* cleared(int bytes) {
  void* p = m4malloc(bytes);
  std::memset(p, 0, size_t(bytes));
  return p;
}

}  // namespace

glExecType* NewExecp() {
  glExecType* current = GetThreadExec();
  auto* exec = static_cast<glExecType*>(cleared(int(sizeof(glExecType))));
  if (current) std::memcpy(static_cast<void*>(exec), current, sizeof *exec);
  // The run starts afresh: no variables of a call-in, the thread's
  // language state, empty stacks. The current record, the output and print
  // areas join the context with the layers that own them.
  exec->varPool = nullptr;
  exec->dvpBuffer = nullptr;
  exec->langState = GetThreadLangstate();
  // A new run counts its own database writes.
  exec->dbTransactions = 0;
  // Stacks of its own: the copy must never share the creator's arrays.
  Stack_init(exec);
  SetThreadExec(exec);
  return exec;
}

glExecAreasType* NewExecArea(const m4_slot_id& slot, unsigned char needsDV) {
  auto* area = static_cast<glExecAreasType*>(cleared(int(sizeof(glExecAreasType))));
  glExecType* remembered = GetThreadExec();
  DataBaseVersionType* rememberedDV = GetThreadDV();
  glExecType* exec = NewExecp();
  area->execp = exec;
  area->exec = exec;
  area->company = int16_t(GetThreadCompno());
  area->slot = slot;
  area->start_ms = int32_t(MillisecondsSinceStart());
  // Frozen snapshots for areas (the versioning setting 2) are made by the
  // report jobs that start them; here the area reads the thread's version.
  exec->dvp = needsDV ? rememberedDV : nullptr;
  SetThreadExec(remembered);
  SetThreadDV(rememberedDV);
  return area;
}

void SetExec(glExecType* exec) {
  SetThreadExec(exec);
  if (exec) SetThreadDV(exec->dvp);
}

ThreadAreaScope::ThreadAreaScope(glExecAreasType* area)
    : savedExec_(GetThreadExec()), savedDV_(GetThreadDV()), savedCompany_(GetThreadCompno()),
      savedSlot_(GetThreadSlotno()) {
  CopyDatabaseVersionAtStart(area);
  SetExec(area->exec);
  DataBaseVersionType* dv = area->exec->dvp;
  D4ThreadFollowFile();
  if (dv) dv->cache = GetThreadDiskCache();
  if (dv && GetThreadDiskCache()) VoidCache(dv, GetThreadDiskCache());
  SetThreadDV(dv);
  SetThreadCompno(area->company);
  SetThreadSlotno(area->slot);
}

ThreadAreaScope::~ThreadAreaScope() {
  SetThreadSlotno(savedSlot_);
  SetThreadCompno(savedCompany_);
  SetThreadExec(savedExec_);
  SetThreadDV(savedDV_);
}
