// Paste from selection windows: the text a picked record pastes into the
// field of the mother window it was opened from, the code of the marked
// record of a list, the list print and the script hook of the button
// enablings. Main thread only.
#pragma once

#include <cstdint>

#include "base/hstring.h"

// Pastes the picked record of selection window wn into its mother.
void SetPaste(int wn);
// Pastes text into the mother of selection window wn (keep: the window
// stays open); the result of removing the idle task "AUTOPS".
bool PasteFromWn(int wn, const hstring& text, bool keep);
// The list's first column text of the first marked record (empty when
// none).
void FindRecordCode(int wn, hstring& out);
// The marked "ContactRelVc" record's "ContactCode", with "CUDClass" and
// "CUVc" to open it.
void FindRecordCodeInMailContactRelSClass(int wn, hstring& out, hstring& windowClass, hstring& registerName);
// Runs the script print routine of the list named in the definition.
void DoMListHCopy(int wn, bool flag);
// The "ButtonFlags" hook of the window's class (wn 0: nothing) or of the
// class name (pushes -1 as window): may change the four flags.
void SetButFlagSpec(int wn, uint8_t* newFlag, uint8_t* duplicate, uint8_t* ok, uint8_t* restore);
void SetButFlagSpec(const char* windowClass, uint8_t* newFlag, uint8_t* duplicate, uint8_t* ok, uint8_t* restore);
// Whether the paste-special window takes several selections (its
// definition has the selection buttons and "$pastemultiple" is not the
// integer 0).
bool PSWindowAllowsMultipleSelection(int wn);
