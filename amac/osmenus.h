// The program's menu bar.
#pragma once

// Builds the program's menus from the loaded definitions. This platform
// shows no menu bar, so there is nothing to build.
void SetupMenus(unsigned char flag);
