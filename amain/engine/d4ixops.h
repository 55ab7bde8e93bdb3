// Index operations on one index of a register's key in a company, named by
// its full index name: search, store, delete, entries by logical number
// and the entry count. Every operation works under the index head's
// language mode and restores the caller's on every way out; store and
// delete run on the master version inside their own hold.
//
// A key given with a length of 0 or less is the record image itself: its
// key is built with the 1024-byte limit for the comparisons, and a stored
// entry then carries no key bytes (K = 0).
//
// Sequence index key (frozen): 08, the 64-bit sequence big-endian, 00 00 00.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;

// Searches: segments 0 or the key's count compare whole keys, fewer a
// partial key. *recid is the entry found or -1, *logical its logical
// number. For a simple register with an image given, the record is
// unpacked into it. False when the index could not be read (damage).
bool D4IndexSearch(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, const void* key, int segments, int match,
                   int dir, int32_t* recid, int32_t* logical, void* image, int keyLength, int company,
                   DataBaseVersionType* v);
// Adds an entry, creating the index when it does not exist. A key already
// present is refused: logged with the index dump, nothing changed, false.
bool D4IndexStore(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                  int keyLength, int company, DataBaseVersionType* v, const void* image = nullptr);
// Removes the entry with that key and record id; true when removed.
bool D4IndexDelete(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                   int keyLength, int company, DataBaseVersionType* v);

int BuildSequenceKey(uint8_t* out, m4sequence seq);
bool D4SequenceIndexStore(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                          DataBaseVersionType* v);
bool D4SequenceIndexDelete(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                           DataBaseVersionType* v);

// The record id of entry n (1-based), -1 when there is none or no index
// (still true); false only when the index could not be read.
bool D4IndexLogicalGetRecid(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t n, int32_t* recid,
                            void* image, int company, DataBaseVersionType* v, bool quiet);
// Steps a key-order loop: from is the logical number of the entry the loop
// read last (0: before the first). The next (dir 1) or previous (dir -1)
// entry in key order after that one: when the index changed since that
// read, the entry is found again by its key and record id, so no entry is
// read twice or skipped. fromRecid is the record id of that entry (-1 when
// not known): it tells the loop's cursor from others that stand at the
// same number on another entry after the index changed, and when no
// cursor stands there, the loop goes on from that record's entry (another
// cursor on it, or its key rebuilt from the record). *recid is the entry
// found or -1 (the end), *logical its logical number in the index as it is
// now. Without either (a loop resumed elsewhere, or its record gone from
// an index no cursor noted it in) the entry from + dir is read. False only
// when the index could not be read.
bool D4IndexLoopStep(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int dir, int32_t from,
                     int32_t fromRecid, int32_t* recid, int32_t* logical, void* image, int company,
                     DataBaseVersionType* v, bool quiet);
// The number of entries; 0 when the index does not exist or is unreadable.
int32_t D4IndexRecCnt(const unsigned char* name, KeyDesc* kd, int company, DataBaseVersionType* v);
