// Services of the controls and field editor that the window manager
// calls. Stand-ins until the controls and field-editing issue: they keep
// what they are told in the window's descriptor and do nothing visible.
#pragma once

// Leaves the window's current edit field: its after-edit checks run and
// its value is stored into the window's record.
void EFDesel(int window);
// Goes to the field (its number becomes the window's current field).
void EFGoto(int window, int field, int flag);
// Sets the record state of the window and refreshes its title.
void SetRs(int window, int recordState);
// Requests a repaint of the window (reload: its data too).
void SetUpdate(int window, bool reload = false);
// Shows the tile (tab page) of the window.
void ReTile(int window, int tile, int flag);
// Creates the labels of the window's controls.
void CreateLabels(int window);
// Marks the window's data for loading at the next idle pass.
void WindowLoadNeeded(int window);
// Deselects everything in the window.
void DeselectAll(int window);
// Sets the window's scroll bars.
void SetScrolls(int window);

// The tool window and the enabling of its buttons for a window.
inline void SetupToolW() {}
inline void ToolWEnabling(int window) {}

// Repaints requested so far (all windows); a test reads it.
int RepaintRequests();
