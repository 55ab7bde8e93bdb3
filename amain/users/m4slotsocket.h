// Session slots bound to socket slots (users/m4session.h holds the table).
#pragma once

#include "base/m4thread.h"
#include "base/m4slot.h"

// The first session slot bound to the socket; -1 when none.
m4_slot_id FirstSlotWithSocket(socket_ref socket);
// Binds the session slot to the socket (-1 unbinds).
void SetSlotSocket(m4_slot_id slot, socket_ref socket);
