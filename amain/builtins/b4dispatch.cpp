#include "builtins/b4dispatch.h"

#include <atomic>
#include <cstdio>

#include "builtins/b4bodies.h"
#include "vm/b4letters.h"
#include "builtins/b4table.h"
#include "files/f4log.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

constexpr int kOpcodes[kBuiltinFamilies] = {0x82, 0x87, 0x83, 0x84, 0x85, 0x86, 0x88};

// One flag per pair of 0x80 .. 0x88: the neutral body has logged it.
std::atomic<bool> g_logged[9][256];

void log_without_body(const BuiltinRow& row) {
  if (g_logged[row.family - 0x80][row.index].exchange(true)) return;
  char line[160];
  std::snprintf(line, sizeof line, "Built-in %s (family 0x%02x, index %d) has no body in this build", row.name,
                row.family, row.index);
  LogCText(line, kVerbSilent, nullptr);
}

// The neutral body of a declared member without a case: see b4dispatch.h.
void run_without_body(const BuiltinRow& row, glExecType* exec) {
  log_without_body(row);
  int args = ReadLetterSignature(row.letters, nullptr, 0);
  for (int i = 0; i < args && !exec->runError; i++) Pop_nul(exec);
  if (exec->runError || row.result == STYP_UNK) return;
  stack_atom* cell = PushCell(exec);
  if (!cell) return;
  init_stack_atom(cell, row.result);
  // A fresh long is blank (-1); the neutral result is 0.
  if (row.result == STYP_LONGINT) cell->lval = 0;
}

// The unknown-index texts; all but M4Function's end with the index.
void unknown_index(kBuiltinFamily family, int index) {
  static const char* const kTexts[kBuiltinFamilies] = {
      "G4Function unknown sc",  "G4Function2 unknown sc", "Unknown sc M4Function",  "Unknown sc M4Function2",
      "Unknown sc M4Function3", "Unknown sc M4Function4", "Unknown sc M4Function5",
  };
  char text[64];
  if (family == kFamilyM4Function)
    std::snprintf(text, sizeof text, "%s", kTexts[family]);
  else
    std::snprintf(text, sizeof text, "%s %d", kTexts[family], index);
  CompilerMessageC(text, true);
}

// A slot of the interpreter's table without a body: the neutral body of
// a declared member, else the unknown-index error.
int run_fallback(kBuiltinFamily family, int index, glExecType* exec, unsigned char*) {
  if (const BuiltinRow* row = FindBuiltinRow(kOpcodes[family], index)) {
    run_without_body(*row, exec);
    return 1;
  }
  unknown_index(family, index);
  return 0;
}

bool inline_without_body(int index, glExecType* exec) {
  const BuiltinRow* row = FindBuiltinRow(0x80, index);
  if (!row) return false;
  run_without_body(*row, exec);
  return true;
}

}  // namespace

int BuiltinFamilyOpcode(kBuiltinFamily family) {
  return family >= 0 && family < kBuiltinFamilies ? kOpcodes[family] : -1;
}

void InstallBuiltinTable() {
  for (int family = 0; family < kBuiltinFamilies; family++)
    for (int index = 0; index < 256; index++) {
      const BuiltinFn body = BuiltinBody(kBuiltinFamily(family), index);
      gBuiltinTable.layerBody[family][index] = body;
      BuiltinFn none = nullptr;
      gBuiltinTable.body[family][index].compare_exchange_strong(none, body, std::memory_order_acq_rel);
    }
  gBuiltinTable.fallback = run_fallback;
  gBuiltinTable.inlineWithoutBody = inline_without_body;
}

void G4Function(m4envtype*, unsigned char index, glExecType* exec) {
  DispatchBuiltin(kFamilyGeneral1, index, exec, nullptr);
}

void G4Function2(m4envtype*, unsigned char index, glExecType* exec) {
  DispatchBuiltin(kFamilyGeneral2, index, exec, nullptr);
}

void M4Function(m4envtype*, unsigned char index, glExecType* exec) {
  DispatchBuiltin(kFamilyM4Function, index, exec, nullptr);
}

int M4Function2(m4envtype*, unsigned char index, glExecType* exec) {
  return DispatchBuiltin(kFamilyM4Function2, index, exec, nullptr);
}

int M4Function3(m4envtype*, unsigned char index, glExecType* exec, unsigned char* stop) {
  return DispatchBuiltin(kFamilyM4Function3, index, exec, stop);
}

int M4Function4(m4envtype*, unsigned char index, glExecType* exec) {
  return DispatchBuiltin(kFamilyM4Function4, index, exec, nullptr);
}

int M4Function5(m4envtype*, unsigned char index, glExecType* exec) {
  return DispatchBuiltin(kFamilyM4Function5, index, exec, nullptr);
}
