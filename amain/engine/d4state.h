// The storage engine's process-wide state, reached from the global record
// (genginep->d4) through D4E(), and the per-thread items the engine needs.
//
// Switches come first: the command line sets them before the database is
// opened. The rest is the open database: its path and identity, the
// versions, the main cache, the free lists and the segment-tree tables.
// Everything but the per-thread items belongs to the main thread, except
// where a field says otherwise.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct DiskCache;
class MemFreeList;
class DiskFreeListHead;

// kTransactionMode
enum : int { kTransactionModeUnsafe = 0, kTransactionModeSafe = 1 };

// Cache replacement policies.
enum : int { kCacheLRU = 1, kCacheClock = 2 };

constexpr int kSegMaxLevels = 50;

struct D4SegPathEntry {
  DiskPtr node;
  int16_t index;
};

constexpr int32_t kDelayFlushMaxSectors = 50000;
constexpr int32_t kDelayFlushMaxSeconds = 30;
// The journal file's size past which a real flush of the delayed mode
// starts the next journal file.
constexpr int64_t kDelayFlushJournalFileBytes = int64_t(64) << 20;

struct D4Engine {
  // ---- Switches ----
  bool unencryptedDb = false;        // --unencrypted-db: plain storage at creation
  int16_t chosenFreeMode = 0;        // --db-freehandling=: 0 none, 1 list, 2 bitmap
  int cachePolicyOption = 0;         // 0 none, kCacheLRU (--lru-cache), kCacheClock
  bool ramDB = false;                // --ramdb (also set by recovery mode)
  bool rawDataOption = false;        // --rawdata
  bool crashOnDamage = false;        // --crash-on-damaged-db
  bool reuseOldFreeLists = true;            // off with --dont-use-old-free
  bool skipFreeLists = false;        // --skip-free-lists
  bool disableFreeSpaceCheck = false;  // --disable-freespace-check
  bool delayFlush = false;           // --delay-db-flush
  // Bounds of the delayed flushes: a real flush is due once this many
  // sectors were changed since the last one (--delay-db-flush-sectors=),
  // or once the oldest delayed commit is this many seconds old
  // (--delay-db-flush-seconds=); 0 turns a bound off.
  int32_t delayFlushMaxSectors = kDelayFlushMaxSectors;
  int32_t delayFlushMaxSeconds = kDelayFlushMaxSeconds;
  int64_t delayFlushJournalFileBytes = kDelayFlushJournalFileBytes;
  bool reportVersioning = true;      // off with the marker file "ENoRnVer"
  int reclaimLevel = 170;            // bitmap: in 512ths of the file
  int extendLevel = 128;
  int64_t cacheSize = 12000000;      // DBCacheSize

  // ---- The open file (Part of the file layer) ----
  unsigned char dbPath[256] = {};    // length-byte, as given to create or open
  uint64_t dbInode = 0;              // identity of the open file, 0 none
  uint64_t dbDevice = 0;
  // Counts the opens and creations of the database file, so that other
  // threads notice that their descriptors name a file no longer in use.
  std::atomic<uint32_t> fileOpens{0};
  pthread_mutex_t writeMutex = PTHREAD_MUTEX_INITIALIZER;  // file writes vs. the hot copy
  // Hot backup copy state (engine/d4hotcopy): changed under writeMutex;
  // the flag and the state are also read without it.
  std::atomic<bool> copyRequested{false};  // the running flag
  int patchFD = -1;
  std::atomic<int> copyState{0};     // 0 idle, 1 copying, 2 copied, 3 told to finish
  uint64_t copyPosition = 0;

  // ---- Versions and cache ----
  DataBaseVersionType* MasterDVp = nullptr;
  DataBaseVersionType* CommittedDVp = nullptr;
  DiskCache* mainCache = nullptr;

  // ---- Open database ----
  int transactionMode = kTransactionModeSafe;
  bool damaged = false;              // nothing is written while set
  bool writesRefused = false;        // the disk was full: the hold is given up (damaged set with it)
  uint64_t holdsGivenUp = 0;         // transactions given up so since the start
  uint16_t openFlagAtOpen = 0;       // header offset 42 as found at open
  int16_t freeMode = kFreeModeList;
  bool suspendHeaderWrites = false;
  int delayedFlushes = 0;
  uint64_t firstDelayedMs = 0;       // when the first of them was delayed
  bool forceFlush = false;
  bool recoveryMode = false;
  char recoveryReason[256] = {};
  bool createdThisRun = false;
  bool journalApplying = false;      // journal replay keeps given segment numbers
  bool updatesBlocked = false;       // the record layer must not write now

  // ---- Damage ----
  int32_t damageCount = 0;
  int16_t rawExportDone = 0;

  // ---- Free space ----
  MemFreeList* reuseNow = nullptr;
  MemFreeList* pending = nullptr;
  // Sectors freed while a reader's version may still reach them, oldest
  // first, chained through MemFreeList::next (D4HoldFreeList).
  MemFreeList* waiting = nullptr;
  DiskFreeListHead* diskFree = nullptr;
  MemFreeList** chunkLists = nullptr;  // bitmap mode, one per chunk
  int chunkListCount = 0;
  int lastSyncedChunk = 0;
  int32_t freeSectorCount = 0;

  // ---- Record operations ----
  bool storesSuppressed = false;     // a version-independent journal entry is applied
  bool cloneGuardBypass = false;     // the same: its writes are no clone accident
  bool importWithSequences = false;  // an import keeps the stored sequence numbers
  bool syncResultApplying = false;   // a synchronisation result keeps record sequences
  int64_t regStatStores = 0;         // "--register-statistics=": that register's
  int64_t regStatUpdates = 0;        // stores, updates and deletes
  int64_t regStatDeletes = 0;

  // ---- Segment tree ----
  DiskPtr lastNodes[kSegMaxLevels + 1] = {};
  D4SegPathEntry segPath[kSegMaxLevels + 1] = {};
};

// The engine state; made on first use.
D4Engine& D4E();

// Whether a database is open now: the versions stay made once the engine
// has started, after the file is closed, so they alone do not tell.
inline bool D4DatabaseIsOpen() {
  const D4Engine& e = D4E();
  return e.MasterDVp && (e.ramDB || e.dbInode != 0);
}

// The per-thread items of the engine: the thread's own descriptor of the
// database file, its database version and its sector cache.
struct D4ThreadItems {
  int dbfd = -1;
  // A read-only shared mapping of dbfd's file (d4file.cpp): mapLength
  // bytes of address space, of which the first mapValid lie inside the
  // file as it was last measured and are read through it.
  const uint8_t* map = nullptr;
  uint64_t mapLength = 0;
  uint64_t mapValid = 0;
  int mapFd = -1;  // the descriptor mapped
  DataBaseVersionType* dv = nullptr;
  DiskCache* cache = nullptr;
  uint32_t fileOpen = 0;  // D4Engine::fileOpens when dbfd was opened
  // The records and blocks the thread read and saved in its outermost
  // hold, counted while the database-actions log switch is on.
  int64_t holdReads = 0;
  int64_t holdSaves = 0;
};
// The calling thread's items.
D4ThreadItems& D4Thread();
