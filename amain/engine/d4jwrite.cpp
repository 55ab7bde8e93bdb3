// Journal writing: entries of the open transaction are collected in memory
// with their checksum and written, with the commit that closes them, in one
// write followed by one device flush, before the database header that
// counts them. Only the main thread writes entries; a delayed flush's
// commit may leave its device flush, and the clearing of the older
// commit's last-commit flag after it, to the journal's sync thread
// (d4jsync).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/d4cache.h"
#include "engine/d4hooks.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

// Entries collected beyond this size are written ahead of their commit.
constexpr size_t kPendingWriteBytes = 1 << 20;

// The file is extended with zeros by this much past what a write needs:
// most device flushes then find the size already on the device. Readers
// take the zero length after the last entry for the end of the journal.
constexpr int64_t kExtendBytes = 8 << 20;
constexpr size_t kZeroChunk = 1 << 20;
const uint8_t g_zeros[kZeroChunk] = {};

DataBaseVersionType* JournalMV() { return D4E().MasterDVp; }

bool journaling_on() { return JournalMV() && JournalMV()->header[kHdrJournaling] == 1; }

bool replaying() { return D4E().journalApplying || (D4JObj() && D4JObj()->replaying); }

// The stop names the system's reason (a full disk, say): without it the
// person who finds the server stopped cannot tell what to mend.
[[noreturn]] void io_fatal(const char* what, const std::string& name) {
  const int error = errno;
  std::string text = std::string("JOURNAL: ") + what + " " + name;
  if (error != 0) text += std::string(": ") + std::strerror(error);
  M4Fatal(text.c_str(), nullptr, M4NoType);
}

// Zeros from the file's size to past upto, unless it reaches there; false,
// errno set, when a write fails.
bool extend_for(JournalObj* j, int64_t upto, const std::string& path) {
  if (upto <= j->allocEnd) return true;
  const int64_t to = upto + kExtendBytes;
  for (int64_t at = j->allocEnd; at < to;) {
    const size_t n = size_t(to - at < int64_t(kZeroChunk) ? to - at : int64_t(kZeroChunk));
    if (!JournalPWrite(j->fd, path.c_str(), g_zeros, n, uint64_t(at))) return false;
    at += int64_t(n);
  }
  j->allocEnd = to;
  return true;
}

// Gives the zeros after the last entry back: a file left or closed ends
// at its last entry.
void trim_zeros(JournalObj* j) {
  if (j->fd < 0 || j->allocEnd <= j->end) return;
  if (ftruncate(j->fd, off_t(j->end)) == 0) j->allocEnd = j->end;
}

// Writes the pending entries at the end; false when the disk is full and
// the open transaction is given up (D4RefuseWrites): its entries are
// dropped, and the file is cut after the last whole write.
bool write_pending() {
  JournalObj* j = D4JObj();
  if (D4E().writesRefused) {
    j->pending.clear();
    return false;
  }
  if (j->pending.empty()) return true;
  std::string path = JournalPath(j->name);
  const bool extended = extend_for(j, j->end + int64_t(j->pending.size()), path);
  if (!extended || !JournalPWrite(j->fd, path.c_str(), j->pending.data(), j->pending.size(), uint64_t(j->end))) {
    const int error = errno;
    if (D4IsDiskFullError(error) && D4RefuseWrites(error, ("the journal file " + path).c_str())) {
      j->pending.clear();
      // What the failed write left past the end is no entry of a commit.
      if (ftruncate(j->fd, off_t(j->end)) == 0) j->allocEnd = j->end;
      return false;
    }
    errno = error;
    io_fatal(extended ? "failed to write" : "failed to extend", path);
  }
  j->end += int64_t(j->pending.size());
  j->pending.clear();
  return true;
}

// Adds a finished entry (its length filled in) to the transaction.
void add_entry(std::vector<uint8_t>& b) {
  JournalObj* j = D4JObj();
  D4Put32(b.data(), uint32_t(b.size()));
  j->sum += JournalByteSum(b.data(), b.size());
  j->pending.insert(j->pending.end(), b.begin(), b.end());
  if (j->pending.size() >= kPendingWriteBytes) (void)write_pending();
}

void StartEntry(std::vector<uint8_t>& b, int16_t type, m4sequence seq, int32_t recid) {
  JPut32(b, 0);
  JPut16(b, uint16_t(type));
  JPut64(b, uint64_t(seq));
  JPut32(b, uint32_t(recid));
}

void set_header_name(const std::string& name) {
  uint8_t* h = JournalMV()->header + kHdrJournalName;
  std::memset(h, 0, 20);
  std::memcpy(h, name.data(), name.size() < 19 ? name.size() : 19);
}

// Creates name with its header, forced to the device with the folder.
int create_journal_file(const std::string& name, uint32_t tag) {
  std::string path = JournalPath(name);
  int fd = F4OpenRegular(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) io_fatal("Failed to create file", path);
  uint8_t h[kJnlFileHeaderBytes];
  D4Put16(h, kJnlVersion);
  D4Put32(h + 2, tag);
  if (!JournalPWrite(fd, path.c_str(), h, sizeof h, 0) || !JournalSync(fd, path.c_str()))
    io_fatal("failed to write", path);
  JournalSyncDir();
  LogCText(("created journal file " + path).c_str(), kVerbVerbose, nullptr);
  return fd;
}

void adopt(int fd, const std::string& name, uint32_t tag) {
  JournalObj* j = D4JObj();
  j->fd = fd;
  j->name = name;
  j->sum = 0;
  j->noCommitYet = true;
  j->lastCommitPos = -1;
  j->end = kJnlFileHeaderBytes;
  j->allocEnd = kJnlFileHeaderBytes;
  j->tag = tag;
  j->version = kJnlVersion;
}

void clear_flag(JournalObj* j, int64_t commitPos) {
  uint8_t zero = 0;
  std::string path = JournalPath(j->name);
  if (!JournalPWrite(j->fd, path.c_str(), &zero, 1, uint64_t(commitPos + kJnlCommitFlagOffset)))
    io_fatal("failed to write", path);
}

// Every commit handed to the sync thread is on the device, and the flag
// that leaves stale is cleared (by the sync thread): the journal file may
// be closed or left. Never called with the server mutex held: the sync
// thread's hook takes it to let the replies waiting for the sync go, so
// that wait would never end.
void settle_syncs() { JournalWaitForSync(); }

// Writes the commit of every pending entry and forces it to the device:
// on the sync thread with handOver, else here. The sync before it has
// ended (settle_syncs).
void write_commit(bool handOver) {
  JournalObj* j = D4JObj();
  std::vector<uint8_t> b;
  StartEntry(b, kJCommit, D4HdrSequence(JournalMV()), 0);
  JPut32(b, j->tag);
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  JPut16(b, uint16_t(t.tm_year + 1900));
  JPut16(b, uint16_t(t.tm_mon + 1));
  JPut16(b, uint16_t(t.tm_mday));
  JPut16(b, uint16_t(int16_t(int8_t(t.tm_hour))));
  JPut16(b, uint16_t(int16_t(int8_t(t.tm_min))));
  JPut16(b, uint16_t(int16_t(int8_t(t.tm_sec))));
  D4Put32(b.data(), kJnlCommitBytes);
  uint32_t sum = j->sum + JournalByteSum(b.data(), b.size());
  b.push_back(1);  // last-commit flag, outside the checksum
  JPut32(b, sum);
  j->sum = 0;
  int64_t at = j->end + int64_t(j->pending.size());
  j->pending.insert(j->pending.end(), b.begin(), b.end());
  // Refused for a full disk: no commit reached the file, and the one
  // before stays the newest.
  if (!write_pending()) return;
  std::string path = JournalPath(j->name);
  if (handOver) {
    // The sync thread forces it, then clears the old commit's flag.
    const bool older = !j->noCommitYet && j->lastCommitPos >= 0;
    JournalHandOverSync(j->fd, path, older ? j->lastCommitPos + kJnlCommitFlagOffset : -1);
    j->noCommitYet = false;
    j->lastCommitPos = at;
    return;
  }
  if (!JournalSync(j->fd, path.c_str())) io_fatal("failed to flush", path);
  // Only now that the new commit is on the device may the old one stop
  // calling itself the newest; readers go by checksums anyway.
  if (!j->noCommitYet && j->lastCommitPos >= 0) clear_flag(j, j->lastCommitPos);
  j->noCommitYet = false;
  j->lastCommitPos = at;
  // The replies of groups queued for this commit wait for its number.
  JournalCountSyncedHere();
}

// Whether the queued commit may be written now: one is queued, the
// journal is open and no transaction is (its entries would follow the
// queued ones).
bool queued_writable() {
  return JournalCommitQueued() && !replaying() && JournalIsOpen() && JournalMV() && JournalMV()->holdCnt == 0;
}

// settle_syncs, then the queued commit written and forced here.
void settle_all() {
  settle_syncs();
  if (queued_writable()) write_commit(false);
}

// A close with a transaction open (a run that lets the file go within its
// hold) left the queued commit unwritten: without it every later reply
// would wait for its number. The queued groups' entries come first in the
// unwritten tail, so their commit is written after them and the open
// transaction's entries, which the close ends without a commit, are left
// out. Entries of the open transaction already written ahead of it leave
// no place for that commit: the queued groups are dropped.
void commit_queued_at_close() {
  if (!JournalCommitQueued()) return;
  JournalObj* j = D4JObj();
  if (j->fd < 0 || replaying() || j->queuedEnd < j->end) {
    JournalDropQueuedCommit();
    return;
  }
  j->pending.resize(size_t(j->queuedEnd - j->end));
  j->sum = j->queuedSum;
  write_commit(false);
  LogCText("JOURNAL: closed with a transaction open, the queued commit written without it", kVerbVerbose, nullptr);
}

}  // namespace

void JournalStoreStartDate() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  uint8_t* h = JournalMV()->header + kHdrJournalDate;
  int year = t.tm_year + 1900;
  h[0] = uint8_t(year);  // little-endian, unlike the rest of the header
  h[1] = uint8_t(year >> 8);
  h[2] = uint8_t(t.tm_mon + 1);
  h[3] = uint8_t(t.tm_mday);
}

bool JournalIsOpen() { return D4JObj() && D4JObj()->fd >= 0; }

bool SwitchFile(const std::string& name, int64_t end, int64_t lastCommitPos, uint32_t tag, uint16_t version) {
  JournalClose();
  int fd = F4OpenRegular(JournalPath(name).c_str(), O_RDWR);
  if (fd < 0) return false;
  D4JObj() = new JournalObj();
  adopt(fd, name, tag);
  D4JObj()->end = end;
  // Whatever lies past end is written over with zeros before use.
  D4JObj()->allocEnd = end;
  D4JObj()->lastCommitPos = lastCommitPos;
  D4JObj()->noCommitYet = lastCommitPos < 0;
  D4JObj()->version = version;
  return true;
}

void JournalClose() {
  JournalObj* j = D4JObj();
  if (!j) return;
  settle_all();
  commit_queued_at_close();
  JournalStopSyncThread();
  trim_zeros(j);
  if (j->fd >= 0) close(j->fd);
  delete j;
  D4JObj() = nullptr;
}

void JournalRecord(int16_t type, std::string_view id1, std::span<const uint8_t> image1, std::string_view id2,
                   std::span<const uint8_t> image2, m4sequence seq, int32_t recid) {
  if (replaying() || !journaling_on() || !JournalIsOpen()) return;
  if (seq == 0) seq = D4HdrSequence(JournalMV());
  // Laid out straight into the transaction's pending bytes (the header as
  // StartEntry lays it out, then each slot's identification and image,
  // each with its length): no entry buffer of its own is built and copied.
  JournalObj* j = D4JObj();
  const size_t size = 18 + 12 + id1.size() + id2.size() + image1.size() + image2.size();
  const size_t start = j->pending.size();
  j->pending.resize(start + size);
  uint8_t* at = j->pending.data() + start;
  D4Put32(at, uint32_t(size));
  D4Put16(at + 4, uint16_t(type));
  D4Put64(at + 6, uint64_t(seq));
  D4Put32(at + 14, uint32_t(recid));
  at += 18;
  auto slot = [&at](std::string_view id, std::span<const uint8_t> image) {
    D4Put16(at, uint16_t(id.size()));
    if (!id.empty()) std::memcpy(at + 2, id.data(), id.size());
    at += 2 + id.size();
    D4Put32(at, uint32_t(image.size()));
    if (!image.empty()) std::memcpy(at + 4, image.data(), image.size());
    at += 4 + image.size();
  };
  slot(id1, image1);
  slot(id2, image2);
  j->sum += JournalByteSum(j->pending.data() + start, size);
  if (j->pending.size() >= kPendingWriteBytes) (void)write_pending();
}

void JournalBlock(const std::string& blockName, const void* data, int32_t size, m4sequence seq,
                  int32_t company) {
  if (replaying() || !journaling_on() || !JournalIsOpen()) return;
  if (seq == 0) seq = D4HdrSequence(JournalMV());
  std::vector<uint8_t> b;
  StartEntry(b, kJBlockSet, seq, 0);
  JPut16(b, uint16_t(blockName.size()));
  b.insert(b.end(), blockName.begin(), blockName.end());
  JPut32(b, uint32_t(company));
  JPut32(b, uint32_t(size));
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size > 0) b.insert(b.end(), p, p + size);
  add_entry(b);
}

void JournalCommit(bool deferrable) {
  if (replaying() || D4JSwitches().suppressCommits || !JournalIsOpen()) return;
  const bool defer = deferrable && JournalDeferredSync();
  // A commit is written only once the sync of the one before it has
  // ended: a device that lost the unsynced older commit but kept the
  // newer one would leave a hole before a verified commit, which the
  // opener must refuse as damage. A delayed commit made while a sync is
  // under way is therefore queued: its entries stay without a commit
  // entry (a tail the opener cuts at the last whole commit), its replies
  // wait for the commit to come, and one commit for every group that
  // queued is written once the sync has ended. A synchronous commit
  // waits for the sync, then covers the queued groups too.
  if (defer && JournalQueueCommitIfSyncing()) {
    JournalObj* j = D4JObj();
    j->queuedEnd = j->end + int64_t(j->pending.size());
    j->queuedSum = j->sum;
    return;
  }
  settle_syncs();
  // With no other request ready nothing would overlap the sync: it runs
  // here and the replies leave at once, without two thread wake-ups.
  write_commit(defer && JournalOtherWorkReady());
}

void JournalWriteQueuedCommit() {
  if (!queued_writable()) return;
  // Still syncing: the end of that sync wakes the caller again.
  if (JournalCommitsSynced() != JournalCommitsWritten()) return;
  settle_syncs();
  write_commit(JournalOtherWorkReady());
}

void JournalCommitPoint(DataBaseVersionType* v, bool deferrable) {
  if (v->header[kHdrJournaling] != 1 || D4JSwitches().suppressCommits) return;
  if (!JournalIsOpen() && !D4E().journalApplying) return;
  D4Put64(v->header + kHdrSequence, uint64_t(D4HdrSequence(v) + 1));
  JournalCommit(deferrable);
}

uint64_t JournalCommitPointNow(DataBaseVersionType* v) {
  JournalCommitPoint(v, true);
  // Written above unless queued behind the sync under way: that sync
  // ends first, then the queued commit goes out with the groups before.
  // The commit's own hold is open, its entries are the ones pending.
  if (JournalCommitQueued() && !replaying() && JournalIsOpen()) {
    settle_syncs();
    write_commit(true);
  }
  return JournalCommitsWritten();
}

void StartJournaling() {
  DataBaseVersionType* v = JournalMV();
  if (journaling_on()) {
    M4Trace("Journaling is already on", nullptr, M4NoType);
    return;
  }
  std::vector<std::string> files = JournalListFiles();
  if (!files.empty()) {
    // Starting on top of an old journal would mix two histories.
    LogCText(("JOURNAL: cannot start, journal files present: " + std::to_string(files.size())).c_str(),
             kVerbSilent, nullptr);
    return;
  }
  D4DiskHold();
  JournalClose();
  D4JObj() = new JournalObj();
  uint32_t tag = D4JSwitches().newWithJournal ? kJnlTagVI : kJnlTagRaw;
  std::string name = JournalFileName(1);
  adopt(create_journal_file(name, tag), name, tag);
  set_header_name(name);
  JournalStoreStartDate();
  v->header[kHdrJournaling] = 1;
  bool force = D4E().forceFlush;
  D4E().forceFlush = true;
  D4DiskFlush();  // the header write appends the first commit
  D4E().forceFlush = force;
  gEngineHooks.journalOpened();
  LogCText("JOURNAL: **** started ****", kVerbSilent, nullptr);
}

namespace {

// The header says "off" on the device, with every delayed commit written
// to the database; the journal object is closed. The caller's holds are
// taken again.
void switch_off(DataBaseVersionType* v) {
  int holds = v->holdCnt;
  bool saved = D4E().forceFlush;
  D4E().forceFlush = true;
  while (v->holdCnt > 0) D4DiskFlush();
  D4DiskHold();
  v->header[kHdrJournaling] = 0;
  D4DiskFlush();
  D4E().forceFlush = saved;
  JournalClose();
  for (int i = 0; i < holds; i++) D4DiskHold();
}

}  // namespace

void stop_journaling(bool force) {
  DataBaseVersionType* v = JournalMV();
  if (!force && !journaling_on()) {
    LogCText("JOURNAL: journaling is not on", kVerbSilent, nullptr);
    return;
  }
  // The header saying "off" reaches the device before a journal file goes.
  switch_off(v);
  JournalDeleteFiles();
  LogCText("JOURNAL: **** stopped ****", kVerbSilent, nullptr);
}

std::string JournalStopAndSetAside() {
  DataBaseVersionType* v = JournalMV();
  if (v && journaling_on()) switch_off(v);
  else JournalClose();
  const std::string dir = D4JSwitches().dir;
  if (!JournalFolderExists()) return "";
  // The first free name: an earlier journal set aside is never replaced.
  std::string aside;
  for (int n = 1; n < 1000 && aside.empty(); n++) {
    std::string name = dir + ".unapplied" + (n == 1 ? std::string() : std::to_string(n));
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) aside = name;
  }
  if (aside.empty() || rename(dir.c_str(), aside.c_str()) != 0) {
    LogCText(("JOURNAL: the journal folder " + dir + " could not be set aside: " + std::strerror(errno)).c_str(),
             kVerbSilent, nullptr);
    return "";
  }
  JournalSyncParent();
  LogCText(("JOURNAL: **** stopped ****, the journal is kept as " + aside).c_str(), kVerbSilent, nullptr);
  return aside;
}

void JournalAfterRebuild() {
  // The old journal's entries are all in the rebuilt database: its files
  // go. Journaling goes on in a fresh journal from the rebuilt database's
  // sequence, so that what is stored from now on is protected as before.
  stop_journaling(true);
  StartJournaling();
  LogCText(("JOURNAL: the rebuilt database is journaled in a fresh journal from sequence " +
            std::to_string(D4HdrSequence(JournalMV())) + "; a text backup made from now on is its base")
               .c_str(),
           kVerbSilent, nullptr);
}

void new_journal_file() {
  JournalObj* j = D4JObj();
  if (!JournalIsOpen()) return;
  // A start after a crash replays from the last durable header: the file
  // it names is left only once the headers on their way are durable.
  if (JournalMV()->holdCnt == 0) D4WaitForHeaders();
  // The old file's commits are all written and on the device, and their
  // flags settled, before it is left; a switch postponed by an open
  // transaction does not wait for the sync.
  if (JournalMV()->holdCnt == 0) settle_all();
  if (!j->pending.empty() || JournalMV()->holdCnt > 0) {
    LogCText("JOURNAL: new file postponed, a transaction is open", kVerbVerbose, nullptr);
    return;
  }
  // A file that holds no commit yet stays the current one: the opener
  // finds the last commit in the newest file or the one before it, so two
  // files in a row without a commit (a switch by size, then a rotation,
  // then a crash before the next commit) would leave a journal it refuses.
  if (j->lastCommitPos < 0) {
    LogCText("JOURNAL: new file not needed, the current file holds no commit yet", kVerbDebugDetailed, nullptr);
    return;
  }
  int32_t next = JournalFileNumber(j->name) + 1;
  if (next <= 0 || next > kJnlMaxFileNumber) {
    LogCText("JOURNAL: no journal file number left, staying in the current file", kVerbSilent, nullptr);
    return;
  }
  std::string name = JournalFileName(next);
  // The new file exists on the device before the entry that names it.
  int fd = create_journal_file(name, j->tag);
  std::vector<uint8_t> b;
  StartEntry(b, kJSwitchFile, D4HdrSequence(JournalMV()), 0);
  JPut16(b, uint16_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  D4Put32(b.data(), uint32_t(b.size() + 4));
  uint32_t sum = j->sum + JournalByteSum(b.data(), b.size());
  JPut32(b, sum);
  j->pending = b;
  (void)write_pending();
  trim_zeros(j);
  std::string path = JournalPath(j->name);
  if (!JournalSync(j->fd, path.c_str())) io_fatal("failed to flush", path);
  close(j->fd);
  adopt(fd, name, j->tag);
  set_header_name(name);
  JournalStoreStartDate();
}

void RotateIfNeeded(int32_t RotateJournal, int32_t MaxJournalFiles) {
  if (!JournalIsOpen() || RotateJournal == 0) return;
  const uint8_t* h = JournalMV()->header + kHdrJournalDate;
  struct tm start = {};
  start.tm_year = (h[0] | (h[1] << 8)) - 1900;
  start.tm_mon = h[2] - 1;
  start.tm_mday = h[3];
  start.tm_hour = 12;
  time_t now = time(nullptr);
  struct tm today;
  localtime_r(&now, &today);
  today.tm_hour = 12;
  today.tm_min = today.tm_sec = 0;
  long days = long((mktime(&today) - mktime(&start)) / 86400);
  bool due = RotateJournal == 1 ? days != 0 : RotateJournal == 2 ? days >= 7 : true;
  if (!due) return;
  new_journal_file();
  if (MaxJournalFiles <= 0) return;
  std::vector<std::string> files = JournalListFiles();
  for (size_t i = 0; i + size_t(MaxJournalFiles) < files.size(); i++) unlink(JournalPath(files[i]).c_str());
  JournalSyncDir();
}
