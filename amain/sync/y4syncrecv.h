// Receiving synchronised records, deletes and settings blocks from the
// other side of a sync link. from_client is 1 on a server for a client's
// request (98, 102, 136) and 0 for the server's messages (20, 160; 23, 161;
// 26). Each runs with the syncing flag set, under one hold of the database,
// and answers with a result that leaves only once its stores are committed
// (sync/y4syncmsg.h). What is refused or dropped before anything is stored:
// sync/y4syncguard.h.
//
// Records. The decision (first matching row; "rule": AutoResolveConflict,
// sync/y4conflict.h, with the local and incoming record, operation update):
//   1 both   no record with the UUID, the main key taken: ignore, 0 (logged
//            once per UUID at verbosity 0, "SYNC: main key clash ...")
//   2 both   no record with the UUID: insert, 0
//   3 server incoming "ServerSequence" = the local sequence: update, 0
//   4 server below it, kSyncType 1 or 2: update, 0
//   5 server below it, type 0, records equal: identical, 0
//   6 server below it, type 0, records differ: ignore, then rule
//   7 server below it, other types: ignore, then rule
//   8 server above it: ignore, 0 (a server restored from a backup)
//   9 client local "SyncFlags" without bits 1, 2, 4, records equal: identical
//  10 client as 9, records differ: update, 0
//  11 client bits set, register synchronised from the server only: update
//  12 client bits set: ignore, then rule
// Then the register's before-hook ("RecordSyncServer" / "RecordSyncClient",
// default 1; 0 refuses), the store, the attachment's file (written only as
// "Attach/" + the UUID text), the links (a list of more than 1000 is not
// read), the after-hook, the result (a server answers only when it knows
// the record's id), and on a client the position or the conflict window.
//
// Deletes (the history entry of the sender: register, "ForUUID",
// "HistSeqNo", the deleted record's image):
//   1 both   no record with the UUID: ignore, 0
//   2 server incoming "ServerSequence" = the local sequence: delete, 0
//   3 server below it, kSyncType 1 or 2: delete, 0
//   4 server below it, type 0: ignore, then rule (operation delete)
//   5 server below it, other types: ignore, then rule
//   6 server above it: ignore, then rule
//   7 client local "SyncFlags" without bits 1, 2, 4: delete, 0
//   8 client bits set: ignore, then rule
// A server's result (19) leaves only when it found the record, with its
// last sequence. A server ignores deletes from another server. An image
// that does not unpack, whose UUID differs from the message's, or a zero
// UUID: nothing deleted, no result, logged.
//
// Blocks: on a server the client's block is stored when its base (a
// fixed-field block's "ServerSequence", else the message's sequence) equals
// or is below the stored sequence, and answered with 25; a newer base is
// ignored (logged once per block at verbosity 0, "SYNC: block ignored
// ..."). A client always stores the server's block and advances its
// from-server position.
#pragma once

struct mem_reader;

void NewReceiveSyncPost(mem_reader& reader, unsigned char from_client);
void NewReceiveSyncDelPost(mem_reader& reader, unsigned char from_client);
void NewReceiveSyncBlock(mem_reader& reader, unsigned char from_client);
