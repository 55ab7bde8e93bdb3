// Internals shared by the journal's writer, opener and replay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/d4journal.h"

// The open journal: the file new entries are appended to.
struct JournalObj {
  int fd = -1;
  std::string name;                // base name of the open file
  uint32_t sum = 0;                // running checksum of the written bytes
  bool noCommitYet = true;         // no commit in this file yet
  int64_t lastCommitPos = -1;      // the newest commit in this file
  int64_t end = 0;                 // where the next entry goes
  // The file's size: the bytes from end up to there are zeros, written
  // ahead so that a device flush of the entries written there carries
  // their data only, not the file system's record of a larger size.
  int64_t allocEnd = 0;
  uint32_t tag = kJnlTagRaw;
  uint16_t version = kJnlVersion;
  std::vector<uint8_t> pending;    // entries of the open transaction
  // Where the entries of the groups queued for the next commit end, and
  // the checksum there: a close with a transaction open commits them
  // without the open transaction's entries after them.
  int64_t queuedEnd = -1;
  uint32_t queuedSum = 0;
  bool replaying = false;          // entries are being applied: write nothing
};
// The process-wide object, null while no journal is open.
JournalObj*& D4JObj();

std::string JournalPath(const std::string& name);
// Physical I/O through the journal's hook and counters; false on failure.
bool JournalPWrite(int fd, const char* path, const void* data, size_t length, uint64_t offset);
bool JournalSync(int fd, const char* path);
// Syncs the journal folder after a file was created or removed.
void JournalSyncDir();
// Reads and checks a file header: version and tag. False on a wrong one.
bool JournalCheckHeader(int fd, uint16_t* version, uint32_t* tag);
// Logs and records a refusal of the journal.
void JournalRefuse(const std::string& text);
// Opens name for appending after a validation that ended at end.
bool SwitchFile(const std::string& name, int64_t end, int64_t lastCommitPos, uint32_t tag, uint16_t version);
// Reads and decodes the entry at pos of a file read through window.
JnlRead DoReadEntry(JournalFileWindow& window, int64_t pos, bool shortSeq, uint32_t tag, uint32_t* sum,
                    JournalEntry* out, std::string* why);
// Checks the entry at pos as DoReadEntry would read it, decoding nothing.
JnlRead DoCheckEntry(JournalFileWindow& window, int64_t pos, bool shortSeq, uint32_t tag, uint32_t* sum,
                     JournalFrame* out, std::string* why);
// Big-endian appends.
void JPut16(std::vector<uint8_t>& b, uint16_t v);
void JPut32(std::vector<uint8_t>& b, uint32_t v);
void JPut64(std::vector<uint8_t>& b, uint64_t v);
uint32_t JournalByteSum(const uint8_t* p, size_t n);
// Header bytes 196-199 := today, the day the current file was started.
void JournalStoreStartDate();
// Removes every journal file and the folder, syncing the parent.
void JournalDeleteFiles();
// Makes the journal folder's own entry (its creation, removal or rename)
// durable: syncs the folder that holds it.
void JournalSyncParent();
// Hands the commit just written to fd to the sync thread (started at the
// first call); its number, which JournalCommitsSynced reaches once it is
// on the device and the byte at flagAt of fd (the last-commit flag of the
// commit before it; -1: none) is cleared.
uint64_t JournalHandOverSync(int fd, const std::string& path, int64_t flagAt);
// While a sync is under way: the commit that came is queued (true), to be
// written once that sync has ended; false when no sync is under way.
bool JournalQueueCommitIfSyncing();
// A queued commit was written and forced on this thread: it takes the
// next number, counted as synced, and the synced hook is called here with
// it. Nothing when no commit was queued.
void JournalCountSyncedHere();
// Forgets the queued commit whose entries are never written (the
// replies made for it wait for the next commit's number); logged.
void JournalDropQueuedCommit();
// Whether the caller has other work ready (the registered function; true
// without one): then a delayed commit's sync goes to the sync thread.
bool JournalOtherWorkReady();
// Hands a job to the same thread, numbered as a commit: replies held on
// its number go once it has run. Returns at once; the thread runs the jobs
// one after the other in the order handed over, each after everything
// handed over before it. A job that fails ends the program itself.
uint64_t JournalHandOverJob(std::function<void()> job);
// Waits until JournalCommitsSynced reaches number (the caller must not
// hold the server mutex, as for JournalWaitForSync).
void JournalWaitForSynced(uint64_t number);
// Waits for the syncs handed over and ends the sync thread.
void JournalStopSyncThread();
