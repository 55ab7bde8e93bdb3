// The live-sync state that windows show: the status line's mode text and
// colour, and whether a synchronisation pass is running. Main thread only.
#pragma once

#include <string>

// The status line's text and colour pattern for the current company's
// program mode: 0 text 27620 in colour 7; 3 text 27621 in colour 7; 4
// (live sync) text 27622 when connected and logged in to the sync server
// (colour 7, or 9 while records wait to be sent), else 27623 in colour 2;
// either followed by " (" + the records waiting + " " + text 27624 + ")"
// while some wait; any other mode "" in colour 2. Texts are user-interface
// strings of the current language.
void LiveSyncCurModeString(std::string& text, int* pattern);
// Whether a synchronisation pass is under way.
bool SyncPassRunning();
void SetSyncPassRunning(bool running);
