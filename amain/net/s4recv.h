// The receive path: a readable slot is accepted on (listeners) or read
// into its receive buffer, and the buffered bytes are cut into whole
// messages by the slot's kind (s4frame.h). Each message leaves as a
// handle holding exactly its bytes (HTTP: plus one NUL): to the main
// thread as event 0 (raising the slot's queued_messages), to an HTTP
// thread, or to a line slot's thread queue.
//
// Accepting guards the table: accepted connections hold at most seven
// eighths of the slots, so the program's own connects and listeners always
// find one. A full quota evicts the oldest accepted connection that has not
// completed a message (or an idle kept-alive HTTP one); without such a
// slot the newcomer is accepted and closed at once ("Too many connections,
// refused <peer>", at most once a second). Accepting never counts toward
// the slot allocator's restart rule.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct handle_dummy_struct;

// REQUIRES the server mutex and the slot's reader mark (m4socket.reader)
// held by the caller. Serves one readable slot; backoff is set when the
// reader should slow down. A plain slot's receive call runs without the
// server mutex (the slot marked receiving meanwhile, see s4socket.h); a
// TLS slot is read under it. The slot may be freed on return.
void TreatThisSocket(socket_ref ref, bool& backoff);
// Test seam: called on the reading thread right after each receive call
// made without the server mutex, before the mutex is taken back; null:
// none.
void SetReceiveProbe(void (*probe)(socket_ref ref));
// REQUIRES the server mutex (released around each hand-over).
void QueueMessagesFromSock(socket_ref ref, int64_t start_ms);
// REQUIRES the server mutex. One HTTP message, or null while incomplete.
handle_dummy_struct* GetOneHttpMessageFromSock(socket_ref ref, bool to_end);
// REQUIRES the server mutex. The first length bytes of the slot's buffer
// as a new handle; null for a length <= 0 or above held.
handle_dummy_struct* GetMessageFromHandle(socket_ref ref, int64_t held, int64_t length);
// REQUIRES the server mutex, held since the end of the connection was
// seen: event 2 for the slot, "<peer:port>: text", and the slot marked
// for it, while the slot is still the ended connection's. Let go of
// between the two, the slot could be torn down and handed to a new
// connection, whose sessions the disconnect would then end. A connection
// whose disconnect is listed already gets no second one.
void QueueLogOffMsg(socket_ref ref, const char* text);
// Replies of outgoing requests (kinds 22 and 34): the request layer owns
// the request a slot's kind_data[0] names and installs these once at
// start. Both are called on the listener thread with the server mutex
// held, so they must not take it. Without them, or without a request on
// the slot, replies are dropped and binary replies wait (up to the cap).
struct s4RequestReplyHooks {
  // Takes over one whole reply (a handle; HTTP replies end in one NUL).
  void (*append)(void* request, handle_dummy_struct* reply) = nullptr;
  // The size a binary reply must reach before it is taken; 0 or less:
  // not known yet.
  int64_t (*expected_size)(const void* request) = nullptr;
};
void SetRequestReplyHooks(const s4RequestReplyHooks& hooks);
// REQUIRES the server mutex. The script routine that cuts a kind-15
// slot's bytes into messages (owned by the slot; null or empty: none, all
// held bytes are one message). It is called as
//   FUNCTION LONGINT name(AREA bytes)
// with a copy of the held bytes and answers the length of the first whole
// message; 0, less, or more than is held: none yet. False when the slot
// is not of kind 15.
bool SetSocketFrameRoutine(socket_ref ref, const char* name);
// The count of accepted slots that may be in use at once.
int AcceptQuota();
// Test and fuzzing seam: appends bytes to the slot's buffer as if read,
// then cuts messages. REQUIRES the server mutex.
void FeedSocketBytes(socket_ref ref, const void* data, int length);
