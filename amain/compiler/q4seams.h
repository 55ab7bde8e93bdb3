// What the compiler asks of the layers above it: the wait window while
// objects load, the transaction variables of accounting, the developer
// tools' declaration checks, the client's list of source digests, the
// records layer's row copies, the start-up layer's enumeration file and the
// built-in declarations of the built-in layer.
// The layers fill the hooks once at start-up (and in the test set-ups)
// before any other thread runs; a hook not registered answers as noted in
// brackets.
#pragma once

#include <cstdint>

class hstring;
struct BlockDesc;
struct FileDesc2;
struct VarPool;
struct VmRoutine;
struct glCompType;
struct glExecType;
struct m4envtype;

struct CompilerHooks {
  // The wait window's text while objects load, and its end (nothing).
  void (*showWait)(const char* text) = [](const char*) {};
  void (*endWait)() = [] {};
  // A new empty transaction-variable pool, and freeing one (null; the
  // pointer set to null).
  VarPool* (*newVarPool)() = []() -> VarPool* { return nullptr; };
  void (*freeVarPool)(VarPool** pool) = [](VarPool** pool) { *pool = nullptr; };
  // Declares the transaction variables, and drops the compile context's
  // (nothing).
  void (*declareTransVars)(m4envtype* env) = [](m4envtype*) {};
  void (*cleanupTransVars)(glCompType* comp) = [](glCompType*) {};
  // The routine's declaration against a letter signature (accepted).
  bool (*checkArguments)(const char* signature, int resultType, const VmRoutine* routine, int style,
                         glExecType* exec, hstring* error) = [](const char*, int, const VmRoutine*, int, glExecType*,
                                                                hstring*) { return true; };
  bool (*checkLinkage)(VmRoutine* routine, char result, const char* signature, bool report, glExecType* exec,
                       hstring& error, bool strictRefs) = [](VmRoutine*, char, const char*, bool, glExecType*,
                                                             hstring&, bool) { return true; };
  // Notes the digest of a compiled source a client may fetch (nothing).
  void (*addSourceDigest)(const char* name, const unsigned char digest[16]) = [](const char*, const unsigned char*) {};
  // Copies a matrix row of a register, or a block's row (nothing).
  void (*copyMatrixRow)(const FileDesc2* desc, short n, const void* from, void* to) = [](const FileDesc2*, short,
                                                                                        const void*, void*) {};
  void (*copyBlockRow)(const BlockDesc* block, const void* from, void* to) = [](const BlockDesc*, const void*,
                                                                               void*) {};
  // Writes an enumeration value to the enumeration file (nothing).
  void (*writeEnum)(char* name, int value) = [](char*, int) {};
  // Declares the language's built-ins, keywords, operators and named
  // constants into a context's fresh tables; the compiler calls it when a
  // unit starts and no frozen tables are taken, and freezes the result
  // (null: a unit then starts from empty tables).
  void (*declareBuiltins)(glCompType* comp) = nullptr;
  // A company's program mode (3: its data is on a server), from the
  // records layer (0: local).
  int (*companyProgMode)(int company, int useOverride) = [](int, int) { return 0; };
};
void SetCompilerHooks(const CompilerHooks& hooks);
const CompilerHooks& CompilerHooksNow();
