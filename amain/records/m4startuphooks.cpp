#include "records/m4startuphooks.h"

namespace {

// Written once at start-up before other threads run, read after.
StartupHooks g_hooks;

}  // namespace

void SetStartupHooks(const StartupHooks& hooks) { g_hooks = hooks; }

const StartupHooks& StartupHooksNow() { return g_hooks; }
