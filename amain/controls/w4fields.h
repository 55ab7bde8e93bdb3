// Services of the field editor that the core calls. Until the window
// layer is built there is no edit field to leave.
#pragma once

// Leaves the window's current edit field: its after-edit checks run and
// its value is stored into the window's record.
inline void EFDesel(int window) {}

// The tool window and the enabling of its buttons for a window.
inline void SetupToolW() {}
inline void ToolWEnabling(int window) {}
