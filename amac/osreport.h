// The platform's side of screen reports: with HTML reports switched on a
// report window shows its report in the web view of its report-view
// control instead of drawing rows. Main thread only.
#pragma once

#include <string>

// Shows the thread's report text (its screen text, which the HTML medium
// fills) in the web view of window wn's last report-view control (kind 85),
// when there is one and HTML reports are on. The page is loaded again only
// when the text's length changed since the last time it was shown in this
// opening of the window. The last three arguments (the scroll bar, the top
// and the height of the body) are not needed by the web view.
void OSDispRep(int wn, int control, int top, int height);

// The HTML content of a print job. In create mode (window -1) the block is
// laid out off screen at the rectangle's size and kept, with its page
// count, for the calling thread's print job; each block replaces the one
// before. Until the print layer draws HTML pages the blocks are recorded
// only: their number, the last one and its rectangle (top, left, bottom,
// right).
void OSDisplayHTMLInRect(int window, const void* html, int size, const int rect[4], bool create);
struct OSPrintHtmlState {
  int blocks = 0;
  std::string html;
  int rect[4] = {0, 0, 0, 0};
  int pageCount = 0;
};
OSPrintHtmlState& OSThreadPrintHtml();
