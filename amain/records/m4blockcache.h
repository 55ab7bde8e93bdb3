// The calling thread's cache of settings blocks, keyed by block descriptor and
// company, and the client's block fill.
//
// Each thread keeps its own table of 1024 buckets; an entry lives from the
// first BlockLoad (or fill, reply or push) until it is purged, the cache is
// cleared or the thread ends. Readers hold the entry's readable data (a
// single block's image, or the address of a row block's rows handle); a
// reload replaces the data in place, so they see the new values.
// Entries are never shared between threads: a thread other than the main
// thread first borrows a copy of the main thread's entry (event 36), then
// reads the block itself when the main thread has none or does not answer
// within 2 s.
//
// Bucket of (n = the block's internal number, c = its company):
// ((n >> 6) ^ (n << 4) ^ c) & 0x3FF.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"
#include "records/m4image.h"

struct m4area;
struct mem_reader;

// The main-thread event that copies a block for another thread (frozen
// kind number).
constexpr int kBlockCopyEvent = 36;

// The thread's copy of the block in its company, loaded when needed: on the
// first call or when forced; in a client company also on every call for a
// block not cached in a client. Null for a null block.
void* BlockLoad(const BlockDesc* block, bool force = false);
// Does nothing: copies stay cached.
void BlockUnload(const BlockDesc* block);
// The entry's readable data for the block under the given company's rule,
// creating an empty entry; loads nothing.
void* BlockLoadEmpty(const BlockDesc* block, int company);
// When the thread has an entry for (block, company): a copy of its data in
// *target (single block: the image *target points to; row block: the rows
// handle *target, replaced) and true; else false, target untouched.
bool GetBlockIfInCache(const BlockDesc* block, int company, M4Handle* target);
// Refreshes the thread's entry of the block in its company with the data
// (len bytes); no entry: nothing.
void UpdateBlockInCache(const BlockDesc* block, const void* data, int len);
// Drops every entry of the block (all companies) from the thread's table.
void PurgeBlockFromCache(const BlockDesc* block);
// Drops every entry of the thread's table and its company-block flags.
void ClearBlockCache();
// Every settings block is requested anew: the thread's cache is emptied
// (ClearBlockCache), so the next read of each block asks the server (a
// client) or the database again.
inline void GetAllBlocks() { ClearBlockCache(); }
// Whether the block takes part in the client's block fill: cached in a
// client and not kept once for all companies off the server.
bool BlockCachedInClient(const BlockDesc* block);
// Reads a block image from a message into the thread's entry for (block,
// company) and runs the change actions. False (reader failed) when it does
// not unpack: the entry keeps what it held.
bool GetBlockToCache(mem_reader& in, BlockDesc* block, int company);
// Server: after a block cached in clients is written ("LogActionBlock"
// excepted), server message 12 (smUpdateBlock) with the company (int32),
// the block name and the block image as stored goes to every session.
// The number of sessions it went to.
int PushBlockUpdateToAll(BlockDesc* block);
// Client: treats the body of server message 12: the block goes into the
// thread's cache for the company (GetBlockToCache). An unknown name is
// logged ("block not found " and the name); false then and on a damaged
// body.
bool TreatUpdateBlockMessage(mem_reader& in);
// The client's block fill: the names asked for at registration, and the
// reply read into the cache (one bool per block, then its image).
void RequestBlocks(m4area* area);
void ReceiveBlocks(mem_reader& in);
// Server: answers a list of names (ended by an empty one) with a bool and
// the block image each; 13 when any name was unknown, else 0.
int16_t ServerGetBlocks(mem_reader& in, m4area* out);
// A trace point of the cache; does nothing.
void LogBlockCache(const BlockDesc* block, int company, const void* data, const char* text);

// Binds the main thread's treatment of event 36. Main thread only.
void InstallBlockCacheEvents();
// While set (a database reset or soft restart begins) a thread waiting for
// the main thread's copy stops waiting.
void SetBlockCacheResetting(bool on);
// Test seam: the longest wait for the main thread's copy, in milliseconds.
void SetBlockHandOverTimeout(int milliseconds);

// A zeroed row of the block's row length in *handle (null for length 0).
void* EmptyBlockRow(const BlockDesc* block, M4Handle* handle);
// Frees the row's strings and packed matrices and the row; *handle null.
void DisposeBlockRow(const BlockDesc* block, M4Handle* handle);
