// The wait window and the compile type of the front window.
//
// Without a display the wait window is its text in the program log: each
// new text shown is logged once; closing it is remembered so that the
// next text opens it again.
#pragma once

// Main thread only (other threads: nothing): opens or reuses the wait
// window and shows the text in it.
void DisplayMovWait(const char* text);
// Main thread only: closes the wait window.
void EndWait();
// Whether the wait window is open.
bool WaitWindowOpen();
// The compile type of the front window: 0 for the default definition set
// (no window is in front without a display).
int CurCompileType();
