#include "lists/u4errors.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4exit.h"

void ErrorC(const char* text) {
  unsigned char p[256];
  size_t n = text ? strnlen(text, 255) : 0;
  p[0] = uint8_t(n);
  if (n) memcpy(p + 1, text, n);
  ErrorStr(p);
}

void ErrorS(const unsigned char* text) { ErrorStr(text); }

void ErrorS(const hstring& text) {
  unsigned char p[256];
  text.topstr(reinterpret_cast<char*>(p), 255);
  ErrorStr(p);
}

void* M4PermArea(int size) {
  void* p = std::calloc(1, size_t(size > 0 ? size : 1));
  if (!p) std::abort();
  return p;
}
