// Device-frame simulators: a frame window that shows a handheld device's
// screen with its status and soft-key bars and the device's master window
// inside. Rectangles are (top, left, bottom, right) in the frame's window
// coordinates.
#pragma once

#include "base/m4filelock.h"  // M4Rect

// Open the frame and its master window; the frame's number, 0 when none.
int OpenPocketWindow();
int OpenPocketWindowLandscape();
int OpenBPadSimulator();
int OpenCommunicatorSimulator();
int OpenSeries90Simulator();
int OpenSeries60Simulator();
int OpenE70Simulator();
int OpenN71Simulator();
int OpenN82Simulator();
int OpenN80Simulator();
int OpenE61Simulator();
int OpenE90Simulator();
int OpeniPhoneSimulator();
// The flow-view demonstration window, no frame.
int OpenDoraDozoDemo();

// The screen rectangle of the frame of window wn (the frame itself or the
// host of a window shown in it; else r is left alone).
void SetPocketBgRect(int wn, M4Rect* r);
void SetPocketLandscapeBgRect(int wn, M4Rect* r);
void SetBPadBgRect(int wn, M4Rect* r);
void SetCommunicatorBgRect(int wn, M4Rect* r);
void SetSeries90BgRect(int wn, M4Rect* r);
void SetSeries60BgRect(int wn, M4Rect* r);
void SetiPhoneBgRect(int wn, M4Rect* r);
// The screen rectangle of a frame class (the Series 60 one for a class not
// in the table); width is the frame's width for the portrait test.
M4Rect FrameScreenRect(const char* frameClass, int width, bool open);

// Bars of the window shown in a frame (the pane; 0 none).
void GetCommunicatorBars(int pane, int* left, int* top, int* title, int* right);
void GetSeries90Bars(int pane, int* left, int* top, int* title, int* right);
void GetSeries60Bars(int pane, int* left, int* top, int* right, int* unused, int* bottom);
void GetWindowsCEBars(int pane, int* left, int* top, int* right, int* unused, int* bottom);
void GetWindowsCELandscapeBars(int pane, int* left, int* top, int* right, int* unused, int* bottom);
void GetBPadBars(int pane, int* left, int* top, int* right, int* unused, int* bottom);
void GetiPhoneBars(int pane, int* left, int* top, int* right, int* unused, int* bottom);

// Paint the frame: the frame window is marked for update and its painter
// (the drawing layer) draws the bars with the sizes above.
void UpdatePocketBgW(int wn);
void UpdatePocketLandscapeBgW(int wn);
void UpdateBPadBgW(int wn);
void UpdateCommunicatorBgW(int wn);
void UpdateSeries90BgW(int wn);
void UpdateSeries60BgW(int wn);
void UpdateiPhoneBgW(int wn);
// Toggles the E70 frame's open state (its toolbar action).
void ToggleE70Open(int wn);
// Turns a Series 60 family frame: its orientation (the open state of the
// E70, the only frame with a second screen) flips, its screen is asked
// again and stored, and the frame is sized around that screen, keeping
// its top-left corner.
void TurnSeries60Frame(int frame);
