// Field moves and control look-ups: Tab, Shift-Tab, the arrows inside a
// matrix and Enter move the focus from field to field through EFMove; the
// look-ups translate between record field offsets, control numbers and
// field numbers; the point-in-rectangle test of all hit-testing.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Move kinds of EFMove.
enum kFieldMove : int { kMoveFirst = 1, kMoveNext = 2, kMovePrev = 3, kMoveUp = 5, kMoveDown = 6, kMoveEnter = 7 };

// Moves the focus of window wn; false only when refused during a
// client/server send.
bool EFMove(int wn, int kind);
// Field number of the edit field bound to field offset fo; for the
// register's matrix field the first matrix cell; -1 when none.
int FoToFn(int wn, int fo);
// Field number for offset fo; for the matrix field the cell of row `row`
// whose column shows the row field at columnOffset; -1 when none. flip
// (when given) receives the flip the cell is shown on.
int FoTo2Fn(int wn, int fo, int row, int columnOffset, int* flip);
// The edit field (kind 43) of field number fn; null when fn is not one.
const Cdesc* GetFdesc(int wn, int fn);
// The first pop-up control (kind 34) whose action code is code, with its
// control number (-1 and null when none).
const Cdesc* GetPullDownWithTool(int wn, int code, int* cn);
// Makes key the sort key of the window's record list: a new key takes
// the order given (for -1 ascending); the current key with -1 reverses the
// order, any other order replaces it.
void RLSelKey(int wn, int key, int order);
// The point packs the vertical coordinate in its low 16 bits and the
// horizontal in its high 16 bits; edges count, and a rectangle given with
// bottom above top (or right left of left) tests the same area.
bool M4PtInRect(int32_t point, const M4Rect& rect);
// Control number of the window's search field; -1 when it has none.
int FindSearchField(int wn);
// Closes the window as its close command does.
void CloseCmd(int wn, bool keep);
// Whether a push button's follow-up is running.
bool PushButAfterRunning();
// Whether the window is served on the client alone: it keeps working
// while the main thread waits inside a client/server send.
bool WindowIsClientOnly(int wn);

// The keyboard's move to the control above (8), right (9) or below (10)
// the focused one, or the given rectangle. Least form until the
// keyboard-navigation issue: right from the matrix goes to the first
// column of the next row, up from it to the field before the matrix,
// down out of it nowhere; from another edit field the nearest edit field
// beside it in the direction, else anywhere on that side, none when there is no control there;
// otherwise right and down take the next field, up the previous one. True
// when a field took the focus.
bool LogicalMove(int wn, int direction, const M4Rect* from, bool fromMatrix);
// The nearest control that can take the focus (a visible tile) whose
// rectangle meets band, for the direction (7 left, 8 up, 9 right, 10
// down: the nearest edge wins, ties to the upper or left one); exclude is
// left out. -1 when none.
int FindClosestControl(int wn, const M4Rect& band, int direction, int exclude);

// The search rectangle beside current in the direction (7 Left, 8 Up, 9
// Right, 10 Down): the strip of current's own height or width, or with
// wide the whole part of bounds on that side.
M4Rect GetSearchRect(const M4Rect& current, const M4Rect& bounds, int direction, bool wide);
