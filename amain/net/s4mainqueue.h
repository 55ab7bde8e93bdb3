// The main event list: events handed from any thread to the main thread,
// in the order they came.
#pragma once

#include <cstdint>
#include <vector>

#include "wire/c4events.h"

struct m4msghdr;

// True when the message counts toward the event count: it has data and is
// not a received frame whose message-type word (big-endian, bytes 6..7 of
// its data) is 28, an asynchronous remote script call.
bool MessageCountsInQueue(const m4msghdr* message);
// Appends an event to the main event list (the queued hand-over mode):
// stamped with the time and a running number; off the main thread waits
// 50 ms at most three times while more than 2000 events are counted; a
// null event is dropped when the list is not empty.
void CommonEnqueueMessage(void* data, kTxMessageType kind, socket_ref socket, int value);
// One event to list: what CommonEnqueueMessage takes.
struct QueuedEvent {
  void* data;
  kTxMessageType kind;
  socket_ref socket;
  int value;
};
// Appends n events in order as CommonEnqueueMessage does each, with one
// pause check and one wake-up of the main thread for all of them.
void CommonEnqueueMessages(const QueuedEvent* events, int n);
// What the event list holds now, head first: each event's running number,
// the millisecond clock when it was queued, and its kind.
struct QueuedEventInfo {
  int32_t serial;
  int32_t time;
  kTxMessageType kind;
};
std::vector<QueuedEventInfo> ListQueuedEvents();
// The first event of the list, taken off it; null when empty.
m4msghdr* DequeueMessage();

// The descriptor the main thread sleeps on while it waits for events;
// SignalMainEvents wakes it (any thread).
int MainEventFd();
void SignalMainEvents();

class hstring;
// Hands a log line that a worker thread could not write (the log mutex
// stayed taken) to the main thread as event 30 (no slot). True when it
// was queued.
bool QueueLogThis(const hstring& text, int file, int number, const hstring& text2, bool flag1, bool flag2);
// The main thread's treatment of event 30: writes the line (frees data).
void TreatQueuedLogLine(void* data);
