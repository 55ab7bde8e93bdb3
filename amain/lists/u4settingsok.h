// OK of the settings windows: the block shown in the window is stored,
// the window closes and the window actions of a stored block run. Main
// thread only.
#pragma once

// OK of a settings window of kind 8: under the window's company, leaves
// the current field, checks the matrix rows (message 1006 for a blank row
// between rows with data; the rows after the last with data trimmed) and
// stores the block (its checks run); on success runs window action 16,
// closes the window and answers true. A block that is read-only here
// answers false without a message of its own. A refused check or store
// answers false with the focus moved: on the control a result of 1 or
// more names, else on the recorded field error.
bool SblOK(int wn);
// OK of a settings-block window of kind 9: the same, and window action 20
// runs after the window closed.
bool HblOK(int wn);
