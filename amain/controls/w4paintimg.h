// Display areas of windows: the image attached to the window's record, the
// item picture of a point-of-sale invoice's selected row (and its copy on
// the customer display), and the small coloured status box with a text
// that shows the synchronisation state. Main thread only.
#pragma once

#include "base/hstring.h"
#include "base/m4filelock.h"  // M4Rect

// Shows the record's attached image in rect (outlined in pattern 5 when
// frame is set; rect shrinks by one pixel); fetched once when load is set.
void DoPaintAttachDisplay(short wn, M4Rect* rect, unsigned char frame, unsigned char load);
// Shows the picture of the item on the selected invoice row, or (customer
// display) the picture its mother window shows.
void DoPaintPOSItem(short wn, M4Rect* rect, unsigned char frame, unsigned char customerDisplay);
// The 10 by 10 status box in pattern at the bottom left of the window's
// content, with the text 8 pixels to its right.
void DrawSyncIndicator(short wn, const hstring& text, int pattern);

// Flushes every open window (0 to 99) with a pending flush to the screen.
void FlushPendingWindows();
