// The business-intelligence chart window (window classes ending with
// "BIWClass"): its action procedure apBI (declared with the other window
// actions in winmgr/w4action.h) reads the window's report-specification
// record (data set, amount, grouping, period, eleven filter sets), asks the
// cube for grouped or monthly sums and writes them as an HTML chart into
// the window's chart control "$BIWClass_BIChart". Main thread only.
#pragma once

// Draws the chart of BI window wn from its record: the window's open
// step, a button, a changed field. Waits for the cube while it is built.
void DrawBIChart(int wn);
// The reload tool ("ToolBIReload"): the cube is read again from the
// company's registers, and the call returns once the new one is published,
// so that the chart its window then draws shows what was stored since. A
// client of a remote server has its figures from the server's cube, which
// it does not rebuild: it returns at once.
void ReloadBICube();
