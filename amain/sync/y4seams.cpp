#include "sync/y4seams.h"

#include "engine/d4hooks.h"
#include "sync/y4autosync.h"
#include "sync/y4syncglue.h"

void InitSyncSeams() {
  gEngineHooks.actualFileCompany = ActualFileCompany;
  SyncRuleHooks rules;
  rules.actionPossible = DbActionPossible;
  rules.mixedModeSync = MixedModeSync;
  rules.setSyncWanted = SetSyncWantedStatus;
  rules.addRegisterToAutoSync = AddRegisterToAutoSync;
  SetSyncRuleHooks(rules);
}
