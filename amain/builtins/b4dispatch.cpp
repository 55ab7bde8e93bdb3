#include "builtins/b4dispatch.h"

#include <atomic>

namespace {
std::atomic<BuiltinFn> g_tables[kBuiltinFamilies][256];
}

void SetBuiltin(kBuiltinFamily family, int index, BuiltinFn fn) {
  if (family < 0 || family >= kBuiltinFamilies || index < 0 || index > 255) return;
  g_tables[family][index].store(fn, std::memory_order_release);
}

int DispatchBuiltin(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop) {
  BuiltinFn fn = g_tables[family][index & 0xFF].load(std::memory_order_acquire);
  return fn ? fn(exec, stop) : 1;
}
