#include "defs/d8winhooks.h"

namespace {

// Written once at start-up before other threads run, read after.
WindowDefHooks g_hooks;

}  // namespace

WindowBuildState& ThreadWindowBuildState() {
  thread_local WindowBuildState state;
  return state;
}

void SetWindowDefHooks(const WindowDefHooks& hooks) { g_hooks = hooks; }

const WindowDefHooks& WindowDefHooksNow() { return g_hooks; }
