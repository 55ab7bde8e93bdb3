// The byte-code interpreter: code readers, the slice loop (Interp2), the
// instruction loop (Interp3) and the dispatcher of the less frequent
// instructions (Interp3LessCalledOnes).
//
// Instructions and their operands: vm/m4opcodes.h. Code that was not
// verified at load (vm/m4verify.h) is read with every operand checked:
// reads outside the running part's code area (offset 8 up to the tables)
// end the run with the run-time error "Code out of bounds".
#pragma once

#include <cstdint>

#include "values/m4val.h"
#include "vm/m4opcodes.h"
#include "vm/m4vars.h"  // Make_var

struct VmRoutine;
struct glExecType;
struct m4vmenv;
struct stack_atom;

// Code readers at the context's pc; each advances it. Outside the code
// area: the run-time error, a zero result, and pc left unchanged.
bool GETBYTEf(glExecType* exec, unsigned char* out);
bool GETWORDf(glExecType* exec, short* out);
int GETLONGf(glExecType* exec, int* out);
// dst: 256 bytes.
bool GETPSTR(glExecType* exec, char* dst);
bool GETCSTR(glExecType* exec, char* dst);
bool GET_VAL(glExecType* exec, m4val* out);

// Runs code from startPc of the code part whose body is code, at the code
// level, in slices of budget instructions (a budget below 1 counts as 1),
// until the code ends. Saves and restores the language state, the
// collation override and the code base around the run.
void Interp2(int startPc, const void* code, int level, unsigned char* abortFlag, int budget);
// The same on the thread's execution context exec, known to the caller.
void Interp2(glExecType* exec, int startPc, const void* code, int level, unsigned char* abortFlag, int budget);
// As Interp2, for code whose verified record the caller holds (its
// registration lasts while the code runs): a safe entry is not looked up
// again and the run goes straight into the verified loop. known null: as
// Interp2.
struct QslVerified;
void Interp2Known(glExecType* exec, int startPc, const void* code, int level, unsigned char* abortFlag, int budget,
                  const QslVerified* known);
// ExecQsl's work (vm/m4execqsl.h: DoExecQsl), the call-in of a routine met
// before taken straight into the verified loop: a routine whose part
// verified and whose start is a safe entry is memoised per thread for the
// last few routines, each checked against the routine hash's and the
// verified parts' generations, so a routine of an object unloaded or
// replaced since is looked up afresh, never run stale. Any other takes the
// general way (its argument count read from its entry header, refused
// before anything runs when that lies outside the part).
bool QslRunRoutine(VmRoutine* routine, int budget);
// After the Make Block at block ran in the running frame: marks the frame
// for the checked loop when the block's arguments are not of the types
// its verified code takes as proved (vm/m4verify.h).
void QslCheckBlockArgs(glExecType* exec, int32_t block);
// At most budget instructions; true when execution ended (exit frame,
// stop, end of code, a run-time error, or the dispatcher ended it).
bool Interp3(m4vmenv* env, glExecType* exec, int budget, unsigned char* abortFlag);
// One less frequent instruction whose opcode was read; 0 ends execution.
int Interp3LessCalledOnes(m4vmenv* env, unsigned char op, glExecType* exec, int budget, unsigned char* abortFlag);

// The cell of variable index of scope s in the current call frame, its
// references followed; null after "GetVarAdr has failed".
stack_atom* VarCell(glExecType* exec, int scope, int index);
