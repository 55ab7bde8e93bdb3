// Open, create, commit and close of the database file, and the switch
// between safe and unsafe mode.
//
// States: closed -> open (D4DiskOpen 0, or D4DiskCreate) -> closed
// (D4DiskClose). While open: safe <-> unsafe (D4SetRecovery); a hold
// (D4DiskHold) brackets each transaction and the outermost D4DiskFlush
// commits it.
//
// The commit (safe mode) is the crash-safety point: every change went to
// sectors the last written header does not reach, so the flush writes them
// all, forces them to the device, writes the header and forces again. A
// crash at any moment leaves the header of the last commit describing an
// intact database; sectors written after it are unreferenced.
// Unsafe mode changes the file in place; the header then carries the
// unsafe-mode mark (offset 140) until safe mode or a clean close, so a
// crash during it is found at the next open and reported as damage.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct DataBaseVersionType;

// Results of D4DiskOpen.
enum : int16_t {
  kOpenOK = 0,
  kOpenMissing = 1,     // no such file (or memory mode): create one
  kOpenInUse = 2,       // cannot be opened or locked
  kOpenNotAFile = 3,    // the name leads to no regular file: left alone
  kOpenNoHeader = 4,    // 1 to 511 bytes, too short for a header: left alone
  kOpenWrongVersion = 1555,
  kOpenJournalRefused = 1560,  // the journal cannot be trusted (logged)
  kOpenJournalExit = 1561,     // the journal is ahead and may not be applied
  kReopenMoved = -1,           // D4ReopenDatabase: the name leads elsewhere now
};

// Sets up the main thread's versions (master and committed), the free
// lists and the main cache of that many bytes. May be called again to
// start over with a new cache (no database may be open).
void D4DiskInit(int64_t cacheBytes);
// Opens the database file named by the length-byte string into v.
[[nodiscard]] int16_t D4DiskOpen(const unsigned char* name, DataBaseVersionType* v, bool acceptAnyVersion);
// Creates a new database file with a fresh header; false when the file
// could not be created or locked.
[[nodiscard]] bool D4DiskCreate(const unsigned char* name);
// Writes a fresh header (and chunk 0 in bitmap mode).
void InitDiskMaster(DataBaseVersionType* v);
// Writes the header to sector 0 between two full flushes of the file.
void D4DiskDMAWrite(DataBaseVersionType* v);
// Ends one level of the calling thread's hold; at the outermost, commits.
void D4DiskFlush();
// D4DiskFlush for a caller that holds its replies until the journal's sync
// thread has ended its work (JournalReplyTicket): on a server deferring its
// syncs, a default-mode commit's header may then be written on that thread
// after this returns. Any other caller has its header on the file on return.
void D4DiskFlushOverlapped();
// The delayed-flush mode's bounds (D4Engine's delayFlushMax*): the sectors
// changed since the last real flush (dirty in the cache or freed and held
// for the next header), and whether a real flush is due now: delayed
// flushes counted, the bound of sectors or of seconds reached, and the
// calling thread holding the master version with no transaction open.
int32_t D4SectorsChangedSinceFlush();
bool D4DelayedFlushDue();
// Turns the delayed flushes into a real one (sectors, device flush,
// header, device flush); nothing when none was delayed. Main thread, no
// transaction open. On a journaled server that defers its syncs, the
// header goes to a thread of its own once the sectors and the journal's
// commit are written, and this returns: the next real flush, a journal
// file switch and the close wait for it (D4WaitForHeaders); its state is
// published to the readers once it is durable.
void D4FlushDelayed();
// D4FlushDelayed when D4DelayedFlushDue: called where a flush costs the
// requests least, after a round of requests has been answered and in the
// idle tick.
void D4FlushDelayedIfDue();
// Waits until every header handed to another thread is durable (main
// thread).
void D4WaitForHeaders();
// Lets go of the master's file and opens it again under its name, so that
// nothing the engine holds in memory (free lists, index heads, the cache,
// the open transaction's journal entries) outlives the call: the engine
// then stands at the file's last written header. kOpenOK, or kReopenMoved
// when the name no longer leads to the file (moved, removed or replaced
// meanwhile) or the open's result: the engine then holds no file, and the
// file is left as the last flush wrote it.
[[nodiscard]] int16_t D4ReopenDatabase();

// A write of the database file or the journal (file: its name for the
// log, "the database file X") found the disk full (no space, the quota
// or the file-size limit) inside a safe-mode transaction: nothing more is
// written to the file, and the outermost D4DiskFlush gives the open
// transaction up instead of committing it, leaving the database and the
// file's length as its last commit made them (logged). False where no transaction can be given
// up so (unsafe mode, which changes the file in place; no hold open; the
// database already damaged; delayed commits that only the journal holds):
// the caller's failure stands. D4IsDiskFullError: whether an errno is
// such a full disk.
bool D4IsDiskFullError(int err);
[[nodiscard]] bool D4RefuseWrites(int err, const char* file);
// A writer's watch over a full disk, begun before its first write: Full
// once a write was refused since (the open transaction is then given up at
// its end) or a transaction was given up so. A long writer (an import)
// stops at its next record; one that answers a peer asks after its last
// flush, so that what was given up is never reported stored.
class D4DiskFullWatch {
 public:
  D4DiskFullWatch();
  bool Full() const;

 private:
  uint64_t mark_;
};

// Commits everything, marks the file closed and closes it; with no file
// open (a failed open), only empties the cache.
void D4DiskClose(DataBaseVersionType* v);
// 1: safe mode; 0: unsafe (import and maintenance) mode. Flushes.
void D4SetRecovery(int mode);
// True while D4SetRecovery switches modes: the idle tasks are held off.
bool D4RecoverySwitching();
// Gives up the file and goes on with an empty database in memory.
void SetDBRecoveryMode(DataBaseVersionType* v, const char* reason);
