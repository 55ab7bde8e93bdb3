// What a sync receiver checks before it stores anything a peer sent.
//
// A message that does not read whole (the reader failed or ran past its
// end) is dropped: nothing stored, no result, one log line "SYNC: dropped
// ..." with the slot, the peer's address and the register.
//
// A server applies a client's record, delete or block only for a register
// or block marked synchronised with direction 0 or 2 (never one kept from
// the server only, such as "UserVc"), in the company the slot is logged in
// to (or 0 for a register or block kept for all companies), and only when
// the slot's user may write to it. A client applies the server's records,
// deletes and blocks only for entries of its own sync list. Anything else
// is refused: nothing stored, no result, one log line "SYNC: refused ..."
// with the slot, the register, the company and the reason.
//
// Main thread only.
#pragma once

class hstring;
struct FileDesc2;
struct BlockDesc;
struct mem_reader;

// The synchronised register of the name, for a message (of the company)
// read so far; null
// (logged) when the message did not read whole or names no synchronised
// register.
FileDesc2* SyncGuardRegister(const hstring& name, int company, mem_reader& in, const char* what);
// Logs a message dropped because it did not read whole.
void SyncDropped(mem_reader& in, const char* name, const char* what);
// Logs a refusal.
void SyncRefused(const char* name, int company, const char* reason);

// Whether the record (or delete) of the register for the message company
// may be applied here; fromClient: received by a server from a client.
// A refusal is logged.
bool SyncMayApplyRecord(FileDesc2* reg, int company, bool fromClient);
// The same for a settings block.
bool SyncMayApplyBlock(BlockDesc* block, int company, bool fromClient);
