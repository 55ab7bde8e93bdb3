// Record and block locks: before a user edits a record or a settings block
// the program takes a lock on it in the installation that holds the data,
// so a second user is told who edits it. Locks live in memory only (two
// tables of the installation) and are advisory.
//
// Record-lock entry: session id, register, record id (negative: free),
// socket. Block-lock entry: session id, company, block (null: free),
// socket. The record table grows as needed (a full table refuses only when
// memory fails); the block table holds 20 entries. One mutex guards both,
// so a test and the take that follows it are one step.
//
// Unlocking frees only the calling session's entries. Breaking another
// user's lock is its own call (m4_BreakPostLock, after the user confirmed
// it), logged with both signs. A write of the item frees every lock on it
// whoever holds it, and so do the holder's log-off and lost connection.
//
// Client paths: requests 9, 27, 30, 32 (a trailing bool true: break), 33,
// 53 and 81 (server/s4records_locks.cpp).
#pragma once

#include <cstdint>

class hstring;
struct BlockDesc;
struct FileDesc2;
using socket_ref = int32_t;

constexpr int kBlockLockEntries = 20;

// Empties both lock tables (the database layer's start).
void InitLockTables();

// 0 not locked (holder: who has it, empty when the record is not stored);
// 1 locked and unchanged; 2 locked and changed since the window read it
// (windowCopy then holds the stored record in a client); 3 the company is
// locked. current receives the stored record; sisterCurrent the stored
// sister record (sister may be null).
int16_t m4_LockForUpdate(FileDesc2* reg, void* windowCopy, void* current, int32_t matrixSize, FileDesc2* sister,
                         void* sisterCopy, void* sisterCurrent, hstring& holder);
// Frees the calling session's locks on the stored record with the image's
// main key (and on the sister record).
void m4_UnlockPost(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage);
// Sends the server the give-back of the calling session's locks on a
// remote register's record (and sister record), or on a remote block,
// without waiting for the answer, which holds nothing: for a window's
// close, which neither waits for the server nor connects to it again.
// False when the request could not be sent.
bool SendUnlockPostNoWait(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage);
bool SendUnlockBlockNoWait(BlockDesc* block);
// Frees every lock on the record (and the sister record), whoever holds
// it; logged with the breaker's and the holders' signs.
void m4_BreakPostLock(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage);
// Whether the stored record with the image's main key is locked; holder
// gets the holder's sign.
bool IsPostLocked(FileDesc2* reg, const void* image, hstring& holder);
bool IsPostLocked(FileDesc2* reg, const void* image);
bool IsRecLocked(FileDesc2* reg, int32_t recid, hstring& holder, bool show);

// True when this call took a lock on the block in its company.
bool m4_LockBlock(BlockDesc* block);
// Frees the calling session's locks on the block.
void m4_UnlockBlock(BlockDesc* block);
// Frees every lock on the block in the company (a write of the block).
void Do_ReleaseBlockLock(const BlockDesc* block, int company);
// Whether a block of a company other than 0 is locked.
bool m4_BlockLocked(const char* name);
bool IsAnyBlockLocked();
// Whether nothing is locked (asked before imports; some imports never
// wait).
bool NoLockedItems(const hstring& name);
bool Do_NoLockedItems();

// Frees every lock of a record id of the register (its write), whoever
// holds it.
void FreeRecordLocks(FileDesc2* reg, int32_t recid);
void ReleaseUserLocks(int32_t sessionId);
void ReleaseSocketLocks(socket_ref socket);
bool UserHasLocks(int32_t sessionId);
