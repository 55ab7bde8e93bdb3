#include "engine/d4history.h"

#include "records/m4record.h"

namespace {

D4WriteHookSpy g_spy = nullptr;

}  // namespace

void D4SetWriteHookSpy(D4WriteHookSpy spy) { g_spy = spy; }

void D4WriteHookCalled(const char* hook, FileDesc2* fd, int action) {
  if (g_spy) g_spy(hook, fd, action);
}

void LogDBAction(int16_t, FileDesc2* fd, void*, void*, kDbAction action) {
  D4WriteHookCalled("LogDBAction", fd, action);
}

void LogUUIDAction(record&, record& newRec, m4sequence, int op) {
  D4WriteHookCalled("LogUUIDAction", newRec.get_fnr(), op);
}

void TraceRecord(int, record&, record& newRec, m4sequence, int op) {
  D4WriteHookCalled("TraceRecord", newRec.get_fnr(), op);
}
