// Background scripts: the gate that pauses them while a connection to a
// server is being opened, and the process list that says what every
// script-thread job is doing (for the server's diagnostics).
//
// Gate states: open (PauseBGQsl not called, or ResumeBGQsl since) and
// paused (PauseBGQsl to ResumeBGQsl). A job counts itself running from
// StartBGQslOnThread to FinishBGQslOnThread; while paused, new jobs wait
// in StartBGQslOnThread, and jobs already counted run to their end.
// Invariants:
//   1. the pause flag and the running count change only under one mutex,
//      so a job never starts after PauseBGQsl has returned;
//   2. the running count is never below 0;
//   3. a job waiting for the main thread (a queued call) is not counted
//      while it waits (SuspendBGQslCount / ResumeBGQslCount), so a pause
//      taken on the main thread cannot wait for it for ever.
//
// Process ids count up from 0 over the program's life and are never
// shared by two entries.
#pragma once

#include <cstdint>

class hstring;

// Waits while background scripts are paused, then counts one more running.
void StartBGQslOnThread();
// Counts one running background script down.
void FinishBGQslOnThread();
// Sets the pause and waits until no background script runs.
void PauseBGQsl();
// Clears the pause; waiting jobs go on.
void ResumeBGQsl();
bool BGQslPaused();
int RunningBGQslCount();

// A job that waits for the main thread stops counting as running while it
// waits: true when this thread was counted (and now is not). Resume counts
// it again when given true, without waiting for the pause.
bool SuspendBGQslCount();
void ResumeBGQslCount(bool wasCounted);

// Adds an entry with a copy of the description at the head of the list;
// returns its id.
int32_t AddProcessToList(const hstring& name);
// Removes and frees every entry with the id; an unknown id changes nothing.
void RemoveProcessFromList(int32_t id);
// Logs the running count and the list (newest first) at debug verbosity
// and appends each description and a line end to out.
void DumpProcessList(hstring& out);
