// The desktop side of the native windows, seen without a toolkit: its
// installation, the core's handlers that the window's events reach, and
// the key and point conventions those handlers expect.
//
// A native window is a top-level window holding a content view; each
// control of the window's definition becomes a view placed by the core's
// rectangle (shellviews.h) and following its parent's size by its resize
// mask. Keys, clicks, drags, drops and wheel steps are first offered to
// the core through gOSWindowHandlers; what it declines goes on to the
// views themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sets gOSWindowShell (oswindows.h) and gOSViewHooks (shellviews.h) to
// the desktop side. Called when the desktop application starts.
void ShellWindowsInstall();

// The core's handlers of window events. The command and control layers
// set those they have; a null member declines (the event goes on to the
// views). Points are M4Point values, keys code points (function keys in
// U+F700..U+F72D), modifiers the bits of osevent.h.
struct OSWindowHandlers {
  // Keys with Command or Function; true when taken.
  bool (*keyCommand)(int wn, uint32_t key);
  bool (*navKeys)(int wn, uint32_t key, int shift, int control);
  bool (*dKey)(int wn, uint32_t key, int shift, int control, int command);
  // Types the key into the field that has the focus (moved there first).
  void (*fieldKey)(int wn, uint32_t key);
  bool (*hitControl)(int wn, int32_t point, int shift, int doubleClick);
  void (*mouse)(int wn, int32_t point, int shift, int doubleClick);
  // The core's tracking kind (0 none) and the end of its tracking.
  int (*trackingKind)();
  void (*endTrack)(int wn, int32_t point, int shift);
  // A drag over the window: the core marks the target under the point.
  void (*trackControl)(int wn, int32_t point);
  // A drop: the file paths and text the drag carries.
  void (*drop)(int wn, int32_t point, const std::vector<std::string>& files, const std::string& text);
  // A scroll bar moved by the wheel (the control number).
  void (*scroll)(int wn, int cn);
  // The window's close command; true when the window is gone or may go.
  bool (*closeCommand)(int wn);
  // The user resized the window (its controls are laid out again): the
  // core recomputes what depends on the size and reloads what must.
  void (*resized)(int wn);
};
extern OSWindowHandlers gOSWindowHandlers;

// Modifier bits of the platform's key events.
constexpr uint32_t kShellShift = 0x20000, kShellControl = 0x40000, kShellOption = 0x80000;
constexpr uint32_t kShellCommand = 0x100000, kShellFunction = 0x800000;

// A point as the core takes it: vertical in the low 16 bits, horizontal
// in the high 16 bits, from the content's top left.
inline int32_t M4Point(int vertical, int horizontal) {
  return int32_t((uint32_t(uint16_t(horizontal)) << 16) | uint16_t(vertical));
}

// The core's handling of the keys of one event (code points, modifier
// bits): true when the core took them. Built with the desktop shell.
bool ShellTreatWindowKeys(int wn, const uint32_t* keys, int count, uint64_t modifiers);

// The text cut to at most max bytes at a character boundary.
std::string CutUTF8(const std::string& text, size_t max);

// "Missing Stub: OSCreateControl <kind>" and friends: every one is logged,
// the user sees one alert per kind in a run. The alert goes through this
// function (tests replace it).
extern void (*gShellStubAlert)(const std::string& text);

// ---- Modal questions, menus and the bottom bar ----

struct OSMenu;

// A yes/no question over the parent window through the core's question
// window; 2 when it is closed without a choice.
int M4YesNo(int parent, const char* text, int focus);
// A client reply arrived (any thread): the main thread's waiting pass
// wakes to handle it.
void NotifyRunLoopOfClientReply();
// Check marks of the output medium in the window's operations menu, read
// from the medium at byte 24 of its record (and, for reports, the flag at
// byte 28): a selection window checks item 1 for medium 1 and item 2 for
// 16; a report window item 1 for the screen (6), 2 for the printer (1), 4
// for an export file (2), 5 for medium 5, and item 7 with the flag.
void MarkDsWMedia(int wn);
void MarkRsWMedia(int wn);
// A server's menu bar: the first two menus stay, a "File" menu with the
// texts 1885 and 1886 (commands 1 and 2) comes third; the menu it made.
void SetServerMenu();
OSMenu* OSServerMenu();
// Report coordinates need no print scaling here.
int PrXScale(int x);
int PrYScale(int y);
bool CanHandlePrint();
void MarkModule(const char* name);
void RegisterMenu();

// A window's own menu hidden: when the window has an operations menu, the
// menu keys no longer look in it (the core's shown window menu becomes 0).
void HideWnMenu(int wn);

// What the bottom bars of some windows count (null: the text is not
// drawn): the items of a to-do window's task manager; the subscript text
// of an archive window. The desktop side sets both to the core's answers
// when it starts; tests put their own.
struct OSBottomBarSources {
  int (*taskManagerItems)(int wn);
  std::string (*archiveSubscript)(int wn);
};
extern OSBottomBarSources gOSBottomBarSources;

// A text drawn into the bottom bar offset points from the content's right
// edge. Built with the desktop shell; the decorations themselves are
// OSPaintAll's, the bar's height and HTML UpdateBottomBorder's
// (oswindows.h).
void DrawStringInBottomBar(int wn, const std::string& text, int offset);
