// Scrolling: the scroll state of a window's scroll bars and lists, the two
// halves of a scroll request, the native bars kept in step, and the
// scroll-related services of record, report and document windows.
//
// The scroll state of control cn lives in its per-control record
// (controls/w4ctlstate.h): position is `scroll` (the first visible row,
// line or step), minimum is `first`, maximum (the total extent) is `rows`,
// the visible extent is `page` and a list's selected row is `sel`.
//
// A scroll request runs PreHandleScroll (which control governs, its
// position, page and line step), then the new value is computed from the
// part the user worked (platform/osscroll.h Handle3Scroll), then
// PostHandleScroll applies it by window class. Main thread only.
#pragma once

#include <cstdint>

struct Cdesc;

// Control kinds of scroll bars.
constexpr int32_t k4ScrollBarKind = 16;
constexpr int32_t k4NativeScrollBarKind = 107;

// The control whose state governs a scroll of control cn (-1 none), and
// its position, page and line step, and its descriptor when there is one
// (each output only when its pointer is given). A to-do window scrolled
// without a control has nothing to scroll: -1, logged once.
int PreHandleScroll(int wn, int cn, int32_t* position, int32_t* page, int32_t* step, const Cdesc** descriptor);
// Applies value to bar by window class; oldPosition is what PreHandleScroll
// gave. A bar that no list, report, document, matrix or text field follows
// keeps the value itself (bounded to minimum .. maximum - page). The native
// bars are refreshed when the position moved.
void PostHandleScroll(int wn, int bar, int cn, int32_t value, const Cdesc* descriptor, int32_t oldPosition);
// The class-specific part of PostHandleScroll; false when the class has
// none.
bool PostScroll(int wn, int bar, int32_t value);
// Sends the scroll state of every scroll bar of an open window (1..100)
// to its native bar.
void SetScrolls(int wn);
// Scroll a report window / a document window to value (clamped to
// minimum .. maximum - page + 1); both mark the toolbar states for a
// refresh. A report shown as HTML does not scroll here.
void RepSetScr(int wn, int cn, int32_t value);
void DocSetScr(int wn, int cn, int32_t value);
// Row height of the list that control cn scrolls.
int16_t ScrollBarVsp(int wn, int cn);
// A record window starting a new record: every scroll bar goes back to its
// descriptor's first row.
void SetWindFirstRow(int wn);
// The first scroll bar (kind 16) on the tile; -1 none.
int16_t GetTileVScrollCn(int wn, int tile);
