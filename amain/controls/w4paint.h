// The one paint entry of a core window: everything the native controls do
// not draw (the device frame, the layout grid, the native decorations, the
// icon list, the icon captions, the frames, the line controls), then what
// is particular to the window's class. Main thread only, called from the
// native draw callbacks.
#pragma once

// Paints window wn completely; a window without a definition, window 0 and
// the planner windows while a server reply is pending paint nothing.
void PaintAll(short wn);
// The guarded entry of the native draw callbacks: during a shutdown only
// the question, wait and sync windows paint; the embedded window follows
// its host; the toolbar's enabling follows.
void UpdateWholeWindow(short wn);
