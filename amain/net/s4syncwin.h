// The sync progress window's refresh: however many sync messages pass, the
// window is repainted at most once a second. Main thread only.
#pragma once

// Repaints the open sync window when more than 1000 ms passed since the
// last refresh (the sync layer says how, gNetHooks.repaintSyncWindow).
void UpdateSyncWn();
