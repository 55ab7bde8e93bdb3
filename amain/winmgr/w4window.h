// Services of the window manager that the core calls.
#pragma once

class hstring;

// The record buffer of the open window; null when there is none.
void* GetRa(int window);
// Closes the window and its platform window.
void WClose(int window);

// The idle entry of the user interface (window 0, no points, no flags).
void DoIdle(int window, int pointX, int pointY, bool flag1, bool flag2);
// Closes all windows at quit; false when one refuses.
bool CloseAllWindows(bool timedBackup);
bool LanguageIsRTL(const char* code);
void SetProgressPos(int value, int max);

// The record window that the window belongs to, -1 when none (no record
// windows exist yet).
int MotherWindow(int window);
// The view name of the record window (empty for now).
void WindowVName(int window, hstring& out);
