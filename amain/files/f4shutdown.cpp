#include "files/f4shutdown.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "platform/osrunloop.h"

namespace {

struct ShutdownWait {
  const char* what;
  ShutdownWaitFn running;
};

ShutdownWait gWaits[8];
int gWaitCount = 0;
int gWaitLimitMs = 60000;
ShutdownHooks gHooks{};

// A failed field write: marks the report (once logged) unless the thread
// serves a client, which ignores it.
void field_write_failed(const char* text) {
  if (ServingClient()) return;
  if (!GetThreadRepCancel()) SetRepCancel(text);
  SetThreadRepCancel(1);
}

int16_t write_field(int fileNumber, const char* bytes, int n, const char* failText) {
  hstring text;
  text.copy_data(bytes, n);
  const auto* map = static_cast<const uint8_t*>(ExportCodePage());
  if (map && !GetThreadSystemExport() && n > 0) {
    int room = n * 4 + 4;
    char* out = new char[size_t(room)];
    int len = Utf8ToCp(bytes, n, out, room, map);
    if (len >= 0) text.copy_data(out, len);
    delete[] out;
  }
  if (gbasep->cmd.delayExportWrite > 0) M4USleep(gbasep->cmd.delayExportWrite, false);
  int16_t status = F4Write(fileNumber, text.data(), text.length());
  if (status == 0) status = F4Write(fileNumber, "\t", 1);
  if (status != 0) field_write_failed(failText);
  return status;
}

}  // namespace

void SetRepCancel(const char* reason) {
  if (reason && *reason && !GetThreadRepCancel()) {
    char line[300];
    snprintf(line, sizeof line, "GetThreadRepCancel() = true -- %s", reason);
    LogCText(line, kVerbSilent, nullptr);
  }
  SetThreadRepCancel(1);
}

int16_t M4WriteTab(int fileNumber, const hstring& field) {
  return write_field(fileNumber, field.data(), field.length(), "M4WriteTab(): F2Write() failed");
}

int16_t M4WriteHandleTab(int fileNumber, int length, handle_dummy_struct* data) {
  const char* bytes = data ? reinterpret_cast<const char*>(data) : "";
  if (!data) length = 0;
  return write_field(fileNumber, bytes, length, "M4WriteHandleTab(): F2Write() failed");
}

int16_t DoM4WriteStr(const hstring& text) { return F4Write(GetThreadExportFile(), text.data(), text.length()); }

void AddShutdownWait(const char* what, ShutdownWaitFn running) {
  for (int i = 0; i < gWaitCount; i++)
    if (gWaits[i].running == running) return;
  if (gWaitCount < int(sizeof gWaits / sizeof gWaits[0])) gWaits[gWaitCount++] = ShutdownWait{what, running};
}

void SetShutdownWaitLimit(int ms) { gWaitLimitMs = ms; }

void SetShutdownHooks(const ShutdownHooks& hooks) { gHooks = hooks; }

const void* ExportCodePage() { return gHooks.exportCodePage ? gHooks.exportCodePage() : nullptr; }

void CloseThings() {
  gbasep->quitting = 1;
  if (gHooks.autoExport) gHooks.autoExport();
  if (gHooks.shutdownEvent) gHooks.shutdownEvent();
  // Files that background work still writes are finished before the
  // database closes under them.
  for (int i = 0; i < gWaitCount; i++) {
    if (gWaits[i].running() <= 0) continue;
    char line[160];
    snprintf(line, sizeof line, "Waiting for %s to finish before closing the database", gWaits[i].what);
    LogCText(line, kVerbSilent, nullptr);
    uint64_t until = MillisecondsSinceStart() + uint64_t(gWaitLimitMs);
    while (gWaits[i].running() > 0 && MillisecondsSinceStart() < until) M4USleep(10000, false);
    if (gWaits[i].running() > 0) {
      snprintf(line, sizeof line, "Gave up waiting for %s", gWaits[i].what);
      LogCText(line, kVerbSilent, nullptr);
    }
  }
  if (gHooks.closeDatabase) gHooks.closeDatabase();
}
