#include "engine/d4fatal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4fatal.h"

namespace {

std::atomic<DiagnosticValueText> g_valueText{nullptr};

}  // namespace

void SetDiagnosticValueText(DiagnosticValueText valueText) { g_valueText.store(valueText); }

void M4DiagnosticText(const char* text, const void* value, M4Type type, bool fatalForm, char* out) {
  const size_t room = 256;
  int n = snprintf(out, room, "%s", text ? text : "");
  if (!value || n < 0 || size_t(n) >= room - 1) return;
  if (fatalForm || n > 0) out[n++] = ' ';
  char* rest = out + n;
  const int left = int(room) - 1 - n;
  rest[0] = 0;
  // Numbers are written without allocating: the allocator itself stops
  // through here.
  switch (type) {
    case M4Long:
    case M4NLong:
      snprintf(rest, size_t(left) + 1, "%d", *static_cast<const int32_t*>(value));
      return;
    case M4Int:
      snprintf(rest, size_t(left) + 1, "%d", *static_cast<const int16_t*>(value));
      return;
    case M4CStr:
      snprintf(rest, size_t(left) + 1, "%s", static_cast<const char*>(value));
      return;
    default: {
      hstring v;
      if (const DiagnosticValueText valueText = g_valueText.load()) valueText(value, type, v);
      v.tocstr(rest, left);
    }
  }
}

[[noreturn]] void M4Fatal(const char* text, const void* value, M4Type type) {
  char line[256];
  M4DiagnosticText(text, value, type, true, line);
  M4FatalLine(line);
}

void M4Trace(const char* text, const void* value, M4Type type, unsigned char show) {
  char line[256];
  M4DiagnosticText(text, value, type, false, line);
  M4TraceLine(line, show != 0);
}

void M4Trace(const char* text, const void* value, M4Type type) { M4Trace(text, value, type, 1); }

// The hstring goes as itself (M4String), never as length bytes: a length
// byte read from an hstring's object would be its pointer's first byte.
void M4TraceText(const char* text, const hstring& value, unsigned char show) {
  M4Trace(text, &value, M4String, show);
}

void M4Error(const char* text, const void* value, M4Type type, int handling) {
  switch (handling) {
    case kErrorFatal:
      M4Fatal(text, value, type);
    case kErrorTrace:
      M4Trace(text, value, type, 1);
      return;
    case kErrorLog:
      M4Trace(text, value, type, 0);
      return;
    default:
      return;
  }
}

void DoQSLM4Trace(const char* text, const void* value) { M4Trace(text, value, M4Str, 1); }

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
