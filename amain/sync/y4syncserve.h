// The server side of record sync: a client (99) or a peer server (166)
// asks once per register or settings block to be kept in step, giving the
// highest server sequence it holds; the request stays in the session's slot
// (sync/y4syncreq.h) and every auto-sync round visits the slots in turn and
// sends each requester what it lacks: the block when newer, the register's
// records newer than what was sent in sequence order, then the deletes of
// "UUIDHistoryVc" since what was sent. A request with nothing left is
// answered with 21 once per sync-init it took; a peer server also gets the
// progress figures (162) whenever they change.
//
// A requester that holds nothing yet (position 0) is filled from the live
// database in sequence order: each record leaves with its latest sequence,
// and a record changed during the fill comes again later with its newer
// one, so the requester ends with the set as it stands when the fill ends;
// deletes older than the fill's start are not sent (the requester never
// had those records).
//
// Only what the session may read is served: a register or block marked
// synchronised, not kept toward the server only (direction 2), in the
// company the session logged in to (0 for one kept for all companies),
// readable by the session's user; a peer server's request (166) only from a
// session of client type 15 whose user holds the action right
// "ServerSync". Anything else is refused, logged, and treated as a server
// that is not configured for sync treats it: the requester is told at once
// that nothing follows (21).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4slot.h"
#include "engine/d4format.h"
#include "sync/y4syncqueue.h"

class hstring;
class record;
struct mem_reader;

// The session client type of a peer server syncing from this one.
constexpr int32_t kSyncPeerClientType = 15;
// The action right a peer server's user needs.
constexpr const char* kServerSyncAction = "ServerSync";
// A session keeps at most this many sync-inits of names that are neither
// register nor block (nothing is ever sent for them, but a register
// defined later is served to a request kept); past it each such init is
// answered "finished" at once and refused, so that a peer sending ever
// new names costs no more memory or round time.
constexpr int kMaxUnknownSyncNames = 16;
// More than this many bytes waiting in a session's send queue stops the
// sending for the time being.
constexpr int64_t kSyncSendQueueLimit = 1000000;
// A visit that stopped at a full send queue comes again this many
// milliseconds later (well within the 3 seconds a full queue may keep a
// session waiting): a client that takes its fill a little slower than the
// server reads it out loses no more than this, not a whole interval, each
// time its queue fills; a session whose queue is still full then costs a
// look at its queue.
constexpr int64_t kSyncFullQueueRetryMs = 50;

// Taking a sync-init (DoReceiveSyncInit, declared with the sync queue the
// server dispatcher reaches) for the thread's current slot: no reply
// fields are written.

// The company the slot's session logged in to (the thread's when none).
int SyncSlotWorkCompany(m4_slot_id slot);
// Whether the current slot may be served the register or block (company:
// the one the request names; fromServer: a peer server's request, which
// needs client type 15 and "ServerSync"); a refusal is logged. A name that
// is neither register nor block is not refused here.
bool SyncMayServe(const char* name, int company, bool fromServer);

// One visit of one slot within a round; true when the round's time was
// used up (the round stops and resumes after this slot).
bool PollSyncServerSlot(m4_slot_id slot, int roundStart, int roundBudget);
// The earliest time (milliseconds since start) at which a slot the visits
// since the last call looked at comes due again; INT64_MAX when none. The
// round asks for its next run then.
int64_t TakeNextSlotVisitDue();

// Whether the polled session (the thread's current slot) may receive the
// record: mail by mailbox, activities by persons, other registers by their
// hooks "RecordShouldBeSynchronised" (initial: "...Initially").
bool RecordShouldBeSyncedToClient(record& rec, bool initial);

// The sync interval of "SyncOptionBlock" in seconds (3 when unset).
int SyncIntervalSeconds();

// The figures a peer server last reported for a register this server
// follows, and its "SyncFromServerPos"; outputs 0, 0, -1, 0 and false when
// this is not the server module or nothing is known.
bool GetSyncReceiveProgress(const hstring& reg, m4sequence* localPos, m4sequence* sentPos, int* left,
                            m4sequence* fromServerPos);
