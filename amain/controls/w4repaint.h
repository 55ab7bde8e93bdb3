// Repaint requests and window geometry.
//
// A repaint request may come from any thread: off the main thread it is
// queued (main-thread message 33) and changes nothing until the main
// thread takes it. Geometry turns a definition's relative rectangles
// (negative values count from the far edge) into window coordinates.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Repaint request: the update flag, the linked window (with reload), the
// lists reloaded (unless the window's load is pending), the HTML editor.
void SetUpdate(short wn, unsigned char reload, unsigned char html);
void SetUpdate(short wn);  // reload on
void SetUpdate(short wn, unsigned char reload);
// Runs a queued message-33 block and frees it.
void FinishSetUpdate(void* block);
bool IsUpdateSet(int wn);
void ClearUpdate(int wn);
void SetPainting(int wn, bool on);
bool IsPainting(int wn);
// The window's data must be loaded before it is painted again.
void WindowLoadNeeded(int wn);
// Repaint requests carried out so far (all windows; a test reads it).
int RepaintRequests();

// The global matrix row height in pixels (0 until the matrix controls
// exist: no trimming to whole rows then).
int MatrixRowHeight();
void SetMatrixRowHeight(int height);

// Rectangles.
int CalcRelH(const M4Rect& r, int x);
int CalcRelV(const M4Rect& r, int y);
void OffsetM4Rect(M4Rect* r, int dx, int dy);
void GetTileRect(int wn, int tile, M4Rect* out);
void DoGetTileRect(int wn, int tile, M4Rect* out, bool whole);
// Rule R2 in the tile (returns the new bottom), R3 in the tile, R4 in the
// window.
int CalcTileRect(int wn, M4Rect* r, int tile);
void CalcTileNewRect(int wn, M4Rect* r, int tile);
void CalcRect(int wn, M4Rect* r);
// The field box of a control (its top is the text baseline: box y-12..y+4).
void GetFdRect(short wn, const Cdesc* cd, M4Rect* out, unsigned char actual = 0);
void AdjustFieldRect(int wn, const M4Rect& tile, M4Rect* r);
void GetRlRect(int wn, int k, M4Rect* out, int* windowRight = nullptr);
void GetMRect(int wn, int unused, M4Rect* out);
void GetM2Rect(int wn, int unused, M4Rect* out);
int AdjustMHeight(int height);
void AdjustMRect(M4Rect* r);
bool TileVis(int wn, int tile);
// The point under which the control's icon caption goes.
void GetBicPos(int wn, const Cdesc* cd, int* x, int* y);
// The header label cell of visible column col of record list `list`
// (last: the last visible column).
void GetRlcRect2(int wn, int list, int col, int last, M4Rect* out);
// The rectangle of a system list; returns the new right.
int CalcSyslistRect(int wn, M4Rect* r);
