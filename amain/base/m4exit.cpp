#include "base/m4exit.h"

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "platform/osfiles.h"

namespace {
M4ExitHooks g_hooks{};
}  // namespace

void SetM4ExitHooks(const M4ExitHooks& hooks) { g_hooks = hooks; }

void M4SetExitStatus(int status) {
  if (gbasep) gbasep->exitStatus = int16_t(status);
}

[[noreturn]] void M4Exit() {
  if (g_hooks.releaseHeldLog) g_hooks.releaseHeldLog();
  bool toolRun = gbasep ? gbasep->toolRun : false;
  int status = gbasep ? gbasep->exitStatus : 1;
  if (g_hooks.shutDown) g_hooks.shutDown();
  OSM4Exit(toolRun, status);
}

[[noreturn]] void M4ExitWithError(const hstring& text) {
  if (g_hooks.logError) g_hooks.logError(text);
  unsigned char shown[256];
  text.topstr(reinterpret_cast<char*>(shown), 255);
  ErrorStr(shown);
  M4SetExitStatus(1);
  M4Exit();
}

[[noreturn]] void M4ExitWithError(const char* text) {
  hstring line;
  line.copyc(text);
  M4ExitWithError(line);
}

void ErrorStr(const unsigned char* text) { OSErrorStr(text); }

void ErrorText(const std::string& text) {
  hstring line;
  line.copy_data(text.data(), int(text.size()));
  unsigned char shown[256];
  line.topstr(reinterpret_cast<char*>(shown), 255);
  ErrorStr(shown);
}

void SysErrorStr(const unsigned char* text) { OSSysErrorStr(text); }

void CheckmarkStr(const unsigned char* text) { OSCheckmarkStr(text); }
