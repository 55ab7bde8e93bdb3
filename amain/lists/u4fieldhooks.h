// Field hooks of record windows and the conversions between controls,
// matrix rows and field offsets that they use.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;
class row;
struct handle_dummy_struct;

// Runs class + hook for the field behind control fn (a record or block
// field, a matrix-row field, or the control's own name); true when a
// routine ran and answered true. Pushed: false, wn, field, fn, row, user.
bool CallQslFieldAction(int wn, const char* hook, int fn, int user);
// The after-edit hook, else window action 5.
void DoEditFieldAfter(int wn, int fn, int* user);
// Field offset in the matrix row of cell fn (an edit field gives its own);
// -1 when none.
int EFRowGetFo(int wn, int fn);
// Control description n (1-based) of the window's definition; null past it.
const Cdesc* EFGetFp(int wn, int n);
// Row of cell fn through row (-1 before the matrix); the column as result
// (the column count when row is null).
int MatRowNr(int wn, int fn, int* row);
int GetFieldMaxLength(const Cdesc* cd);
// Deletes row n of a handle of rows of size bytes.
void HDelRow(handle_dummy_struct** handle, int n, int size);
void SetM4SortRect(M4Rect* r, int x1, int y1, int x2, int y2);
// The pointer at the self-relative offset stored n bytes into base; null
// for a null base or an offset of -1.
void* Add2Offset(void* base, int n);
// Rows of the window's record for scripts: row n copied into out (false
// when the window has no register or n is not a row), and the count (0
// without a register or settings block; a settings window counts the rows
// it shows).
bool WindowRow(int wn, int n, row& out);
int CountWindowRows(int wn);
