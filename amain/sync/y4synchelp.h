// Small helpers the sync files share: the thread's company and the syncing
// flag for the length of a step, field tests on images that come from
// outside, identifiers, the debug switch, and reading a record by its
// identifier. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4log.h"
#include "base/m4workstate.h"
#include "engine/d4format.h"
#include "values/m4textsearch.h"

class hstring;
class record;
struct FileDesc2;
struct BlockDesc;

// The thread's company for the scope (SetServCompany), restored at its end.
class SyncCompanyScope {
 public:
  explicit SyncCompanyScope(int company);
  // Keeps the company as it is; Switch sets it later.
  SyncCompanyScope();
  ~SyncCompanyScope();
  void Switch(int company);
  SyncCompanyScope(const SyncCompanyScope&) = delete;
  SyncCompanyScope& operator=(const SyncCompanyScope&) = delete;

 private:
  int saved_;
};

// The syncing flag: set while the sync machinery writes records and
// blocks, so that the write rules let it through and stores do not mark the
// records changed. The scope restores the flag it found.
using SyncingScope = SyncStoreScope;
inline bool SyncingFlag() { return SyncStoreRunning(); }

// One hold of the database for the scope; its end flushes (the outermost
// flush commits).
class SyncHoldScope {
 public:
  SyncHoldScope();
  ~SyncHoldScope();
  SyncHoldScope(const SyncHoldScope&) = delete;
  SyncHoldScope& operator=(const SyncHoldScope&) = delete;
};

// The end of a receiver: the sync window refreshed and what waits to be
// sent sent (once the receiver's hold, made after this, is committed).
class SyncReceiveEnd {
 public:
  SyncReceiveEnd() = default;
  ~SyncReceiveEnd();
  SyncReceiveEnd(const SyncReceiveEnd&) = delete;
  SyncReceiveEnd& operator=(const SyncReceiveEnd&) = delete;
};

// True the first time a key is given (a line logged once per record or
// block); the keys kept are forgotten after 10,000.
bool SyncFirstTimeFor(const std::string& key);

// Whether the register (or block) has a field of that name whose base type
// is the type.
bool SyncHasField(const FileDesc2* reg, const char* name, int type);
bool SyncBlockHasField(const BlockDesc* block, const char* name, int type);

// The identifier's 40 upper-case hex digits in five groups of eight.
std::string UUIDText(const m4_uuid_t& id);
bool UUIDIsZero(const m4_uuid_t& id);

// Whether the run was started with "--debug-autosync".
bool DebugAutosync();
// A log line (zero-terminated text, cut to 254 bytes as every log line).
void SyncLog(const std::string& text, kVerbosity level);

// Whether the thread has a database to read (a join while no database is
// open, before one opens or after it closed, only lists the entry).
bool SyncDatabaseOpen();
// Whether the thread's database version holds an open hold.
bool SyncDatabaseHeld();

// Reads the record of the register whose "UUID" is the identifier (exact)
// in the company into rec; *recid and *seq (when given) its id and stored
// sequence. False when none (rec blank).
bool ReadByUUID(FileDesc2* reg, const m4_uuid_t& id, record& rec, int32_t* recid, m4sequence* seq, int company);

// Unpacks a packed record (the stored record form, as "OriginalImage"
// keeps it and the wire carries it) into the register's image in host
// order; the image's own buffers are freed first. False, image blank, when
// it does not unpack.
bool UnpackStoredImage(FileDesc2* reg, void* image, const void* packed, int32_t size);
// Whether the removal a history entry of "UUIDHistoryVc" records is of a
// record of the register that the session the thread serves may not see
// (its limited access): told by the last image the entry kept. An entry
// without a kept image answers false: whose record it was is not known,
// and a session must learn of the removal of its own records.
bool RemovalHiddenFromSession(FileDesc2* reg, const record& entry);
// Whether the journal is being replayed.
bool SyncJournalReplaying();

// The program runs the server module, or is a single-user program serving
// sync clients: sends go to the current slot as server messages.
bool SyncServerSide();
