// The last quit signal the process received, kept below the program entry
// so that long script runs and waits can ask it.
#pragma once

#include <atomic>

namespace os_quit_detail {
// Written by the signal handler, read by any thread: a lock-free atomic is
// safe in both places.
extern constinit std::atomic<int> g_quitSignal;
}  // namespace os_quit_detail

// The number of the last quit signal (SIGINT, SIGTERM) received, 0 none;
// safe to ask from any thread. Long script runs ask it between slices,
// since the run loop that serves the signal does not run under them.
// Inline: every script run asks it, a native call-in once per run.
inline int OSQuitSignalReceived() { return os_quit_detail::g_quitSignal.load(); }
// Notes a received quit signal; safe to call from a signal handler.
void OSNoteQuitSignal(int signal);
