// The macro player: "macro.txt" (see devtools/t4devmode.h) played back
// step by step on the shell's timer. Each event line waits its recorded
// delay, the pointer glides to what the event concerns and the event is
// performed there. An operations-menu item is chosen only when that
// window's operations menu holds it, and a report drill-down line is never
// run from a recording; such lines are skipped (logged) with their timing
// kept. What is typed is read back with its escapes undone; a password
// field gets nothing. Main thread only.
#pragma once

#include <string>

// Waits ms milliseconds running the event loop.
void MacroSleep(int ms);
// Starts playing "macro.txt"; false (logged) when it cannot be read.
bool PlayMacro();
// The player's next step (the shell's timer calls it).
void StepMacro();
int MacroStepsRun();
// Whether a macro is playing.
bool MacroPlaying();
// Makes the pointer automation wait with MacroSleep and the error alert
// take part in recording and playback.
void InstallMacroPlayerHooks();

// The lines played so far that were skipped as not allowed (tests).
int MacroLinesSkipped();
