// The sync queue: requests that clients and peer servers send for record
// synchronisation (and the remote calls without a wait), kept in arrival
// order and taken by the sync idle task (PollSyncQueue).
//
// Each item holds a copy of the request body, the session slot that sent
// it and the request's value as its tag (98, 102, 136, 139, 140, 141,
// 167; 118 for remote calls). An item runs only while its slot is still
// the session that sent it (same slot and session id, logged in): a slot
// freed or taken by another session since drops the item, logged.
//
// The receiving operations of record sync come with the sync subsystem:
// a tag without a handler is dropped (logged) when polled.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct mem_reader;

struct SyncQueueItem {
  int32_t tag = 0;
  m4_slot_id slot = -1;
  int32_t session = 0;  // the slot's session id when queued
  std::vector<uint8_t> body;
};

// The most items waiting; a request beyond them is dropped (logged): no
// idle task takes items until record sync is configured.
constexpr size_t kMaxSyncQueueItems = 10000;

// Appends the rest of the request (from the reader's position) with its tag,
// the sending slot and that slot's session id; logged at the verbose level.
void QueueSyncRequest(int32_t tag, m4_slot_id slot, int32_t session, const mem_reader& in);
// The items waiting, oldest first (tests and status reports).
std::vector<SyncQueueItem> SyncQueueItems();
void ClearSyncQueue();

// Runs a queued item on the thread with its slot made current; the reader
// is at the start of the stored body.
using SyncQueueHandler = void (*)(int32_t tag, mem_reader& in);
void SetSyncQueueHandler(int32_t tag, SyncQueueHandler handler);
// Takes up to max items in order and runs each through its tag's handler;
// the number taken.
int PollSyncQueue(int max);

// Record sync started by a client (99) or a peer server (166) for one
// register: not configured on this server yet (logged).
void DoReceiveSyncInit(mem_reader& in, bool serverToServer);
// How many sync starts reached DoReceiveSyncInit (status reports, tests).
int SyncInitRequests();
