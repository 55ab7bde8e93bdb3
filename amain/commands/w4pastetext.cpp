#include "commands/w4pastetext.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsPasteSeparator(unsigned char c) { return c == '+' || c == ',' || c == ':' || c == ';'; }

}  // namespace

void PSSearchString(const unsigned char* text, int* position, unsigned char* search, int* count) {
  const int n = text ? text[0] : 0;
  int p = 0;
  for (int i = n; i >= 1; i--)
    if (IsPasteSeparator(text[i])) {
      p = i;
      break;
    }
  if (position) *position = p;
  if (search) {
    search[0] = uint8_t(n - p);
    if (n > p) std::memmove(search + 1, text + 1 + p, size_t(n - p));
  }
  if (count) {
    int chars = 0;
    for (int i = 1; i <= p; i++)
      if ((text[i] & 0xC0) != 0x80) chars++;
    *count = p > 0 ? chars : 0;
  }
}
