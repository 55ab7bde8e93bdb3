#include "base/hcontainers.h"

#include "base/m4lang.h"

int hasher<hstring>::do_hash(const hstring& key, int count) {
  if (key.empty() || count <= 0) return 0;
  hstring upper;
  UppercaseStr(key, upper);
  unsigned x = 0;
  for (int i = 0; i < upper.length(); i++) x ^= uint8_t(upper.data()[i]);
  return int(x % unsigned(count));
}
