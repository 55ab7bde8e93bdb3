// Button and toolbar states: the four common record commands of a window
// (Duplicate, New, OK, Restore) and the two browse commands from one set of
// rules, pushed into the window's own push buttons; and the toolbar-refresh
// flag that commands set when a window's record or list changed.
// Main thread only.
#pragma once

// Push-button action codes of the common commands.
enum : int { kButNew = 3, kButDuplicate = 4, kButRestore = 5, kButOk = 8 };

// The four command flags of window wn (all false for wn 0 or no window).
void SetButFlags(int wn, bool* duplicate, bool* newRecord, bool* ok, bool* restore);
// Enables or disables every push button of the window with that action code.
void ButStat(int wn, int code, bool on);
// Updates the window's four common push buttons (bookkeeping and product
// family editions) and clears the toolbar-refresh flag.
void ToolWEnabling(int wn);
// The two browse flags (Previous, Next) of the menu; always equal.
void BookStatus(int wn, bool* first, bool* second);

// The toolbar-refresh flag: set by commands that change a window's record
// or list; the idle poll takes it.
void SetToolbarDirty();
bool ToolbarDirty();
