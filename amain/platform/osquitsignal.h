// The last quit signal the process received, kept below the program entry
// so that long script runs and waits can ask it.
#pragma once

// The number of the last quit signal (SIGINT, SIGTERM) received, 0 none;
// safe to ask from any thread. Long script runs ask it between slices,
// since the run loop that serves the signal does not run under them.
int OSQuitSignalReceived();
// Notes a received quit signal; safe to call from a signal handler.
void OSNoteQuitSignal(int signal);
