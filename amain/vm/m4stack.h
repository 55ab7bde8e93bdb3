// The data stack and the call stack of an execution context, and the
// routine-frame discipline.
//
// A routine body or block pushes a block marker (STYP_DV) whose count says
// how many argument cells lie directly below it; markers form a chain from
// the context's markerHead. Variable i of scope s is the cell at the scope's
// marker + i: locals above it (1, 2, ..), arguments below (-1, -2, ..).
// Returning (Pop_dv) removes everything above the innermost marker, the
// marker and its argument cells.
//
// Errors (a full or empty stack, a full call stack) are run-time errors
// (vm/m4runerr.h): inside a script run they end the run; nothing is pushed
// or popped then.
#pragma once

#include <cstdint>

#include "vm/m4atom.h"
#include "vm/m4exec.h"

struct m4envtype;

// Allocates zeroed stacks and puts the base marker on the data stack:
// size 96, no frames, no code.
void Stack_init(glExecType* exec);
// Clears every live cell and frees both stacks.
void Stack_dispose(glExecType* exec);

// A new top cell (contents left to the caller, who writes it whole), or
// null after the "Stack full" error.
stack_atom* PushCell(glExecType* exec);
// The top cell, removed from the stack but not cleared (the caller takes
// or clears its contents); null after the "Stack empty" error. The base
// marker and block markers are never popped here.
stack_atom* PopCell(glExecType* exec);
// The top cell without popping; null with "Stack empty" when only the base
// marker is left.
stack_atom* TopCell(glExecType* exec);
// Number of cells above the base marker.
inline int StackDepth(const glExecType* exec) { return exec->stackSz / 48 - 2; }

// Call frames. Push_code_pointer saves the current code position; full at
// kMaxFrames frames ("Call stack full", nothing pushed, false).
bool Push_code_pointer(m4envtype* env, glExecType* exec, void* unused1, int unused2);
// The same without the check; REQUIRES: frameCount < kMaxFrames.
inline bool do_push_code_pointer(glExecType* exec) {
  exec->frameCount++;
  CallFrame& f = exec->frames[exec->frameCount];
  f.codeBase = exec->codeBase;
  f.pc = exec->pc;
  f.level = exec->codeLevel;
  f.codeEnd = exec->codeEnd;
  f.checkedOnly = 0;
  f.returnsVerified = 0;
  f.pushed = 1;
  f.entrySerial = 0;
  for (stack_atom*& s : f.scope) s = nullptr;
  return true;
}
// Marks the frame just pushed by a script call: its routine's block
// marker is the next one the context makes.
inline void mark_script_call(glExecType* exec) { exec->frames[exec->frameCount].entrySerial = exec->markerSerial + 1; }
// The running frame's return popped marker: when that is the block its
// routine opened with, the script call's mark is cleared; otherwise it
// stays, and popping the frame leaves the caller to run checked.
inline void check_return_marker(glExecType* exec, const stack_atom* marker) {
  CallFrame& f = exec->frames[exec->frameCount];
  if (f.entrySerial != 0 && f.entrySerial == marker->dv.serial) f.entrySerial = 0;
}
// Pop_code_pointer without the check; REQUIRES: frameCount >= 1.
inline bool do_pop_code_pointer(glExecType* exec) {
  const CallFrame& f = exec->frames[exec->frameCount];
  exec->codeBase = f.codeBase;
  exec->pc = f.pc;
  exec->codeLevel = f.level;
  exec->codeEnd = f.codeEnd;
  // A script call's frame popped without the return of its own block
  // (check_return_marker): the caller runs checked.
  if (f.entrySerial != 0) exec->frames[exec->frameCount - 1].checkedOnly = 1;
  exec->frameCount--;
  return exec->codeBase == nullptr;
}
// Sets the code base null and pushes an exit frame.
bool Mark_stack_for_exit(m4envtype* env, glExecType* exec);
// Restores the code position from the top frame; true when it was an exit
// frame. No frame: "Pop_code_pointer StackEmpty", false.
bool Pop_code_pointer(glExecType* exec);
bool Pop_code_pointer_np(glExecType* exec, unsigned char unused);
// Marks the running frame, whose code is entered at the context's pc from
// outside (a call-in, a window or event start, a routine found by name),
// for the checked loop when its verified code may not be entered there
// (QslVerified::EntrySafe), else for the verified loop (vm/m4interp.cpp).
void QslMarkFrameEntry(glExecType* exec);
// Sets the context's code position; the code area ends at the tables of
// the part whose body starts at base. The running frame is entered there:
// it runs in the checked loop when its verified code may not be entered
// at that place (QslMarkFrameEntry).
inline void SetCodePosition(glExecType* exec, const unsigned char* base, int32_t pc) {
  exec->codeBase = base;
  exec->pc = pc;
  if (!base) {
    exec->codeEnd = 0;
    return;
  }
  // Body offset 0 holds the tables offset minus 4; the loader checked it
  // against the body size.
  uint32_t tables = (uint32_t(base[0]) << 24 | uint32_t(base[1]) << 16 | uint32_t(base[2]) << 8 | base[3]) + 4u;
  exec->codeEnd = int32_t(tables > 0x7FFFFFFFu ? 0 : tables);
  QslMarkFrameEntry(exec);
}

// Routine return: unwinds to the innermost block marker (see above); with
// the return flag also pops a call frame. True when the popped frame was
// an exit frame, or when no frame was to be popped; false when the frame
// pop failed or the stack held no block marker ("Stack empty").
bool Pop_dv(unsigned char returnFlag, glExecType* exec);
// Pushes a block marker holding argCount and links it into the chain; the
// arguments must lie above the previous marker, else a run-time error and
// null.
stack_atom* PushBlockMarker(glExecType* exec, int argCount);
