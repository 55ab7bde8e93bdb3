#include "users/m4slotsocket.h"

m4_slot_id FirstSlotWithSocket(socket_ref) { return BlankSlotId(); }

void SetSlotSocket(m4_slot_id, socket_ref) {}
