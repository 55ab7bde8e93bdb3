// The debugger trap of the platform.
#pragma once

// Stops in the debugger when one is attached to the process (SIGTRAP);
// without a debugger it does nothing and the caller goes on.
void M4Debugger();
// Whether a debugger (a tracer) is attached to the process.
bool DebuggerAttached();
