// The dispatchers of the built-in families that byte code calls by the two
// bytes family opcode and index.
//
// A call of family f, index i runs, in this order of look-up:
//   1. a body installed with SetBuiltin (tests, and layers that fill a
//      member at run time);
//   2. the member's case in the family's switch (b4bodies.cpp);
//   3. for a declared pair without a case yet (b4table.h): the neutral body,
//      which pops the arguments by their letters, writes nothing back,
//      pushes the neutral value of the declared result (false, 0, 0.0, "",
//      blank val, date, time and duration, zero uuid, empty xml or json) and
//      logs one line naming the built-in, once per run of the program;
//   4. an undeclared index: the dispatcher's unknown-index text as a
//      run-time error. Byte code comes from object files read from disk, so
//      inside a script run this ends that run; only outside any run does the
//      fatal-error routine end the program (vm/m4runerr.h).
//
// The arguments are the top cells of the calling thread's data stack, the
// last argument on top; a member pops them last first and pushes exactly
// one result cell when its declaration has a result.
#pragma once

#include "vm/m4builtins.h"

struct m4envtype;

// The family's opcode (0x82 .. 0x88).
int BuiltinFamilyOpcode(kBuiltinFamily family);

// Fills the interpreter's table (vm/m4builtins.h) with the members' cases
// and this layer's fallback (3. and 4. above); a slot that holds a body
// installed with SetBuiltin keeps it. Run once at start-up, before any
// script runs (and again harmlessly).
void InstallBuiltinTable();

// The dispatchers by family. env is the process-wide script environment
// (unused so far: the members reach it through the global record).
void G4Function(m4envtype* env, unsigned char index, glExecType* exec);
void G4Function2(m4envtype* env, unsigned char index, glExecType* exec);
void M4Function(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function2(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function3(m4envtype* env, unsigned char index, glExecType* exec, unsigned char* stop);
int M4Function4(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function5(m4envtype* env, unsigned char index, glExecType* exec);
