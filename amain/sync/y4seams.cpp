#include "sync/y4seams.h"

#include "engine/d4hooks.h"
#include "sync/y4autosync.h"
#include "sync/y4clone.h"
#include "sync/y4syncglue.h"
#include "wire/c4structs.h"

void InitSyncSeams() {
  gEngineHooks.actualFileCompany = ActualFileCompany;
  SyncRuleHooks rules;
  rules.actionPossible = DbActionPossible;
  rules.mixedModeSync = MixedModeSync;
  rules.setSyncWanted = SetSyncWantedStatus;
  rules.addRegisterToAutoSync = AddRegisterToAutoSync;
  SetSyncRuleHooks(rules);
  // A clone's answer is checked against the password of the settings.
  SetClonePasswordSource(ClonePasswordFromSettings);
}
