// The application object and its delegate: the program entry, launching,
// the idle and poll timers, event routing, the application menu's
// commands, termination, quit signals and restart.
//
// Life of the application (main thread):
//   OSApplicationMain  catches the quit signals, starts the clocks, keeps
//                      a copy of the command line, then
//   will-finish        (the application menu comes with the menu layer)
//   did-finish         launched; CommonMain (the whole core start-up,
//                      which installs the poll timer through InitTX);
//                      the idle timer; a pending interface reload
//   event loop         OSApplicationRun until the run loop is stopped;
//                      the program normally ends inside it, through
//                      OSTerminate and the orderly exit M4Exit.
//
// Quit: SIGINT and SIGTERM arrive through a self-pipe watched by the run
// loop in every mode and act as the application menu's Quit. The quit
// state goes 0 -> 1 (Quit, or QuitApplication); OSTerminate asks
// OSApplicationShouldTerminate, which either cancels (a window refuses to
// close: quit state back to 0) or closes the application's data and ends
// the process. While a synchronisation or a modal wait runs, Quit only
// requests the quit and the poll tick carries it out later.
#pragma once

#include <cstdint>

#include "platform/osevent.h"
#include "platform/osrunloop.h"

// The program entry's body; returns 0 when the event loop ends. launch is
// the program's own start-up, run once the application has finished
// launching (the entry passes it, so this layer need not know it).
using OSLaunchFn = bool (*)(int argc, char** argv);
int OSApplicationMain(int argc, char** argv, OSLaunchFn launch);
// The command line saved by the entry (a private copy).
int OSSavedArgc();
char** OSSavedArgv();
// Watches the quit signals' pipe from now on (the event loop starts it
// after the launch; a modal alert or panel shown during the launch starts
// it then, so that a quit signal ends the program while it waits).
void OSWatchQuitSignals();

// Delegate steps, run in this order by OSApplicationMain.
void OSAppWillFinishLaunching();
void OSAppDidFinishLaunching();
// The event loop: takes events in the default mode and routes them until
// the run loop is stopped.
void OSApplicationRun();
bool OSAppLaunched();

// A repeating timer of the delegate in the default run-loop mode only (so
// it does not fire during modal runs).
OSTimer* AddAppTimer(double interval, OSTimerFn action, void* userInfo);
// The idle tick (0.1 s) and the poll tick (0.3 s).
void OSAppIdleTimer(OSTimer* timer, void* userInfo);
void OSAppPollTX(OSTimer* timer, void* userInfo);
// Installs the poll timer (called by the core's InitTX); once.
void OSInitTX();

// Routes one event: key-downs go to the global key commands first,
// modifier changes set the held-modifier bytes of the global record.
void OSAppSendEvent(const OSEvent& event);
// Routes the events the nested pumps take through OSAppSendEvent and
// registers the poll timer, the quit and the restart the core asks for
// (platform/osappcalls.h): the first step of OSApplicationMain, and of the
// test set-up.
void OSInstallAppHooks();
// A Command-key event: true when a global key command handled one of its
// characters. Command-period while a cancel test pumps requests cancel.
bool TreatAppKeyEvent(const OSEvent& event);

// What the application object asks of the core above it: its parts of the
// ticks, the launch, the keys and the quit. The start-up sequence
// registers them (InstallLayerHooks) before the core starts; a member
// nobody set does nothing (the key commands handle nothing, the quit goes
// on, the termination is accepted).
struct OSAppHooks {
  // The idle tick's work (0.1 s) and the core's part of the poll tick
  // (0.3 s), each on the main thread.
  void (*idleTick)() = nullptr;
  void (*pollTick)() = nullptr;
  // Once launched: a pending interface reload.
  void (*launched)() = nullptr;
  // A Command-key character: true when a global key command handled it.
  bool (*keyCommand)(unsigned char key) = nullptr;
  // The modifier keys held now (shift, control, option, command).
  void (*modifierKeys)(bool shift, bool control, bool option, bool command) = nullptr;
  // The application menu's Quit: false when the core only noted the quit
  // (a synchronisation or a modal wait runs; the poll tick carries it out).
  bool (*quitNow)() = nullptr;
  // The termination steps: false when the quit is cancelled; does not
  // return when it accepts.
  bool (*shouldTerminate)() = nullptr;
  // A quit signal (SIGINT, SIGTERM): the run ends without asking anything,
  // also while an alert or question shows; does not return unless a reply
  // of the server is due (the poll tick then ends the run once it came).
  void (*quitBySignal)() = nullptr;
  // The application menu's About: the about window.
  void (*about)() = nullptr;
  // A soft restart, and the core's quit (which a relaunch follows).
  void (*restartSoftly)() = nullptr;
  void (*quit)() = nullptr;
};
// Sets the members that are not null; the others stay.
void OSSetAppHooks(const OSAppHooks& hooks);

// The application menu's items by tag (the application menu is menu 1).
enum : int {
  kAppMenuAbout = 1,
  kAppMenuSettings = 3,
  kAppMenuHide = 5,
  kAppMenuHideOthers = 6,
  kAppMenuShowAll = 7,
  kAppMenuQuit = 9,
};
// Dispatches an item of the application menu. Dropped while a client
// request's reply is due.
void OSDoAppMenuItem(int tag);

// Asks the application to terminate: OSApplicationShouldTerminate decides;
// when it accepts, the process ends there.
void OSTerminate();
// The termination steps; false when the quit is cancelled. Does not
// return when it accepts.
bool OSApplicationShouldTerminate();
// The core's request to terminate.
void OSQuitApplication();

// Restarts: with restart request 1 softly (without quitting); otherwise
// the program is started again, with the same command line in the folder
// it was started in, as the last step of the orderly quit. What starts is
// the file at the executable's path at start, so that a build an update
// installed there runs.
void OSRestartApplication();

// A data folder handed to the application to open: kept as the data
// folder when its name ends with ".qdf" (a "/" is added); "YES", which
// some launchers pass, is ignored. True when a folder was kept.
bool OSApplicationOpenFile(const char* name);
