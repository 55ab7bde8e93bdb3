#include "records/m4mainkey.h"

#include <cstring>

#include "defs/d8dict.h"

namespace {

KeyDesc* main_key(FileDesc2* fd) {
  if (!fd || fd->lastKey < 0) return nullptr;
  KeyDesc* first = FirstKey(fd);
  KeyDesc* k = first;
  for (int i = 0; i <= fd->lastKey; i++, k = NextKey(k))
    if (k->keyFlags & kKeyMain) return k;
  return first;
}

}  // namespace

KeyDesc* GetCMainKey(FileDesc2* fd, char* out) {
  KeyDesc* k = main_key(fd);
  int n = k ? k->name[0] : 0;
  if (n) std::memcpy(out, k->name + 1, size_t(n));
  out[n] = 0;
  return k;
}

KeyDesc* GetMainKey(FileDesc2* fd, char* out) {
  KeyDesc* k = main_key(fd);
  int n = k ? k->name[0] : 0;
  out[0] = char(n);
  if (n) std::memcpy(out + 1, k->name + 1, size_t(n));
  return k;
}
