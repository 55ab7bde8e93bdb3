// A screen report window sent on without running the report again: its
// rows replayed through the report output interface on another medium
// (printer, PDF, export or text file, HTML, screen), the report run again
// from the window's criteria, and its specification window. Main thread
// only.
#pragma once

#include <cstdint>

// Replays the rows of report window wn on the medium: the page header
// first (header rows: column 0 to the left part, others to the right), then
// one output row per display line, as high as the distance to the next
// line (to a divider: that distance + 3; the last line 15). Locally the
// drill-down actions are dropped; sent as report objects they are kept.
// Pictures are not output. With checkAccess a user who may not run the
// report gets nothing. The thread's report record keeps its medium and
// export code-page map. The printer needs a print layer: without one
// message 1984 and nothing is output.
void ScreenRepPrint(int wn, int16_t medium, bool noPrintJob, bool checkAccess = true);
// Runs the report of window wn again: a report-generator report from its
// definition (its specification window on a client), else from the
// window's criteria record, the new window opening where this one was;
// this one closes.
void DoRecalcReport(int wn);
// Opens the report's specification window (the report generator's, or
// the criteria window "critname") and closes wn; beeps and keeps wn when
// there is none or the user may not use it.
void OpenRepSpecWindow(int wn);
// Runs the window's report again from a copy of its criteria on the
// medium (the printer, 20), leaving the window open.
void RerunRepOnMedium(int wn, int16_t medium);
// One item of the Operations menu of a report window: 57 recalculates, 58
// and 73 run the report again on the printer / medium 20, 59 opens its
// specification window, 75 to 81 output it again on media 2, 16, 22, 27,
// 21, 5 and 20.
void RepWsmItem(int16_t wn, int32_t item);
// Fills the table through which the window layer reaches report windows,
// previews and form layouts (output/r4repwinhooks.h), and registers the
// compile-error report with the compiler (output/r4comperrs.h).
void InstallRepWinSeams();
