#include "compiler/q4seams.h"

namespace {

// Written once at start-up before other threads run, read after.
CompilerHooks g_hooks;

}  // namespace

void SetCompilerHooks(const CompilerHooks& hooks) { g_hooks = hooks; }

const CompilerHooks& CompilerHooksNow() { return g_hooks; }
