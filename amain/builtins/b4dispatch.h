// The dispatchers of the built-in function families that byte code calls
// by family and index. Stand-in until the built-ins are built: each family
// is a table of 256 entries that the built-in layer fills; an empty entry
// does nothing.
#pragma once

struct glExecType;

// The families by the instruction that calls them.
enum kBuiltinFamily : int {
  kFamilyGeneral1 = 0,  // instruction 130
  kFamilyGeneral2 = 1,  // 135
  kFamilyM4Function = 2,   // 131
  kFamilyM4Function2 = 3,  // 132
  kFamilyM4Function3 = 4,  // 133 (also given the stop flag)
  kFamilyM4Function4 = 5,  // 134
  kFamilyM4Function5 = 6,  // 136
  kBuiltinFamilies = 7,
};

// A built-in pops its arguments and pushes its result itself. It returns
// 0 to end execution, non-zero to go on; it may set *stop.
using BuiltinFn = int (*)(glExecType* exec, unsigned char* stop);

// Installs (or with null removes) one built-in.
void SetBuiltin(kBuiltinFamily family, int index, BuiltinFn fn);
// Runs built-in index of the family; an empty entry returns 1.
int DispatchBuiltin(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop);
