// Script sockets (kind 15): connections that a script opens, frames with
// a routine of its own and reads message by message.
//
// Received messages travel: listener thread (cut by the slot's framing
// routine, s4recv.h) -> main event list -> QslSocketMessage on the main
// thread, which appends the message to the slot's input_area -> a
// script's TakeQslSocketInput, which takes the whole area.
//
// Bounds: a slot's unread input is capped by the message-size setting
// (g_net.settings.max_message): a message that would carry it past the cap
// is dropped and the slot closed, logged.
// Invariant: input_area is only touched under the server mutex.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct m4area;

// Whether ref names a slot of kind 15. REQUIRES the server mutex.
bool IsQslSocket(socket_ref ref);
// Main thread: appends one received message to the slot's input and wakes
// the waiting readers. A slot no longer of kind 15 drops it.
void QslSocketMessage(socket_ref ref, const void* data, int length);
// Waits until the slot holds input or timeout_ms passes (0: one look),
// then takes the whole input area (the slot's becomes none). On the main
// thread the wait treats the main event list, so messages land while it
// waits; other threads sleep until the main thread appends one. The wait
// also ends early when the slot stops being of kind 15. Null when nothing
// came; the caller owns the area.
[[nodiscard]] m4area* TakeQslSocketInput(socket_ref ref, int64_t timeout_ms);
