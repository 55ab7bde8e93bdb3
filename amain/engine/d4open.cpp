#include "engine/d4open.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "engine/d4bulkindex.h"
#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4hooks.h"
#include "engine/d4hotcopy.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "base/m4runmodes.h"
#include "engine/d4fatal.h"

namespace {

void log_free_mode(int16_t mode, DataBaseVersionType* v) {
  if (mode == kFreeModeBitmap) {
    LogCText("*** using a bitmap to keep track of free space ***", kVerbSilent, nullptr);
    PrintCurrentAllocPolicy(v->header[kAllocPolicy]);
  } else {
    LogCText("*** using a freelist to keep track of free space ***", kVerbSilent, nullptr);
  }
}

void settle_header();

// Fresh free lists, keeping the switch that the command line set.
void reset_free_lists() {
  settle_header();
  bool useOld = D4E().reuseOldFreeLists;
  D4InitFreeLists();
  D4E().reuseOldFreeLists = useOld;
}

// Takes a sector for the disk free list's head page, writes the page
// there, points the header at it and lists the sector as pending: the
// next commit writes the page elsewhere and frees this one. given, when
// asked, receives the sector numbers of toAdd (AddFreeList).
void write_head_page(DataBaseVersionType* v, MemFreeList* toAdd, std::vector<uint32_t>* given = nullptr) {
  D4Engine& e = D4E();
  // The page's sector goes to the pending list at once (the next head page
  // lies elsewhere): taken from the disk free list it stays counted as
  // free; taken anywhere else it is counted again.
  DiskPtr at = e.diskFree->GetFree(v);
  const bool stillCounted = at != kNoDp;
  if (at == kNoDp) at = D4DiskGetFree(0, nullptr, v);
  if (toAdd) e.diskFree->AddFreeList(toAdd, v, given);
  (void)!D4DiskWrite(e.diskFree->page, at, kFreePageBytes, v);
  D4SetHdr32(v, kHdrFreeHead, at);
  e.pending->add(at);
  if (!stillCounted) e.freeSectorCount++;
  e.diskFree->changed = false;
}

// Whether the header holds more than what the file has, the open flag
// aside: the flag alone is no reason to write. It reaches the file with the
// first commit of the run, so an open-and-quit of an unchanged database
// writes nothing, and a run that crashes before changing anything left the
// file as consistent as it found it.
bool header_changed_beyond_open_flag(const DataBaseVersionType* v) {
  if (!D4HeaderDirty(v)) return false;
  uint8_t header[kHeaderSize];
  std::memcpy(header, v->header, kHeaderSize);
  std::memcpy(header + kHdrOpen, v->cache->writtenHeader + kHdrOpen, 2);
  return std::memcmp(header, v->cache->writtenHeader, kHeaderSize) != 0;
}

// A server that holds its replies for the sync thread (the journal's
// deferred sync) commits in the default mode with its header written on
// that thread: the main thread writes the commit's sectors, hands over
// the header and goes on with the next requests, whose replies wait for it
// with the commit's own. The next commits do the same without waiting for
// the headers before theirs: the sync thread forces each commit's sectors,
// writes its header and forces again (one device flush may serve as the
// second of one commit and the first of the next; see drive_headers).
// Until a header is on the device the last durable header may be an older
// one, so what each commit freed is kept from free space (g_undurable)
// until its header is durable: every sector a later commit writes (an
// evicted slot, a chain page, the next head page) is then free in every
// state a crash could leave.
// Main thread only, like the commit.
bool g_headerPending = false;
// Set by D4DiskFlushOverlapped around its flush: only a caller that holds
// its replies until the sync thread's work has ended lets the header go.
bool g_overlapAsked = false;
using HeaderSector = std::array<uint8_t, kSectorSize>;

// The ticket (JournalHandOverJob's number, or the header thread's) of the
// last header handed over.
uint64_t g_lastTicket = 0;
// Headers handed over and not yet durable at most, before the next
// commit waits for the oldest: what they freed is held meanwhile.
constexpr uint64_t kMostPendingHeaders = 4;

// Whether the headers on their way are delayed flushes' headers, numbered
// by the header thread (below), rather than jobs of the sync thread: one
// kind at a time, the other settled first.
bool g_delayedHeaders = false;

// ---- The delayed flush's header, on a thread of its own ----
//
// A journaled server that defers its syncs makes the real flush of its
// delayed flushes without waiting for the device: the main thread takes
// the dirty sectors out of the cache (their bytes copied, the slots left
// clean), writes the journal's commit (synced by the journal's sync
// thread), hands the sectors and the header to this thread and goes on
// with the requests, whose commits keep going to the journal meanwhile.
// The thread writes the sectors (until they are written, any read or
// write of them in this process waits: D4FileWritesOnTheirWay), forces
// the database file (the sectors are then durable), waits for the
// journal's commit to be durable, writes the header and forces the file
// again; then the header's state is published to the readers. Until then
// a crash leaves the header before it, and the journal from there on
// replays. Its own numbering (done), so that the journal's syncs never
// wait for it.
struct DelayedHeader {
  uint64_t ticket;
  int fd;                       // a descriptor of its own, closed here
  HeaderSector sector;
  uint64_t journalTicket;       // JournalCommitsSynced reaches it: durable
  DataBaseVersionType* staged;
  const D4HandedWrites* writes;  // the sectors to write first, or null
};
// The sectors of the delayed header on its way: filled by the main thread
// only once the header before is durable (one on its way at a time), read
// by the header thread meanwhile.
D4HandedWrites g_delayedWrites;

struct HeaderThread {
  std::mutex mutex;
  std::condition_variable work;   // the thread waits for headers
  std::condition_variable ended;  // the main thread waits for them durable
  std::deque<DelayedHeader> jobs;
  std::atomic<uint64_t> done{0};
  uint64_t handed = 0;            // main thread: the last ticket handed over
  bool stop = false;
  std::thread* thread = nullptr;
};
// Never freed: a program that ends without closing leaves it waiting.
HeaderThread& HT() {
  static HeaderThread* t = new HeaderThread();
  return *t;
}

// Checked here, not through the engine's error handling (whose state
// belongs to the main thread): nothing is published for a header that did
// not reach the device.
[[noreturn]] void delayed_header_failed(const char* what = "failed to write the database header") {
  M4Fatal(what, nullptr, M4NoType);
}

void header_thread() {
  HeaderThread& t = HT();
  std::unique_lock<std::mutex> lock(t.mutex);
  for (;;) {
    t.work.wait(lock, [&t] { return t.stop || !t.jobs.empty(); });
    if (t.jobs.empty()) return;
    const DelayedHeader h = t.jobs.front();
    lock.unlock();
    if (h.writes) {
      if (!D4WriteHandedRuns(h.fd, *h.writes)) delayed_header_failed("failed to write the database file");
      D4FileWritesLanded();
    }
    uint64_t begun = 0;
    if (!D4FlushOn(h.fd, &begun)) delayed_header_failed();
    // The journal's commit that the header's sequence names is on the
    // device before the header counts it.
    if (h.journalTicket > JournalCommitsSynced()) JournalWaitForSynced(h.journalTicket);
    if (!D4WriteSectorZeroOn(h.fd, h.sector.data()) || !D4FlushOn(h.fd, &begun)) delayed_header_failed();
    close(h.fd);
    D4PublishStagedView(h.staged);
    lock.lock();
    t.jobs.pop_front();
    t.done.store(h.ticket);
    t.ended.notify_all();
  }
}

// Main thread: hands a header over, starting the thread at the first.
uint64_t hand_over_delayed(int fd, const HeaderSector& sector, uint64_t journalTicket,
                           DataBaseVersionType* staged, const D4HandedWrites* writes) {
  if (writes && writes->runs.empty()) writes = nullptr;
  if (writes) D4FileWritesOnTheirWay(D4HandedRanges(*writes, true), D4HandedRanges(*writes, false));
  HeaderThread& t = HT();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.thread) {
    t.stop = false;
    t.thread = new std::thread(header_thread);
  }
  const uint64_t ticket = ++t.handed;
  t.jobs.push_back({ticket, fd, sector, journalTicket, staged, writes});
  t.work.notify_one();
  return ticket;
}

void wait_delayed(uint64_t ticket) {
  HeaderThread& t = HT();
  std::unique_lock<std::mutex> lock(t.mutex);
  t.ended.wait(lock, [&t, ticket] { return t.done.load() >= ticket; });
}

// Ends the thread once its headers are durable (a closed file, or a fork
// whose child must not count on a thread it does not have).
void stop_header_thread() {
  HeaderThread& t = HT();
  std::thread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.thread) return;
    t.stop = true;
    t.work.notify_one();
    thread = t.thread;
    t.thread = nullptr;
  }
  thread->join();
  delete thread;
}

// The tickets of the headers on their way that are durable by now.
uint64_t headers_synced() { return g_delayedHeaders ? HT().done.load() : JournalCommitsSynced(); }

// What a handed-over commit freed, with its ticket: it goes to the held
// lists (D4HoldFreeList) once headers_synced reaches the ticket.
struct UndurableList {
  uint64_t ticket;
  MemFreeList* list;
};
std::vector<UndurableList> g_undurable;

void dispose_list(MemFreeList* list) {
  list->~MemFreeList();
  m4free(list);
}

// The lists of the commits whose headers are durable go to the held
// lists, kept for the state before the committed state now: every reader
// of a state that still reaches their sectors holds an older one than
// their commits' own states, which are published, so no new reader takes
// such a state.
void hold_durable_lists(bool all) {
  if (g_undurable.empty()) return;
  const uint64_t synced = all ? g_lastTicket : headers_synced();
  // Read after synced: the states of the commits counted there are
  // published by now, so each is this one or an older one.
  const uint64_t now = D4LastCommittedState();
  const uint64_t state = now > 0 ? now - 1 : 0;
  size_t n = 0;
  while (n < g_undurable.size() && g_undurable[n].ticket <= synced) {
    D4HoldFreeList(g_undurable[n].list, state);
    n++;
  }
  g_undurable.erase(g_undurable.begin(), g_undurable.begin() + std::ptrdiff_t(n));
}

// Waits for every header handed to the sync thread: from then on the
// file's last header is on the device, as after a synchronous commit.
void settle_header() {
  if (!g_headerPending) return;
  if (g_delayedHeaders) wait_delayed(g_lastTicket);
  else JournalWaitForSync();
  g_headerPending = false;
  hold_durable_lists(true);
}

// Whether a commit made on this thread when it was idle (idle_commit_here)
// found no request waiting once it was durable, and how many idle commits
// have handed their headers over since it last did not.
bool g_idleCommitsPay = true;
uint32_t g_idleSinceTry = 0;
// Every that many such idle commits one is tried on this thread again.
constexpr uint32_t kIdleCommitRetry = 64;

// A database opened or created starts with idle commits made here.
void forget_idle_commits() {
  g_idleCommitsPay = true;
  g_idleSinceTry = 0;
}

// ---- The headers' way to the device, on the sync thread ----

// A header handed over: its sector image, a descriptor of its own (a close
// of the database's at any depth, or a file opened meanwhile under the
// same number, never receives it), D4FlushesBegun once its commit's
// sectors were written, and its staged state.
struct PendingHeader {
  uint64_t seq;
  int fd;
  HeaderSector sector;
  uint64_t sectorsMark;
  DataBaseVersionType* staged;
};
// Pushed by the main thread, taken off by the sync thread once durable.
std::mutex g_pipeMutex;
std::deque<PendingHeader> g_pipe;
uint64_t g_pipeSeq = 0;  // main thread: the last seq handed over
// Sync thread only: the newest header written, and the number of the last
// device flush ended (the sectors of a header whose mark is below it are
// on the device).
uint64_t g_headerWrittenSeq = 0;
uint64_t g_flushEnded = 0;

// Checked here, not through the engine's error handling (whose state
// belongs to the main thread): nothing is published or acknowledged for
// a header that did not reach the device.
[[noreturn]] void header_failed() { M4Fatal("failed to write the database header", nullptr, M4NoType); }

// Sync thread: works until the header numbered seq is durable. Each step
// writes the newest header whose commit's sectors are on the device (an
// older one not written yet is superseded by it), then forces the file:
// that flush makes the header durable and, in the same go, the sectors of
// the commits handed over since, whose headers the next step writes. A
// header durable publishes its state and those before it, in order.
void drive_headers(uint64_t seq) {
  for (;;) {
    int flushFd = -1;
    int writeFd = -1;
    HeaderSector sector;
    uint64_t writeSeq = 0;
    {
      std::lock_guard<std::mutex> lock(g_pipeMutex);
      if (g_pipe.empty() || g_pipe.front().seq > seq) return;
      for (auto it = g_pipe.rbegin(); it != g_pipe.rend() && it->seq > g_headerWrittenSeq; ++it) {
        if (it->sectorsMark < g_flushEnded) {
          writeSeq = it->seq;
          writeFd = it->fd;
          sector = it->sector;
          break;
        }
      }
      flushFd = g_pipe.front().fd;
    }
    if (writeSeq) {
      if (!D4WriteSectorZeroOn(writeFd, sector.data())) header_failed();
      g_headerWrittenSeq = writeSeq;
    }
    uint64_t begun = 0;
    if (!D4FlushOn(flushFd, &begun)) header_failed();
    g_flushEnded = begun;
    std::vector<PendingHeader> durable;
    {
      std::lock_guard<std::mutex> lock(g_pipeMutex);
      while (!g_pipe.empty() && g_pipe.front().seq <= g_headerWrittenSeq) {
        durable.push_back(g_pipe.front());
        g_pipe.pop_front();
      }
    }
    for (const PendingHeader& h : durable) {
      close(h.fd);
      D4PublishStagedView(h.staged);
    }
  }
}

void close_file() {
  D4Engine& e = D4E();
  settle_header();
  stop_header_thread();
  if (D4Thread().dbfd >= 0) D4FileClose();
  e.dbInode = 0;
  e.dbDevice = 0;
}

}  // namespace

void D4DiskInit(int64_t cacheBytes) {
  D4Engine& e = D4E();
  settle_header();
  D4DisposeStagedView();
  if (e.MasterDVp) {
    DisposeDVP(e.MasterDVp, true);
    DisposeDVP(e.CommittedDVp, true);
    DisposeCache(e.mainCache);
  }
  e.cacheSize = cacheBytes;
  int policy = e.cachePolicyOption ? e.cachePolicyOption : kCacheLRU;
  e.mainCache = NewDiskCache(cacheBytes, policy, true, true);
  e.mainCache->ramMode = e.ramDB;
  D4Thread().cache = e.mainCache;
  e.MasterDVp = SetupDVP();
  e.CommittedDVp = SetupDVP();
  D4ForgetCommittedView();
  D4Thread().dv = e.MasterDVp;
  reset_free_lists();
}

int16_t D4DiskOpen(const unsigned char* name, DataBaseVersionType* v, bool acceptAnyVersion) {
  D4Engine& e = D4E();
  settle_header();
  forget_idle_commits();
  e.transactionMode = kTransactionModeSafe;
  e.freeSectorCount = 0;
  e.damaged = false;
  VoidCache(v, v->cache);
  reset_free_lists();
  if (e.ramDB) return kOpenMissing;
  int16_t r = D4FileOpen(name);
  if (r != 0) return r;
  struct stat st;
  if (fstat(D4Thread().dbfd, &st) != 0) {
    close_file();
    return kOpenInUse;
  }
  if (st.st_size == 0) {
    // Creation never wrote a header: there is no database yet.
    LogCText("Database file is empty, a new database is created", kVerbSilent, nullptr);
    close_file();
    return kOpenMissing;
  }
  if (st.st_size < kSectorSize) {
    // Too short for a header, yet not empty: not a creation cut short but
    // a damaged or foreign file, which must stay as it is.
    close_file();
    return kOpenNoHeader;
  }
  uint8_t sector[kSectorSize];
  if (D4Disk2Read(sector, 0, kSectorSize, true, false) != 0) {
    close_file();
    return kOpenInUse;
  }
  std::memcpy(v->header, sector + kHeaderFileOffset, kHeaderSize);
  D4HeaderWritten(v);
  int64_t cacheKiB = e.cacheSize / 1024 > 0 ? e.cacheSize / 1024 : 1;
  int policy = e.cachePolicyOption;
  if (!policy) policy = (int64_t(st.st_size / kSectorSize) / 2) / cacheKiB < 10 ? kCacheClock : kCacheLRU;
  LogCText(policy == kCacheClock ? "*** Using Clock Replacement ***" : "***  Using LRU Replacement  ***", kVerbSilent,
           nullptr);
  VoidCache(v, v->cache);
  v->cache->policy = policy;
  if (sector[0] != 0) {
    SetDBRecoveryMode(v, "Wrong byte order in database");
    return kOpenOK;
  }
  e.damaged = D4Hdr16(v, kHdrDamaged) == 1;
  uint32_t version = D4Hdr32(v, kHdrVersion);
  if (!acceptAnyVersion && version != uint32_t(kDBVerNr)) {
    LogCText("dbver!=DBVerNrConst", kVerbSilent, nullptr);
    char line[96];
    snprintf(line, sizeof line, "The database is of another version: exe %d db %u", kDBVerNr, version);
    M4Trace(line, nullptr, M4NoType);
    close_file();
    return kOpenWrongVersion;
  }
  if (e.damaged) DBDamSoftTrace("This database is damaged");
  // A logical end the file cannot hold is damage: the next sector taken
  // would lie there, and the growth rule would fill the file with
  // gigabytes up to it.
  if (!D4LogicalEndFits(D4LogicalEndSector(v), uint64_t(st.st_size))) {
    DBDamSoftTrace("The database's logical end lies past what the file can hold");
    e.damaged = true;
  }
  if (v->header[kHdrUnsafeMark] == 1) {
    // The last run changed the file in place and never got back to a
    // consistent state.
    DBDamSoftTrace("The database was left in unsafe mode and may be damaged");
    e.damaged = true;
  }
  e.openFlagAtOpen = D4Hdr16(v, kHdrOpen);
  if (e.openFlagAtOpen == 1) {
    static const char kText[] = "The database was not closed the last time it was used";
    unsigned char pstr[sizeof kText];
    pstr[0] = sizeof kText - 1;
    std::memcpy(pstr + 1, kText, sizeof kText - 1);
    LogText(1556, pstr, kVerbSilent, nullptr);
  } else {
    char line[300];
    snprintf(line, sizeof line, "Opening database %.*s", int(name[0]), reinterpret_cast<const char*>(name + 1));
    LogCText(line, kVerbVerbose, nullptr);
  }
  D4SetHdr16(v, kHdrOpen, 1);
  v->holdCnt = 0;
  e.freeMode = int16_t(D4Hdr16(v, kHdrFreeMode));
  if (e.freeMode != kFreeModeList && e.freeMode != kFreeModeBitmap) {
    DBDamSoftTrace("Free handling not initialized");
    e.damaged = true;
    e.freeMode = kFreeModeList;
    D4SetHdr32(v, kHdrFreeHead, kNoDp);
  }
  log_free_mode(e.freeMode, v);
  if (e.freeMode == kFreeModeList) {
    if (e.skipFreeLists) {
      LogCText("**** Skiping freelists, some space in the QDB file will be lost ****", kVerbSilent, nullptr);
      D4SetHdr32(v, kHdrFreeHead, kNoDp);
    } else {
      (void)D4LoadDiskFreeList(v);
    }
  }
  CheckFreeSpace();
  // Other threads' views start from the state just read.
  if (v == e.MasterDVp && !e.damaged && e.transactionMode == kTransactionModeSafe)
    D4PublishCommittedView(v, true);
  return kOpenOK;
}

bool D4DiskCreate(const unsigned char* name) {
  D4Engine& e = D4E();
  forget_idle_commits();
  DataBaseVersionType* v = e.MasterDVp;
  e.transactionMode = kTransactionModeSafe;
  e.damaged = false;
  VoidCache(v, v->cache);
  if (!e.ramDB) {
    D4FileCreate(name);
    if (D4Thread().dbfd < 0) return false;
  }
  VoidCache(v, v->cache);
  v->cache->policy = e.cachePolicyOption ? e.cachePolicyOption : kCacheClock;
  VoidCache(v, v->cache);
  reset_free_lists();
  InitDiskMaster(v);
  // The file is in use from here as after an open: the first commit writes
  // the flag, so a run that stops without closing is found out at the next
  // open, the run that created the file too.
  D4SetHdr16(v, kHdrOpen, 1);
  e.openFlagAtOpen = 0;
  v->holdCnt = 0;
  e.createdThisRun = true;
  if (!e.ramDB) {
    char cpath[256];
    std::memcpy(cpath, name + 1, name[0]);
    cpath[name[0]] = 0;
    D4SyncFolder(cpath);
  }
  return true;
}

void InitDiskMaster(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  int16_t mode = e.chosenFreeMode == kFreeModeBitmap ? kFreeModeBitmap : kFreeModeList;
  e.freeMode = mode;
  D4InitHeaderBytes(v->header, mode, e.unencryptedDb);
  log_free_mode(mode, v);
  e.damaged = false;
  if (mode == kFreeModeBitmap) D4InitChunk(0, v);
  D4DiskDMAWrite(v);
}

namespace {

// Sector 0 as the file holds it: the header at its offset, zeros around.
HeaderSector header_sector(const DataBaseVersionType* v) {
  HeaderSector sector{};
  std::memcpy(sector.data() + kHeaderFileOffset, v->header, kHeaderSize);
  return sector;
}

}  // namespace

void D4DiskDMAWrite(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (e.ramDB || e.writesRefused) return;
  settle_header();
  uint8_t sector[kSectorSize];
  if (!e.damaged) {
    D4PhysDiskFlush();
    // The journal's commit is on the device before the header counts it.
    JournalCommitPoint(v);
    if (e.writesRefused) return;  // the journal found the disk full: no commit
    const HeaderSector built = header_sector(v);
    D4PhysSectorWrite(built.data(), 0, v);
    D4PhysDiskFlush();
  } else if (D4Hdr16(v, kHdrDamaged) != 1) {
    // The last committed header, marked damaged: nothing else of this run
    // reaches the file, but the next open knows.
    if (D4Disk2Read(sector, 0, kSectorSize, false, false) == 0 && sector[0] == 0) {
      // The sectors this run took past the end on disk may hold what the
      // run keeps in memory: the end read back never lies below them.
      const DiskPtr runEnd = D4Hdr32(v, kHdrLogicalEnd);
      std::memcpy(v->header, sector + kHeaderFileOffset, kHeaderSize);
      D4SetHdr16(v, kHdrDamaged, 1);
      std::memcpy(sector + kHeaderFileOffset, v->header, kHeaderSize);
      if (!D4WriteHeaderSectorOn(D4Thread().dbfd, sector)) D4HandleError(D4ErrnoToDiskError(errno));
      if (D4DpSector(runEnd) > D4LogicalEndSector(v)) D4SetHdr32(v, kHdrLogicalEnd, runEnd);
      // What the engine keeps of the trees and the free list follows the
      // header read back: the segment tree's last nodes, the index heads
      // and the free list are that state's. The run's frees are forgotten,
      // since that state still reaches their sectors.
      ReadLastNodes(v);
      VoidKeyMaster(v);
      if (e.freeMode == kFreeModeList) {
        reset_free_lists();
        (void)D4LoadDiskFreeList(v);
      }
    } else {
      D4SetHdr16(v, kHdrDamaged, 1);
    }
    DBDamTrace("Database damaged, do a text backup");
  }
  D4HeaderWritten(v);
  // A hot copy that reached the end of the file ends at this header.
  if (!e.damaged) SendCopyPatchesIfNeeded();
}

namespace {

// Set while D4DiskClose's last flush runs: nothing is written to the file
// after it in this run, so what readers still hold goes back to the free
// space the next run finds.
bool g_closing = false;

// Whether a header handed over is not durable yet.
bool headers_pending() { return g_headerPending && headers_synced() < g_lastTicket; }

// Set by D4FlushDelayed around its flush.
bool g_delayedAsked = false;

// Whether the real flush of delayed flushes hands its header to the
// header thread: a journaled server that defers its syncs, the master's
// file in free-list mode, and nothing that needs the header written here
// (a hot copy's end patches, the close, a replay).
bool delayed_header_may_go(const DataBaseVersionType* v) {
  const D4Engine& e = D4E();
  return g_delayedAsked && JournalDeferredSync() && JournalIsOpen() && v->header[kHdrJournaling] == 1 &&
         !D4JSwitches().suppressCommits && !e.journalApplying && v == e.MasterDVp && !e.ramDB && !e.damaged &&
         !g_closing && e.freeMode == kFreeModeList && !e.suspendHeaderWrites && !D4CopyRunning() &&
         D4Thread().dbfd >= 0 && e.CommittedDVp;
}

// What a header handed to another thread takes with it: its sector image
// (the header then counts as written), the state it commits, staged for
// the readers, and a descriptor of its own (a close of the database's at
// any depth, or a file opened meanwhile under the same number, never
// receives it).
struct OutgoingHeader {
  HeaderSector sector;
  DataBaseVersionType* staged;
  int fd;
};
OutgoingHeader take_header(DataBaseVersionType* v) {
  OutgoingHeader h{header_sector(v), nullptr, -1};
  D4HeaderWritten(v);
  h.staged = D4StageCommittedView(v);
  // Close-on-exec as the database's own descriptor is: a program started
  // meanwhile by a plain fork and exec never keeps the file open.
  h.fd = fcntl(D4Thread().dbfd, F_DUPFD_CLOEXEC, 0);
  if (h.fd < 0) M4Fatal("dup() of the database file failed", nullptr, M4NoType);
  return h;
}

// The delayed flushes' header, once its sectors are taken: the journal's
// commit is written (its sync handed over), then the header goes to the
// header thread with the sectors. Returns the header's ticket.
uint64_t hand_over_delayed_header(DataBaseVersionType* v) {
  if (g_headerPending && !g_delayedHeaders) settle_header();
  const uint64_t journalTicket = JournalCommitPointNow(v);
  const OutgoingHeader h = take_header(v);
  g_delayedHeaders = true;
  g_headerPending = true;
  g_lastTicket = hand_over_delayed(h.fd, h.sector, journalTicket, h.staged, &g_delayedWrites);
  return g_lastTicket;
}

// Whether this commit's header may go to the sync thread at all: a server
// that defers its syncs, the master's file in free-list mode, and nothing
// that needs the header written here (the journal's commit point, a hot
// copy's end patches, the close).
bool header_may_go_to_sync_thread(const DataBaseVersionType* v) {
  const D4Engine& e = D4E();
  return !e.forceFlush && JournalDeferredSync() && v == e.MasterDVp && !e.ramDB && !e.damaged && !g_closing &&
         e.freeMode == kFreeModeList && !e.suspendHeaderWrites && !JournalIsOpen() && !D4CopyRunning() &&
         D4Thread().dbfd >= 0 && e.CommittedDVp;
}
// Whether the header goes there and the commit returns before it is
// durable: a caller that holds its replies for it. Such a caller commits
// the requests of several clients together, so more requests are on their
// way even when none is listed yet: the first that comes is served while
// the sync thread forces this commit, and its sectors go to the device with
// this commit's header, where a commit written here would hold it up for
// two device flushes.
bool header_may_overlap(const DataBaseVersionType* v) { return g_overlapAsked && header_may_go_to_sync_thread(v); }

// Whether a commit that must be durable on return (a caller that does not
// hold its replies) still hands its header to the sync thread and waits
// for it there: with headers on their way, the sync thread's next device
// flush forces this commit's sectors with theirs, where a commit written
// here would first wait for all of them and then force the device twice
// more on its own.
bool header_joins_pending(const DataBaseVersionType* v) {
  return !g_overlapAsked && headers_pending() && header_may_go_to_sync_thread(v);
}

// The header of the commit whose sectors are written, to the device on
// the sync thread after them; its state is published to the readers there
// once it is durable. Returns the commit's ticket.
uint64_t hand_over_header(DataBaseVersionType* v) {
  if (g_headerPending && g_delayedHeaders) settle_header();
  g_delayedHeaders = false;
  const OutgoingHeader h = take_header(v);
  // Read after the sectors' writes returned: a flush begun later has them.
  const uint64_t mark = D4FlushesBegun();
  const uint64_t seq = ++g_pipeSeq;
  {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    g_pipe.push_back({seq, h.fd, h.sector, mark, h.staged});
  }
  g_headerPending = true;
  g_lastTicket = JournalHandOverJob([seq] { drive_headers(seq); });
  return g_lastTicket;
}

// A commit about to hand over its header with as many pending as allowed
// waits for the oldest of them.
void limit_pending_headers() {
  if (!g_headerPending) return;
  // A delayed flush's header is numbered by its own thread, and is the only
  // one on its way: it is waited for whole.
  if (g_delayedHeaders) {
    settle_header();
    return;
  }
  if (g_lastTicket - JournalCommitsSynced() >= kMostPendingHeaders)
    JournalWaitForSynced(g_lastTicket - kMostPendingHeaders + 1);
}

// Whether a commit whose caller holds its replies is made on this thread,
// header and both device flushes, as a synchronous commit is: nothing is
// on its way to the device and no other request is ready, so nothing would
// be served meanwhile, and the sync thread's wake-up would only lengthen
// the commit's way to its reply. Where requests did come during such a
// commit (several clients, whose requests were on their way), the next
// ones go to the sync thread again, and only one in kIdleCommitRetry idle
// ones is tried here. Only a commit whose header could go to the sync
// thread at all.
bool idle_commit_here(const DataBaseVersionType* v) {
  if (!header_may_go_to_sync_thread(v) || headers_pending() || JournalOtherWorkReady()) return false;
  if (g_idleCommitsPay) return true;
  if (++g_idleSinceTry < kIdleCommitRetry) return false;
  g_idleSinceTry = 0;
  return true;
}

}  // namespace

void D4DiskFlushOverlapped() {
  const DataBaseVersionType* v = D4Thread().dv;
  if (v && v->holdCnt == 1 && D4E().transactionMode == kTransactionModeSafe && idle_commit_here(v)) {
    D4DiskFlush();
    g_idleCommitsPay = !JournalOtherWorkReady();
    return;
  }
  g_overlapAsked = true;
  D4DiskFlush();
  g_overlapAsked = false;
}

namespace {

// At the end of the outermost release: what the hold read and saved, in
// the log while the database-actions log switch is on.
struct HoldActionsLine {
  bool outermost;
  ~HoldActionsLine() {
    if (!outermost || !LogSwitchOn(7)) return;
    const D4ThreadItems& t = D4Thread();
    if (t.holdReads <= 0 && t.holdSaves <= 0) return;
    const std::string line =
        "Actions during Hold. Read: " + std::to_string(t.holdReads) + "  Save: " + std::to_string(t.holdSaves);
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
};

}  // namespace

namespace {

// The open transaction of a write refused for a full disk is given up:
// the file is opened again at its last written header, which nothing of
// the transaction reached (the commit point is the header, and no sector
// that header reaches was overwritten). A file that cannot be taken up
// again leaves no database to go on with.
void give_up_refused_hold() {
  D4Engine& e = D4E();
  D4BulkIndexesDrop();
  char cpath[256];
  std::memcpy(cpath, e.dbPath + 1, e.dbPath[0]);
  cpath[e.dbPath[0]] = 0;
  // The given-up hold may have counted itself a delayed commit already.
  e.delayedFlushes = 0;
  // The groups queued for the next commit share the given-up transaction's
  // pending entries: no commit of theirs can be written either.
  if (JournalCommitQueued()) JournalDropQueuedCommit();
  // What the transaction appended to the file is reached by nothing the
  // last commit reaches: the file is cut back to that commit's end, and
  // the disk has its room again (the open's free-space check counts it).
  // A header still on its way to the file is that last commit: it lands
  // first.
  settle_header();
  uint8_t sector[kSectorSize];
  if (D4Thread().dbfd >= 0 && D4Disk2Read(sector, 0, kSectorSize, false, false) == 0 && sector[0] == 0) {
    const DiskPtr end = D4Get32(sector + kHeaderFileOffset + kHdrPhysicalEnd);
    struct stat st;
    if (end != 0 && fstat(D4Thread().dbfd, &st) == 0 && uint64_t(st.st_size) > D4DpToOffset(end)) D4SetEof(end);
  }
  const int16_t r = D4ReopenDatabase();
  e.writesRefused = false;
  e.holdsGivenUp++;
  if (r != kOpenOK) {
    char line[400];
    snprintf(line, sizeof line,
             "The disk is full and the database file %s cannot be opened again (open result %d); it is left as its "
             "last commit made it",
             cpath, int(r));
    M4Fatal(line, nullptr, M4NoType);
  }
  LogCText("The changes since the last commit were given up for the full disk: the database stands as that commit "
           "left it",
           kVerbSilent, nullptr);
}

}  // namespace

bool D4IsDiskFullError(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

bool D4RefuseWrites(int err, const char* file) {
  D4Engine& e = D4E();
  if (e.writesRefused) return true;
  const DataBaseVersionType* v = D4Thread().dv;
  // Delayed commits were answered with only the journal holding them: the
  // file's last commit is behind them, and only a replay brings them back.
  if (e.damaged || e.ramDB || e.journalApplying || e.transactionMode != kTransactionModeSafe || !v ||
      v != e.MasterDVp || v->holdCnt <= 0 || e.delayedFlushes > 0)
    return false;
  char line[600];
  snprintf(line, sizeof line,
           "The disk is full: %s cannot grow (%s); the open transaction is given up and nothing more is written "
           "until it ends",
           file, std::strerror(err));
  LogCText(line, kVerbSilent, nullptr);
  // Nothing more reaches the file: what the transaction still changes is
  // kept in the cache until its end gives it all up.
  e.writesRefused = true;
  e.damaged = true;
  return true;
}

D4DiskFullWatch::D4DiskFullWatch() : mark_(D4E().holdsGivenUp) {}

bool D4DiskFullWatch::Full() const {
  const D4Engine& e = D4E();
  return e.writesRefused || e.holdsGivenUp != mark_;
}

int16_t D4ReopenDatabase() {
  D4Engine& e = D4E();
  unsigned char p[256];
  std::memcpy(p, e.dbPath, size_t(e.dbPath[0]) + 1);
  char cpath[256];
  std::memcpy(cpath, p + 1, p[0]);
  cpath[p[0]] = 0;
  const uint64_t inode = e.dbInode, device = e.dbDevice;
  const bool same = FileIsOurQDB(cpath);
  DataBaseVersionType* v = e.MasterDVp;
  D4BulkIndexesDrop();
  JournalClose();
  D4FileClose();
  VoidCache(v, v->cache);
  v->holdCnt = 0;
  D4SegInit();
  if (!same) return kReopenMoved;
  const int16_t r = D4SegmentOpen(p, v, false);
  if (r == kOpenOK && e.dbInode == inode && e.dbDevice == device) return kOpenOK;
  if (r == kOpenOK) {
    // Replaced between the check and the open: let go of that file unwritten.
    JournalClose();
    D4FileClose();
    VoidCache(v, v->cache);
    v->holdCnt = 0;
    return kReopenMoved;
  }
  return r;
}

void D4DiskFlush() {
  D4Engine& e = D4E();
  DataBaseVersionType* v = D4Thread().dv;
  if (!v) return;  // no database on this thread: nothing to write
  // Index entries kept in memory go into their trees before the commit
  // writes (a given-up transaction forgets them).
  if (v->holdCnt == 1 && v == e.MasterDVp && D4BulkIndexesKept()) {
    if (e.writesRefused) D4BulkIndexesDrop();
    else D4BulkIndexesBuild();
  }
  HoldActionsLine actions{v->holdCnt == 1};
  if (v->holdCnt == 1 && e.writesRefused) {
    give_up_refused_hold();
    return;
  }
  if (v->holdCnt == 1 && e.delayFlush && !e.forceFlush) {
    LogCText("DelayDBFlush delaying flush", kVerbDebugDetailed, nullptr);
    if (e.delayedFlushes == 0) e.firstDelayedMs = MillisecondsSinceStart();
    e.delayedFlushes++;
    // Answered once the journal has it: the readers' committed version
    // does not hold it until the next real flush.
    D4NoteDelayedCommit();
    D4FlushIndRecs(v);
    // With the header write delayed, the journal's commit is the durable
    // one (its sync left to the journal's sync thread on a server that
    // holds the replies until it ends).
    JournalCommitPoint(v, true);
  } else if (v->holdCnt == 1) {
    // A commit whose header goes to the sync thread does not wait for the
    // headers handed over before: everything it writes is free in each
    // state they leave (hold_durable_lists). A commit joined to them is
    // handed over the same way, then waited for here; any other commit
    // waits first.
    const bool delayed = e.transactionMode == kTransactionModeSafe && delayed_header_may_go(v);
    const bool joined = !delayed && e.transactionMode == kTransactionModeSafe && header_joins_pending(v);
    const bool overlap =
        delayed || joined || (e.transactionMode == kTransactionModeSafe && header_may_overlap(v));
    // One delayed header on its way at a time: the next real flush comes
    // long after, and finds it durable.
    if (v == e.MasterDVp && (!overlap || delayed)) settle_header();
    if (overlap) limit_pending_headers();
    D4FreeCommitEnds(v);
    DiskPtr dp;
    while (e.reuseNow->take(&dp)) D4DiskRelease(dp, false, false, v);
    DiskCache* c = v->cache;
    // Changed index heads are written in both modes, so that a close after
    // unsafe-mode work keeps the indexes' roots.
    D4FlushIndRecs(v);
    if (e.transactionMode == kTransactionModeSafe) {
      bool nothing = false;
      MemFreeList* aside = nullptr;
      // What this commit freed, when its header goes to the sync thread.
      MemFreeList* freed = nullptr;
      // What this commit freed and gave back at once (list mode), in case
      // a reader takes the last committed state before the publish.
      std::vector<uint32_t> givenBack;
      // Sectors freed in this hold were reached by the last committed
      // state: while a reader's version may read them they are held, and
      // go back to free space at a later flush once no reader reaches them.
      D4FreeingReaders readers{0, 0, false};
      if (!e.suspendHeaderWrites) {
        hold_durable_lists(false);
        readers = D4BeginFreeing(g_closing, D4HeldListsTop());
        const bool gaveBack = D4GiveBackHeldLists(readers.oldest, v);
        int32_t leftOver = e.freeMode == kFreeModeList ? 1 : 0;
        // A hot copy waiting for its closing header gets one even when
        // nothing changed, so an idle database finishes the copy.
        if (e.pending->count() == leftOver && c->dirtyCount == 0 && !header_changed_beyond_open_flag(v) &&
            !D4CopyWaitsForHeader() && !gaveBack) {
          nothing = true;
        } else if (e.freeMode == kFreeModeBitmap) {
          aside = e.pending;
          e.pending = new (m4malloc(sizeof(MemFreeList))) MemFreeList();
        } else if (e.diskFree->changed || e.pending->count() > 0) {
          MemFreeList* list = e.pending;
          e.pending = new (m4malloc(sizeof(MemFreeList))) MemFreeList();
          // A header left to the sync thread may not be durable when the
          // next requests write: what this commit freed is kept until it
          // is (g_undurable), then held for the readers.
          if (readers.currentUnread && !overlap) {
            // The page's own sector and those of the pages it spills to
            // are taken before the list joins it.
            write_head_page(v, list, &givenBack);
            dispose_list(list);
          } else if (overlap) {
            write_head_page(v, nullptr);
            freed = list;
          } else {
            write_head_page(v, nullptr);
            D4HoldFreeList(list, readers.current);
          }
        }
      }
      const bool handedOver = overlap && !nothing && !e.suspendHeaderWrites;
      if (handedOver) {
        // Behind headers on their way, this commit's sectors wait for the
        // sync thread's device flush under way to end before the next one
        // forces them: their write-out starts now, so that the device takes
        // them meanwhile and that next flush has less to wait for.
        const bool behind = headers_pending();
        // A delayed flush's sectors go with its header, written there.
        if (delayed) D4CacheTakeDirty(v, c, &g_delayedWrites);
        else flushCache(v, c);
        if (behind) D4FileStartWriteOut(0, D4DpToOffset(D4Hdr32(v, kHdrPhysicalEnd)));
        if (e.writesRefused) {
          // The disk filled under the sectors: no header commits them.
          if (freed) dispose_list(freed);
        } else {
          const uint64_t ticket = delayed ? hand_over_delayed_header(v) : hand_over_header(v);
          if (freed) g_undurable.push_back({ticket, freed});
          // Durable on return, its state published by the sync thread.
          if (joined) settle_header();
        }
      } else if (!nothing) {
        flushCache(v, c);
        if (!e.suspendHeaderWrites) {
          D4DiskDMAWrite(v);
          if (aside && !readers.currentUnread) {
            D4HoldFreeList(aside, readers.current);
            aside = nullptr;
          }
        }
      }
      if (!handedOver && !e.suspendHeaderWrites && e.CommittedDVp && v == e.MasterDVp && !e.damaged) {
        // Nothing changed since a commit whose header is on its way: its
        // state is published once durable, never before.
        settle_header();
        D4PublishCommittedView(v, !nothing);
      }
      // A reader that took the last state while this flush wrote (none
      // held it when the flush began) keeps what the flush gave back of it
      // from reuse until it moves on; with none, it is free space at once.
      if (aside) {
        if (D4StateStillRead(readers.current)) {
          D4HoldFreeList(aside, readers.current);
        } else {
          AddFreeListToChunkLists(aside);
          dispose_list(aside);
        }
      }
      if (!givenBack.empty() && D4StateStillRead(readers.current))
        D4GuardGivenBack(std::move(givenBack), readers.current);
      D4EndFreeing();
      if (handedOver && joined) {
        // What the headers waited for freed is held now: what no reader
        // reaches goes back to free space at once, as after the wait a
        // commit written here begins with.
        const D4FreeingReaders after = D4BeginFreeing(false, D4HeldListsTop());
        (void)D4GiveBackHeldLists(after.oldest, v);
        D4EndFreeing();
      }
    } else if (e.freeMode == kFreeModeList) {
      write_head_page(v, nullptr);
    }
    if (e.delayedFlushes) {
      char line[96];
      snprintf(line, sizeof line, "DelayDBFlush flushed %d delayed flushes", e.delayedFlushes);
      LogCText(line, kVerbDebugDetailed, nullptr);
      e.delayedFlushes = 0;
      e.forceFlush = false;
    }
  }
  if (v->holdCnt <= 0) {
    M4Trace("D4DiskFlush < 0", nullptr, M4NoType);
    v->holdCnt = 0;
    return;
  }
  // The disk filled while this commit wrote its sectors: no header was
  // written, and the transaction is given up.
  if (v->holdCnt == 1 && e.writesRefused) {
    give_up_refused_hold();
    return;
  }
  v->holdCnt--;
}

int32_t D4SectorsChangedSinceFlush() {
  D4Engine& e = D4E();
  const DataBaseVersionType* v = e.MasterDVp;
  int32_t n = e.pending ? e.pending->count() : 0;
  if (v && v->cache) n += v->cache->dirtyCount;
  return n;
}

bool D4DelayedFlushDue() {
  D4Engine& e = D4E();
  const DataBaseVersionType* v = D4Thread().dv;
  if (!e.delayFlush || e.delayedFlushes <= 0 || !v || v != e.MasterDVp || v->holdCnt != 0) return false;
  if (e.delayFlushMaxSectors > 0 && D4SectorsChangedSinceFlush() >= e.delayFlushMaxSectors) return true;
  return e.delayFlushMaxSeconds > 0 &&
         MillisecondsSinceStart() - e.firstDelayedMs >= uint64_t(e.delayFlushMaxSeconds) * 1000;
}

void D4FlushDelayed() {
  D4Engine& e = D4E();
  if (e.delayedFlushes <= 0 || !D4Thread().dv) return;
  // A start after a crash reads the newest journal file whole to find its
  // last commit: a long file goes on in a new one, which this flush's
  // header names. Switched before the flush, when the header of the last
  // one is durable by now (the switch waits for it).
  const JournalObj* j = D4JObj();
  if (j && JournalIsOpen() && j->end >= e.delayFlushJournalFileBytes) new_journal_file();
  // The real flush resets the request with the count.
  e.forceFlush = true;
  g_delayedAsked = true;
  D4DiskHold();
  D4DiskFlush();
  g_delayedAsked = false;
}

void D4WaitForHeaders() { settle_header(); }

void D4FlushDelayedIfDue() {
  if (D4DelayedFlushDue()) D4FlushDelayed();
}

void D4DiskClose(DataBaseVersionType* v) {
  D4Engine& e = D4E();
  if (!e.ramDB && D4Thread().dbfd < 0) {
    // No file is open (one that could not be opened again after a run of
    // the space tool): there is nothing to write it to.
    D4BulkIndexesDrop();
    v->holdCnt = 0;
    VoidCache(v, v->cache);
    return;
  }
  if (v->holdCnt > 0) {
    LogCText("D4DiskClose holdCnt>0", kVerbSilent, nullptr);
    while (v->holdCnt > 0) D4DiskFlush();
  }
  if (e.delayedFlushes) {
    e.delayFlush = false;
    D4DiskHold();
    D4DiskFlush();
  }
  g_closing = true;
  D4DiskHold();
  if (e.freeMode == kFreeModeBitmap) {
    (void)D4GiveBackHeldLists(std::numeric_limits<uint64_t>::max(), v);
    for (int i = 0; i < e.chunkListCount; i++) D4SyncChunkList(i);
  }
  D4DiskFlush();
  g_closing = false;
  flushCache(v, v->cache);
  D4SetHdr16(v, kHdrOpen, 0);
  // Everything is written: the file is consistent again.
  v->header[kHdrUnsafeMark] = 0;
  // A database that did not change is left as it was found: its header on
  // disk already says closed and consistent.
  bool unchanged = !e.damaged && v->cache->dirtyCount == 0 && !D4HeaderDirty(v) && !D4CopyWaitsForHeader();
  if (!unchanged) D4DiskDMAWrite(v);
  if (!e.ramDB) close_file();
  VoidCache(v, v->cache);
}

namespace {

std::atomic<int> g_recoverySwitching{0};

// Holds the idle tasks off while it lives (nested switches count).
class IdleTasksHeld {
 public:
  IdleTasksHeld() { g_recoverySwitching++; }
  ~IdleTasksHeld() { g_recoverySwitching--; }
  IdleTasksHeld(const IdleTasksHeld&) = delete;
  IdleTasksHeld& operator=(const IdleTasksHeld&) = delete;
};

}  // namespace

bool D4RecoverySwitching() { return g_recoverySwitching.load() > 0; }

void D4SetRecovery(int mode) {
  D4Engine& e = D4E();
  DataBaseVersionType* v = D4Thread().dv;
  IdleTasksHeld held;
  if (mode == kTransactionModeSafe) {
    LogCText("Database set to safe (normal) mode, flushing cache...", kVerbSilent, nullptr);
    v->header[kHdrUnsafeMark] = 0;
  } else {
    // The reports running on other threads end before the engine writes
    // in place: they read and write through the safe path.
    while (gEngineHooks.otherReportsRunning()) {
      gEngineHooks.pollWhileWaiting();
      usleep(1000);
    }
    LogCText("Database set to unsafe (import and maintenance) mode", kVerbSilent, nullptr);
    if (e.transactionMode == kTransactionModeSafe && !e.ramDB) {
      // Commit what is pending, then mark the file as changed in place
      // before the first in-place write can reach it.
      D4DiskHold();
      D4DiskFlush();
      v->header[kHdrUnsafeMark] = 1;
      D4DiskDMAWrite(v);
    }
  }
  e.transactionMode = mode;
  D4DiskHold();
  D4DiskFlush();
  e.transactionMode = mode;
  if (mode == kTransactionModeSafe) LogCText("... cache flushed", kVerbVerbose, nullptr);
}

void SetDBRecoveryMode(DataBaseVersionType* v, const char* reason) {
  D4Engine& e = D4E();
  M4Trace(reason, nullptr, M4NoType);
  e.ramDB = true;
  e.recoveryMode = true;
  snprintf(e.recoveryReason, sizeof e.recoveryReason, "%s", reason);
  close_file();
  VoidCache(v, v->cache);
  v->cache->ramMode = true;
  reset_free_lists();
  InitDiskMaster(v);
}
