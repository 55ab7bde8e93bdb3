// The user interface's idle tick and the companions that keep open
// windows current after data changes.
#pragma once

#include <cstdint>

struct FileDesc2;

// The window manager's millisecond clock: milliseconds since the program
// started (the monotonic clock), cut to 32 bits. Tests may replace it
// (null restores it).
uint32_t WinClockMs();
using WinClockFn = uint32_t (*)();
void SetWinClock(WinClockFn clock);

// Marks that some window waits for its data to be loaded.
void SetWindowLoadPending();
// Marks that some window waits for a repaint; read (and cleared) by the
// idle pass.
void SetWindowRepaintPending();
bool TakeWindowRepaintPending();
// The interval of timed list reloads in milliseconds (120000 when the
// setting is 0 or less), and the switches that suspend them.
void SetListRefreshSeconds(int seconds);
uint32_t ListRefreshMs();
void SuspendListReloads(bool on);

// The program's idle tasks that the idle pass runs at most every 500 ms;
// set by the start-up layer (none: the pass runs without them).
using IdleTasksFn = void (*)();
void SetIdleTasksFn(IdleTasksFn fn);
// The next idle pass runs them, however short the time since the last
// run: a task was made due now (a transfer job's next step).
void RunIdleTasksAtNextPass();
// The first idle pass once ms have passed runs them, however short the
// time since the last run: a task comes due then (the sync round a slot's
// next visit is due at). The earliest of several such times stands.
void RunIdleTasksWithin(uint32_t ms);

// Requests the idle pass takes up: compiling every script source into the
// main object again, and the automatic OK of the company chooser once its
// window is open (the automatic login of the start-up); whether each is
// still pending. The mouse button held over a window: the pass tracks the
// control under the point it is given.
void RequestScriptRecompile();
bool ScriptRecompileRequested();
void RequestChooserAutoOK();
bool ChooserAutoOKRequested();
void SetIdleMouseHeld(bool held);
// The user closed a window: when it was the last one, the next idle tick
// ends the run (a desktop without windows offers nothing to go on with).
void NoteWindowClosedByUser();

// A request of window wn to the server could not be sent or lost its
// connection before the answer (any thread). The next idle pass connects
// to the server once more and loads the window again; when that fails too
// the user is told why, once for each opening of the window.
void NoteWindowRequestLost(int wn);
// A request of window wn was refused by the server with status: the next
// idle pass tells the user why, once for each opening of the window.
void NoteWindowRequestRefused(int wn, int16_t status);

// DoIdle(window, point x, point y, flag, flag) is declared in w4window.h.
void UpdateNamedWindow(const char* windowClass);
void UpdatePunchBrowses(FileDesc2* reg, const void* data, int kind, const char* windowClass, const char* text);
// Runs the script routine "UpdateDueTasks" when defined; its result.
int UpdateDueTasks();
// The benchmark loop of "--benchmark".
void DoBench(const char* routine);
