#include "devtools/t4macroplay.h"

#include "amac/osrunloop.h"
#include "amac/shellautomate.h"

namespace {
int g_steps = 0;  // main thread only
}  // namespace

void MacroSleep(int ms) {
  if (ms <= 0) return;
  const uint64_t until = OSNowMs() + uint64_t(ms);
  while (OSNowMs() < until) OSRunLoopRunOnce(kOSModeDefault, until);
}

void StepMacro() { g_steps++; }

int MacroStepsRun() { return g_steps; }

void InstallMacroPlayerHooks() {
  if (!gOSPointerShell.sleep) gOSPointerShell.sleep = MacroSleep;
}
