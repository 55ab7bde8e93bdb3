// The request bracketing's global state: the reply buffer of the client
// request in progress and the main-thread events postponed while the main
// thread sends a request or waits for its answer.
//
// Main thread only, except the reply slot, which the thread that runs a
// request owns while it runs (one client request at a time per process).
#pragma once

#include <cstdint>

struct handle_dummy_struct;

// An event that arrived while the main thread could not treat it; the
// list holds the newest first. The data handle goes with the event.
struct PostponedEvent {
  PostponedEvent* next;
  int32_t kind;    // kTxMessageType
  int32_t socket;  // socket_ref
  void* data;
};

// The reply buffer kept until the request is closed; null when none.
handle_dummy_struct*& ReplyBufferSlot();
// A new entry at the head of the list.
void PushPostponedEvent(int32_t kind, int32_t socket, void* data);
// Unlinks and returns the head entry (the caller frees it with m4free);
// null when the list is empty.
PostponedEvent* TakePostponedEvent();
// Set while the main thread treats an event (the dispatch sets it).
bool TreatingEvent();
void SetTreatingEvent(bool treating);
