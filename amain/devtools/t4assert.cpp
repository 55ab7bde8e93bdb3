#include "devtools/t4assert.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/d4fatal.h"

[[noreturn]] void assertion_failed(const char* source, int line, const char* expression, const char* text1,
                                   const char* text2) {
  const char* base = source ? std::strrchr(source, '/') : nullptr;
  char text[256];
  int n = std::snprintf(text, sizeof text, "%s:%d assertion %s failed", base ? base + 1 : (source ? source : ""),
                        line, expression ? expression : "");
  for (const char* extra : {text1, text2})
    if (extra && *extra && n > 0 && size_t(n) < sizeof text)
      n += std::snprintf(text + n, sizeof text - size_t(n), " %s", extra);
  M4Fatal(text, nullptr, M4NoType);
}
