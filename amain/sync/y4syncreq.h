// A session's sync requests on a server: one per sync-init the session's
// client (or peer server) sent, with the position the client confirmed.
// The server's slot poll that fills and walks them comes with the server
// side of sync; this is what the results and the senders need of it.
//
// A slot's list belongs to the session that made it: when the slot serves
// another session the old list is disposed at the next look-up. Main
// thread only.
#pragma once

#include <cstdint>

#include "base/m4slot.h"
#include "engine/d4format.h"

struct SyncRequest {
  SyncRequest* next = nullptr;
  int16_t company = 0;           // the company of the sync-init
  char name[100] = {};           // register or block name
  int16_t requesterCompany = 0;  // a peer server's own company
  m4sequence confirmed_pos = 0;  // highest sequence the client confirmed
  uint8_t initmode = 0;          // 1 while the initial fill runs
  m4sequence sync_snd_pos = 0;   // highest sequence held by or sent to the requester
  m4sequence sync_del_pos = 0;   // highest "HistSeqNo" handled for the requester
  int16_t pending_inits = 0;     // sync-inits not yet answered with 21
  uint8_t want_deletes = 1;
  // The figures last sent to a peer server in 162.
  m4sequence reported_local_pos = 0, reported_sent_pos = 0;
  int32_t reported_left = 0;
};

// The first request of the slot's list (null none); the list stays the
// slot's.
SyncRequest* SlotSyncRequests(m4_slot_id slot);
// Appends a request to the slot's list; the list takes it over.
void AddSlotSyncRequest(m4_slot_id slot, SyncRequest* request);
// The slot's sync active flag: set when a confirmed position moved.
bool SlotSyncActive(m4_slot_id slot);
void SetSlotSyncActive(m4_slot_id slot, bool active);
// The slot's sync stamp: milliseconds since start of its last sync visit;
// 0 or -1 unset.
int64_t SlotSyncStamp(m4_slot_id slot);
void SetSlotSyncStamp(m4_slot_id slot, int64_t stamp);
// Puts a request at the head of the slot's list; the list takes it over.
void PushSlotSyncRequest(m4_slot_id slot, SyncRequest* request);
// Frees the list, taking each element's next link before freeing it.
void DisposeSyncRequests(SyncRequest* list);
// Disposes every slot's list (tests).
void ClearSlotSyncRequests();
