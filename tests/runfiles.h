// Small helpers for the tests that prepare a work folder for the tarno
// binary and read back what it wrote.
#pragma once

#include <cstddef>
#include <string>

#include "testenv.h"
// WriteFile.
#include "testtext.h"

// How many times `what` stands in `all`, overlapping places counted.
inline int Count(const std::string& all, const std::string& what) {
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
  return n;
}

// A self-test unit's source from the source tree's qsl/selftest folder.
inline std::string SelfTestSource(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/" + name);
}
