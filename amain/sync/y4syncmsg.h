// The sync exchange on the wire, and the sending of the messages that
// report stored work.
//
// Message numbers (client requests, wire/c4request.h; server messages,
// wire/c4kinds.h):
//   98  mpNewSyncPost         client -> server  record        sync queue
//   99  mpSyncInit            client -> server  sync-init     at once
//   102 mpNewSyncDelPost      client -> server  delete        sync queue
//   136 mpNewSyncBlock        client -> server  block         sync queue
//   139 mpNewSyncPostResult   client -> server  record result sync queue
//   140 mpCheckSyncPost       client -> server  record check  sync queue
//   141 mpSyncSync            client -> server  empty         sync queue; 29
//   166 vi_mpSyncInit         server -> server  sync-init     at once
//   167 vi_mpNewSyncPostResult server -> server record result sync queue
//   18  smNewSyncPostResult   record result; 19 smNewSyncDelPostResult
//       delete result; 20 smNewSyncPost record; 21 smServerFinishedWithSync
//       finished; 23 smNewSyncDelPost delete; 25 smNewSyncBlockResult block
//       result; 26 smNewSyncBlock block; 27 smCheckPostResult; 29
//       smSyncSyncReply empty; 160 vi_smNewSyncPost, 161 vi_smNewSyncDelPost
//       (records in their text-backup form), 162 vi_smSyncProgress.
// A server answers each queued request at once with an empty reply; the
// outcome travels only in the result messages.
//
// Bodies (frozen; big-endian; every field starts at an even offset):
//   int16  16 bits; bool 16 bits, the low byte read; int32 32 bits;
//   seq    an m4sequence as two 32-bit words, high word first;
//   string 32-bit length n, n bytes, a zero pad byte when n is odd;
//   UUID   the 20 bytes as they are;
//   handle 32-bit length n, n bytes, pad to even; FF FF FF FF: no handle;
//   record the packed record (stored form) as a handle, length 0: none;
//   vi-record the record in its text-backup form as a handle;
//   block  a single block's packed image or a row block's rows as a handle.
//
// Sync-init (99, 166): int16 link company; string register or block name;
// seq from-server position ("SyncFromServerPos"); seq from-server delete
// position ("SyncFromServerDelPos"); 166 only: int16 the requester's own
// company, bool deletes wanted (always 0).
//
// Record (98, 20, 160): int16 link company (160: the requester's own);
// int16 kSyncType; string register name; record (160: vi-record); handle
// the attachment's file for "Attach2Vc", else no handle; 98 only: seq the
// record's sequence in the client's database; 98 and 20 only: int32 n and n
// "RLinkVc" records, the links from the record first, then those to it.
//
// Delete (102, 23, 161): int16 link company; int16 kSyncType (0); string
// "VcName"; UUID "ForUUID"; seq "HistSeqNo"; handle "OriginalImage" as
// stored (161: that image as a vi-record).
//
// Block (136, 26): int16 company; int16 kSyncType (0); seq the block's
// sequence when sent; string block name; block.
//
// Record result (139, 167, 18): int16 kSyncResult; int16 link company;
// string register name; UUID; seq the record's sequence in the server's
// database (a client answering: the "ServerSequence" it received); 18
// only: seq the client's own sequence (field 6 of its 98; 0 otherwise);
// result 1 only: record, the receiver's own version (167: vi-record).
//
// Delete result (19): int16 kSyncResult; int16 company as received; string
// register name; UUID; seq the server's sequence of the record before it
// was deleted.
//
// Block result (25): int16 kSyncResult (0); int16 company; string block
// name; seq the block's sequence on the server after storing; result 1
// only: block (never sent).
//
// Finished (21): int16 company; string name (read to 255 bytes).
// Progress (162): string register; int32 the peer's own company; seq the
// sender's last sequence; seq the position sent to this peer; int32
// records left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/m4slot.h"
#include "base/m4thread.h"

struct m4area;

// The second field of record, delete and block messages (frozen): 0
// normal; 1 and 2 force the sender's version (2 when a user resends a
// record).
enum kSyncType : int16_t {
  kSyncTypeNormal = 0,
  kSyncTypeForce = 1,
  kSyncTypeResend = 2,
};

// The first field of the result messages (frozen): 0 the sender's version
// stands; 1 conflict, the receiver kept its own, which follows; any other
// value is what the register's conflict hook answered.
enum kSyncResult : int32_t {
  kSyncResultAccepted = 0,
  kSyncResultConflict = 1,
};

// What a receiver does with a received record or delete.
enum kSyncResultAction : int32_t {
  kSyncActionUpdate = 0,
  kSyncActionInsert = 1,
  kSyncActionIdentical = 2,
  kSyncActionDelete = 3,
  kSyncActionIgnore = 4,
};

// The operation that met a conflict.
enum kSyncOp : int32_t {
  kSyncOpInsert = 0,
  kSyncOpUpdate = 1,
  kSyncOpDelete = 2,
};

// A link list longer than this is not read (the record's links stay).
constexpr int32_t kMaxSyncLinks = 1000;

// ---- Messages that report stored work ----
//
// A result (and the barrier reply behind it) must not reach the peer
// before the stores it reports are committed: a side that dies in between
// would lose a record the peer counts as delivered. While the thread's
// database is held these messages wait, in order, and leave once the hold
// has been committed (SendSyncOutbox). Each takes over the body.

// A server message to the session of the slot (dropped when the slot has
// served another session meanwhile).
void SyncSendToSlot(m4_slot_id slot, int16_t type, m4area* body);
// A client request to the sync server, its empty reply waited for.
void SyncSendRequest(int16_t type, m4area* body);
// A request to a peer server on the socket, for the link company, with the
// session id given.
void SyncSendToPeer(socket_ref socket, int16_t company, int32_t session, int16_t type, m4area* body);
// Sends what waits, unless the database is still held (then nothing).
void SendSyncOutbox();
// How many messages wait (tests).
int SyncOutboxSize();
// Drops what waits (tests, a lost connection).
void ClearSyncOutbox();

// ---- Server messages in large sends ----
//
// While a SyncSendBatch lives, the server messages for the session of its
// slot's socket are framed into one buffer and handed to the socket in large
// pieces (at kSyncBatchBytes and when it ends): the same bytes on the
// wire, one send for many small messages. Every other message to a slot
// sends what is gathered first, so the order holds.
constexpr size_t kSyncBatchBytes = 65536;
// A batch opened for a slot keeps the slot's socket, session and client
// type for its life (a slot visit runs on the main thread, where the slot
// table changes), so that each record sent does not look them up again;
// the sync window is told once, at the end, of the records sent meanwhile.
class SyncSendBatch {
 public:
  explicit SyncSendBatch(m4_slot_id slot);
  ~SyncSendBatch();
  SyncSendBatch(const SyncSendBatch&) = delete;
  SyncSendBatch& operator=(const SyncSendBatch&) = delete;
};
// The open batch's number: a new one for every batch opened, 0 while none
// is open. What a batch's sends may keep for its life is kept under it.
uint64_t SyncSendBatchSerial();
// When the open batch was opened for the slot: its socket, session and
// client type, as they stood then; false otherwise (nothing written).
bool SyncBatchSlotFacts(m4_slot_id slot, socket_ref* socket, int32_t* session, int32_t* clientType);
// Notes that the sync window should show a record sent: at once, or when
// the open batch ends.
void SyncBatchNoteSent();
// Hands what the open batch gathered to its socket.
void SendSyncBatch();
// A server message for the session on the socket: behind the others of
// the open batch when it is for that socket, else at once. False when it
// could not be framed or sent.
bool SyncSendServerMessage(socket_ref socket, int32_t session, int16_t type, m4area* body);
