// The Operations-menu command: an item of a window's Operations menu (or
// of the menus of its further buttons) runs its script routine, or goes
// to the window-action dispatcher with its item code. Main thread only.
#pragma once

#include <cstdint>

// Runs item (1-based) of window wn's Operations menu of the group (0 the
// plain Operations menu; 5, 10, 11, 12, 13 the menus of further buttons;
// -1 any item of the window's menu tables, counted in definition order).
// Nothing for window 0, a window that is not open or inside a nested
// client/server send.
void DoSpecialMenu(short wn, short item, int group);
void DoSpecialMenu(short wn, short item);
