#include "lists/u4strings.h"

void USetStr(unsigned char* out, int n) {
  // The language string tables are not loaded by this build yet, so every
  // number gives the empty text.
  (void)n;
  out[0] = 0;
}

void ReloadUserInterface() {}
