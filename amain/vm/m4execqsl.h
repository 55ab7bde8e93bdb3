// Running a script routine from native code.
//
// The caller pushes a result cell (when it wants a result) and the
// arguments, calls ExecQsl, and pops the result: the routine's return
// removes exactly its arguments. ExecQsl nests: a routine may call native
// code that runs another routine on the same context.
#pragma once

#include <cstdint>

struct VmRoutine;
struct glExecType;
struct m4envtype;
struct stack_atom;

// Runs the routine with the slice budget (1,000,000,000 for ordinary
// calls). With the tuning log on, a call of 2001 ms or more is logged to
// "tuning.log".
void ExecQsl(VmRoutine* routine, int budget);
// ExecQsl as the window layer's callers name it.
inline void ExecZez(VmRoutine* routine, int limit) { ExecQsl(routine, limit); }
// The work. When a run-time error or an aborted remote call ended the run,
// the data stack and the call stack are unwound to where they were before
// the arguments were pushed (minus the arguments); returns false then.
bool DoExecQsl(m4envtype* env, VmRoutine* routine, int budget);
// Unwinds a run that failed back to where it started: the cells above
// target (markers included, the chain head put back), then the frames
// pushed since, restoring the caller's code position from the oldest.
void UnwindRun(glExecType* exec, int32_t target, int16_t startFrames, stack_atom* startMarker);
// The argument count in the routine's entry header; -1 when the header,
// with its name, does not lie inside the part's code area.
int QslRoutineArgCount(const VmRoutine* routine);
// Whether the last ExecQsl on this thread ended with a run-time error.
bool LastExecQslFailed();

// Budget of ordinary calls.
constexpr int kQslCallBudget = 1000000000;
