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

struct glExecType;
struct m4envtype;

// The families by the instruction that calls them.
enum kBuiltinFamily : int {
  kFamilyGeneral1 = 0,     // 130 (0x82), G4Function
  kFamilyGeneral2 = 1,     // 135 (0x87), G4Function2
  kFamilyM4Function = 2,   // 131 (0x83)
  kFamilyM4Function2 = 3,  // 132 (0x84)
  kFamilyM4Function3 = 4,  // 133 (0x85, also given the stop flag)
  kFamilyM4Function4 = 5,  // 134 (0x86)
  kFamilyM4Function5 = 6,  // 136 (0x88)
  kBuiltinFamilies = 7,
};

// The family's opcode (0x82 .. 0x88).
int BuiltinFamilyOpcode(kBuiltinFamily family);

// A built-in pops its arguments and pushes its result itself. It returns
// 0 to end execution, non-zero to go on; it may set *stop (which may be null
// for the families without a stop flag).
using BuiltinFn = int (*)(glExecType* exec, unsigned char* stop);

// Installs (or with null removes) one body, ahead of the family's switch.
void SetBuiltin(kBuiltinFamily family, int index, BuiltinFn fn);
// Runs built-in index of the family as told above; returns the member's
// continue flag (1 for the neutral body, 0 after an unknown index).
int DispatchBuiltin(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop);

// The dispatchers by family. env is the process-wide script environment
// (unused so far: the members reach it through the global record).
void G4Function(m4envtype* env, unsigned char index, glExecType* exec);
void G4Function2(m4envtype* env, unsigned char index, glExecType* exec);
void M4Function(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function2(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function3(m4envtype* env, unsigned char index, glExecType* exec, unsigned char* stop);
int M4Function4(m4envtype* env, unsigned char index, glExecType* exec);
int M4Function5(m4envtype* env, unsigned char index, glExecType* exec);

// Family 0x80, whose members the interpreter executes itself: runs the
// neutral body of a declared index the interpreter has no case for (ec,
// In_String). False, with nothing done, for an undeclared index.
bool InlineBuiltinWithoutBody(int index, glExecType* exec);
