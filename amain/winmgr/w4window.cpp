#include "winmgr/w4window.h"

void* GetRa(int) { return nullptr; }

void WClose(int) {}

// Until the window manager is built there is no window: the idle entry
// does nothing and closing all windows always succeeds.
void DoIdle(int, int, int, bool, bool) {}

bool CloseAllWindows(bool) { return true; }

bool LanguageIsRTL(const char*) { return false; }

void SetProgressPos(int, int) {}
