#include "sync/y4syncreq.h"

#include <unordered_map>

#include "users/m4sessions.h"

namespace {

struct SlotSync {
  int32_t session = 0;
  SyncRequest* list = nullptr;
  bool active = false;
  int64_t stamp = 0;
};

std::unordered_map<m4_slot_id, SlotSync>& Slots() {
  static auto* slots = new std::unordered_map<m4_slot_id, SlotSync>();
  return *slots;
}

// The slot's entry for its current session (an entry of an earlier session
// is disposed).
SlotSync& Of(m4_slot_id slot) {
  SlotSync& s = Slots()[slot];
  const int32_t session = SlotSessionId(slot);
  if (s.session != session) {
    DisposeSyncRequests(s.list);
    s = SlotSync();
    s.session = session;
  }
  return s;
}

}  // namespace

SyncRequest* SlotSyncRequests(m4_slot_id slot) { return slot < 0 ? nullptr : Of(slot).list; }

void AddSlotSyncRequest(m4_slot_id slot, SyncRequest* request) {
  if (slot < 0 || !request) {
    delete request;
    return;
  }
  SyncRequest** at = &Of(slot).list;
  while (*at) at = &(*at)->next;
  request->next = nullptr;
  *at = request;
}

bool SlotSyncActive(m4_slot_id slot) { return slot >= 0 && Of(slot).active; }

void SetSlotSyncActive(m4_slot_id slot, bool active) {
  if (slot >= 0) Of(slot).active = active;
}

int64_t SlotSyncStamp(m4_slot_id slot) { return slot < 0 ? 0 : Of(slot).stamp; }

void SetSlotSyncStamp(m4_slot_id slot, int64_t stamp) {
  if (slot >= 0) Of(slot).stamp = stamp;
}

void PushSlotSyncRequest(m4_slot_id slot, SyncRequest* request) {
  if (slot < 0 || !request) {
    delete request;
    return;
  }
  SlotSync& s = Of(slot);
  request->next = s.list;
  s.list = request;
}

void DisposeSyncRequests(SyncRequest* list) {
  while (list) {
    SyncRequest* next = list->next;
    delete list;
    list = next;
  }
}

void ClearSlotSyncRequests() {
  for (auto& [slot, s] : Slots()) DisposeSyncRequests(s.list);
  Slots().clear();
}
