// The data dictionary: the tables through which the descriptors of
// registers, settings blocks, matrices and keys (engine/d4desc.h) are
// found.
//
// The dictionary is built by the builders (d8build.h, d8keys.h) on one
// thread and afterwards read by every thread without locks. A published
// descriptor is never changed, moved or freed: a redefinition builds a
// new descriptor and swaps it into the same table entry and the hashes
// with one pointer store each, so a descriptor held elsewhere (the slots
// of gdefsp->dbc, records of other threads) stays valid.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/hstring.h"
#include "engine/d4desc.h"

struct m4envtype;
struct m4baseenv;

// ---- Dictionary tables ----

// Number of registers (the highest inr) and of blocks.
int RegisterCount();
int BlockCount();
// The register at inr (1..count) and the block at inr (0..count-1); null
// outside.
FileDesc2* GetFideFromInr(int inr);
BlockDesc* GetBlpFromIntNr(int inr);

// Empties the dictionary: counts zero, hashes and slots of gdefsp->dbc empty.
// Descriptors already handed out stay valid (nothing is freed).
void ResetDataDictionary();

// Internal to the builders: enters a finished register (a new inr, or in
// place of the register with the same inr) and a finished block.
void DictPublishRegister(FileDesc2* desc, FileDesc2* replaces);
// Removes a register from the register tag hash (under its tag, or its
// name when it has none) and from the register name hash, where it is
// still the newest entry of its key. The name-hash bucket chain is left
// to the caller.
void RemoveFideFromHashes(m4baseenv* env, const FileDesc2* desc);
void DictPublishBlock(BlockDesc* desc);
// The name-hash bucket of a register or block name (case-insensitive).
std::atomic<FileDesc2*>* RegisterBucket(const char* name);
std::atomic<BlockDesc*>* BlockBucket(const char* name);
