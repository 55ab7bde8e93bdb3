// Fillers of small selection windows, run by the display fill of the
// window action: the string sets offered for a field, the installed fonts,
// the journal files and the Bluetooth devices. Main thread only.
#pragma once

#include <cstdint>

// The string set of the mother window's focused control, or the one the
// mother's class implies, into the window's string list.
void DispStrSetSClass(int16_t wn);
// The set a string-set window lists (after the mother's class rules), and
// the document-field filter set (0 none).
int StrSetForWindow(int16_t wn, int* filter);
// The installed fonts: "FontNameMacSClass" lists the families, the other
// font classes leave the list as it is; row 0 is selected.
void DispFontName(int16_t wn, const char* windowClass);
void DispFontName2(int16_t wn);
// The journal files, sorted, and the window variable "journal_status".
void DisplayJournalData(int16_t wn);
// Empties the list and starts a device scan (none is found here).
void DisplayBluetoothDevices(int16_t wn);
// The string set of an access kind 1..9 (0 for any other).
int AccessKindSet(int kind);
// The field set of the document type shown in the mother's mother (the
// document subsystem names it; 0: no filter).
int DocFieldSetFilter(int mother);
