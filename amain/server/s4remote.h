// The server's remote-call requests: a client runs a global script routine
// here (66 holding the database, 87 without, 118 without an answer or
// queued on the sync queue, 145 on a script thread answering later, 2013
// on a script thread without an answer). The body is the call of
// vm/m4remote.h after its queue flag.
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

bool IsRemoteCallRequest(int16_t type);
// Status 0 when served (the reply of 66/87 is in out); 13 when the call
// was refused. 145 answers from its script thread: reception must send
// nothing for it (RemoteCallRepliesLater).
int16_t DoRemoteCallRequest(int16_t type, mem_reader& in, m4area* out);
bool RemoteCallRepliesLater(int16_t type);

// The remote calls queued with the queue flag (118), oldest first, each
// run under the slot that sent it; the sync task's step. Returns how many
// ran.
int RunQueuedRemoteCalls();
int QueuedRemoteCallCount();
