// Loaded objects and the routine hash.
//
// Every object file is mapped once; its global routines enter the routine
// hash: four code levels of 8192 buckets, a higher level overriding a
// lower one for the same name. Entries live in one store per level,
// linked by offsets, so a store may grow and move.
//
// Lock: lookups take the hash lock shared, MakeQob and UnmapQob take it
// exclusive; every result is copied out. Each change bumps the hash
// generation, which cached routines (QslHookSlot) check before use.
// An unlinked object's mapping is released by the idle unmapping only when
// every script run that was active at its unlinking has ended
// (QslRunBegin/QslRunEnd bracket the outermost run of each context).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class hstring;
struct glExecType;

enum kCodeLevel : int32_t { kCodeLevel0 = 0, kCodeLevel1 = 1, kCodeLevel2 = 2, kCodeLevel3 = 3 };
constexpr int kCodeLevels = 4;
constexpr int kQslBuckets = 8192;

// A found routine. flags: bits 0-3 code level, bit 5 UPDATING, bits 6-13
// the WEBPUBLIC byte; other bits are left as the caller had them.
struct VmRoutine {
  const unsigned char* codeBase;  // the body of the part holding the routine
  int32_t start;                  // the routine's first instruction
  int32_t entry;                  // its entry header
  uint32_t flags;
};
// VmRoutine::flags bit of a routine declared UPDATING.
constexpr uint32_t kRoutineUpdatingFlag = 0x20;

// The bucket of a Pascal name.
int QslBucket(const unsigned char* name);

// Creates the empty hash; called once at start-up (again: nothing).
void InitQLP();
// The start-up's creation of the routine hash of the loaded objects.
inline void InitHLP() { InitQLP(); }
// Loads one object file (C path; its name in the list is the path). An
// object of that name already loaded: nothing. Missing: false. Damaged
// (any part): refused with one log line, false. Else its MD5 digest is
// recorded as the source signature, its global routines enter the hash
// and the object goes to the head of the list.
bool MakeQob(const char* name, int level, glExecType* exec);
// Records the MD5 digest of the file at path as the signature of name.
void FakeMakeQob(const char* name, const char* path);
// Records the digests of the object files below a folder (length-byte
// texts folder and signatureFolder): each file of its sub-folders, at any
// depth, as signatureFolder/file-name; the folder's own files only when
// includeFiles is set. Hidden entries are skipped.
void AddMD5ForOthers(const char* folder, const char* signatureFolder, unsigned char includeFiles);
// Unlinks the first object whose name ends with text and rebuilds the
// hash without it; its mapping is released at an idle moment.
void UnmapQob(const char* text);

// Lookup of an upper-case Pascal name. mode 0: the levels below level
// (highest first, first found wins); 1: level and above (the highest
// wins); 2: exactly level. sourcePath and foundName (256 bytes, Pascal)
// receive copies when given.
bool QslRoutine2(const unsigned char* name, VmRoutine* routine, unsigned char* sourcePath, int level, int mode,
                 unsigned char* foundName);
// The name upper-cased and cut to 255 bytes, level 0 and mode 1.
bool QslRoutine(const char* name, VmRoutine* routine, unsigned char* sourcePath);
bool QslRoutine(const hstring& name, VmRoutine* routine);
// Editor completion over level 0; both cursors start at -1.
bool QslPrefixInHash(const unsigned char* text, int* bucket, int* entry, unsigned char* nameOut);
// Counts the routines of that name over all levels; logs each with its
// objects when asked.
int CountQslRoutinesInQobs(const char* name, bool logEach);
// Cuts everything in front of the last "qob/".
void StripQobPrefix(hstring& path);
void StripQobPrefix(unsigned char* pstr, int maxLen);

// The source path of the loaded part whose body starts at body (copied
// into a 256-byte Pascal string); false when no loaded part starts there.
bool QobPartPath(const unsigned char* body, unsigned char* path);
// The name of the loaded object whose mapping holds address.
bool QobObjectName(const void* address, unsigned char* name);

// Visits the code parts of the loaded objects, newest object first and
// each object's parts in file order; a visitor that returns true skips the
// rest of that object's parts. The hash lock is held shared meanwhile.
using QobPartVisitor = bool (*)(void* ctx, const unsigned char* body, int32_t size, const char* path,
                                int32_t level);
void QobForEachPart(QobPartVisitor visit, void* ctx);

namespace q4hash_detail {
extern std::atomic<uint32_t> g_generation;
}  // namespace q4hash_detail
// The generation of the hash; changes with every load and unlink. Read
// inline: every call-in and call across objects reads it.
inline uint32_t QslHashGeneration() { return q4hash_detail::g_generation.load(std::memory_order_acquire); }
// A routine cached by name (hook slots): refreshed when the hash changed
// since it was filled.
struct QslHookSlot {
  unsigned char name[256];
  uint32_t generation;
  bool found;
  VmRoutine routine;
};
void QslHookSlotInit(QslHookSlot* slot, const char* name);
// The slot's routine; false when there is none.
bool QslHookSlotGet(QslHookSlot* slot, VmRoutine* routine);

// Bracket the outermost script run of a context (see the lock notes):
// QslRunEnd gets what QslRunBegin returned. Inline: every native call-in
// brackets its run, and a call each way cost it more than the stores.
namespace qsl_run_detail {
// A thread's run slot (vm/q4hash.cpp keeps the list the idle unmapping
// reads): the ticket of its outermost run, 0 when none.
struct RunTicket {
  std::atomic<uint64_t> ticket{0};
  // The main thread is the one that releases mappings, so its own ticket
  // needs no fence to be seen by that check; every other thread's does.
  bool unmapper = false;
};
// The thread's slot once made, else null. Constant-initialised, so that
// a read from another file is a load, not a call of its initialiser.
extern constinit thread_local RunTicket* t_run_slot_here;
// The thread's slot, made on first use.
RunTicket& made_run_slot();
extern std::atomic<uint64_t> g_next_ticket;
inline RunTicket& run_slot() {
  RunTicket* slot = t_run_slot_here;
  return slot ? *slot : made_run_slot();
}
}  // namespace qsl_run_detail

inline uint64_t QslRunBegin() {
  // A run already active on this thread (another context) keeps its older
  // ticket, which covers this run too.
  // On another thread the store is sequentially consistent: it is seen
  // before any read of the code that follows it, and the unmapping thread
  // that then finds the slot empty knows the run began after its unlink.
  qsl_run_detail::RunTicket& slot = qsl_run_detail::run_slot();
  uint64_t previous = slot.ticket.load(std::memory_order_relaxed);
  if (previous != 0) return previous;
  if (slot.unmapper) slot.ticket.store(qsl_run_detail::g_next_ticket.load(), std::memory_order_relaxed);
  else slot.ticket.store(qsl_run_detail::g_next_ticket.load());
  return previous;
}
// A release store: the run's reads of the code happen before the idle
// unmapping can see the slot free, and the store needs no full fence.
inline void QslRunEnd(uint64_t previous) {
  qsl_run_detail::run_slot().ticket.store(previous, std::memory_order_release);
}

// One code part of a loaded object, as the file runners walk them.
struct QobLoadedPart {
  const unsigned char* body;
  int32_t size;
  int32_t level;
  std::string path;
};
struct QobLoadedObject {
  std::string name;
  std::vector<QobLoadedPart> parts;  // in file order
};
// The loaded objects in list order (newest first), copied out. The bodies
// stay mapped while a script run that began before an unlinking lasts.
void QobLoadedObjects(std::vector<QobLoadedObject>* out);
// Whether an object of exactly that name is loaded.
bool QobIsLoaded(const char* name);
