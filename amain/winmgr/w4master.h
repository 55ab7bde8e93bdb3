// The master (navigation) window after login and on request, the windows
// that close when it opens, the login-window choice of "LocalLoginBlock",
// the phone window, the panes of the personal window, and three small
// rules: rebuilding the menus, a click acting as OK, and auto-sized
// window definitions. Main thread only.
#pragma once

// Opens the master window for the current user and device type (with the
// mother and bring-to-front flag); its number, 0 when none (also for the
// mail-list master). Ends the program afterwards when it was started with
// "--quit-after-master-w".
int OpenMasterW(int mother, bool toFront);
// Adds the window to the list closed when the master window next opens.
void CloseWindowWhenNavCtrOpens(int wn);
// The "OnLoginWindow" of the last "LocalLoginBlock" row whose "Code" is
// the current user's sign; -1 without a session slot or such a row.
int CurUserLogInWindow();
// Opens or renews the phone window "KestavoWClass" when the
// communications features are available; its number, else 0.
int OpenPhoneW(int wn);
// Closes the pane the window shows, if any.
void ClosePersonalPanes(int wn);
// Rebuilds the menu bar and adjusts it for the key window.
void RefreshMenus();
// Whether a single click acts as OK in the window.
bool DoOKAllowed(int wn);
// Whether a window definition of the class (autoSizeMode: 1 always, 2
// never, else by class name) is sized to its content.
bool WindowShouldBeAutoSized(const char* windowClass, int autoSizeMode);
// The personal-window rectangle of the archive pane (top, left, bottom,
// right).
constexpr int kPersonalPaneRect[4] = {80, 370, 500, 840};
