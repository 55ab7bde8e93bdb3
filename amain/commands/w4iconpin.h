// Keeping an item of a window's icon list in view.
#pragma once

// Scrolls the icon list of the window so that item n (absolute) is on
// the page; a page move takes the selected icon along to the page's first
// row when it falls outside it.
void IconListPinScr(int wn, int n);
