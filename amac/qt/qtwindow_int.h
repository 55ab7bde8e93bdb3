// Helpers the native window's files share (qtwindow.cpp, qtwindowviews.cpp,
// qtwindowshell.cpp). Only those files include it.
#pragma once

#include <map>
#include <string>

#include "amac/qt/qtwindow.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "platform/osdraw.h"
#include "platform/oslists.h"

struct WcdType;

// The open native windows by number. Main thread only.
extern std::map<int, TarnoWindow*> g_windows;
extern unsigned g_toolbarCounter;

constexpr int kTabBarHeight = 22;
// The tag of the view showing a window's HTML bottom bar.
constexpr int kBottomHtmlTag = -6;

// Window wn's class ("" without a definition), and whether it is name.
const char* class_of(int wn);
bool of_class(int wn, const char* name);
// The bottom bar's height (0 without one).
int bottom_bar(int wn);
const WcdType* wcd_of(int wn);

// A kept and restored thread window number (and tile).
struct KeepPort {
  int16_t wn = GetThreadgWn(), tn = GetThreadgTn();
  ~KeepPort() {
    SetThreadgWn(wn);
    SetThreadgTn(tn);
  }
};

// Logs an operation not built on this desktop; the first time a text comes
// it is also shown (gShellStubAlert).
void stub_message(const std::string& text);

// A control's rectangle in its tile as a native frame (flipped: from the
// top), and a frame mirrored in the window's tile.
OSRectF view_frame_in_tile(int wn, const M4Rect& rect, bool flipped);
void mirror_x(int wn, OSRectF* f);
// The comment tiles of the window's definition.
void create_comment_tiles(int wn);
// A page of the tab view for tile tn.
TarnoTile* create_page(int wn, int tn, const std::string& label);
// Whether a control of the kind has no native view of its own.
bool kind_without_view(int kind);

// The window's frame in the core's coordinates, read and set.
bool shell_get_frame(int wn, M4Rect* out);
void shell_set_frame(int wn, const M4Rect& r);

// The window's decorations and bottom bar: its views repainted, the bottom
// border's texts shown again, the menu bar shown or hidden, and what the
// bottom bar asks of the core (the archive list's geometry and subscript,
// the to-do count).
void paint_all(int wn);
void update_bottom_border(int wn);
void menu_shown(int wn, bool shown);
std::string archive_subscript(int wn);
bool archive_list_geometry(int wn, OsArchListGeometry* out);
int task_manager_items(int wn);
