// Native windows that the core calls. This platform layer has no native
// windows: a modal run returns at once.
#pragma once

// Runs the window's platform window application-modally and returns when
// it is closed.
inline void ModalAction(int window) {}
