// Services of the window manager that the core calls.
#pragma once

// The record buffer of the open window; null when there is none.
void* GetRa(int window);
// Closes the window and its platform window.
void WClose(int window);
