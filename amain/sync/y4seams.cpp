#include "sync/y4seams.h"

#include "engine/d4hooks.h"
#include "records/m4rechooks.h"
#include "sync/y4autosync.h"
#include "sync/y4clone.h"
#include "sync/y4syncglue.h"
#include "wire/c4structs.h"

void InitSyncSeams() {
  gEngineHooks.actualFileCompany = ActualFileCompany;
  gRecordsHooks.actionPossible = DbActionPossible;
  gRecordsHooks.mixedModeSync = MixedModeSync;
  gRecordsHooks.setSyncWanted = SetSyncWantedStatus;
  gRecordsHooks.addRegisterToAutoSync = AddRegisterToAutoSync;
  // The live-sync set-up's switches and lists, and clones' journal entries.
  gRecordsHooks.liveSyncSwitches = GetLiveSyncSwitches;
  gRecordsHooks.setLiveSyncSwitches = SetLiveSyncSwitches;
  gRecordsHooks.addBlockToAutoSync = AddBlockToAutoSync;
  gRecordsHooks.addWhsRegisterToAutoSync = AddWhsRegisterToAutoSync;
  gRecordsHooks.createAutosyncTaskIfNeeded = CreateAutosyncTaskIfNeeded;
  gRecordsHooks.updateSyncLeftToDo = UpdateSyncLeftToDo;
  gRecordsHooks.sendViJournalEntry = SendViJournalEntry;
  // A clone's answer is checked against the password of the settings.
  SetClonePasswordSource(ClonePasswordFromSettings);
}
