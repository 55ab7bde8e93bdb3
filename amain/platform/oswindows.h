// Native windows and controls as the core reaches them. The core never
// includes a toolkit: it calls these functions with window numbers, and
// the platform layer keeps what each number shows.
//
// The headless layer (osheadless.h reads it back) is in use whenever no
// display is: a native window is a record of its number, rectangle,
// title, whether it is shown, and its menus and controls as data. Drawing
// and cursors do nothing; there is one screen (0, 0, 1080, 1920); no
// platform events ever wait.
#pragma once

#include <string>

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// Opens the window class through the core (WOpen3) and builds its native
// window: rectangle (a negative left or top counts from the screen's
// right or bottom), controls, title, and brings it to the front. Returns
// the window number, 0 when the core refused.
int OSOpenM4Window(int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef,
                   void* data, void* oswindow, int recordState);

// Creates the native controls of the window's definition (flag: keep the
// existing ones); disposes them; disposes those left from an earlier
// definition.
void CreateControls(int wn, int flag);
void DisposeControls(int wn);
void DisposeControls2(int wn);
// Closes the native window; returns the window to return to (0 none).
int CloseM4Window(int wn);
// Brings the window to the front and makes it active.
void SelectM4Window(int wn);
// The window's rectangle in screen coordinates; all -1 without one.
void GetWrt(int wn, M4Rect* rect);
// Moves and sizes the native window.
void SizeToWrt(int wn, const M4Rect* rect);
// The native window's whole frame (title bar included) with inclusive
// coordinates from the screen's top left, and its exact inverse: what a
// saved window keeps of its place. Headless the frame is the window's
// rectangle; no window: zeros, and nothing is set.
void OsGetWindowFrame(int wn, M4Rect* out);
void OsSetWindowFrame(int wn, const M4Rect& rect);
// The title (length-byte string).
void SetM4WTitle(int wn, const unsigned char* title);
// Refreshes the native controls from the window's data; the typed matrix
// rows as well unless withoutRows.
void UpdateRecordData(int wn, bool withoutRows);
// The window's own rectangle (its content, from 0,0).
void OSWindowRect(int wn, M4Rect* rect);
// A number that changes whenever the rectangle OSWindowRect answers may
// have changed (the window opened, sized or closed, its native window laid
// out again): what a caller derives from that rectangle stays good while
// the number does. 0 for a number outside 1..100.
uint32_t OSWindowFrameStamp(int wn);
// The native window layer reports that a window's content was laid out
// anew (resized, a bar shown or hidden) or that it is closing.
void OSWindowFrameChanged(int wn);
// The window's rectangle as OSWindowRect gives it (all zero for a window
// not open).
void WindowRect(int wn, M4Rect* rect);
// The screen the window is on (any screen for 0).
void SetScreenRect(int wn, M4Rect* rect);
// Releases a definition's or window's operations menu (osmenus.h:
// CreateSpecMenu, CreateOneWindowMenu).
void DisposeWindowMenu(void* menu);
void ShowWnMenu(int wn, bool show);
// The native decorations over the core's content (the header and divider
// of selection lists, the bottom-bar texts of to-do and archive windows),
// painted at the end of the core's painting of a window; nothing without
// a display.
void OSPaintAll(int wn);
// The window's bottom bar set again from the core (its height from
// WindowHasBottomBorder; the window's height follows) and, when its entry
// has the HTML bottom-bar flag, a web view showing the entry's HTML in the
// bar (made once per window). Headless nothing is shown: the window entry
// keeps the flag and the HTML.
void UpdateBottomBorder(int wn);
// Whether platform events wait to be handled (MoreM4Events, ospump.h):
// the headless layer's answer.
bool HeadlessEventsWaiting();
// Paints the window at once.
void DisplayNow(int wn);
// Full-screen presentation of the application.
void OSSetAppFullscreen(bool on);
void OSDisableScreenUpdates();
void OSEnableScreenUpdates();
// The native tables of the window reload their rows.
void SetTablesToReload(int wn);
// The pipeline view's spinner.
void OSStartPipelineSpinner(int wn);
void OSStopPipelineSpinner(int wn);

// Runs the window's platform window application-modally and returns when
// it is closed; without a display it returns at once.
void ModalAction(int window);

// The desktop side of the native windows: set when the desktop
// application runs (amac/shellwindows.h); each member may be null. The
// headless records above are kept in every case, and these mirror them
// in real windows.
struct OSWindowShell {
  void (*opened)(int wn, const M4Rect& rect, void* reuse);
  void (*controlsCreated)(int wn, int second);
  void (*controlsDisposed)(int wn);
  void (*closing)(int wn);
  void (*selected)(int wn);
  void (*sized)(int wn, const M4Rect& rect);
  // The window's rectangle on screen now; false when it has none.
  bool (*frame)(int wn, M4Rect* rect);
  void (*titled)(int wn, const std::string& title);
  void (*retiled)(int wn, int tile);
  void (*modal)(int wn);
  bool (*screen)(M4Rect* rect);
  void (*displayNow)(int wn);
  // Marks everything the core draws in the window for painting (InvalWin):
  // it is painted again at the next pass of the event loop.
  void (*invalidate)(int wn);
  // The window's own menu was shown or hidden (its activation changed).
  void (*menuShown)(int wn, bool shown);
  // Paints the decorations drawn over the core's content.
  void (*paintAll)(int wn);
  // Sets the bottom bar's height and HTML again (UpdateBottomBorder).
  void (*bottomBorder)(int wn);
  // The whole frame of the window on screen, and setting it.
  bool (*getFrame)(int wn, M4Rect* out);
  void (*setFrame)(int wn, const M4Rect& rect);
};
extern OSWindowShell gOSWindowShell;

// What the native windows ask of the window manager (its open-window table
// and descriptors), registered by the window manager at start-up; while a
// member is null there are no windows to ask about.
struct OSWindowManagerHooks {
  // The front window, 0 when none.
  int (*frontWindow)();
  // The window behind wn; false when wn is no open window.
  bool (*windowBehind)(int wn, int* behind);
  // Opens the window's descriptor with the definition's rectangle (WOpen3);
  // the window number, 0 when it did not open.
  int (*openWindow)(int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef,
                    M4Rect* rect, short* firsttile, void* data, unsigned char* norect, int recordState);
  // Records the native window of an open window (null: none now).
  void (*setNativeWindow)(int wn, void* oswindow);
  // Sets the open window's first tile.
  void (*setFirstTile)(int wn, short tile);
  // The number of controls of the window's definition.
  int (*controlCount)(int wn);
  // Closes the window's descriptor (CloseM4Window2).
  void (*closeWindow)(int wn);
  // Sets the window's title from its definition and record.
  void (*setTitle)(int wn);
  // Makes the native labels of the window's definition (its static texts),
  // once its controls are made.
  void (*createLabels)(int wn);
  // While the window is being built, keeps a refresh of its record data
  // for the opener and answers true; false when the window is built.
  bool (*holdRefresh)(int wn, bool withoutRows);
  // Ends the window's opening: the refresh held meanwhile, 0 none, 1
  // without the typed rows, 2 with them.
  int (*endOpening)(int wn);
  // Makes wn the front and key window, deactivating the one before; false
  // when wn is no open window.
  bool (*activate)(int wn);
  // The vertical offset of a tile of the window; false when wn is no open
  // window.
  bool (*tileOffset)(int wn, int tile, int* offset);
  // Computes the rectangles and visible rows of the window's own content
  // (calendars, planners, reports) once its controls are made.
  void (*contentRects)(int wn);
};
extern OSWindowManagerHooks gOSWindowManager;

// ---- Field editing and matrices (headless: kept per native window) ----

// Marks the window for repainting.
void InvalWin(int wn);
// Pages the window's list or report view down (Next) or up (Previous) by
// one visible page.
void OSDoNext(int wn);
void OSDoPrev(int wn);
// The platform's alert sound.
void M4Beep();
// Whether the platform can print (the headless layer cannot).
bool OSCanPrint();
// Opens the window's field editor on field fn showing text (length-byte).
void EFSelect(int wn, int fn, const unsigned char* text);
// Whether the window's field editor is open.
bool EFIsOpen(int wn);
// Ends the window's field editing.
void DestroyEF(int wn);
// Field-editor services with nothing to do on this platform: the editor
// is a widget of its own that keeps its size and scroll position.
void KillTextField(int wn);
void TextFieldTestNewTop(int wn);
void MaintEFSize(int wn);
// The editor's text (UTF-8, whole).
std::string EFText(int wn);
// Selects all the editor's text; selects the byte range.
void EFMarkAll(int wn);
void EFSetSelect(int wn, int start, int end);
// The editor's selected byte range (0, 0 without an open editor).
void EFGetSelect(int wn, int* start, int* end);
// Types one key into the editor: a printable character replaces the
// selection, 8 (backspace) removes it or the character before.
void M4EditKey(int wn, int key);
// Deletes the selected text of the field being edited (nothing without a
// selection): the desktop's focused field or text view, else the editor
// (platform/osclipboard.cpp, beside Cut).
void EFDelete(int wn);
// The platform shows the tile, the flip, the matrix row selection.
void OSReTileTo(int wn, int tile);
void OSReFlip(int wn, int flip);
void OSMLSelect(int wn, int row);
// The platform refreshes the controls bound to the field offset.
void UpdateControlDataForFo(int wn, int fo);
// Opens the window's multi-line text editor on field fn showing the whole
// text (no length limit); its text read back.
void EF3Select(int wn, int fn, const std::string& text);
std::string EF3Text(int wn);
// Places (or removes) the paste-special button inside the focused field.
void OSEFSetPasteSpecButton(int wn, bool shown);
// The focused editor's selection in UTF-16 units of its text (the
// platform's text positions) and the HTML editor's range (none here);
// all zero without an open editor. A null sel is left alone.
struct OsSelection {
  int16_t start = 0, end = 0;
  void* htmlRange = nullptr;
};
void M4EFGetSel(int wn, OsSelection* sel);
// The focused editor's length in UTF-16 units (cut to 16 bits); 0 without.
int16_t M4EFGetLength(int wn);
// Whether the window's focused editor exists and edits text.
bool OSEditorReady(int wn);
// The native field took an edit of the user's: the editor's whole text
// (UTF-8) and its selected byte range. Nothing without an open editor.
void EFTakeNativeText(int wn, const std::string& text, int selStart, int selEnd);
// The byte offset of UTF-16 position units in text, and back (both cut to
// the text; a position inside a character goes to its start).
int Utf16ToByteOffset(const std::string& text, int units);
int ByteToUtf16Offset(const std::string& text, int bytes);

// The desktop side of field editing: the headless editor stays the
// core's record of the field being edited, and the desktop's native field
// shows it. Each member may be null.
struct OSFieldShell {
  // The editor opened on field fn (text and selection are the editor's).
  void (*selected)(int wn, int fn);
  // The multi-line editor opened on field fn.
  void (*textAreaSelected)(int wn, int fn);
  // The editor's text or selection changed by the core.
  void (*changed)(int wn);
  // The editor of field fn closed.
  void (*destroyed)(int wn, int fn);
  // The paste-special button shown or removed.
  void (*pasteButton)(int wn, bool shown);
  // The controls show the window's data again (reload: lists too).
  void (*refresh)(int wn, bool withoutRows);
  // The controls bound to the record field at offset fo show its value
  // again.
  void (*refreshField)(int wn, int fo);
  // An icon button shows its icon again.
  void (*iconChanged)(int wn, const Cdesc* cd, int cn);
};
extern OSFieldShell gOSFieldShell;

// Icon button cn shows its icon again (the register's, the country's or
// its own), the link tools tinted by the record's link state; a toolbar
// icon whose picture changed size is made again. Nothing headless.
void OSUpdateIconPushButton(int wn, const Cdesc* cd, int cn);

// Clears the selection of the window's string list.
void OSSLClearSelection(int wn);
// The rectangle of tile t of the window in the core's coordinates (the
// window's own rectangle moved down by the tile's offset), and the part of
// it the window actually covers (the same on the headless layer).
void GUIGetTileRect(int wn, int tile, M4Rect* out, int flag);
void GUIGetActualTileRect(int wn, int tile, M4Rect* out);
