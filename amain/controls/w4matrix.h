// Matrices of open windows: the rows handle (fixed-size row records) and
// its rows, blank rows, the row selection, and the tiles and flips that
// decide which part of a window and which columns are shown.
//
// A window has a matrix when its definition has one with a positive row
// size and its kind keeps rows (see MatGetp). Main thread only.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct handle_dummy_struct;
struct Cdesc;

// Where the window's rows handle lives; null when it has no matrix.
handle_dummy_struct** MatGetp(int wn);
handle_dummy_struct* MatGeth(int wn);
void MatSeth(int wn, handle_dummy_struct* handle);
// 0 for kind 9, else the register's matrix field offset; -1 none.
int MatGetOff(int wn);
// Rows held (0 without a handle or matrix); the size's remainder through
// rest when given.
int MatRwcnt(int wn, int* rest = nullptr);
int MatMaxRows(int wn);
// First cell's field number and column count (0, 0 without a matrix);
// returns the column count.
int MatSize(int wn, int* first, int* columns);
void MatRrsz(int wn, int unused, int* rowSize, int* typeOffset);
void MatOvst(int wn, int unused, int* offset);
// Row and column of field number fn (-1, -1 before the matrix or with no
// columns); returns the row when a cell was found and an output asked
// for, else the column count.
int MatRowCol(int wn, int fn, int* row, int* column);

// Inserts a cleared row of the type before `row` (row <= rows); false when
// nothing was inserted (past the end, or the matrix holds its maximum).
bool InsertRow(int wn, int row, int type);
// Removes row `row`, releasing what it owns.
void MatDelRow(int wn, int row);
// Clears rows first..last (all must exist).
void MatClearRows(int wn, int type, int first, int last);
// Index of the last row with data (-1 none); the lowest blank row met
// through firstBlank (-1 none).
int MatFindBlankRow(void* context, int wn, int* firstBlank);
// Cuts the trailing blank rows; firstBlank names a blank row that stays.
void MatTestRows(void* context, int wn, int* firstBlank);
// Whether the text would give a blank value of the type.
bool IsDefaultString(const char* text, int type, int set);
void TestSwitchRow(int wn, int row, bool force);
const Cdesc* NextMatCol(int wn, const Cdesc* cd, int k, int flip);

// The rectangle of cell (row, column) of the row type in window
// coordinates; true (also through hasPaste) when that column has a
// paste-special class.
bool MatSetRect(int wn, int rowType, M4Rect* out, int row, int column, bool* hasPaste);

// The global matrix-tidying switch (on by default).
bool MatrixTidying();
void SetMatrixTidying(bool on);

void MLDesel(int wn);
void MLTrackSelect(int wn, int unused, int row, int last);

// Tiles and flips.
void TileButTest(int wn, int tile);
void ReTile(int wn, int tile, int force);
void Re2Tile(int wn, int tile, bool rebuild);
void ReFlip(int wn, int flip, bool refocus);
