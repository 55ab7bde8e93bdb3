// Command-key combinations: the short keys of the menus and of a window's
// Operations menu, the window key commands and the zoom hook. A match runs
// the menu item as if it had been chosen. Main thread only.
#pragma once

#include <cstdint>

// The short keys of the numbered menu of the thread's language (2 File, 3
// Edit, 4 Command, 5 Window, 6 Help, 12, 99 invisible); 1 when an item ran.
int DoMenuShortcut(int wn, int menu, int32_t key, bool command, bool shift);
// The short keys of count items from items (core menu item records);
// upper-case letters stand for Command, lower-case for Command+Shift, '$'
// for Shift+Return and Return for Command+Shift+Return. 1 when an item
// matched and ran.
int DoMenuShortcut2(int wn, int menu, int32_t key, bool command, bool shift, const void* items, int count);
// The short keys of wn's Operations menu (menu: the id of the window menu
// now shown); a match runs the item by its position. 0 for window 0 or a
// window without Operations-menu items.
int DoSpecMenuShortcut(int wn, int menu, int32_t key, bool command, bool shift);
// The key commands of a window (with Command or a function key): zoom,
// date format, browse, print, open the referred record, mirroring,
// language; 1 when consumed.
int DoWindowKeyCommand(int wn, int32_t key);
// The class's zoom hook with the step (-1 or +1).
void DoZoomWindow(int wn, int step);
// Matrices with typed rows: a row type above 1, or the "SLAccTClass" window.
bool SpecialRowType(int wn, int rowType);
// The id of the window menu now shown (0 none).
int ShownWindowMenu();
void SetShownWindowMenu(int id);
