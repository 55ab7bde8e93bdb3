// Where the edit focus goes after New and after OK, and the window
// manager's entries to the paste-special name hooks. Main thread only.
#pragma once

// After New in window wn of the class: the class's "ActiveFieldOnNew"
// routine may keep the focus where it put it; otherwise the definition's
// new-record focus field (the default field without one) gets the focus,
// except on touch devices (compile types 7, 10, 12, 13 of the front
// window).
void OnNewGotoField(const char* windowClass, short wn);
// After OK: the definition's after-OK field unless a field error waits,
// else the current field.
void OnOKGotoField(short wn);
// The class's "SpecPasteName" hook may replace name; whether it exists.
bool AppSpecPasteName(short wn, char* name);
// The name's "PasteSpecialWindowClass" hook may replace name.
bool PasteSpecialName(char* name);
