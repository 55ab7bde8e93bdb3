// Free space: every sector the engine writes is taken here and every sector
// an item stops using is given back here. Main thread only.
//
// Two modes, chosen at creation (header offset 44): free lists (1) or a
// bitmap per 1 GiB chunk (2). In safe mode a sector freed while the last
// written header may still reach it waits in the pending list until the
// next header write, so a crash never finds a committed sector overwritten:
//   taken:   reuse-now list (mode 1: sectors taken from the end and freed
//            again in the same hold), the disk free list, then (unsafe mode
//            only) the pending list, else the end of the file;
//   given:   reuse-now (rewrite flag and taken after the hold began) or
//            pending; the flush moves pending into the disk free list (or,
//            in mode 2, into the chunk lists after the header write).
// Entries read from the file are range-checked before they are handed out:
// a damaged free list is reported, never followed outside the file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/d4format.h"

struct DataBaseVersionType;

// kAllocPolicy (header offset 46, bitmap mode).
enum : int { kAllocExtend = 0, kAllocReclaim = 1 };

// A list of disk pointers in memory; entries are taken last in, first out.
class MemFreeList {
 public:
  MemFreeList() = default;
  ~MemFreeList();
  MemFreeList(const MemFreeList&) = delete;
  MemFreeList& operator=(const MemFreeList&) = delete;

  void add(DiskPtr dp);
  // False when empty.
  bool take(DiskPtr* dp);
  int32_t count() const { return count_; }

  MemFreeList* next = nullptr;  // lists handed on are chained through it
  // A held list (D4HoldFreeList): the last committed state whose readers
  // may still reach its sectors.
  uint64_t heldFor = 0;

 private:
  struct Node {
    Node* next;
    int32_t count;
    DiskPtr entries[kFreePageEntries];
  };
  static_assert(sizeof(Node) == 504);
  Node* first_ = nullptr;
  int32_t count_ = 0;
};

// The disk free list of mode 1: the head page lives in memory and is
// written to a fresh sector at each safe flush; header offset 28 points
// there.
class DiskFreeListHead {
 public:
  DiskFreeListHead();
  DiskFreeListHead(const DiskFreeListHead&) = delete;
  DiskFreeListHead& operator=(const DiskFreeListHead&) = delete;

  // A sector from the disk free list, or -1. Entries are listed from the
  // highest sector down (AddFreeList) and taken from the lowest; highest
  // takes the page's first entry instead.
  DiskPtr GetFree(DataBaseVersionType* v, bool highest = false);
  // Adds one entry to the head page (writing a full page out first).
  void PutFree(DiskPtr dp, DataBaseVersionType* v);
  // Moves every entry of list into the disk free list; given, when asked,
  // receives their sector numbers from the highest down.
  void AddFreeList(MemFreeList* list, DataBaseVersionType* v, std::vector<uint32_t>* given = nullptr);

  int32_t entries() const;
  DiskPtr nextPage() const { return D4Get32(page); }

  DiskPtr tail = kNoDp;          // last page of the chain, -1 when head alone
  uint8_t page[kFreePageBytes];  // next page, entry count, entries
  bool changed = false;
  // Node sectors taken in the commit under way, and in the commit before;
  // record sectors of the commit under way that extended the file while
  // the list held sectors (kept for its nodes).
  int32_t nodeTakes = 0;
  int32_t nodeReserve = 0;
  int32_t recordSkips = 0;
  // Safe mode: the run of sectors taken at the file's end for the nodes of
  // a large commit when the list has none left, handed out in order; what
  // is left of it goes back to free space when the commit ends.
  uint32_t nodeRunNext = 0;
  int32_t nodeRunLeft = 0;
};

// Sorts sector numbers from the highest down, as the disk free list takes
// them in (AddFreeList); scratch is working room, kept by the caller.
void SortSectorsDescending(std::vector<uint32_t>& sectors, std::vector<uint32_t>& scratch);

// D4DiskGetFree's flag: what the sector is for. Index and segment-tree
// nodes are copied at every change and freed again soon, records mostly
// stay: in list mode each kind is given space of its own, so that a
// commit's node copies land in few runs and its records in others. In
// safe mode nodes take the disk free list's highest sectors and records
// its lowest: a small commit's list is mostly what the commit before freed,
// its old node copies (which lie together, high in the file, where the
// nodes took them or extended the file) and the old sectors of records
// moved, spread over the file. The nodes then take their run again and the
// records fill the holes, where taking in one order interleaved the two
// and spread every commit's copies over the holes.
enum : int { kFreeForAny = 0, kFreeForRecord = 1, kFreeForNode = 2 };

// A sector now owned by the caller (main thread only). flag: what it is
// for (kFreeForAny, kFreeForRecord or kFreeForNode). chain: in unsafe mode
// the sectors of that chain are reused first and *chain moves on.
DiskPtr D4DiskGetFree(int flag, DiskPtr* chain, DataBaseVersionType* v);
// At a flush, before the freed sectors go back to free space (list mode):
// the node sectors this commit took become the share kept for the next
// one, and the unused rest of the nodes' run at the file's end is given
// up (nothing lies after it) or joins the sectors freed by this commit.
void D4FreeCommitEnds(DataBaseVersionType* v);
// Gives back one sector, or with chain the whole chain from dp.
void D4DiskRelease(DiskPtr dp, bool chain, bool rewrite, DataBaseVersionType* v);
// A list of sectors freed while committed state `state` was the last one,
// kept from free space while a reader's version may reach them (the
// held lists of D4Engine::waiting, oldest first). Takes list.
void D4HoldFreeList(MemFreeList* list, uint64_t state);
// Gives the held lists of states before `oldest` (the oldest a reader
// holds) back to free space; whether any went back.
bool D4GiveBackHeldLists(uint64_t oldest, DataBaseVersionType* v);
// The latest state a held list is kept for; 0 when none is held.
uint64_t D4HeldListsTop();
// Sectors already in the disk free list (sector numbers, highest first)
// that state `state`, taken by a reader meanwhile, still reaches: none of
// them is handed out while a reader may hold that state. One the free
// list comes to meanwhile is held for `state` instead, and the guard ends
// with that held list, when D4GiveBackHeldLists passes `state`.
void D4GuardGivenBack(std::vector<uint32_t> sectors, uint64_t state);
// Empty pending list and disk free-list head; use-old-free on.
void D4InitFreeLists();
// Mode 2: moves every entry of list into its chunk's list.
void AddFreeListToChunkLists(MemFreeList* list);
// Mode 2 idle step: clears the bits of one chunk list; whether it did work.
bool SyncOneChunkFreeList();
// Clears the bits of chunk list i under a hold and flushes.
void D4SyncChunkList(int chunk);
// Sets up the bitmap of the chunk starting at dp.
void D4InitChunk(DiskPtr dp, DataBaseVersionType* v);
void PrintCurrentAllocPolicy(int policy);
// Stops the program when the volume that holds the database has 5 MB or
// less free.
void CheckFreeSpace();
// Free KiB on the volume that holds the database file (-1 unknown).
int64_t D4FreeSpaceKiB();
// A corrupt disk free list: logs the warning banner and reports damage.
void FreeListFatalError();
void LogDatabaseFreehandlingStats();

// At open, mode 1: loads the head page from header offset 28 and walks the
// chain, counting its entries and finding the tail. False when the chain is
// damaged (reported; the free list is then dropped).
bool D4LoadDiskFreeList(DataBaseVersionType* v);
// Bitmap bit of sector s (true: in use).
bool D4BitmapTest(uint32_t s, DataBaseVersionType* v);
