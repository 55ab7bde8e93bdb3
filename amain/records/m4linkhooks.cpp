#include "records/m4linkhooks.h"

namespace {

// Written once at start-up before other threads run, read after.
RecordLinkHooks g_hooks;

}  // namespace

void SetRecordLinkHooks(const RecordLinkHooks& hooks) { g_hooks = hooks; }

const RecordLinkHooks& RecordLinkHooksNow() { return g_hooks; }
