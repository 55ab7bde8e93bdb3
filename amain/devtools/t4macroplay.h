// The macro player's pace as the pointer automation needs it: the wait
// that keeps the user interface responsive while a replayed step lets the
// user watch, and the player's step that the application runs when the
// next one is due. The player itself (reading a recording and replaying
// its actions) is not built yet: a step only counts. Main thread only.
#pragma once

// Waits ms milliseconds running the event loop.
void MacroSleep(int ms);
// The player's next step; how many steps ran (tests).
void StepMacro();
int MacroStepsRun();
// Makes the pointer automation wait with MacroSleep.
void InstallMacroPlayerHooks();
