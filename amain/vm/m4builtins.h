// The table of built-in functions the interpreter calls: byte code names a
// built-in by the two bytes family opcode and index, and a call is one
// indexed load and one call through it. The bodies are the built-in
// layer's, which fills the table at start-up (InstallBuiltinTable in
// builtins/b4dispatch.h); a subsystem that keeps members of its own
// installs them here with SetBuiltin.
//
// A slot without a body runs the built-in layer's fallback: the neutral
// body of a declared member, or the unknown-index run-time error
// (builtins/b4dispatch.h tells the order of look-up).
#pragma once

#include <atomic>

struct glExecType;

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

// A built-in pops its arguments and pushes its result itself. It returns
// 0 to end execution, non-zero to go on; it may set *stop (which may be null
// for the families without a stop flag).
using BuiltinFn = int (*)(glExecType* exec, unsigned char* stop);

struct BuiltinTable {
  // What a call of (family, index) runs; null: the fallback. Written at
  // start-up and by SetBuiltin, read by every script thread.
  std::atomic<BuiltinFn> body[kBuiltinFamilies][256];
  // The built-in layer's own body of each slot, put back when a body
  // installed with SetBuiltin is removed.
  BuiltinFn layerBody[kBuiltinFamilies][256];
  // A slot without a body; returns the member's continue flag.
  int (*fallback)(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop);
  // Family 0x80, whose members the interpreter runs itself: the neutral
  // body of a declared index it has no case for; false when undeclared.
  bool (*inlineWithoutBody)(int index, glExecType* exec);
};
extern BuiltinTable gBuiltinTable;

// Installs (or with null removes) one body, ahead of the built-in layer's
// own.
void SetBuiltin(kBuiltinFamily family, int index, BuiltinFn fn);

// The slot without a body: the built-in layer's fallback, or, before that
// layer has filled the table, the unknown-index run-time error.
int RunBuiltinWithoutBody(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop);

// Runs built-in index of the family; returns the member's continue flag
// (1 for the neutral body, 0 after an unknown index).
inline int DispatchBuiltin(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop) {
  if (family < 0 || family >= kBuiltinFamilies) return 0;
  index &= 0xFF;
  const BuiltinFn fn = gBuiltinTable.body[family][index].load(std::memory_order_acquire);
  return fn ? fn(exec, stop) : RunBuiltinWithoutBody(family, index, exec, stop);
}

// Family 0x80: runs the neutral body of a declared index the interpreter
// has no case for (ec, In_String). False, with nothing done, for an
// undeclared index.
inline bool InlineBuiltinWithoutBody(int index, glExecType* exec) {
  return gBuiltinTable.inlineWithoutBody && gBuiltinTable.inlineWithoutBody(index, exec);
}
