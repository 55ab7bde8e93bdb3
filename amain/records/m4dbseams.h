// Seams of the database operations to parts not built yet: the
// application write hooks, main keys and record counts, the
// database action counters and the alternative register store.
//
// Stand-ins: the application hooks do nothing.
#pragma once

#include <cstdint>

struct FileDesc2;
struct BlockDesc;

// The record locks and the shared registers that the operations ask.
#include "records/m4locks.h"
#include "records/m4shared.h"

void AppInsertPost(FileDesc2* reg, void* image);
void AppUpdatePost(FileDesc2* reg, void* image);
void AppRemovePost(FileDesc2* reg, void* image);

// The number of records in the named key (null or empty: the main key) for
// the register's actual company.
int32_t ViewCKeySize(FileDesc2* reg, const char* keyName);
// A local-only database call made in a client company: stops the program
// ("DB Call when in client").
[[noreturn]] void DBCallErr();

// Database action counters (reads and writes of the public operations),
// counted while the database-actions log switch (the seventh of the log
// switches) is on: the global counts and the thread's hold's counts.
void ReadCntUpdate();
void WriteCntUpdate();
int64_t ReadCount();
int64_t WriteCount();

// The alternative register store (registers without the local flag) is
// not part of this program. Its reads and writes stop the program with
// "HR API not available: " and the operation's name (no register without
// the local flag exists, so they are never reached); the others do
// nothing or answer false.
void HR_SetupRegister(FileDesc2* reg);
[[noreturn]] void HR_InsertPost(FileDesc2* reg, int32_t recid, void* image, int flag, int company);
[[noreturn]] void HR_RemovePost(FileDesc2* reg, void* image);
[[noreturn]] void HR_ReadPostLogicalNr(FileDesc2* reg, void* image, int32_t logical, const char* keyName);
[[noreturn]] void HR_RecordCount(FileDesc2* reg, const char* keyName);
[[noreturn]] void HR_EmptyRegister(FileDesc2* reg);
[[noreturn]] void HR_Search(FileDesc2* reg, void* image, const char* keyName);
[[noreturn]] void HR_RecordReadFirst(FileDesc2* reg, void* image, const char* keyName, int direction);
[[noreturn]] void HR_ReadPostIDNr(FileDesc2* reg, void* image, int32_t recid);
void HR_Close();
void HR_Transact();
void HR_WriteDV();
void HR2_StoreHBlock(BlockDesc* block, void* rows, int company);
void HR2_StoreSBlock(BlockDesc* block, void* image, int company);
void HR_InitShadow();
void ExpOracleLoad(void* record);
bool HREn();
// The script built-ins BUILDRDBDATA and CLEARRDBDATA: nothing done, false.
class hstring;
bool BuildRDBData(const hstring& text);
bool ClearRDBData(const hstring& text);
// Record locks are those of the lock table: nothing to release here.
void HfUnlock(FileDesc2* reg, void* image);
// The loaded image of the block (BlockLoad without forcing).
void* HBlockLoad2(BlockDesc* block);

// Synchronisation of settings blocks.
//
// A block is read-only (IsReadOnlyBlock) when it is marked synchronised
// from the server only (direction 1), the current company is a live-sync
// client (mode 4) and the sync machinery is not writing (the syncing flag,
// SyncApplyingReceived); "ModuleBlock" never is, nor any block in the
// archived state. With report the user sees message 1759.
bool IsReadOnlyBlock(const BlockDesc* block, bool report);
// Whether the sync machinery writes now (the syncing flag: received records
// and blocks are stored, or the round stores its own).
bool SyncApplyingReceived();
// The sync flags (kSyncFlag bits) and server sequence of a row block, kept
// in memory per block and company (a row block has no fields for them) and
// lost when the program stops; keyed by the block's name, ":" and the
// company in decimal, zero when first asked.
struct HBlockSyncData {
  int32_t flags = 0;
  int64_t seq = 0;
};
HBlockSyncData* GetHBlockSyncData(const BlockDesc* block, int company);
// ORs the flag into the row block's sync flags (a change of a synchronised
// row block sets 1).
void SetHBlockSyncFlag(const BlockDesc* block, int company, int flag);
// Empties the table.
void DisposeHBlockSyncData();

// Whether the database is in the archived (read-only) state; with show,
// message 1789 is shown. No database of this build is ever archived.
bool IsArchivedState(bool show);
