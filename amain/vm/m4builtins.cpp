#include "vm/m4builtins.h"

#include <cstdio>

#include "vm/m4runerr.h"

BuiltinTable gBuiltinTable{};

void SetBuiltin(kBuiltinFamily family, int index, BuiltinFn fn) {
  if (family < 0 || family >= kBuiltinFamilies || index < 0 || index > 255) return;
  gBuiltinTable.body[family][index].store(fn ? fn : gBuiltinTable.layerBody[family][index], std::memory_order_release);
}

int RunBuiltinWithoutBody(kBuiltinFamily family, int index, glExecType* exec, unsigned char* stop) {
  if (gBuiltinTable.fallback) return gBuiltinTable.fallback(family, index, exec, stop);
  char text[64];
  std::snprintf(text, sizeof text, "Unknown built-in %d of family %d", index, int(family));
  CompilerMessageC(text, true);
  return 0;
}
