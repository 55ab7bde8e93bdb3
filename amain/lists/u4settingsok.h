// OK of the settings windows: the block shown in the window is stored,
// the window closes and the window actions of a stored block run. Main
// thread only.
#pragma once

// OK of a settings window of kind 8: under the window's company, leaves
// the current field and stores the block (its checks run); on success runs
// window action 16, closes the window and answers true. A block that is
// read-only here answers false without a message of its own; a refused
// store puts the focus on the recorded field error and answers false.
bool SblOK(int wn);
// OK of a settings-block window of kind 9: the same, and window action 20
// runs after the window closed.
bool HblOK(int wn);
