// The hand-over of messages from any thread to the main thread.
//
// Worker threads never act on what they receive: they wrap it in a
// message and post it. In the direct mode the run loop delivers each
// message to TreatTarnoMessage through the main-thread call queue
// (osmainthread.h), in the order of posting; in the queued modes (a
// synchronisation, fast processing, a long operation under load) the
// message goes to the core's main event list instead, which the client
// poll step drains.
//
// The event count (ggp->eventCount) counts posted messages that are not
// yet dispatched and count (MessageCountsInQueue). It is only read for
// back-pressure and for the mode choice, and changed with atomic builtins.
#pragma once

#include <cstdint>

#include "net/s4mainqueue.h"
#include "wire/c4events.h"

// One message; allocated with m4malloc by the poster, freed by the main
// thread after dispatch.
struct m4msghdr {
  m4msghdr* next;     // link in the main event list; null when direct
  int32_t type;       // kTxMessageType
  socket_ref socket;  // -1 none
  void* data;         // owned by the message until dispatched
  int32_t value;      // counter 0 of the dispatch timing (receive time)
  int32_t time;       // enqueue time, milliseconds since start (list only)
  int32_t serial;     // running number (list only)
};

// Hands one message to the main thread; never refuses and never waits for
// an alert that shows (the main thread's treatment waits instead). Off the
// main thread it slows a received data message by up to five 50 ms pauses
// while more than 300 messages are counted.
void EnqueueMessage(void* data, kTxMessageType type, socket_ref socket, int value);
// True when messages go to the main event list instead of direct delivery.
bool UsingQueuedMessages();

// A thread's batch of hand-overs: between Open and Close the messages the
// thread posts are held, in order, and handed to the main thread together
// when the outermost batch closes, with one wake-up for all of them (the
// listener's round posts every message it read this way). A batch may be
// closed under the server mutex only when nothing is held.
void OpenMessageBatch();
void CloseMessageBatch();
// Hands on what the thread's open batch holds (the batch stays open).
void FlushMessageBatch();
bool MessageBatchOpen();
// The main thread's side: dispatches one direct message (m4msghdr*), or
// retries it a second later while an error or system alert shows.
void TreatTarnoMessage(void* message);

// Held on the main thread while it waits for the reply of a request of
// its own. Received data is then treated even while an alert shows: the
// reply is among it, and the wait may run inside the alert's event loop
// (a reconnect started from there), where holding it would keep the wait
// from ever ending. Every other kind of message stays held. Made on
// another thread it does nothing.
class MainThreadAwaitsReply {
 public:
  MainThreadAwaitsReply();
  ~MainThreadAwaitsReply();
  MainThreadAwaitsReply(const MainThreadAwaitsReply&) = delete;
  MainThreadAwaitsReply& operator=(const MainThreadAwaitsReply&) = delete;

 private:
  bool counted_;
};

void EventCountAdd(int delta);
int EventCount();
