#include "defs/d8errors.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4exit.h"
#include "defs/d8usererr.h"

void ErrorC(const char* text) { Error1(0, text); }

void ErrorS(const unsigned char* text) { Error1(0, text); }

void ErrorS(const hstring& text) { Error1(0, text); }

void* M4PermArea(int size) {
  void* p = std::calloc(1, size_t(size > 0 ? size : 1));
  if (!p) std::abort();
  return p;
}
