#include "records/m4syncrules.h"

#include "base/m4time.h"
#include "values/m4textsearch.h"

namespace {

// Written once at start-up before other threads run, read after.
SyncRuleHooks g_hooks;

}  // namespace

void SetSyncRuleHooks(const SyncRuleHooks& hooks) { g_hooks = hooks; }

const SyncRuleHooks& SyncRulesNow() { return g_hooks; }

void MakeUUID(DataBaseVersionType*, m4_uuid_t* id) { M4RandomBytes(id->bytes, int(sizeof id->bytes)); }
