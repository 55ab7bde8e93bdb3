// Edit commands shared by menus, keys and scripts that act on the front
// window: select all, and the device simulators. Main thread only.
#pragma once

// Selects all text of the focused field; in a paste-special window the
// field of its mother window (the field being pasted into).
void DoEditMarkAll(int wn);
// Opens the simulator window of a device definition set (1 Communicator,
// 2 Pocket PC, 3 Series 90, 4 E61, 5 N82, 6 E90, 7 iPhone, 8 B-Pad, 9 Pocket
// PC landscape); other types nothing.
void OpenSimulator(int deviceType);
