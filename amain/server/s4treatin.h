// The server's reception of client/server frames on the main thread, and
// the queue of requests postponed until the main thread is free.
#pragma once

#include <cstdint>

#include "wire/c4events.h"

// The server side of a client/server frame (kinds 3 and 14).
void TreatInMessage(socket_ref socket, const void* data, int length, TimingData* timing);
// Serves the first postponed request; true when one was served.
bool NextMessageInQueue();
int PostponedRequestCount();
// No-wait requests held back while reception postpones work (a timed
// operation, the mail run, busy report areas) wait in arrival order. The
// client expects no answer, so nothing tells it to slow down: the list is
// bounded per connection and in all, and a request past either bound is
// dropped with a log line.
constexpr int kMaxPostponedPerSocket = 64;
constexpr int kMaxPostponedInAll = 1024;
// Registers the above with the network layer's dispatch (server seams).
void InstallServerReception();
