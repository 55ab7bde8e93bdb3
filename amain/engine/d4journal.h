// The journal: every committed change of a journaled database, appended to
// files "J" + 7 digits + ".QJN" in the folder "journal" beside it. It
// brings a database restored from a backup, or stopped mid-write, to its
// last commit, and clone servers read it.
//
// File (all integers big-endian; these numbers are stored: frozen):
//   0  2  format version 8532 (files of version <= 8099 hold 32-bit
//         sequences)
//   2  4  payload-form tag: 0xC05735F2 raw, 0xB3C19904 version-independent
//   then entries, each:
//   0  4  entry length, this field and any trailing checksum included
//   4  2  entry type (signed, JournalEntryType)
//   6  8  m4sequence (4 in files of version <= 8099; later offsets -4)
//  14  4  record id
//  18  .. payload:
//     insert/update/delete: two record slots, each
//        2 id-string length L, L bytes, 4 image length N, N bytes
//        (an empty slot is six zero bytes)
//     block set: 2 name length, name, 4 company, 4 image length, image
//     commit (always 39 bytes): 4 tag, 2 year, 2 month, 2 day, 2 hour,
//        2 minute, 2 second, 1 last-commit flag (offset 34), 4 checksum
//     switch file: 2 name length, next file's name, 4 checksum
// Checksum: a wrapping 32-bit sum of every entry byte since the file header,
// the last commit or the last switch-file entry, the closing entry's bytes
// included except its flag byte and the checksum word.
//
// Durability (the order every writer keeps): a transaction's entries and
// its commit are written in one write and forced to the device before the
// database header that counts them is written; the previous commit's flag
// byte is cleared only afterwards. Readers never trust the flag: the newest
// commit is the last one whose checksum verifies. A new file is created,
// forced and its folder synced before the switch-file entry naming it is
// written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/d4format.h"

struct DataBaseVersionType;

constexpr uint16_t kJnlVersion = 8532;
constexpr uint16_t kJnlLastShortSeqVersion = 8099;
constexpr uint32_t kJnlTagRaw = 0xC05735F2u;
constexpr uint32_t kJnlTagVI = 0xB3C19904u;
constexpr int kJnlFileHeaderBytes = 6;
constexpr int kJnlCommitBytes = 39;
constexpr int kJnlCommitFlagOffset = 34;
constexpr int kJnlNameLength = 12;         // "J0000001.QJN"
constexpr int32_t kJnlMaxFileNumber = 9999999;
// The largest entry a reader accepts: two record images of the largest
// segment with their slots.
constexpr int64_t kJnlMaxEntryBytes = 2 * int64_t(kMaxSegSize) + 2 * (6 + 32767) + 64;

enum JournalEntryType : int16_t {
  kJEntryNone = -1,
  kJInsert = 0,
  kJUpdate = 1,
  kJDelete = 2,
  kJCommit = 3,
  kJBlockSet = 4,
  kJSwitchFile = 5,
};
const char* JournalEntryTypeToString(int type);

// One decoded entry. Record entries keep both slots as stored (the
// identification string and the image); a block set keeps its name in
// id1 and its image in image1.
struct JournalEntry {
  int16_t type = kJEntryNone;
  m4sequence seq = 0;
  int32_t recid = 0;
  int32_t company = 0;
  std::string id1, id2;
  std::vector<uint8_t> image1, image2;
  std::string fileName;            // switch file: the next file
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t lastCommit = 0;          // the commit's flag byte
  bool checksumOk = false;         // commit: the stored sum matched
  std::string file;                // the file the entry was read from
  int64_t start = 0;               // its offset there
  int64_t length = 0;
  void clear() { *this = JournalEntry(); }
  // The one-line description written to the log.
  std::string describe() const;
  void dump() const;
};

// What one read found.
enum JnlRead : int {
  kJnlReadEntry = 0,     // an entry (a commit's checksum may still be wrong)
  kJnlReadEnd = 1,       // clean end: end of file or a zero length field
  kJnlReadTorn = 2,      // the entry runs past the end of the file
  kJnlReadBad = 3,       // a length or field that cannot be (named in why)
};

// Decodes one entry from bytes (the fuzz and test seam of the reader):
// bytes holds the rest of the file from the entry on. sum is the running
// checksum and is advanced; shortSeq for files of version <= 8099.
JnlRead JournalDecodeEntry(const uint8_t* bytes, int64_t avail, bool shortSeq, uint32_t tag, uint32_t* sum,
                           JournalEntry* out, std::string* why);

// What checking a file of the journal needs of one entry: its framing, a
// switch's next file and whether a commit's or switch's checksum matched.
struct JournalFrame {
  int16_t type = kJEntryNone;
  m4sequence seq = 0;
  int64_t length = 0;
  bool checksumOk = false;
  std::string fileName;            // switch file: the next file
};
// JournalDecodeEntry without decoding: the same result, the same sum and
// the same refusal (in why) for the same bytes, with no record or block
// image copied.
JnlRead JournalCheckEntry(const uint8_t* bytes, int64_t avail, bool shortSeq, uint32_t tag, uint32_t* sum,
                          JournalFrame* out, std::string* why);

// True for a journal file name: "J", 7 digits, ".QJN".
bool JournalIsFileName(const char* name);
// The sorted names of the journal files in the journal folder (created
// when missing).
std::vector<std::string> JournalListFiles();
// Sorts the journal file names slots[low] ... slots[high] in place (names
// of one length, so their text order is their number order).
void qsort_jf(std::vector<std::string>& slots, int low, int high);
std::string JournalFileName(int32_t number);
bool JournalFolderExists();
int32_t JournalFileNumber(const std::string& name);

// Applies one replayed entry to the database. The record layer registers
// the real one; without it, record and block entries are refused.
enum JnlApplied : int {
  kJnlApplied = 0,
  // Its register or block is not known to the running system (why names
  // it, as 'register "Name"' or 'block "Name"'): the entry is not applied
  // and the replay goes on; its end line counts what was left out.
  kJnlNotKnown = 1,
  kJnlApplyFailed = 2,  // why says what failed: the replay is refused
};
using JournalApplyFn = JnlApplied (*)(const JournalEntry& entry, bool versionIndependent, std::string* why);
void JournalSetApplier(JournalApplyFn fn);

// A seam for fault-injection tests and the counters of the journal's
// physical writes and device flushes: kind 0 write, 1 flush.
using JournalFileHook = void (*)(int kind, const char* path, uint64_t offset, const void* data, int length);
void JournalSetFileHook(JournalFileHook hook);
struct JournalCounters {
  uint64_t writes = 0;
  uint64_t syncs = 0;
};
JournalCounters JournalGetCounters();

// The journal's switches and state, process-wide (main thread).
struct JournalSwitches {
  std::string dir = "journal";     // the journal folder
  bool force = false;              // --force-journal
  bool autoApply = false;          // --autoapply-journal (or --apply-journal, --delay-db-flush)
  bool applyAsked = false;         // --apply-journal: replay even with --force-journal
  bool ignoreChecksum = false;     // --ignore-checksum
  bool ignoreUnreasonableSwitch = false;  // --ignore-unreasonable-switch-file
  bool toolRun = false;            // a read-only journal tool runs
  bool recreating = false;         // database recreated from a backup
  bool newWithJournal = false;     // --new-autoupdate-with-journal: new journals in text form
  m4sequence lastApplySeq = -1;    // --last-apply-seq=, -1 none
  int32_t cacheStep = 0;           // --journal-cache-step=
  bool suppressCommits = false;    // recreating from a backup, space tools: no commit, no sequence
  // Results the open path acts on.
  bool refused = false;            // the journal was refused: do not open
  std::string refusal;
};
JournalSwitches& D4JSwitches();

// ---- Writing (while header byte 47 is 1) ----
// Appends an insert, update or delete: slots as identification string and
// image. seq 0: the database's m4sequence.
void JournalRecord(int16_t type, std::string_view id1, std::span<const uint8_t> image1, std::string_view id2,
                   std::span<const uint8_t> image2, m4sequence seq, int32_t recid);
void JournalBlock(const std::string& blockName, const void* data, int32_t size, m4sequence seq,
                  int32_t company);
// Appends a commit of the pending entries and forces it to the device.
// Called by the engine before a header write (and by delayed flushes);
// a failed write or flush ends the program before the header is written.
// With deferrable (a delayed flush) and the deferred sync on, the sync is
// left to the sync thread.
void JournalCommit(bool deferrable = false);
// The engine's commit point, before a header write (and at a delayed
// flush): while journaling is on, raises the m4sequence and commits.
// Without an open journal (tools, space tools) nothing is raised.
void JournalCommitPoint(DataBaseVersionType* v, bool deferrable = false);
// JournalCommitPoint for a real flush whose header goes to another thread
// (deferrable): the commit is written before this returns, waiting for a
// sync under way when it would be queued, so that the header's sequence
// names it. Returns the number JournalCommitsSynced reaches once it is on
// the device. REQUIRES: the deferred sync on and the journal open.
uint64_t JournalCommitPointNow(DataBaseVersionType* v);
// The journaled server's deferred sync: while on, a delayed flush's
// journal commit is written by the caller and forced to the device by the
// journal's sync thread, and the caller goes on at once; its replies wait
// until JournalCommitsSynced reaches the number the commit took. A delayed
// commit made while a sync is under way is queued (below); a real flush,
// a journal file switch and closing the journal first wait for every
// commit handed over and write the queued one. A failed sync ends the
// program, as a failed synchronous one does.
void JournalSetDeferredSync(bool on);
bool JournalDeferredSync();
// The commits handed to the sync thread since the program started, and of
// them those whose sync has ended (in order: synced <= written).
uint64_t JournalCommitsWritten();
uint64_t JournalCommitsSynced();
// Called on the sync thread after each sync with the commits then synced
// (and on the main thread when it forced a queued commit itself).
using JournalSyncedFn = void (*)(uint64_t synced);
void JournalSetSyncedHook(JournalSyncedFn fn);
// Whether the main thread has other requests ready: a delayed commit made
// when it has none is forced on the main thread at once (nothing would
// overlap its sync); with some, or without a function, by the sync thread.
using JournalWorkReadyFn = bool (*)();
void JournalSetWorkReadyFn(JournalWorkReadyFn fn);
// A delayed commit made while a sync is under way is queued: its entries
// wait without a commit entry, and one commit covering every group that
// queued is written once that sync has ended. The ticket a reply made now
// waits for: the commit to come when one is queued, else the last written
// (main thread).
bool JournalCommitQueued();
uint64_t JournalReplyTicket();
// Writes the queued commit once the sync before it has ended and no
// transaction is open (main thread; nothing otherwise). The synced hook's
// owner calls it when woken for it, and at the end of its rounds.
void JournalWriteQueuedCommit();
// Waits until every commit handed over is synced (main thread).
void JournalWaitForSync();
// Starts or stops journaling on the open database (see the .cpp).
void StartJournaling();
void stop_journaling(bool force);
// After a database was rebuilt from a text backup and the journal: the
// old journal's files go (all its entries are in the database) and a
// fresh journal starts at the rebuilt database's sequence.
void JournalAfterRebuild();
// Journaling stops (the header says "off" on the device) and the journal
// folder, whose entries the database does not hold, is kept under the
// first free name of "journal.unapplied", "journal.unapplied2", ... so
// that the next open finds no journal beside a database it does not
// belong to and nothing of it is lost. Returns that name ("" when there
// was no journal folder or it could not be moved, which is logged).
std::string JournalStopAndSetAside();
// Ends the current file with a switch-file entry and starts the next.
void new_journal_file();
// The rotation by the backup settings' fields of those names: 0 never,
// 1 daily, 2 weekly, other each call; then keeps at most MaxJournalFiles
// files (0: all).
void RotateIfNeeded(int32_t RotateJournal, int32_t MaxJournalFiles);
// Closes the journal object (no commit is written).
void JournalClose();
bool JournalIsOpen();

// ---- Opening at database open ----
enum JnlOpen : int {
  kJnlOpenOK = 0,        // open and validated, ready to append
  kJnlOpenRefused = 1,   // refused, the reason logged and in D4JSwitches().refusal
  kJnlOpenExit = 2,      // ahead of the database without autoapply: end the run
};
// The journal decisions of a database open, run at the end of the
// segment layer's open (the tree and the free lists are loaded).
JnlOpen JournalAtDatabaseOpen();

// ---- Replay ----
// Replays the journal from the database's m4sequence up to the last
// verified commit, in one hold and one flush. With a target the replay
// must reach that commit (the one validation found), reading the file
// endFile only up to endOffset. from, when given, is the place just after
// the commit at the database's m4sequence, found by a validation that
// checked every entry before it as the reader would: reading starts there.
// False when refused (hole, mismatch, damaged entry, a journal that ends
// before the target): nothing is written.
struct JournalCommitPlace {
  std::string file;
  int64_t offset = -1;  // just after the commit entry
  m4sequence seq = -1;  // the commit's
  uint32_t tag = 0;     // the journal's
};
bool ApplyJournal(m4sequence target = -1, const std::string& endFile = "", int64_t endOffset = -1,
                  const JournalCommitPlace* from = nullptr);
// Replays the journal onto a database just rebuilt from a text backup
// written at backupSeq: the rebuilt database holds what the journaled one
// held then, so the replay starts after the commit at backupSeq, through
// the record layer's interface, and the database ends at backupSeq or the
// last commit applied at least; entries the backup already holds are never
// applied again. False, nothing applied, when the journal does not reach
// back to backupSeq or is refused as above.
bool ApplyJournalAfterBackup(m4sequence backupSeq);
// Logs "JOURNAL: <position * 100 / end> % of file procesed" unless a
// progress line went out less than 10 seconds ago; true when it logged.
bool LogJournalProgress(int64_t position, int64_t end);

// ---- Reading for tools and clones ----
// A journal file read through one buffer filled by large reads: entries
// are decoded where they lie instead of with two reads each.
class JournalFileWindow {
 public:
  // Reads fd (not owned) up to size.
  void Reset(int fd, int64_t size);
  int64_t size() const { return size_; }
  // The bytes [pos, pos + n) of the file, or fewer at its end or after a
  // failed read: *got tells how many. Valid until the next call.
  const uint8_t* Get(int64_t pos, int64_t n, int64_t* got);
  // The bytes [pos, pos + n) when the buffer holds them already, else
  // null: the common case of Get without a call.
  const uint8_t* Held(int64_t pos, int64_t n) const {
    return pos >= start_ && n >= 0 && pos + n <= start_ + held_ ? buf_.data() + (pos - start_) : nullptr;
  }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t start_ = 0;  // the file offset of buf_[0]
  int64_t held_ = 0;   // valid bytes in buf_
  std::vector<uint8_t> buf_;
};

// A reader over the whole stream from the first file, strict: it stops
// (false) at the end, at a fault (named in why) or a bad switch.
class JournalReader {
 public:
  JournalReader();
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;
  // Opens the journal without validating it: the reader stands at the
  // first entry of the first file. The number of journal files, or -1
  // with why when there is none or the first cannot be read.
  int32_t do_open(std::string* why);
  // Reads the next entry, following switch-file entries.
  bool ReadEntry(JournalEntry* out, std::string* why);
  // Positions just after the first entry whose m4sequence reaches target.
  bool Seek(m4sequence target, std::string* why);
  // Where the reader stands just after the commit entry it read last: a
  // later reader opened there (OpenAfterCommit) goes on with the entries
  // that follow without reading the stream from its first file.
  using CommitPlace = JournalCommitPlace;
  const CommitPlace& LastCommitPlace() const { return lastCommitPlace_; }
  // Opens the place's file and reads on from its offset; false with why
  // when the file is gone, belongs to another journal or is shorter.
  bool OpenAfterCommit(const CommitPlace& place, std::string* why);
  bool AtEnd() const { return atEnd_; }
  uint32_t tag() const { return tag_; }
  // The file being read, the reading position in it and its size.
  const std::string& file() const { return name_; }
  int64_t position() const { return pos_; }
  int64_t size() const { return size_; }
  // Reading file stops at offset (a validated end, before a torn tail that
  // is cut only once the journal is used). Set before Open.
  void SetEnd(const std::string& file, int64_t offset);

 private:
  bool load(const std::string& name, std::string* why);
  std::string name_;
  int fd_ = -1;
  int64_t size_ = 0;
  JournalFileWindow window_;
  int64_t pos_ = 0;
  uint32_t sum_ = 0;
  uint32_t tag_ = 0;
  uint16_t version_ = kJnlVersion;
  bool atEnd_ = false;
  m4sequence lastCommitSeq_ = -1;  // commits must raise it
  CommitPlace lastCommitPlace_;
  std::string endFile_;
  int64_t endOffset_ = -1;
};
