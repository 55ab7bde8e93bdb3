// Ending the program abnormally so that a crash report or a core file is
// left, and logging the calling thread's stack.
#pragma once

// Sends the program SIGQUIT and SIGSEGV; if it still lives, sleeps ten
// seconds and exits with status -1. Does not return.
[[noreturn]] void M4Crash();
// Logs "CRASING TO COLLECT CRASH DATA, Cause: " and the cause, then ends
// the program through M4Crash(). Does not return.
[[noreturn]] void M4Crash(const char* cause);
// Lifts the core-file size limit and aborts, so that a core file is written.
[[noreturn]] void DumpCore();
// Logs a backtrace of the calling thread, at most 100 frames.
void OSBacktrace(const char* reason);
// Logs the given frames between a start and an end line.
void LogBacktrace(const char* reason, void* const* frames, int count);
