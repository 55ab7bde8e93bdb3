#include "records/m4acchooks.h"

namespace {

// Written once at start-up before other threads run, read after.
AccountingHooks g_hooks;

}  // namespace

void SetAccountingHooks(const AccountingHooks& hooks) { g_hooks = hooks; }

const AccountingHooks& AccountingHooksNow() { return g_hooks; }
