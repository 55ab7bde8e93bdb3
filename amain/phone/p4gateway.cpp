#include "phone/p4gateway.h"

#include "users/m4session.h"

namespace {

m4_slot_id g_gateway[3] = {-1, -1, -1};  // by kind; [0] unused

bool InUse(m4_slot_id slot) { return slot >= 0 && SlotUsage(slot) == kSlotNormal; }

}  // namespace

void SetPbxGatewaySlot(int16_t kind, m4_slot_id slot) {
  if (kind == 1 || kind == 2) g_gateway[kind] = slot;
}

m4_slot_id PbxGatewaySlot() {
  if (g_gateway[2] != -1) return InUse(g_gateway[2]) ? g_gateway[2] : -1;
  return InUse(g_gateway[1]) ? g_gateway[1] : -1;
}

m4_slot_id PbxGatewaySlotOfKind(int16_t kind) { return kind == 1 || kind == 2 ? g_gateway[kind] : -1; }

int16_t GatewayKindOfSlot(m4_slot_id slot) {
  if (slot >= 0 && slot == g_gateway[1] && InUse(slot)) return 1;
  if (slot >= 0 && slot == g_gateway[2] && InUse(slot)) return 2;
  return 0;
}

void ClearPbxGateways() { g_gateway[1] = g_gateway[2] = -1; }
