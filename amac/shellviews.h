// Window ports, view rectangles and resize masks of the native windows,
// with no toolkit in sight: the core's rectangles (M4Rect, y down from the
// top, right and bottom inclusive where the drawing asks so) become view
// frames (OSRectF, origin at the bottom left of the parent unless the
// parent is flipped), and a view's resize mask says how its frame follows
// its parent's size.
//
// The views themselves belong to the desktop side (amac/qt/); it answers
// the view questions through gOSViewHooks. Without it every view look-up
// answers none.
#pragma once

#include <cstdint>

#include "platform/osdraw.h"       // OSRectF
#include "base/m4filelock.h"  // M4Rect

struct Cdesc;


// Resize mask bits.
constexpr uint64_t kRzLeftMargin = 1, kRzWidth = 2, kRzRightMargin = 4;
constexpr uint64_t kRzBottomMargin = 8, kRzHeight = 16, kRzTopMargin = 32;
constexpr uint64_t kRzDefault = 12;

// ---- Ports: the calling thread's current window ----

void GetM4Port(int* out);
void SetM4Port(int wn);
void SetWindowPort(int16_t wn);
void ResetWindowPort(int wn);
// Saves and replaces the current window; the previous number.
int SetWindowPortNoFlush(int16_t wn, int16_t unused = 0);

// Sets the current window to an open wn and answers the previous one; -1
// and no change for 0 or a window that is not open.
int SetWindowPortFlush(int wn, int unused = 0);

// ---- Window selection ----

// Brings the window (its owning native window) to the front and makes it
// key; its native window, null for none.
void* OSSelectWindow(int wn);
// Selects the next open window after wn that has a native window and is
// not modal (type 5); with wrap from the lowest number when none follows.
void WindowNext(int wn, bool wrap);
// The window's close button, as if pressed; 1.
int OSCloseCmd(int wn);
// The window's personal-pane child; -1 without one (or past 100, or not
// open); a negative child number as it is.
int OSNewPsSubwindow(int wn);

// ---- Conversions ----

// The resize mask of a control rectangle: a negative coordinate counts
// from the far edge, so that side follows the parent.
uint64_t GetAutoRzMask(const M4Rect& rect, bool flipped);
// A frame inside bounds from core coordinates (negative ones count from
// bounds' far edge); mask (may be null) receives GetAutoRzMask of the
// rectangle as given.
OSRectF M4MakeNSRect(const OSRectF& bounds, int left, int top, int right, int bottom, bool flipped,
                     uint64_t* mask = nullptr);
// The rectangle of the calling thread's current window and tile as a
// frame of the view they draw into (right and bottom inclusive). Without
// such a view the output is zeroed.
void M4WindowRectToNSRect(int wn, const M4Rect& rect, OSRectF* out, bool flipped);
// The frame of a view with the mask after its parent went from the old
// size to the new one: each axis's change is shared by the flexible parts
// (margins and size) in proportion to their sizes, equally when they are
// all 0. Frames are in the parent's own coordinates.
OSRectF AutoresizeFrame(const OSRectF& frame, uint64_t mask, double oldWidth, double oldHeight, double newWidth,
                        double newHeight);
// A window rectangle's negative right counts in from the screen's right
// edge, a negative bottom up from its bottom edge with 27 points to spare.
void AdjustWindowRectToScreen(M4Rect* rect, const M4Rect& screen);
// Tile 0's rectangle from the definition's tile table: the content's
// width, down to where the first tile page begins (the whole content
// without tiles).
void DefinitionTile0Rect(int wn, M4Rect* out);
// value - 22 for window styles 0 and 7, else value.
int AdjustForWindowStyle(int value, int16_t style);
// Whether the kind is shown by a native view (all but the self-drawn 83).
bool UseOSControls(int wn, int kind, const Cdesc* cd);

// ---- Clipping: a depth of saved drawing states ----

int64_t ClipM4Sect(int16_t wn, const M4Rect& rect, bool literal = false);
int64_t ClipM4Rect(int16_t wn, const M4Rect& rect);
void RestoreM4Clip(int16_t wn, int64_t saved);
int64_t ClipDepth();

// ---- Screen and animation ----

// The main screen's usable area in core screen coordinates.
void GUISetScreenRect(M4Rect* out);
// No dock here: 0.
int OSGetDockHeight();
// Frame changes apply at once: these only mark the group.
void OSBeginAnimation(int milliseconds);
void OSEndAnimation();

// ---- Tiles ----

// Whether t is the calling thread's current tile (wn checked against the
// thread's window, a pane standing for its host).
bool GUITileVisible(int wn, int t);
// Whether tile t is on screen: tiles -1 and 0 always; a page while shown.
bool GUITileActuallyVisible(int wn, int t);
// A shown page's offset from the top of the content (dx stays 0); 0, 0 for
// tiles 0 and -1 and pages not shown.
void GetTileOffset(int wn, int t, int* dx, int* dy);
// Selects page t again after the definition ran again; marks the vertical
// tab group's segment of the flip.
void OsRestoreTiles(int wn, int t);
void OSSelectFlip(int wn, int flip);

// ---- Views of the desktop side ----

// The view window wn and tile draw into; null for none.
void* ViewForTab(int wn, int tile);

struct OSViewHooks {
  void* (*viewForTab)(int wn, int tile);
  // The view's size and whether its y grows downwards; false for none.
  bool (*viewSize)(void* view, double* width, double* height, bool* flipped);
  // Drawing states: save, restore one, clip to a frame of the view
  // (replace: the clip becomes the frame; else intersected).
  void (*saveState)(void* view);
  void (*restoreState)();
  void (*clip)(void* view, const OSRectF& frame, bool replace);
  // The main screen's frame and its visible part, y up from the bottom;
  // false without a screen.
  bool (*screen)(OSRectF* frame, OSRectF* visible);
  // Whether the view is on screen; its top from the top of its window's
  // content.
  bool (*viewShown)(void* view);
  int (*viewTop)(void* view);
  void (*restoreTiles)(int wn, int t);
  void (*closeButton)(int wn);
  void (*selectFlip)(int wn, int flip);
};
extern OSViewHooks gOSViewHooks;

// Registers the native windows' ports, clipping and native controls as the
// core's painters' (done when the program loads; tests that replace them
// put them back with it).
void InstallPaintPorts();
