// Work handed to the main thread ("perform on the main thread").
//
// Any thread queues a call; the main thread's run loop runs the queued
// calls at the start of every pass, in every mode, in the order they were
// queued (per posting thread, and overall by queue order). A poster that
// waits blocks until the main thread has run its call; the main thread
// itself never queues a call it waits for: it runs it at once.
//
// Lock rule: the queue is guarded by one mutex of this file, held only to
// add or take calls, never while a call runs.
#pragma once

using OSMainCall = void (*)(void* arg);

// Hands fn(arg) to the main thread. With waitUntilDone the caller returns
// after the call has run (on the main thread: runs it now). A waiting
// caller must not be a thread that the main thread itself waits for.
void OSPerformOnMainThread(OSMainCall fn, void* arg, bool waitUntilDone);
// Hands fn(args[i]) for each of the n args to the main thread, in order,
// with one wake-up of its run loop (none from the main thread itself: the
// loop runs the queued calls at the start of every pass).
void OSPerformManyOnMainThread(OSMainCall fn, void* const* args, int n);
// On the main thread: runs fn(arg) from the run loop's default mode after
// `seconds`.
void OSPerformAfterDelay(OSMainCall fn, void* arg, double seconds);

// Runs the calls queued so far (the run loop calls it); true when it ran
// any. Main thread only.
bool OSRunMainThreadCalls();
// Calls queued and not yet run.
int OSPendingMainThreadCalls();
