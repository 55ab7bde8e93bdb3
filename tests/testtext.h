// Text helpers shared by the test programs: hstrings and length-byte
// strings built from std::string and turned back into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hstring.h"
#include "testenv.h"
#include "testnumbered.h"

// Character-table switches for tests that run with the shipped tables and
// with none.
#include "chartest.h"

// An hstring holding exactly the bytes of s.
inline hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

// The bytes of h ("" when it holds none).
inline std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The text of a length-byte string (p[0] the length, then the bytes).
inline std::string S(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

namespace testtext {
// A length-byte string with room for the longest one: b[0] the length, then
// the bytes. The text must be at most 255 bytes. Files that use it take it
// in with `using testtext::P;` (a few keep their own P).
struct P {
  unsigned char b[256];
  explicit P(const std::string& s = "") {
    b[0] = uint8_t(s.size());
    std::memcpy(b + 1, s.data(), s.size());
  }
  operator const unsigned char*() const { return b; }
  std::string str() const { return S(b); }
};
}  // namespace testtext

// WriteFile (a file's content replaced, its folder made) is in testenv.h.
