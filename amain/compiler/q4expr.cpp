#include "compiler/q4expr.h"

#include <cstring>

#include "compiler/q4diag.h"
#include "vm/m4exec.h"

void Co_emit(int byte, glExecType* exec, glCompType* comp) {
  if (exec->pc < 0) return;
  if (exec->pc >= kCodeStoreMax) {
    Co_limit("Internal code storage full", comp);
    return;
  }
  // Grown on demand, by doubling.
  if (size_t(exec->pc) >= comp->code.size()) {
    size_t n = comp->code.size() < 256 ? 256 : comp->code.size() * 2;
    if (n > size_t(kCodeStoreMax)) n = size_t(kCodeStoreMax);
    comp->code.resize(n, 0);
  }
  comp->code[size_t(exec->pc)] = static_cast<unsigned char>(byte);
  exec->pc++;
}

void Co_emit16(int value, glExecType* exec, glCompType* comp) {
  Co_emit((value >> 8) & 0xFF, exec, comp);
  Co_emit(value & 0xFF, exec, comp);
}

void Co_emit32(int32_t value, glExecType* exec, glCompType* comp) {
  uint32_t u = uint32_t(value);
  for (int shift = 24; shift >= 0; shift -= 8) Co_emit(int((u >> shift) & 0xFF), exec, comp);
}

void Co_emit_bytes(const void* bytes, int n, glExecType* exec, glCompType* comp) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < n && !comp->halted; i++) Co_emit(p[i], exec, comp);
}
