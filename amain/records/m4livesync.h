// Live synchronisation set-up and the script-driven record push.
//
// SetUpLiveSync decides which registers and blocks of a company take part
// in the automatic synchronisation (sync/y4autosync.h). m4_SyncRegister
// sends a register's changes after a sequence number one record at a time
// to the other side, which stores each through the register's check and
// sync hooks (ReceiveSyncPost).
//
// Record-sync message (request 75 from a client, server message 7 to a
// client; one body; big-endian; frozen):
//   int16     company: the company the record belongs to on the other side
//   C string  register name
//   record    the record image (ROSendPost)
//   string    origin: a length-byte text given by the caller of the push,
//             handed to the hooks
// Server messages 9 (batch begin) and 10 (batch end) have empty bodies.
//
// A client's batch (main thread only): states idle -> open (message 9,
// ReceiveSyncBegin: unsafe engine mode, one hold) -> idle (message 10,
// ReceiveSyncEnd: flush, safe mode). A second 9 or a lost server
// connection ends the open batch as a 10 would; a 10 without a 9 is
// ignored. Inside the batch every 11 records are committed together.
// Invariants: (1) the batch's hold is taken exactly when the state is
// open; (2) the batch count is 0 while idle.
//
// A received record is stored only by a register that has the hook
// "RecordSync" and only when the hook agrees; a record identical to the
// stored one runs no hook and writes nothing. Native hook routines read
// the push's origin text through SyncHookOrigin(); script hooks get the
// records alone (the interpreter does not push strings for hooks yet).
#pragma once

#include <cstdint>

struct FileDesc2;
struct BlockDesc;
struct mem_reader;
class hstring;

// The sync switches of the run, set from the machine's and the login's
// settings at login (ReadLiveSyncSwitches) and kept by the synchronisation
// layer: background mail and order sync, full live sync, and the two
// live-sync flags a restart sets.
struct LiveSyncSwitches {
  bool backgroundMailSync = false;
  bool backgroundOrderSync = false;
  bool fullLiveSync = false;
  bool liveSyncOn = false;
  bool liveSyncMailOn = false;
};

// Adds the company's registers and blocks to the automatic
// synchronisation; company -1: every company in use. The registers kept
// once for all companies are added only by the first call of the run.
void SetUpLiveSync(int16_t company, bool withUserRegisters);
// Whether the "once" part of the set-up ran in this run (and forgetting
// it, for tests).
bool LiveSyncSetUpDone();
void ForgetLiveSyncSetUp();
// Reads the sync switches from the machine's "LocalMachineBlock" and the
// login's "LocalLoginOptBlock" (mode 4: full live sync, no background
// sync); blocks the dictionary does not declare read as off.
void ReadLiveSyncSwitches();

// The register's hook "RecordShouldBeSynchronised" (or
// "...Initially"); true when the register has none.
bool PostShouldBeSynced(FileDesc2* reg, void* image, const char* origin);
bool PostShouldBeSyncedInitially(FileDesc2* reg, void* image, const char* origin);
// The origin text of the push whose hook runs now (empty outside).
const char* SyncHookOrigin();

// Sends the register's records of company with a sequence above after,
// in sequence order, each written for peerCompany with the origin text.
// A server sends them to the current session's client framed by messages
// 9 and 10; a client sends each as request 75. Returns the sequence of the
// last record read, or after when none was read.
uint64_t m4_SyncRegister(FileDesc2* reg, int16_t company, int16_t peerCompany, uint64_t after,
                         const char* origin);
// Writes one record-sync message and sends it (see above). False when it
// could not be sent (no session connection, no reply).
bool SendSyncPost(FileDesc2* reg, void* image, int16_t peerCompany, const char* origin);
// The block push is not available: logged, nothing sent.
void m4_SyncBlock(BlockDesc* block, int16_t company, int16_t peerCompany, const char* origin);

// Server messages 9 and 10 (on a thread serving a client only the
// receiving flag changes), and the end of an open batch when the server
// connection is lost.
void ReceiveSyncBegin();
void ReceiveSyncEnd();
void SyncServerConnectionLost();
// Stores one received record (request 75 on a server, server message 7 on
// a client). A message naming an unknown register or company, or one that
// does not read, is dropped (logged).
void ReceiveSyncPost(mem_reader& in);
// The receiving flag, whether a client batch is open, and the program's
// total of received sync records.
bool ReceivingSync();
bool SyncBatchOpen();
int64_t ReceivedSyncRecords();

