// The application's focus and the blinking note in the status line, which
// the native shell reports.
//
// A focus change to the state remembered logs nothing; a change logs user
// action 6 (gained) or 5 (lost). The blinking note is noted nowhere.
#pragma once

#include "base/hstring.h"
#include "values/m4date.h"

void AddBlinkCount(const char* text);
void ApplicationFocusChange(int gained);

// Fills the system list of the kind for the view name, from the subject
// and date in the global record. Stand-in until the list filler is built:
// the request is only remembered (SysListRequest).
void FillSysList(int kind, const hstring& viewName);
// The transaction date of the window's record; blank when none.
void RecTransDate(int window, m4date* date);
struct SysListRequest {
  int kind = -1;
  hstring viewName;
};
SysListRequest LastSysListRequest();
