// Keys that reach a core window: navigation codes, the window's key
// handling (Tab, Return, Escape, the arrows, page and function keys, the
// numbered registers), the navigation of drawn windows and the conference
// icons, matrix row moves and the developer toggles. Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

// Navigation codes of keys: 0 other, 1 Tab, 2 Page Up, 3 Page Down, 4
// Return, 5 Delete, 6 Escape, 7 Left, 8 Up, 9 Right, 10 Down, 11 Home, 12
// End, 13 space, 14..48 F1..F35.
int M4NavChar(int32_t key);
// The window's handling of a key; 1 when consumed. result (may be null)
// receives the outcome of a Tab move.
int HandleDKey(int16_t wn, int32_t key, bool shift, bool control, bool command, uint8_t* result = nullptr);
// Navigation of drawn windows, the conference icons, the date windows and
// the arrow-key focus search; 1 when consumed.
int M4GenNavKeys(int wn, int32_t key, bool shift, bool control);
// Moves the selected matrix row (no current field) or the focus up (delta
// -1) or down; 1 when consumed.
int m4_UpDown(int wn, int matrixControl, int extendFrom, int delta, uint8_t unused);
// Inserts a blank matrix row before row (not past the matrix's maximum,
// only when the insert-row test agrees and the record can be edited).
void DoInsertRow(int wn, int row);
// The Clear command: the selected matrix row is deleted.
void DoEditClear(int wn);
// Whether the message beep of the developer toggles is on.
bool MessageBeepOn();
