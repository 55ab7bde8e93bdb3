#include "winmgr/w4wait.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "files/f4log.h"

namespace {

// Touched by the main thread only.
bool g_open = false;
std::string g_text;

}  // namespace

void DisplayMovWait(const char* text) {
  if (!IsMainThread() || !text) return;
  if (g_open && g_text == text) return;
  g_open = true;
  g_text = text;
  hstring line;
  line.copyc("Wait: ").catc(text);
  LogText(line, kVerbSilent, nullptr);
}

void EndWait() {
  if (!IsMainThread()) return;
  g_open = false;
  g_text.clear();
}

bool WaitWindowOpen() { return g_open; }

int CurCompileType() { return 0; }
