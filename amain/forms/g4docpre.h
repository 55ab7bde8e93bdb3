// Document preview windows ("DocPreWClass"): a document printed to the
// screen is kept as its report-object stream and shown one page at a
// time; painting replays the whole stream with only the current page
// drawn, scrolling moves the page, Next and Previous step through the
// pages. Main thread only.
#pragma once

#include <string>

// The stored output of the preview and its page count (the document job
// of the screen medium keeps it here).
void SetDocPreStream(short wn, const std::string& stream, int pages);
const std::string& DocPreStream(short wn);
// The current page and the page count the preview shows (1 and 1 until
// set).
void SetDocPrePages(short wn, int current, int count);
void GetDocPrePages(short wn, int* current, int* count);
// Paints the preview: replays the stream with the window's record as the
// report record, only the current page enabled and the page moved up by
// the scroll position. Nothing while a document job runs on the thread (a
// repaint comes later) or without a stream. A damaged stream ends its
// replay with a logged reason; the window stays as it was.
void UpDocPre(short wn);
// Scrolls the preview to value: a negative value gives 0, a larger one
// than the scroll bar's maximum gives that maximum; repaints.
void DocPreWSetScr(short wn, int value);
// Steps delta pages (within 1 .. the page count); nothing when the page
// stays.
void DocPreBrowse(short wn, short delta);
