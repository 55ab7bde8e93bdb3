// Services of report output that the core calls. Until report windows are
// built there is no selection list to fill: a row without an area goes
// nowhere.
#pragma once

#include "base/hstring.h"
#include "base/m4area.h"

// With an area, writes the row into it; without one, adds the row to the
// string list of the current selection window (gbasep->selectionListWindow).
inline void SysListRow(m4area* area, const hstring& text) {
  if (area) AddHstrToM4Area(area, text);
}

// Start-up set-up of report output: the start-up thread's text handle
// freed, the PC-printer document page (lines from
// interface text 2031, the form feed from text 2032 when they are not
// empty; 66 lines and a form feed otherwise), and the style cache emptied
// when a style record changes.
void SetupReportU();
