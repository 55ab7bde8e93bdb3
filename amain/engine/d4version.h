// Database versions: one thread's view of the database (a copy of the
// header, the index-head cache and search areas, a hold count and the
// sector cache it reads through). The main thread works on the master
// version, the only one that writes; a frozen copy taken when no hold is
// open lets a report or a background job read the last committed state
// while the main thread goes on writing. This works because in safe mode
// nothing the file's last written header reaches is overwritten before the
// next header write.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct DiskCache;
struct cacheSectorType;

// One slot of a version's index-head cache (the index layer fills it).
struct KeyMasterArrType {
  int32_t segment;          // -1 not looked up, -2 known absent
  int32_t levels;
  DiskPtr root;
  DiskPtr lastLeaf;
  int32_t lastLeafFirst;
  int32_t nextIdx;
  int32_t prevIdx;
  int16_t touchedf;         // changed and not yet written
  int16_t company;
  int16_t lastLeafCount;
  int16_t langMode;
  unsigned char name[221];  // length-byte, at most 220 bytes
  int32_t bucket;
  int32_t bucketNext;
  uint8_t sequence[8];
  uint64_t stamp;           // the head's change stamp (D4NewIndexStamp): a
                            // new one at every change of the tree and
                            // whenever the slot is filled again
};

constexpr int kKeyMasterSlots = 501;     // slot 0 unused
constexpr int kSearchPathBytes = 480;
constexpr int kIndexLookupBytes = 1024;

struct DataBaseVersionType {
  uint8_t* searchPath;                 // 480 bytes
  KeyMasterArrType* keyMasterArr;      // 501 slots
  int32_t holdCnt;                     // 0: no transaction open
  uint8_t* header;                     // 504 bytes, as stored
  int32_t lastIdx;                     // most recently used head slot, -1 none
  int32_t lruIdx;                      // least recently used head slot, -1 none
  uint8_t* indexLookup;                // 1024 bytes
  DiskCache* cache;                    // the cache of the thread using it
  DiskPtr holdStartEnd;                // logical end when the hold began
  // Head slots 1..readySlots are set up and chained from lastIdx to lruIdx;
  // the slots above are set up when the cache first needs one more, so a
  // version that looks up few indexes never touches most of its 145 KB.
  int32_t readySlots;
  // The committed state a reader's version was copied from and holds
  // (D4CopyCommittedView): the sectors that state reaches are not given
  // back to free space while it is held. 0: none (the master, the
  // committed version itself, a version not copied yet).
  uint64_t readerOf;
  // The state the version held when it last let go of it
  // (D4LeaveCommittedView): while that state is still the last committed
  // one, taking it up again needs no new copy.
  uint64_t leftOf;
  // A staged version (D4StageCommittedView): how many commits answered
  // from the journal alone (D4NoteDelayedCommit) its state holds.
  uint64_t delayedUpTo;
  // Given once in the process to each version set up (and again when its
  // areas are freed): what a thread noted about a version that is gone
  // never matches a new one that the allocator put at the same address.
  uint64_t serial;
};

// Header field access on a version.
inline uint32_t D4Hdr32(const DataBaseVersionType* v, int off) { return D4Get32(v->header + off); }
inline void D4SetHdr32(DataBaseVersionType* v, int off, uint32_t val) { D4Put32(v->header + off, val); }
inline uint16_t D4Hdr16(const DataBaseVersionType* v, int off) { return D4Get16(v->header + off); }
inline void D4SetHdr16(DataBaseVersionType* v, int off, uint16_t val) { D4Put16(v->header + off, val); }
inline m4sequence D4HdrSequence(const DataBaseVersionType* v) { return m4sequence(D4Get64(v->header + kHdrSequence)); }
inline uint32_t D4LogicalEndSector(const DataBaseVersionType* v) { return D4DpSector(D4Hdr32(v, kHdrLogicalEnd)); }

// A new version: all areas zeroed (the index-head slots on pages the
// system hands out zeroed, touched only as slots are set up), an empty
// index-head cache, the calling thread's cache attached. Free with
// DisposeDVP.
DataBaseVersionType* SetupDVP();
// A number no version of this process had before (DataBaseVersionType::serial).
uint64_t D4NewVersionSerial();
// Frees the areas and, when freeRecord, the version itself.
void DisposeDVP(DataBaseVersionType* v, bool freeRecord);
// Makes dst a frozen copy of src (of its set-up index-head slots).
// Refused (trace) with report versioning off; ends the program when src
// holds a hold, is in unsafe mode or has unwritten index heads.
void CopyDVP(DataBaseVersionType* dst, const DataBaseVersionType* src);

// The committed version: a copy of the master taken where the master's
// state is on the file (at open, creation and each header write of a
// flush). Other threads copy their views from it, never from the master,
// which the main thread changes in place while a hold is open. Each
// publish that changed the file numbers a new committed state.
// wrote: the flush changed the file (a flush that found nothing to do
// publishes the same state again).
void D4PublishCommittedView(DataBaseVersionType* master, bool wrote);
// A commit whose header reaches the device on another thread: its state
// is staged where the master's is written (main thread), and published
// once the header is durable (on the thread that made it so), so that no
// reader sees a state a crash could still lose. Several may be staged at
// once; they are published in the order staged. Stage returns the staged
// version for the publish (nullptr, which publishes nothing, when there is
// no committed version or report versioning is off).
DataBaseVersionType* D4StageCommittedView(DataBaseVersionType* master);
void D4PublishStagedView(DataBaseVersionType* staged);
// A commit answered once its journal commit is durable while the database
// file does not have it yet (a delayed flush, main thread): the committed
// version, which other threads read, lacks it until a real flush
// publishes a state that holds it.
void D4NoteDelayedCommit();
// Whether a commit was answered that the committed version does not hold:
// a thread that reads its own copy of the committed version would miss
// it. Any thread.
bool D4CommittedViewLags();
// Frees the versions kept for staging (their cache is going away). No
// header may be pending on the sync thread.
void D4DisposeStagedView();
// The number of the last committed state (the one D4BeginFreeing calls
// current).
uint64_t D4LastCommittedState();
// Makes dst a copy of the committed version unless it already is one of
// the state committed last; before anything was published, of the master.
// dst then holds that state as its reader until it is copied again,
// D4LeaveCommittedView or DisposeDVP. A copy on another thread while a
// flush frees the sectors of that state takes it as it is, except while
// the flush gives back held sectors it may reach before its writes
// (D4BeginFreeing): then it waits for the flush's new state. Returns
// whether dst was copied.
bool D4CopyCommittedView(DataBaseVersionType* dst);
// dst no longer reads the state it holds: sectors freed from then on may
// go back to free space. The next D4CopyCommittedView copies anew, unless
// no commit changed the file meanwhile: dst then holds the same state
// again as it is (not copied, its cache still right).
void D4LeaveCommittedView(DataBaseVersionType* dst);

// What a safe flush may give back to free space, asked before it does:
// a list held for state T (the last state that may reach its sectors)
// may go back once oldest > T. currentUnread: no reader holds any state,
// so the list this flush frees may go back now. A reader may still take
// the current state until the flush publishes its own: the flush then
// keeps what it gave back of that state from reuse while the reader holds
// it (D4StateStillRead, D4GuardGivenBack), and writes none of it itself.
// Only where held lists of the current state or a later one go back
// before the flush's writes (heldTop, the latest state a held list is
// kept for, at or beyond it), or everything: the file is being closed, so
// its readers count as gone, no version copies the current state from
// then until D4EndFreeing.
struct D4FreeingReaders {
  uint64_t oldest;   // the oldest state a reader holds; max when none
  uint64_t current;  // the last committed state
  bool currentUnread;
};
D4FreeingReaders D4BeginFreeing(bool everything, uint64_t heldTop);
// Whether a reader holds `state` or an older one of the file in use.
// Asked once a later state is published, it stays false: new readers take
// that one.
bool D4StateStillRead(uint64_t state);
// After the flush's publish (or its end without one): copies go on.
void D4EndFreeing();
// Forgets the committed version (a new database is set up).
void D4ForgetCommittedView();

// The calling thread's version is D4Thread().dv (the master on the main
// thread once D4DiskInit ran).
bool DVPisMasterDVP();

// Opens or deepens a hold on the calling thread's version.
void D4DiskHold();
// One record or block read, or saved, in the calling thread's hold: the
// outermost release logs the counts ("Actions during Hold") when the
// database-actions log switch is on.
void D4CountHoldRead();
void D4CountHoldSave();
// With a negative hold count, flushes as at count 1 and restores it.
void D4SuggestDiskFlush();

// Switches the thread to the version a request should use; the saved
// version goes back with ReleaseDBMaster.
void SelectDBMaster(int mode, int slot, DataBaseVersionType* v, DataBaseVersionType** saved);
void ReleaseDBMaster(int mode, int slot, DataBaseVersionType* saved);
// Whether a request may run on an old version (the report areas are not
// part of this build: never).
bool OldDVAvail();

// A locked, dirty cache slot for a new index page (link -1, length 504).
cacheSectorType* new_index_page(DataBaseVersionType* v);
// A locked, writable slot holding the index page at dp or its copy.
cacheSectorType* read_index_page_for_rewrite(DataBaseVersionType* v, DiskPtr dp);
