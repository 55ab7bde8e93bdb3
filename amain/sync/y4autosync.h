// The sync list: the registers and settings blocks kept in step with a
// server, their positions and result lists, and the sync state of the run.
//
// Every synchronised record carries a 20-byte "UUID" (the same in every
// database), "ServerSequence" (the server's sequence of its version; 0
// never on the server) and "SyncFlags" (kSyncFlag bits). Progress is kept
// as positions per register or block and company, in memory in the sync
// list and stored in "SyncProgressVc" (frozen fields and key):
//   "Vc"                    register or block name; main key
//   "SyncToServerPos"       64-bit: local sequence up to which the server
//                           confirmed every record
//   "SyncFromServerPos"     64-bit: server sequence up to which every
//                           record from the server is settled
//   "SyncToServerDelPos"    64-bit: start of the sent and confirmed delete
//                           positions (the round never writes it back)
//   "SyncFromServerDelPos"  64-bit: server delete position settled
// The history "UUIDHistoryVc" (written by the storage engine's write hook,
// records/m4history.h) gives deletes by its key "OpSeqNo" (VcName, Op,
// HistSeqNo) and old images by its key "ForUUID" (ForUUID, HistSeqNo).
//
// Entries join when a company sets up live sync, when a register
// definition changes, or from a script; they stay until the program ends.
// Main thread only, apart from the joins, which take the list's mutex (a
// company's set-up may run on a script thread) and never move an entry:
// each lives in its own allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "engine/d4format.h"
#include "records/m4livesync.h"
#include "records/m4record.h"

struct FileDesc2;
struct BlockDesc;

// "SyncFlags" bits (frozen).
enum kSyncFlag : int32_t {
  kSyncFlagChanged = 1,   // changed locally, not yet sent
  kSyncFlagSent = 2,      // sent to the peer, result not yet received
  kSyncFlagConflict = 4,  // a conflict is pending
};

// The init status of an entry (frozen values).
enum kSyncInitStatus : int32_t {
  kSyncInitSent = 0,      // the sync-init went out; changes flow
  kSyncInitToSend = 1,    // a sync-init is to be sent
  kSyncInitNone = 2,      // nothing pending (after a reset)
  kSyncInitFetching = 3,  // the initial data file is being fetched
};

enum kSyncWantedStatus : int32_t {
  kSyncWantedStopped = 0,
  kSyncWantedStarted = 1,
};

// A register's or block's sync direction (frozen values).
enum kSyncDirection : int16_t {
  kSyncBothWays = 0,
  kSyncServerToClient = 1,
  kSyncClientToServer = 2,
};

// One handled sequence and its outcome (kSyncResult, 0 accepted).
struct SyncResultItem {
  m4sequence seq = 0;
  int32_t result = 0;
};
// The result of an item sent and not answered yet (never a result that
// travels): the confirmed position does not pass it.
constexpr int32_t kSyncResultAwaited = INT32_MIN;
// Ascending by sequence (compared unsigned), at most one item per sequence.
using SyncResultList = std::vector<SyncResultItem>;

// One synchronised register of one company (or one server-to-server row).
struct SyncRegPos {
  char name[64] = {};
  int32_t linkCompany = 0;   // the company on the link; -1 unknown yet
  int32_t runState = 0;      // 0 idle, 1 running
  int32_t initStatus = kSyncInitNone;
  m4sequence localLast = 0;  // sequence of the register's last record
  m4sequence sentPos = 0;
  m4sequence confirmedPos = 0;  // in-memory "SyncToServerPos"
  m4sequence localLastDel = 0;  // "HistSeqNo" of the last delete
  m4sequence sentDelPos = 0;
  m4sequence confirmedDelPos = 0;
  record progress;              // of "SyncProgressVc" (none: not declared)
  SyncResultList fromServer, toServer, dels;
  uint8_t doneThisRound = 0;
  int32_t recordsLeft = 0;
  int32_t localCompany = 0;
  // Server-to-server rows only.
  char serverAddress[61] = {};
  int32_t serverPort = 0;
  int16_t failures = 0;
  int32_t failureTime = 0;
  char userCode[21] = {};
  char password[21] = {};
  char fromCompCode[21] = {};
  int32_t sessionId = 0;
  socket_ref socket = -1;
  int32_t serNr = 0;
  hstring initialFile;
  m4sequence remoteLast = 0, remoteSent = 0;
  int32_t remoteLeft = -1;
  std::vector<uint8_t> networkKey;
};

// One synchronised settings block.
struct SyncBlockPos {
  char name[64] = {};
  int32_t company = 0;  // 0 or less: not per company
  int32_t runState = 0;
  int32_t initStatus = kSyncInitNone;
  m4sequence localLast = 0;
  m4sequence sentPos = 0;
  m4sequence confirmedPos = 0;
  record progress;
  SyncResultList fromServer, toServer;
  uint8_t doneThisRound = 0;
};

// The process's sync list.
struct SyncPos {
  int32_t wanted = kSyncWantedStopped;
  std::vector<std::unique_ptr<SyncRegPos>> regs;
  std::vector<std::unique_ptr<SyncBlockPos>> blocks;
};
SyncPos& SyncList();

// The record counters of the rounds (summed, logged and cleared by the
// auto-sync round).
extern int32_t g_rec_sent;
extern int32_t g_rec_received;
extern int32_t g_rec_updated;
extern int32_t g_rec_equal;
extern int32_t g_rec_nul;
extern int32_t g_rec_ign_del;
// Record id to status: 2 sent and awaiting its result (not sent again), 1
// a conflict is pending; an accepted result removes the entry.
extern std::unordered_map<int32_t, int32_t> gRecidStatuses;

// The rest of the run's sync state.
struct SyncRunState {
  bool connected = false;      // to the sync server
  bool loggedIn = false;       // at the sync server
  socket_ref socket = -1;      // the sync socket
  int32_t outstandingSyncInits = 0;
  int32_t outstandingBarriers = 0;
  bool liveSyncReady = false;
  bool busy = false;           // what the master window shows
  // The sync window's figures.
  int32_t recordsReceived = 0;
  uint64_t lastServerSequence = 0;
  std::string lastRegister;
  int32_t windowRecords = 0;
  int32_t windowDeletes = 0;
  // Set by the sync window's stop action; cleared when sync-now starts.
  bool stopRequested = false;
};
SyncRunState& SyncState();

// ---- Joining ----

// Joins the register for the company (nothing for a null register or when
// the register is listed for that company already): positions from the
// register's "SyncProgressVc" record of the company (made with zeros when
// missing).
void AddRegisterToAutoSync(FileDesc2* reg, int company);
// Joins a block marked for sync (else the warning at verbosity 3); a block
// already listed is not joined again, whatever the company.
void AddBlockToAutoSync(BlockDesc* block, int company);
// Joins or updates a server-to-server entry from a "PollRegWithSyncVc"
// row of the thread's company.
void AddWhsRegisterToAutoSync(const record& row);
// The entry of the register for its local company; null when none.
SyncRegPos* FindRegEntry(const char* name, int localCompany);
SyncBlockPos* FindBlockEntry(const char* name);

// Loads an entry's positions from its progress record (or stores one with
// zero positions) and resets its run state, init status, result lists and
// done flag.
void ResetSrpFromDB(SyncRegPos* entry, FileDesc2* reg);
void ResetBlSrpFromDB(SyncBlockPos* entry, BlockDesc* block);
// Every entry reset as after a lost connection: positions reloaded, run
// state and init status restarted, the record statuses forgotten.
void StopAllSyncing();

void SetSyncWantedStatus(int status);
int SyncWantedStatus();

// "HistSeqNo" of the register's last delete in "UUIDHistoryVc"; 0 when
// none.
m4sequence GetLastDelSequence(const char* reg);
// The record's image as of the server sequence seq, from the history: the
// image kept by the first change after seq of the history entry at exactly
// seq. False while the journal is replayed, when either entry is missing
// or the image does not unpack.
bool GetOldRecord(const record& current, record& out, m4sequence seq);
// Writes the text as "Status" of the entry's "PollRegWithSyncVc" record.
void UpdateSyncRegStatus(SyncRegPos* entry, hstring& text);

// Copies of the lists for one company (status reports and tests): the
// register and block names with the company as value.
struct AutoSyncEntry {
  std::string name;
  int value = 0;
};
std::vector<AutoSyncEntry> AutoSyncRegisters(int company);
std::vector<AutoSyncEntry> AutoSyncBlocks(int company);

// The sync switches of the run (records/m4livesync.h).
LiveSyncSwitches GetLiveSyncSwitches();
void SetLiveSyncSwitches(const LiveSyncSwitches& switches);

// Forgets every entry, the statuses, the counters, the switches and the
// run state (tests).
void ClearAutoSync();
