// What follows a change of records beside the record-window operations:
// records dragged from one window and dropped on another, and an open
// to-do window taking in a changed activity without filling itself again.
// Main thread only.
#pragma once

// A drag that began in window source ended over the drop-target window
// (the track state's drop window). An archive row of the same register
// is stored as a new record in the target window's company; rows of the
// same register go to the drag-and-drop script hook ("Drop" + source
// class + "On" + target class); rows of another register to the built-in
// drop. A drop nobody handles beeps. The windows showing the target's
// register reload their lists; the thread's company comes back.
void DropRecOnWindow(int source);
// The built-in drop between windows of different registers: the script
// hook, a link to a workflow window, else the selected rows go to the
// browse-drag operation (here or at the server) when the drop is allowed.
// True when handled.
bool m4_WASpecMenu(int source, int target);
// The to-do window wn takes in an activity record (of "ActVc") that was
// changed (kind 2), is new (kind 1), or else fills again; then it sorts,
// repaints and runs "UpdateDueTasks".
void UpdatePunchToDoW(int wn, void* activity, int kind);
// Appends the activity's item when it passes the window's filter; only
// for a window with an item buffer.
void AddToToDoW(int wn, void* activity);
