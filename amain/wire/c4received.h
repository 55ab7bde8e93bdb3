// Received messages by socket kind: what the main thread does with a
// message the socket layer handed over (event 0), and the queue of server
// requests postponed until the main thread is free.
//
// Every length is bounded by the handle that holds the message: a frame
// under 20 bytes (a request under 50) is dropped and its connection
// closed, logged; nothing received from outside ends the program.
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4events.h"

// Treats one received message (takes over data, a handle).
void TreatReceivedMessage(void* data, socket_ref socket, TimingData* timing);
// A slot's connection closed: its requests fail, its sessions end.
void TreatDisconnect(socket_ref socket);
// The server side of a client/server frame (kinds 3 and 14).
void TreatInMessage(socket_ref socket, const void* data, int length, TimingData* timing);
// The client side (kind 2): replies, status answers, report objects.
void TreatInClientMessage(socket_ref socket, const void* data, int length);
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
// Registers the main-event descriptor with the run loop (main thread, once).
void InstallMainEventSource();
// Counters of what was refused (tests and the socket list).
struct ReceivedCounts {
  int droppedFrames;    // frames too short, not unpacking or of unknown type
  int refusedLines;     // handset and poll lines refused
};
ReceivedCounts GetReceivedCounts();
