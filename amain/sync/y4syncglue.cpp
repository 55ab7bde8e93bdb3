#include "sync/y4syncglue.h"

#include "values/m4textsearch.h"
#include "base/m4time.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"

bool DbActionPossible(const FileDesc2*, int, const void*, const void*, bool) { return true; }

bool MixedModeSync(bool flag) {
  const LiveSyncSwitches s = GetLiveSyncSwitches();
  if (!s.backgroundMailSync && !s.backgroundOrderSync) return false;
  return !flag || CompanyProgMode(GetThreadCompno(), 0) == 0;
}

