// The client programs that act as the server's PBX gateways: one session
// slot per gateway kind (1 and 2), -1 while none registered. Requests for
// the exchange go to the kind-2 gateway when there is one, else to the
// kind-1 gateway; a slot no longer in normal use is no gateway.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

// Registers the slot as the gateway of that kind; other kinds change
// nothing.
void SetPbxGatewaySlot(int16_t kind, m4_slot_id slot);
// The gateway slot requests are forwarded to; -1 none.
m4_slot_id PbxGatewaySlot();
// The slot registered as that kind's gateway, in use or not; -1 none.
m4_slot_id PbxGatewaySlotOfKind(int16_t kind);
// 1 or 2 when the slot is that kind's gateway, else 0.
int16_t GatewayKindOfSlot(m4_slot_id slot);
// Forgets both gateways (tests).
void ClearPbxGateways();
