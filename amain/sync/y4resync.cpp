#include "sync/y4resync.h"

#include <cstring>

#include "base/m4thread.h"
#include "client/m4companies.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "sync/y4autosync.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

void ReSyncWindow(int wn, bool force) {
  (void)force;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return;
  if (!WindowDesc(wn)) return;
  if (WindowState(wn) != 0) {
    M4Trace("Record must be in inspect mode", nullptr, M4NoType);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  bool synced = false;
  for (const AutoSyncEntry& e : AutoSyncRegisters(GetThreadCompno()))
    if (e.name == reg->cname) synced = true;
  if (!synced) return;
  // Reading the record again by its main key and sending it with its
  // stored sequence number (type 2 when forced, else 0): wired when
  // DoNewSendSyncPost exists.
}

bool DoSyncNow(bool logOffAfter, const char* windowClass, bool resetOutstanding) {
  (void)logOffAfter, (void)windowClass, (void)resetOutstanding;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return false;
  // Connecting and syncing until done: wired when DoSyncUntilDone exists.
  return false;
}
