// Work to do when an execution context ends: layers that keep state per
// context (keyed by its address) forget it here, so a context made later
// at the same address starts clean.
#pragma once

struct glExecType;

// Adds the hook (once, however often it is added). Thread-safe.
void AddExecEndHook(void (*hook)(glExecType* exec));
// Runs every hook for the context; called when its stacks are disposed.
void RunExecEndHooks(glExecType* exec);
