// Developer mode: the first byte of the settings block "DevSetBlock", read
// into the global record when the program settings are refreshed.
#pragma once

// Whether developer mode is on; false before the global record exists.
bool DeveloperMode();
