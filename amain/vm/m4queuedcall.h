// Queued script calls: a script on any thread has a routine run by the
// main thread (QUEUED and QUPDATING calls). The call's values are packed
// as a remote-call body (vm/m4remote.h), which never leaves the process,
// and the record is posted to the main event list as msg_queued_qsl_call.
// In wait mode (QUPDATING) the caller blocks until the main thread has run
// the routine and then takes back its VAR arguments and result; otherwise
// the call is fire-and-forget and the main thread frees the record.
//
// A record: made by the caller -> posted (or, waited for on the main
// thread, run at once) -> run by the main thread -> results packed -> the
// waiter is woken, or the record freed. Invariants:
//   1. a waiting caller does not count as a running background script
//      while it waits, so pausing background scripts never waits for it;
//   2. at quit a waiter stops waiting and takes nothing back ("not run");
//      the record is then the main thread's to free, if it ever runs it;
//   3. a call whose routine is not found (or does not fit) leaves the
//      caller's variables and result cell as they were.
#pragma once

#include <cstdint>

struct glExecType;
struct TimingData;

// How a call reaches the main event list: the poster the start-up
// registers posts the record as a msg_queued_qsl_call event, whose handler
// is HandleQueuedCall. Without one a call that is not run at once is not
// made (logged). Returns the poster it replaces.
using QueuedCallPoster = void (*)(void* record);
QueuedCallPoster SetQueuedCallPoster(QueuedCallPoster poster);
// The main event list's handler of msg_queued_qsl_call: runs the call, or
// posts it again while calls are held.
int HandleQueuedCall(void* data, TimingData* timing);

// Carries out the "Queue Call" instruction whose opcode was just read:
// call mode, queue mode and the 32-bit entry offset follow; the argument
// cells (with the result cell of a function below them) are on the data
// stack and are popped. Returns 0 on a run-time error, else 1.
int SendQueuedQslCall(glExecType* exec);

// Main thread: runs one posted call (the record of the event) and frees
// or hands it back. timing (may be null) receives the routine's name.
void ReceiveQueuedQslCall(void* record, TimingData* timing);

// The number of calls posted and not yet run or released (tests).
int PendingQueuedQslCalls();


// A call runs in its caller's company, slot and language state. While the
// main thread runs one, the call-stack dump adds the caller's innermost
// code positions (the Queue Call instruction's, then the caller's saved
// frames), newest first, at most kQueuedCallFrames of them.
constexpr int kQueuedCallFrames = 10;
struct QueuedCallFrame {
  const unsigned char* body;
  int32_t offset;
};
// Copies at most max of those positions of the call the main thread runs;
// their count, or -1 when the calling thread is not the main thread
// running a queued call.
int QueuedCallFrames(QueuedCallFrame* out, int max);
