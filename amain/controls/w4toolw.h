// Opening the About window and bringing the background tool window in line
// with the tool-window switch. Main thread only.
#pragma once

// The number of the open About window of the current compile type, opened
// when none is open.
int DisplayAbout();
// The same (the menu's entry point).
int About();
// Opens or closes the background tool window ("BGWClass") by the switch:
// on unless the program type is 17, the program was started with
// "--no-background" or the setting "NoBackGround" is set.
void SetupToolW();
// The tool-window switch (the local database's opening, the import of
// settings and the storing of "LocalMachineBlock" set it).
void SetToolWindowSwitch(bool on);
bool ToolWindowSwitch();
