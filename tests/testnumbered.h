// Numbered texts for the tests ("K" and 7 give "K7"), in a header of its
// own: test files that define their own text helpers include it beside
// them.
#pragma once

#include <string>

// prefix followed by the decimal digits of n. Built by appending: the
// optimiser of GCC 12 reports the insert that "K" + std::to_string(7)
// makes as an oversized copy.
inline std::string NumberedText(const char* prefix, long long n) {
  return std::string(prefix).append(std::to_string(n));
}
