#include "winmgr/w4window.h"

#include "base/hstring.h"

void* GetRa(int) { return nullptr; }

void WClose(int) {}

// Until the window manager is built there is no window: the idle entry
// does nothing and closing all windows always succeeds.
void DoIdle(int, int, int, bool, bool) {}

bool CloseAllWindows(bool) { return true; }

bool LanguageIsRTL(const char*) { return false; }

void SetProgressPos(int, int) {}

int MotherWindow(int) { return -1; }

void WindowVName(int, hstring& out) { out = hstring(); }
