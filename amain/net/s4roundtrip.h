// The synchronous request round trip on the client's server socket (the
// old request path): one request at a time is sent and its reply, a server
// frame of type 0, is waited for in a single reply slot.
//
// The listener hands the reply to the main thread, whose treatment of the
// client's server frames stores it here (StoreOldPathReply) and raises the
// reply flag; the sender, waiting in SendM4EventTCP, takes it. Answers
// "try again" and "timed op is running" are asked again after 500 ms.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct handle_dummy_struct;
struct mem_reader;

// Stores the body of a reply of the old path (from its reply head on) in
// the reply slot and raises the flag; a reply nobody waits for is dropped
// (logged). Main thread.
void StoreOldPathReply(const void* body, int length);
// Whether a sender waits for a reply of the old path now.
bool OldPathWaiting();
// The request type of the old path's request in flight (0 none): its
// reply may travel unpacked (ReplyIsUnencrypted).
int16_t OldPathTypeInFlight();
void SetOldPathTypeInFlight(int16_t type);

// Sends the framed request on the socket and, unless no_wait, waits up to
// timeout_ms for its reply. Returns the reply's status with reader over
// the reply (reader.owner is the reply handle, which the caller frees);
// 0 when nothing is awaited or the socket went before the send; 5 when
// the connection died, the time-out passed or the reply is broken; 9 for
// a lost print-server link (kind 13).
int16_t SendM4EventTCP(socket_ref socket, handle_dummy_struct* request, bool no_wait, mem_reader& reader,
                       int timeout_ms);
