#include "winmgr/w4window.h"

#include "base/hstring.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "startup/m4idletick.h"

void* GetRa(int) { return nullptr; }

void WClose(int) {}

// Until the window manager is built there is no window: the idle entry
// only runs the idle tick (at most every 500 ms, never with "EnabNOID") and
// closing all windows always succeeds.
void DoIdle(int, int, int, bool, bool) {
  if (ggp->sw.noIdleTasksInUI) return;
  if (!check_timeout(IdleState().lastDoIdle, 499)) return;
  IdleTasks();
}

bool CloseAllWindows(bool) { return true; }

bool LanguageIsRTL(const char*) { return false; }

void SetProgressPos(int, int) {}

int MotherWindow(int) { return -1; }

void WindowVName(int, hstring& out) { out = hstring(); }
