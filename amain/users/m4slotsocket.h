// Session slots bound to socket slots.
//
// Stand-in until sessions are built: no session slot is bound to a
// socket.
#pragma once

#include "base/m4thread.h"
#include "users/m4slot.h"

// The first session slot bound to the socket; -1 when none.
m4_slot_id FirstSlotWithSocket(socket_ref socket);
// Binds the session slot to the socket (-1 unbinds).
void SetSlotSocket(m4_slot_id slot, socket_ref socket);
