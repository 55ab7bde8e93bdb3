// Items: byte strings kept in the file as a single-sector item (at most 504
// bytes, untyped: index pages, tree nodes, free-list pages) or as a typed
// chain (segments up to 10,000,000 bytes with a type, a name, a sequence
// and a 16-bit value). Layouts are in d4format.h. Only the master version
// writes, on the main thread, under a hold; writes reach the file at the
// next flush. In safe mode a rewrite goes to new sectors and the old ones
// wait for the next header write, so the last written state stays intact.
//
// Every reader checks what it reads: a chain whose sector numbers do not
// run on, a length outside 0..10,000,000 or a link outside the file is
// reported as damage and the read fails; nothing is copied past the
// caller's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct cacheSectorType;
struct D4SlotNote;
struct handle_dummy_struct;


// Stores data as a new item: typed when type is not 0, else a single-sector
// item (more than 504 untyped bytes are refused as damage). seq may be
// null (0); oldChain: sectors to reuse in unsafe mode. The first sector's
// pointer, or -1.
DiskPtr D4DiskStore(const void* data, int32_t length, int16_t type, const char* name, const m4sequence* seq,
                    int16_t value, DiskPtr* oldChain, DataBaseVersionType* v);
// Rewrites an item: in place when its sector is dirty (or in unsafe mode),
// else to a new sector. The item's pointer afterwards, or -1; the caller
// stores the new pointer wherever the old one was kept.
DiskPtr D4DiskRewrite(const void* data, DiskPtr dp, int32_t length, bool chain, DataBaseVersionType* v);
// The slot of sector dp when this commit already wrote it: dirty in the
// master's cache, so that no state on the file reaches its bytes and they
// may change where they lie. Null for another version, a sector not
// cached or a clean one.
cacheSectorType* D4DirtyMasterSlot(DiskPtr dp, DataBaseVersionType* v);
// The slot to build a single-sector item's new bytes in when they replace
// those of dp, with *at the sector it holds: dp's own slot when this
// commit already wrote it (or, in unsafe mode, made dirty); in safe mode
// dp given back and its cached slot moved, bytes and all, to a new
// sector, dirty, as D4DiskRewrite would store a copy there (the file
// keeps dp's bytes until the next header is written). note, when it
// still names dp's slot, spares the look-up. The caller writes the
// item's data (data + 8 on) and ends with D4EndChangeInSlot. Null, with
// nothing changed and *at dp, for another version, dp not cached or its
// slot locked: rewrite a copy built beside it (D4DiskRewrite). Null with
// *at -1 when dp was given back and no sector could be taken (damage,
// reported).
cacheSectorType* D4RewriteInSlot(DiskPtr dp, const D4SlotNote* note, DiskPtr* at, DataBaseVersionType* v);
// Ends a single-sector item's change made in its dirty slot as a rewrite
// ends one: the head (no next sector, length bytes), the slot's bytes
// changed for every copy and check taken of them, the slot touched.
void D4EndChangeInSlot(cacheSectorType* slot, int32_t length, DataBaseVersionType* v);
// A typed chain (type not 0) rewritten where it lies, sector for sector,
// when every one of its sectors is dirty in the master's cache (written
// since the last flush: no state on the file reaches them, so no reader's
// version, hot copy or journal replay sees the bytes they held) and the
// new length needs as many, at most eight; the next flush writes them as
// it would have written the new sectors of a copy. False, before
// any write, when the chain is not of that form: store a copy (D4DiskStore).
bool D4DiskRewriteDirtyChain(const void* data, DiskPtr first, int32_t length, int16_t type, const char* name,
                             m4sequence seq, int16_t value, DataBaseVersionType* v);
// Writes a single-sector item at dp, in the cache.
bool D4DiskWrite(const void* data, DiskPtr dp, int32_t length, DataBaseVersionType* v);
// Reads a single-sector item into dest (at most 504 bytes): dest or null.
void* D4DiskRead(void* dest, DiskPtr dp, int32_t length, DataBaseVersionType* v, bool report);
// The data of a single-sector item inside its locked cache slot, or null;
// release the slot with D4DiskInCacheRelease.
uint8_t* D4DiskReadInCache(DiskPtr dp, int32_t length, cacheSectorType** slot, DataBaseVersionType* v,
                           bool quiet);
// Reads length bytes of any item into dest (zero-filled past its end).
bool D4Disk1Read(void* dest, DiskPtr dp, int32_t length, m4sequence* seq, int16_t* type, char* name,
                 DataBaseVersionType* v, bool quiet);
bool D4DiskReadBlock(void* dest, DiskPtr dp, int32_t length, DataBaseVersionType* v);
// The stored length: 0 on a bad length (damage), -1 when unreadable.
int32_t D4DiskGetSize(DiskPtr dp, DataBaseVersionType* v);
// The item in a new handle (length 0: the stored length), or null. A read
// that fails is reported as damage. Free the handle with m4free.
handle_dummy_struct* D4DiskHRead(DiskPtr dp, int32_t length, m4sequence* seq, int16_t* type, char* name,
                                 DataBaseVersionType* v);
// The same into out, resized to the stored length, a buffer the caller
// may keep from read to read; false (reported as D4DiskHRead reports) when
// the item does not read.
bool D4DiskVRead(DiskPtr dp, std::vector<unsigned char>* out, m4sequence* seq, int16_t* type, char* name,
                 DataBaseVersionType* v);
// A typed item held whole in its first sector, read where it lies in its
// cache slot: its bytes (valid until the next call into the cache), with
// *size its length and *note the slot as it holds them. Null when the
// item does not read (*size -1, reported as D4DiskVRead reports) or is
// not of that form (*size 0 or more): read it with D4DiskVRead.
const uint8_t* D4DiskViewFirst(DiskPtr dp, int32_t* size, m4sequence* seq, int16_t* type, char* name,
                               D4SlotNote* note, DataBaseVersionType* v);

// Owning holder of a handle.
struct D4HandleFree {
  void operator()(handle_dummy_struct* h) const;
};
using D4Handle = std::unique_ptr<handle_dummy_struct, D4HandleFree>;
