#include "vm/m4runerr.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/m4log.h"
#include "base/m4thread.h"
#include "vm/m4exec.h"
#include "vm/m4vmhooks.h"

namespace {

thread_local char t_last_error[256];

}  // namespace

const char* LastRunErrorText() { return t_last_error; }

void DumpCallStack(glExecType* exec, const char* heading, bool toReport, bool showMessage) {
  if (auto dump = gVmHooks.callStack) {
    dump(exec, heading, toReport, showMessage);
    return;
  }
  LogCText(heading ? heading : "", kVerbSilent, nullptr);
}

void RunErrorValueText(const void* value, M4Type type, unsigned char* out) {
  out[0] = 0;
  if (auto text = gVmHooks.valueText) text(value, type, out);
}

void CompilerMessage(const unsigned char* message, bool fatal) {
  char text[256];
  int len = message ? message[0] : 0;
  if (len) std::memcpy(text, message + 1, size_t(len));
  text[len] = 0;
  glExecType* exec = GetThreadExec();
  if (fatal && exec && exec->runDepth > 0 && exec->runError) return;
  if (fatal) std::memcpy(t_last_error, text, size_t(len) + 1);

  // The fixed heading and at most 227 bytes of the message fit one
  // length-byte line.
  char heading[256];
  std::snprintf(heading, sizeof heading, "%s%.227s", kRunErrorHeading, text);
  if (exec) {
    DumpCallStack(exec, heading, false, true);
  } else {
    M4Trace(heading, nullptr, M4NoType);
  }
  if (!fatal) {
    M4Trace(text, nullptr, M4NoType);
    return;
  }
  if (exec && exec->runDepth > 0) {
    exec->runError = 1;
    return;
  }
  char shown[258];
  std::snprintf(shown, sizeof shown, " %s", text);
  M4Fatal(shown, nullptr, M4NoType);
}

void CompilerMessageC(const char* message, bool fatal) {
  unsigned char p[256];
  size_t n = std::strlen(message);
  if (n > 255) n = 255;
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p + 1, message, n);
  CompilerMessage(p, fatal);
}

void CompilerMessageC(const char* message, const void* value, M4Type type, bool fatal) {
  unsigned char valueText[256] = {0};
  RunErrorValueText(value, type, valueText);
  char line[600];
  std::snprintf(line, sizeof line, "%s %.*s", message, int(valueText[0]), reinterpret_cast<char*>(valueText + 1));
  CompilerMessageC(line, fatal);
}
