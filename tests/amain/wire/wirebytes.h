// Helpers of the wire tests: the bytes an area holds, written cases and
// byte lists.
#pragma once

#include <initializer_list>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "wire/c4memreader.h"

namespace wiretest {

inline std::string Bytes(const m4area* a) {
  hstring s;
  M4AreaToHStr(a, s);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

template <typename F>
std::string Written(F write) {
  m4area* a = NewM4Area();
  write(a);
  std::string b = Bytes(a);
  FreeM4Area(a);
  return b;
}

inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

inline mem_reader Over(const std::string& m, int32_t pos = 0) {
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), pos);
  return r;
}

}  // namespace wiretest
