#include "devtools/t4windefs.h"

#include "compiler/q4comp.h"

namespace {

// The window tools (code listings, link checks) that would read the
// compiled windows' variables are not built yet: no switch is on.
bool window_tools_on() { return false; }

}  // namespace

void StartCompilingOneWindow(glCompType* comp) {
  if (!window_tools_on()) return;
  for (CoScopeSym& s : comp->scopeSyms) s.useCount = 0;
}

void AddWindowDefData(glCompType*, glExecType*) {}

bool WindowDefDataWanted() { return window_tools_on(); }

bool WindowToolSwitchOn() { return window_tools_on(); }
