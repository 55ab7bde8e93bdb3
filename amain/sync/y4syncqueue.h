// The sync queue: the messages that arrived for record synchronisation,
// kept in arrival order and taken only by PollSyncQueue.
//
// A server queues the requests of its clients and peer servers (98, 102,
// 136, 139, 140, 141, 167), each with a copy of its body, the session slot
// that sent it and that slot's session id; an item runs only while its slot
// still serves that session (logged in): a slot freed or taken by another
// session since drops the item, logged. At most 10,000 items wait; a
// request beyond them is dropped (logged). A client's server messages (18
// to 29, 160 to 162) wait in its own list of the client layer
// (client/m4servermsg.h), which PollSyncQueue takes after the server's.
//
// Each tag runs through its handler (SetSyncQueueHandler; the sync layer
// registers the receivers at start-up): 18, 19, 25 results of what a
// client sent; 20, 160 records, 23, 161 deletes, 26 blocks from the
// server; 21 a finished sync-init; 28 a queued remote call; 29 a barrier
// answered; 140 a record check (sync/y4synccheck.h; its answer 27 is
// the sync reports' own, accounting/a4syncreports.h); 98, 102, 136 records, deletes and blocks from a client; 139,
// 167 results of what the server sent; 141 the barrier, answered with 29
// behind the results before it; 162 a peer server's progress. A tag
// without a handler is dropped, logged.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct m4area;
struct mem_reader;

struct SyncQueueItem {
  int32_t tag = 0;
  m4_slot_id slot = -1;
  int32_t session = 0;  // the slot's session id when queued
  std::vector<uint8_t> body;
};

constexpr size_t kMaxSyncQueueItems = 10000;
// The bytes of the bodies one session may have waiting, and all sessions
// together: a session's message may be 2 MB, so the item count alone would
// let one peer hold gigabytes. An item past either bound is dropped (with
// a log line) as one past the count is; the sender gets no result for it
// and sends it again on its next connection.
constexpr size_t kMaxSyncQueueSlotBytes = 32u * 1024 * 1024;
constexpr size_t kMaxSyncQueueBytes = 256u * 1024 * 1024;

// Appends the rest of the request (from the reader's position) with its
// tag, the sending slot and that slot's session id; the sync task is made
// when there is none.
void QueueSyncRequest(int32_t tag, m4_slot_id slot, int32_t session, const mem_reader& in);
// The items waiting, oldest first (tests and status reports).
std::vector<SyncQueueItem> SyncQueueItems();
void ClearSyncQueue();
// The bytes of the bodies waiting from the slot.
size_t SyncQueueSlotBytes(m4_slot_id slot);

// Runs a queued item on the thread with its slot made current; the reader
// is at the start of the stored body.
using SyncQueueHandler = void (*)(int32_t tag, mem_reader& in);
void SetSyncQueueHandler(int32_t tag, SyncQueueHandler handler);
// Registers the receivers of the sync layer.
void InstallSyncQueueHandlers();

// Takes the items in order and runs each until budgetMs have passed since
// startMs (milliseconds since start). The database is held from the first
// item that stores (any but 27, 29, 87, 140 and 141) to the end: with
// flush the hold is committed and what the items answered is sent, and 0
// is returned; without, 1 when the hold is left for the caller to commit,
// else 0. *didWork (when given) is set when an item was taken, else to
// whether items still wait.
int PollSyncQueue(int startMs, int budgetMs, bool flush, bool* didWork);

// Record sync started by a client (99) or a peer server (166) for one
// register or block of the current slot's session (sync/y4syncserve.h).
void DoReceiveSyncInit(mem_reader& in, bool serverToServer);
// A client's sync start (99): DoReceiveSyncInit(in, false).
void ReceiveSyncInit(mem_reader& in);
// The requesting side: the server has sent everything it had for one
// register or block (21: company, name), and a followed server's figures
// for one register (162: name, company, its last and sent positions,
// records left).
void ServerFinishedWithSync(mem_reader& in);
void ReceiveSyncProgress(mem_reader& in);
// How many sync starts reached DoReceiveSyncInit (status reports, tests).
int SyncInitRequests();

// A peer server's initial data file (sync/y4syncfile.h): 179 starts the
// export of a register and writes the granted name (empty when refused)
// into the reply; 180 writes one chunk of a granted file (end flag, MD5
// text, bytes). The second argument of the first is not used.
void DoReceiveSyncInitWithFile(mem_reader& in, unsigned char, m4area* reply);
void DoReceivePollTextFile(mem_reader& in, m4area* reply);
