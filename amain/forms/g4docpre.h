// Document preview windows: scrolling. The preview's pages are drawn by
// the form layer when documents are built; until then a scroll moves the
// window's first scroll bar and repaints.
#pragma once

// Scrolls the preview to value: a negative value gives 0, a larger one
// than the scroll bar's maximum gives that maximum; repaints.
void DocPreWSetScr(short wn, int value);
