// Settings blocks: which company's copy an operation works on, the local
// read and write of a block in the database, the client requests that read
// (1) and write (11) a block on the server, the block's wire form, the
// checks and hooks around a write and the block-change actions.
//
// A single block (kind 1) is one image of `length` bytes; a row block
// (kind 0) is a handle of whole rows of `length` bytes, null for no rows.
// Blocks of other kinds are passed over. Reads go through the calling
// thread's block cache (records/m4blockcache.h); writes through
// m4_BlockUpdate.
//
// The block's company: the thread's company c, unless the block is kept
// once for all companies (flag bit 4): then company 0, except that a block
// with bits 4 and 3 (kept on the server) belongs to c while c is a client
// company (mode 3). A block operation is remote when its company is a
// client company.
//
// Stored form: the image turned to stored byte order and packed
// (engine/d4blockpack.h), one segment per block and company.
// Wire form (frozen): BE32 n, the n packed bytes, a pad byte when n is
// odd; n = -1 alone when packing gave nothing; a row block without rows,
// or a block never stored, is a bare BE32 0.
//
// Below the block API, the by-name field reads of the installation's
// settings (M4BlockGetInt ...), kept in memory for the run until their
// callers' blocks are declared.
#pragma once

#include <cstdint>

#include "engine/d4byteturn.h"

class hstring;
struct BlockDesc;
struct m4area;
struct mem_reader;
struct handle_dummy_struct;

// Status of a refused remote write (not logged in, no usable reply), and of
// a local write asked for on a thread that may not write
// (MayWriteRecords, records/m4dbwrite.h).
constexpr int16_t kBlockWriteRefused = 13;

bool DBGlobalBlock(const BlockDesc* block);
// The block's company for the calling thread's company (above).
int16_t ActualBlockCompany(const BlockDesc* block);
// The same rule applied to the given company.
int16_t BlockCompanyOf(const BlockDesc* block, int company);
// Whether operations on the block go to the server.
bool BlockIsRemote(const BlockDesc* block);
// Single block: length; row block: the stored size in the block's company
// (a client: fatal stop "DB Call when in client").
int32_t BlockSize(BlockDesc* block);
int32_t BlockRowSize(const BlockDesc* block);

// Local read of a single block into the image (host order). False when the
// company's database is closed (image untouched) or the block was never
// stored or does not unpack (image cleared to blanks).
bool Do_SBlockGet(BlockDesc* block, void* image, int len, int16_t company);
// Local read of a row block: *rows (freed first) gets the stored rows, null
// for none.
void Do_HBlockGet(handle_dummy_struct** rows, BlockDesc* block, int16_t company);
// Reads a single block in its company, locally or by request 1; hooks:
// run the block-change actions on the result. True only for a local read
// that found the block (a client's read gives false, the image holding the
// server's values).
bool SBlockNGet(BlockDesc* block, void* image, int len, bool hooks);
// Reads a row block in its company. A broken reply is asked again once;
// false (logged, *rows as the last reply left it) when both are broken or
// the server refused.
bool HBlockNGet(handle_dummy_struct** rows, BlockDesc* block);

// Writes a block (single: its image; row block: the rows, len their size)
// in its company: 0 written; -1 refused, the block is read-only; any other
// value the refusal code of the block check (or kBlockWriteRefused for a
// remote write that could not be made, or a local one on a thread that may
// not write: nothing cached, checked or stored).
[[nodiscard]] int16_t m4_BlockUpdate(BlockDesc* block, void* data, int len, bool checks);
// Whether a script run on a session's word (a remote call a client made,
// a report run for it) may not use the block: read it (use 0) at "no
// access", or change it (use 1) at a level that only reads. Such a
// change is refused by m4_BlockUpdate; a refusal is logged, a refused
// change counted (NoteThreadRightsRefusal). False for the server's own
// work.
bool SessionBlockRefused(const BlockDesc* block, int use);
// The local write: hold, checks and hooks, change actions, the writing
// thread's cached copy, store, lock release, after-update actions, flush.
[[nodiscard]] int16_t Do_BlockUpdate(BlockDesc* block, void* data, int len, int16_t company, bool checks);
// Request 11. Not logged in, a refusal or a reply broken twice:
// kBlockWriteRefused, the cache untouched.
[[nodiscard]] int16_t Send_BlockUpdate(BlockDesc* block, void* data, int len, int16_t company);
// Stores an image or rows without checks (turned, packed, stored, turned
// back); also the journal replay's way in. False when nothing was stored
// (also on a thread that may not write).
bool BlockSet(BlockDesc* block, void* data, int len, int company);
// Writes a row block without checks: request 11 in a client, else
// Do_HBlockSet (cached copy, then the store).
void HBlockSet(BlockDesc* block, handle_dummy_struct* rows);
void Do_HBlockSet(BlockDesc* block, handle_dummy_struct* rows, int16_t company);
// Stores the rows (null: none) as the whole content of the row block,
// with the checks and change actions of m4_BlockUpdate; its result.
[[nodiscard]] int16_t HBlockSet2(BlockDesc* block, handle_dummy_struct* data);

// Turns size bytes of a row block's rows.
void DBTurnDynBlock(const BlockDesc* block, void* rows, int len, kTurnDirection direction);
// Unsafe (import and maintenance) and safe mode of the database.
void m4_ImportMode();
void m4_NormalMode();

// ---- Wire form ----

// The block as stored in the company (read locally); 00 00 00 00 when
// none is stored or the block has no wire form.
void ROSendBln(m4area* area, BlockDesc* block, int16_t company);
// The same in the block's company for the calling thread.
void ROSendBln(m4area* area, BlockDesc* block);
// The given data (image in host order, or rows of len bytes): the
// message codec's ROSendBln2 (wire/c4writers.h) hands over to it.
void SendBlockData(m4area* area, BlockDesc* block, void* data, int len);
// The block as stored in the company, in its wire form, with the secret
// field blank (records/m4blocksecrets.h; ROSendBln sends blocks holding a
// secret this way).
void ROSendClientBln(m4area* area, BlockDesc* block, int16_t company);
// Reads a block image into a single block's image (host order); a length
// of 0 or -1 clears it to blanks. False (reader failed, image cleared) when
// it does not unpack.
bool GetSBlockImage(mem_reader& in, BlockDesc* block, void* image);
// Reads rows into *rows (freed first); false (reader failed) on damage.
bool GetHBlockImage(mem_reader& in, BlockDesc* block, handle_dummy_struct** rows);
// Reads a block image into new data: a single block's image of length bytes
// or the rows; *size its size. False (reader failed, *data null) on damage.
bool GetBlnImage(mem_reader& in, BlockDesc* block, handle_dummy_struct** data, int32_t* size);

// ---- Change actions ----

// The block-change actions (main thread only; elsewhere nothing): a
// synchronised block is marked changed (none of the rest while a sync is
// applying received data); then by block: "CYBlock" takes the company's
// name ("CompName") for the thread and drops the localisation answers,
// "RoundBlock" sets the rounding rules, "BackupBlock" the timed operations
// and background routine, "SyncOptionBlock" the sync options,
// "PageSetupDefBlock" the page-setup sharing mode and SetupPsInClient,
// "CloudSecurityBlock" the external cloud settings, "ProgramStatusBlock"
// the several-sessions-per-machine switch.
void OnBlockChange(BlockDesc* block, void* data);
// The company's rounding rules from a "RoundBlock" image ("RndDefault..."
// fields: decimals, step, tie rule, direction; the currency rule
// "RndDefaultCur..."). Only the default rule is applied, for the thread's
// company, until the company table keeps rules per company.
void SetupRounding(int company, const void* data);
// The page-setups-in-client flag; sets (true) or clears both the
// all-companies and always-global flags of "PageSetupVc".
void SetupPsInClient(bool flag);
bool PsInClient();
// The page-setup sharing mode of "PageSetupDefBlock" (1: common sign).
int16_t PageSetupSharing();
// The timed operations read "BackupBlock" and "SyncOptionBlock" from the
// stored blocks from now on.
void InstallBlockSettingsLoaders();
// Every change of a block ends here: the hook the start-up layer
// registers (gRecordsHooks.blockChanged: dropping the cached localisation
// answers) runs.
void OnBlockChange();

// A stored segment of the thread's database, unpacked into a new handle
// (the caller frees it); null when it cannot be read ("LoadSegmentAsHandle
// failed", a damage trace) or does not unpack.
handle_dummy_struct* LoadSegmentAsHandle(const int& segment);
// Releases a stored segment inside a hold (nothing on a thread that may
// not write, MayWriteRecords).
void RemoveSegment(const int& segment);

// Whether the company's stored blocks can be read here (the local
// database is open).
bool BlockDatabaseOpen(int16_t company);

// ---- Settings by name ----
// A field of a declared single block whose database can be reached is the
// stored block's field (read through BlockLoad, written through
// m4_BlockUpdate without checks); otherwise the fields are kept in memory
// for the run (before the definitions or the database exist).

// Company number of blocks that belong to the installation rather than to
// one company (the default data, the server's own blocks).
constexpr int kInstallationBlocks = -1;

// The several-sessions-per-machine switch of "ProgramStatusBlock" (not 0:
// allowed), read at server start and whenever the block changes.
constexpr const char* kSeveralSessionsField = "SeveralSessionsPerMachine";

// True and *value when the block of the company holds the field (a stored
// block: the field is declared and of a number type for GetInt).
bool M4BlockGetInt(int company, const char* block, const char* field, int64_t* value);
bool M4BlockGetText(int company, const char* block, const char* field, hstring& value);
// Whether the block exists for the company (stored: declared; in memory:
// some field of it was set).
bool M4BlockExists(int company, const char* block);
void M4BlockSetInt(int company, const char* block, const char* field, int64_t value);
void M4BlockSetText(int company, const char* block, const char* field, const hstring& value);
// Forgets every stored field.
void M4BlockClearAll();
