#include "vm/q4callstack.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"
#include "vm/m4exec.h"
#include "vm/m4queuedcall.h"
#include "vm/m4verify.h"

namespace {

void set_pstr(unsigned char* p, const char* text, int len) {
  if (len > 255) len = 255;
  p[0] = uint8_t(len);
  std::memcpy(p + 1, text, size_t(len));
}

}  // namespace

bool GetFunctionNameFromPtr(const unsigned char* body, int32_t offset, unsigned char* name, unsigned char* file,
                            glExecType*) {
  name[0] = 0;
  file[0] = 0;
  if (!body) return false;
  // The path comes from the part header the loader noted; a body that is
  // not a loaded part has none.
  QobPartPath(body, file);
  int32_t tables = QobTablesOffset(body);
  char text[40];
  for (int32_t entry = int32_t(QobBE32(body + 4)); entry != 0;) {
    VmRoutineHeader h;
    if (entry > offset || !ReadRoutineEntry(body, tables, entry, &h)) break;
    int32_t end = h.next != 0 ? h.next : tables;
    if (offset < end) {
      int kind = h.info[1];
      if (kind == kEntryLocal || kind == kEntryExternal || kind == kEntryGlobal) {
        std::memcpy(name, h.name, size_t(h.name[0]) + 1);
        return true;
      }
      std::snprintf(text, sizeof text, "(no function %d)", kind);
      set_pstr(name, text, int(std::strlen(text)));
      return false;
    }
    if (h.next <= entry) break;
    entry = h.next;
  }
  set_pstr(name, "(no function )", 14);
  return false;
}

void PrintStackFrame(const unsigned char* body, int32_t offset, glExecType* exec, bool) {
  unsigned char name[256], file[256];
  GetFunctionNameFromPtr(body, offset, name, file, exec);
  char line[640];
  std::snprintf(line, sizeof line, "%llx + %d %.*s: %.*s",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(body)), offset, int(file[0]),
                reinterpret_cast<char*>(file + 1), int(name[0]), reinterpret_cast<char*>(name + 1));
  hstring text;
  text.copyc(line);
  LogText(text, kVerbSilent, nullptr);
}

void QslCallStack(glExecType* exec, const char* message, bool toReport, bool showMessage) {
  hstring text;
  text.copyc(message ? message : "");
  LogText(text, kVerbSilent, nullptr);
  LogCText("dump of call stack", kVerbSilent, nullptr);
  if (exec) {
    if (exec->codeBase) PrintStackFrame(exec->codeBase, exec->pc, exec, toReport);
    for (int k = exec->frameCount; k >= 1 && exec->frames; k--) {
      const CallFrame& f = exec->frames[k];
      if (!f.codeBase) break;
      PrintStackFrame(f.codeBase, f.pc, exec, toReport);
    }
  }
  // Serving a queued call: where its caller stood. Only code still loaded
  // is named (a caller that did not wait may have been unloaded since).
  QueuedCallFrame frames[kQueuedCallFrames];
  const int queued = QueuedCallFrames(frames, kQueuedCallFrames);
  if (queued >= 0) {
    LogCText("Queued Call", kVerbSilent, nullptr);
    for (int i = 0; i < queued && frames[i].body && QslFindVerified(frames[i].body); i++)
      PrintStackFrame(frames[i].body, frames[i].offset, exec, toReport);
  }
  if (showMessage) M4Trace("QSL call stack dumped, check log file for details.", nullptr, M4NoType);
}

void QslCallStack() { QslCallStack(GetThreadExec(), "", false, false); }
