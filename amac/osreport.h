// The platform's side of screen reports: with HTML reports switched on a
// report window shows its report in the web view of its report-view
// control instead of drawing rows. Main thread only.
#pragma once

// Shows the thread's report text (its screen text, which the HTML medium
// fills) in the web view of window wn's last report-view control (kind 85),
// when there is one and HTML reports are on. The page is loaded again only
// when the text's length changed since the last time it was shown in this
// opening of the window. The last three arguments (the scroll bar, the top
// and the height of the body) are not needed by the web view.
void OSDispRep(int wn, int control, int top, int height);
