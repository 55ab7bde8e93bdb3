// The desktop shell's Qt side, seen through a Qt-free header: only files
// of amac/qt/ include Qt. The platform layer calls these when the program
// was built with Qt (TARNO_HAVE_QT) and the run has a display.
//
// Our run loop drives and Qt is pumped: a pass's wait becomes Qt's event
// wait (QtShellWait), so no Qt exec() runs anywhere; modal alerts and
// panels are opened with open() and our passes run in the modal mode
// until they close.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>
#include <vector>

// Makes the application object (once); false when Qt finds no display.
bool QtShellStart();
bool QtShellStarted();
// The run loop's wait: as poll(), while Qt's own events are handled.
int QtShellWait(pollfd* fds, unsigned long count, int timeoutMs);

// Alert kinds and their icons.
enum QtAlertKind { kQtAlertError = 0, kQtAlertSystem = 1, kQtAlertCheckmark = 2 };
// Shows a modal alert with an OK button and runs modal passes until it
// closes. autoDismissMs >= 0: a modal-mode timer presses OK after that
// many milliseconds (macro playback).
void QtShellAlert(QtAlertKind kind, const std::string& text, long autoDismissMs);
// Asks a question with Yes and No (and Cancel) buttons, modally as an
// alert; 1 yes, 4 no, 2 cancel (Escape).
int QtShellQuestion(const std::string& text, bool withCancel);
// The alert or question on screen now, pressed as the user would press its
// default button; false when none shows (tests and playback).
bool QtShellPressAlert();
// The text of the alert on screen, empty when none.
std::string QtShellAlertText();

// The save panel: name is the proposed file name in and the chosen path
// out; extension (may be empty) is allowed beside any other type.
bool QtShellSavePanel(std::string& name, const std::string& extension);
// The folder the last save panel showed; empty when none.
std::string QtShellSavePanelFolder();
// The open panel: types are file name suffixes (empty: any file); dirs
// lets folders be chosen. Title and prompt may be empty.
bool QtShellOpenPanel(std::string& path, const std::vector<std::string>& types, bool dirs, const std::string& title,
                      const std::string& prompt);
// The record-picture panel of window wn (an open panel of the image
// types): the window's PictureTaker while it shows. False also when the
// window closed before the picture was chosen.
bool QtShellPicturePanel(int wn, std::string& path, const std::vector<std::string>& types);
// The open or save panel on screen: its window title, whether it accepts
// folders, its name filters; answers it (accept with the path, or
// cancel). False when none shows.
struct QtPanelState {
  bool open = false;
  bool save = false;
  std::string title;
  std::string acceptLabel;
  bool dirs = false;
  std::vector<std::string> filters;
  std::string proposedName;
};
QtPanelState QtShellPanelState();
bool QtShellAnswerPanel(bool accept, const std::string& path);

// ---- Menus ----

struct OSMenu;
// Mirrors the menu model (osmenus.h) as Qt menus from now on.
void QtShellInstallMenuMirror();
// Shows the pumps' progress and reconnecting windows as widgets; the open
// ones (null none) for tests.
void QtShellInstallPumpWindows();
class QWidget;
QWidget* QtShellProgressWidget();
QWidget* QtShellReconnectingWidget();
// A mirrored menu's actions as Qt holds them (tests).
struct QtMenuAction {
  std::string text;
  std::string shortcut;  // portable text, "Ctrl+Shift+N"; empty none
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  bool checkBox = false;  // a mail tag's check box, and its state
  bool checkBoxOn = false;
};
std::vector<QtMenuAction> QtShellMenuActions(const OSMenu* menu);
// The titles of the mirrored menu bar's menus, position 1 first.
std::vector<std::string> QtShellMenuBarTitles();
// Triggers the index-th action of the mirrored menu, as a user's choice.
bool QtShellTriggerMenuItem(const OSMenu* menu, int index);
// Pops the mirrored menu up at the screen point and runs tracking-mode
// passes until it closes; the chosen item's tag, -1 none.
int QtShellPopUpMenu(const OSMenu* menu, int x, int y);
// Closes the menu that is popped up (as Escape would); false when none.
bool QtShellClosePopUp();
// The mirrored menus of the menu bar, position 1 first (each window shows
// them in a bar of its own), and a function told after every change of
// the bar (null none).
class QMenu;
std::vector<QMenu*> QtShellBarMenus();
void QtShellSetBarObserver(void (*observer)());

// ---- Keys ----

struct OSEvent;
// Key presses with Command (Ctrl here) go to this first; when it answers
// true the key never reaches the window. The application's key handling
// by default (TreatAppKeyEvent); null restores it.
void QtShellSetAppKeyHandler(bool (*handler)(const OSEvent& event));

// ---- Notifications ----

// Shows notifications through the session bus's notification service
// from now on; false when there is no session bus.
bool QtShellStartNotifications();

// Opens a web address or a file through the desktop's URL service.
bool QtShellOpenURL(const std::string& target);
