// Opening windows: a class name becomes a window number and a filled
// descriptor bound to the class's shared definition, with its record
// buffers, menus, position, saved state and window variables.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

class hstring;

// The core of an open (main thread only): the window number, 0 on
// failure. trywn: the number wanted (-1 any; a number above 99 counts as
// -1); mwn: the mother (0 or less none); subset: length-byte or null;
// panef: open as a pane of the front device frame; rect receives the
// rectangle, firsttile the saved first tile; data: a record image to copy
// into the window's record (null none); norect (when given) is set when
// the saved state holds no rectangle; rs: the initial record state.
int WOpen3(int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef, M4Rect* rect,
           short* firsttile, void* data, unsigned char* norect, int rs);
// Device-frame classes and the compile type of their panes.
bool IsSimulatorBgW(const char* windowClass, int* ct);
bool IsSimulatorBgW(const hstring& windowClass, int* ct);
// Opens through the native opener.
int WOpen(const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data);
int WOpen(int trywn, const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data);
int WOpen(const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data, void* oswindow);
// Opens the class (length-byte name) titled by its name.
int DoOpenAnyWindow(const char* pclass, void* data);
// Whether the class never reads the saved-window register when it opens.
bool ClassHasNoSavedState(const char* windowClass);
