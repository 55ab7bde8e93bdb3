// The desktop application on a display.
//
// A run that shows a user interface (not a server, gateway or watchdog
// role) gets the desktop application when a display is there (DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM set, and the X or Wayland socket it
// names answers) and the program was built with the desktop shell;
// otherwise the headless layer answers as before. It is made at the first
// need (the event loop, an alert, a panel), so tool runs that end at once
// never make one.
#pragma once

// Whether the environment names a display that answers.
bool OSDisplayPresent();
// Makes the desktop application when the run may have one (above), once;
// true when it exists afterwards.
bool OSInitGUI();
// True when the desktop application exists.
bool OSGuiActive();
// Tests and tool roles: forbids (false) or allows again the desktop
// application for this run.
void OSAllowGUI(bool allowed);
