// Session slots: the number of the session slot a request, a job or a
// thread works for. One slot per connected client, web session, login in
// progress or the system; -1 is blank.
#pragma once

#include <cstdint>

using m4_slot_id = int32_t;

// The blank slot id.
constexpr m4_slot_id BlankSlotId() { return -1; }
