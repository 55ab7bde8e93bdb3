#include "commands/w4initsync.h"

#include <cstdint>

#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "engine/d4desc.h"
#include "defs/d8strings.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "sync/y4autosync.h"
#include "sync/y4livesync.h"
#include "sync/y4resync.h"
#include "sync/y4syncglue.h"
#include "winmgr/w4window.h"

namespace {

bool gHandled = false;

int64_t BlockInt(int company, const char* block, const char* field) {
  int64_t value = 0;
  return M4BlockGetInt(company, block, field, &value) ? value : 0;
}

// "ActiveStatus" := 1 in the field's own width.
void SetActive(BlockDesc* list, row& r) {
  const int n = BlockRowFieldNumber(list, "ActiveStatus");
  const ArDesc* m = BlockMatrix(list);
  if (n < 0 || !m || n >= m->rowFieldCount) return;
  if (RowFields(m)[n].type == M4Long)
    r.set_long("ActiveStatus", 1);
  else if (RowFields(m)[n].type == M4Int)
    r.set_integer("ActiveStatus", 1);
}

// Every row of "CompaniesBlock" but the company's own (row company - 1)
// becomes active, in the block and in the company table.
void ActivateOtherCompanies(int company) {
  BlockDesc* list = gdefsp ? NameToBlock("CompaniesBlock") : nullptr;
  if (!list || BlockRowFieldNumber(list, "ActiveStatus") < 0) return;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, list);
  const int n = rows ? BlockRowCnt(list, rows) : 0;
  for (int i = 0; i < n; i++) {
    if (i == company - 1) continue;
    row r(list);
    BlockRowGet(list, rows, i, r.get_dpr());
    SetActive(list, r);
    BlockRowPut(list, &rows, i, r.get_dpr());
    if (CompanyEntry* e = CompanyEntryOf(i + 1)) e->activeStatus = 1;
  }
  (void)m4_BlockUpdate(list, rows, rows ? HandleSize(rows) : 0, false);
  DisposeBlock(list, &rows);
}

}  // namespace

void DoInitialSyncIfNeeded(int company) {
  if (gHandled) return;
  gHandled = true;
  bool due = false;
  if (CompanyProgMode(company, 1) == 4) {
    // A copy filled at an earlier start syncs in the background at once:
    // without the mark the sync rounds pass a live-sync company by.
    if (BlockInt(company, "SyncStatusBlock", "InitialSyncDone") != 0) {
      SyncState().liveSyncReady = true;
      return;
    }
    due = true;
  }
  if (MixedModeSync(true) && BlockInt(company, "ClSyncStatusBlock", "InitialSyncDone") == 0) due = true;
  if (!due) return;
  const int syncWindow = WNamedOpen("SyncOrExitClass", nullptr);
  SetSyncPassRunning(true);
  if (DoSyncUntilDone(nullptr, true)) {
    CallAutosyncUpdateSerialNumbers(true);
    if (CompanyProgModeNoOvr(company) == 4) ActivateOtherCompanies(company);
    M4BlockSetInt(company, "SyncStatusBlock", "InitialSyncDone", 1);
    SyncState().liveSyncReady = true;
    ReloadUserInterfaceFully();
  }
  if (syncWindow > 0 && WindowDesc(syncWindow)) WClose(short(syncWindow), 1);
  SetSyncPassRunning(false);
}

bool InitialSyncHandled() { return gHandled; }
void ResetInitialSyncHandled() { gHandled = false; }
