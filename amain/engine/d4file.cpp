#include "engine/d4file.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/m4baseenv.h"
#include "base/m4filelock.h"
#include "engine/d4damage.h"
#include "engine/d4hotcopy.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_syncs{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_joinSectors{0};
// Device flushes begun (D4FlushesBegun), counted before each starts.
std::atomic<uint64_t> g_flushesBegun{0};
D4FileHook g_hook = nullptr;

// The ranges written on another thread and not yet made (see
// D4FileWritesOnTheirWay): the spans written, and within them the bytes
// that change; g_wayOpen tells without the lock whether any are, so that
// a read or write meeting none costs one load.
std::mutex g_wayMutex;
std::condition_variable g_wayLanded;
std::vector<D4FileRange> g_way;
std::vector<D4FileRange> g_wayChanged;
std::atomic<bool> g_wayOpen{false};

bool meets(const std::vector<D4FileRange>& ranges, uint64_t offset, uint64_t end) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                             [](uint64_t at, const D4FileRange& r) { return at < r.end; });
  return it != ranges.end() && it->offset < end;
}

// Waits until no range on its way meets the bytes from offset up to end:
// for a read only the bytes that change count (the others are written
// again as they are), for a write every byte written.
void wait_for_way(uint64_t offset, uint64_t end, bool read) {
  if (!g_wayOpen.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(g_wayMutex);
  g_wayLanded.wait(lock, [offset, end, read] { return !meets(read ? g_wayChanged : g_way, offset, end); });
}

// A length-byte path as a C string; backslashes become '/' when asked.
void path_to_c(const unsigned char* path, char* out, bool localise) {
  int n = path ? path[0] : 0;
  std::memcpy(out, path + 1, size_t(n));
  out[n] = 0;
  if (localise) {
    for (int i = 0; i < n; i++)
      if (out[i] == '\\') out[i] = '/';
  }
}

void record_path(const unsigned char* path) {
  D4Engine& e = D4E();
  std::memcpy(e.dbPath, path, size_t(path[0]) + 1);
}

void record_identity(int fd) {
  struct stat st;
  D4Engine& e = D4E();
  if (fstat(fd, &st) == 0) {
    e.dbInode = uint64_t(st.st_ino);
    e.dbDevice = uint64_t(st.st_dev);
  }
  e.fileOpens.fetch_add(1, std::memory_order_release);
}

void close_checked(int fd) {
  if (fd == 0) M4Fatal("close fd 0", nullptr, M4NoType);
  close(fd);
}

// A mapped page whose bytes the file no longer holds (cut by another
// process, or an I/O error of the device) raises SIGBUS when touched. The
// copy out of the mapping is guarded: the fault jumps back into the copy's
// caller, which then reads with pread and gets the short read or the error
// the engine reports as damage. A SIGBUS outside a guarded copy goes to the
// handler that was there before (by default it ends the process).
thread_local sigjmp_buf* t_mapJump = nullptr;
struct sigaction g_busBefore;

void bus_handler(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_mapJump) {
    t_mapJump = nullptr;
    siglongjmp(*jump, 1);
  }
  if ((g_busBefore.sa_flags & SA_SIGINFO) && g_busBefore.sa_sigaction) {
    g_busBefore.sa_sigaction(sig, info, context);
    return;
  }
  if (g_busBefore.sa_handler != SIG_DFL && g_busBefore.sa_handler != SIG_IGN) {
    g_busBefore.sa_handler(sig);
    return;
  }
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void install_bus_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = bus_handler;
    // Not blocked while the handler runs: the jump out of it restores no
    // signal mask (a mask saved per copy would cost a system call).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_busBefore);
  });
}

// Copies size bytes out of the mapping; false when the pages faulted.
bool copy_from_map(void* to, const uint8_t* from, size_t size) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  // The fences keep the compiler from dropping the first store (the copy
  // reads no global, so an optimised build sees it overwritten unread) or
  // from moving the copy out from between the two stores: the signal
  // handler reads the pointer.
  t_mapJump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_mapJump = nullptr;
  return true;
}

// Reads of the file go through a read-only shared mapping of it where it
// reaches, so that a sector the cache misses costs a copy, not a system
// call (the page cache is the same one pread reads from, and it holds what
// pwrite wrote). The mapping reserves more address space than the file
// holds, since the file grows; only bytes below mapValid, the file's size
// when last measured, are read through it, because touching a mapped page
// past the end of the file would raise SIGBUS. The file never shrinks
// while open (D4SetEof drops the mapping before it cuts), so those bytes
// stay inside it. Each thread maps its own descriptor.
constexpr uint64_t kMapSlack = 256ull << 20;  // address space reserved past the end, at most
constexpr uint64_t kMapMinimum = 1ull << 20;
constexpr int kMapReadMost = 3 * 4096;  // bytes a read takes from the mapping at most

void drop_map(D4ThreadItems& t) {
  if (t.map) munmap(const_cast<uint8_t*>(t.map), size_t(t.mapLength));
  t.map = nullptr;
  t.mapLength = 0;
  t.mapValid = 0;
  t.mapFd = -1;
}

// Whether bytes up to end can be read through the mapping; measures the
// file and (re)maps it when they lie past what was measured.
bool map_covers(D4ThreadItems& t, uint64_t end) {
  if (t.mapFd != t.dbfd) drop_map(t);  // the descriptor was exchanged
  if (end <= t.mapValid) return true;
  if (t.dbfd < 0) return false;
  struct stat st;
  if (fstat(t.dbfd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  uint64_t size = uint64_t(st.st_size);
  if (end > size) return false;  // past the end: pread reports the short read
  if (size > t.mapLength) {
    drop_map(t);
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t want = size + (size < kMapSlack ? size : kMapSlack);
    if (want < kMapMinimum) want = kMapMinimum;
    want = (want + page - 1) / page * page;
    install_bus_handler();
    void* p = mmap(nullptr, size_t(want), PROT_READ, MAP_SHARED, t.dbfd, 0);
    if (p == MAP_FAILED) return false;
    t.map = static_cast<const uint8_t*>(p);
    t.mapLength = want;
    t.mapFd = t.dbfd;
  }
  t.mapValid = size;
  return true;
}

// Gives the calling thread a new descriptor (or none), dropping the mapping
// of the one before.
void set_fd(int fd) {
  D4ThreadItems& t = D4Thread();
  drop_map(t);
  t.dbfd = fd;
}

}  // namespace

kDiskError D4ErrnoToDiskError(int err) {
  switch (err) {
    case EPERM: return kDiskErrPermission;
    case ENOENT: return kDiskErrNoFile;
    case EIO: return kDiskErrIO;
    case EBADF: return kDiskErrBadFD;
    case ENOSPC: return kDiskErrNoSpace;
    case EPIPE: return kDiskErrBrokenPipe;
    default: return kDiskErrOther;
  }
}

void D4FileCreate(const unsigned char* path) {
  char cpath[256];
  path_to_c(path, cpath, false);
  // A new file is made only where nothing stands, so a dangling link never
  // creates its target; a file that is there already (an empty one left by
  // an interrupted creation) is taken only when it is a regular file.
  int fd = open(cpath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    fd = open(cpath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
  }
  // Excluding the file from the system's automatic backups has no
  // counterpart here.
  if (fd >= 0 && LockFD(fd)) {
    set_fd(fd);
    record_identity(fd);
  } else {
    if (fd > 0) close(fd);
    set_fd(-1);
  }
  record_path(path);
}

int16_t D4FileOpen(const unsigned char* path) {
  char cpath[256];
  path_to_c(path, cpath, true);
  // What the name leads to must be a regular file: a folder, a FIFO or a
  // device is refused before it is opened, and a link leading nowhere is
  // not a missing file (creating it would create the link's target).
  struct stat st;
  if (stat(cpath, &st) != 0) {
    int err = errno;
    set_fd(-1);
    if (err != ENOENT) return 2;
    return lstat(cpath, &st) == 0 ? 3 : 1;
  }
  if (!S_ISREG(st.st_mode)) {
    set_fd(-1);
    return 3;
  }
  int fd = open(cpath, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    set_fd(-1);
    return errno == ENOENT ? 1 : 2;
  }
  // The name may have been replaced since the check.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close_checked(fd);
    set_fd(-1);
    return 3;
  }
  if (LockFD(fd)) {
    record_path(path);
    record_identity(fd);
    set_fd(fd);
    return 0;
  }
  close_checked(fd);
  set_fd(-1);
  return 2;
}

int D4FileOpenInThread() {
  char cpath[256];
  path_to_c(D4E().dbPath, cpath, true);
  const uint32_t opens = D4E().fileOpens.load(std::memory_order_acquire);
  int fd = open(cpath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  set_fd(fd);
  D4Thread().fileOpen = opens;
  return 0;
}

void D4FileCloseInThread() {
  drop_map(D4Thread());
  close_checked(D4Thread().dbfd);
}

void D4FileClose() {
  // The lock belongs to the open file description, which outlives this
  // close while any other descriptor of it lives: a child forked by
  // another thread holds a copy until its exec, a header on its way to the
  // device holds a duplicate. Released here, so that an open of the file
  // right after the close never finds the company in use.
  const int fd = D4Thread().dbfd;
  if (fd >= 0) M4UnlockFile(fd);
  close_checked(fd);
  set_fd(-1);
}

int16_t D4Disk2Read(void* buffer, DiskPtr dp, int size, bool reportErrors, bool timing) {
  // Reads of the caches are timed for the hot copy's pacing.
  bool timed = timing && gbasep->cmd.autotuneQdbCopy;
  struct timespec start;
  if (timed) clock_gettime(CLOCK_MONOTONIC, &start);
  ssize_t got = D4FileReadAt(buffer, dp, size);
  if (timed) {
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    int64_t micros = (int64_t(end.tv_sec) - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    AddReadDiskStats(uint32_t(micros < 0 ? 0 : micros));
  }
  if (reportErrors && got != size) D4HandleError(D4ErrnoToDiskError(got < 0 ? errno : EIO));
  return got == size ? 0 : 1;
}

ssize_t D4FileReadAt(void* buffer, DiskPtr dp, int size) {
  D4ThreadItems& t = D4Thread();
  uint64_t offset = D4DpToOffset(dp);
  if (size > 0) wait_for_way(offset, offset + uint64_t(size), true);
  // Short reads (a sector the cache missed, the few clean pages a flush
  // writes again to join two runs) copy out of the mapping; longer runs
  // read ahead go to pread, which copies from the page cache in one call,
  // where through the mapping each page not yet mapped costs a fault.
  if (size > 0 && size <= kMapReadMost && map_covers(t, offset + uint64_t(size))) {
    if (copy_from_map(buffer, t.map + offset, size_t(size))) return size;
    // The file changed under the mapping (cut, or a device error): the
    // next read measures it afresh; this one asks the file itself.
    drop_map(t);
  }
  return pread(t.dbfd, buffer, size_t(size), off_t(offset));
}

ssize_t D4FileReadRun(void* buffer, DiskPtr dp, int size) {
  const uint64_t offset = D4DpToOffset(dp);
  if (size > 0) wait_for_way(offset, offset + uint64_t(size), true);
  return pread(D4Thread().dbfd, buffer, size_t(size), off_t(offset));
}

namespace {

// One physical write to fd, counted, seen by the hook and copied to the hot
// copy's patch file; sets err to the failure's errno. With way it first
// waits for the writes on their way that it meets (the hook has seen it).
bool write_at(int fd, const void* data, DiskPtr dp, int length, int* err, bool way = false) {
  D4Engine& e = D4E();
  uint64_t offset = D4DpToOffset(dp);
  if (g_hook) g_hook(0, offset, data, length);
  if (way) wait_for_way(offset, offset + uint64_t(length), false);
  pthread_mutex_lock(&e.writeMutex);
  // A write cut short (one that reaches the file-size limit or the last
  // free block) goes on with the rest, so that the failure reported is the
  // one the rest meets (too large a file, a full disk) and not a guess.
  ssize_t put = 0;
  *err = 0;
  while (put < ssize_t(length)) {
    const ssize_t w = pwrite(fd, static_cast<const uint8_t*>(data) + put, size_t(length - put), off_t(offset) + put);
    if (w <= 0) {
      *err = w < 0 ? errno : ENOSPC;
      break;
    }
    put += w;
  }
  g_writes++;
  if (put > 0) g_bytes += uint64_t(put);
  // A write into the part the hot copy has already copied goes to its
  // patch file too, under the same mutex as the copy's reads.
  if (put == length && e.copyRequested) WritePatchSector(dp, length, data);
  pthread_mutex_unlock(&e.writeMutex);
  return put == length;
}

// One device flush of fd, counted and seen by the hook: 0 or the errno.
// begun: the flush's place among those begun (its D4FlushesBegun count).
int flush_fd(int fd, uint64_t* begun = nullptr) {
  // Counted before it starts: a count read after a write returned is
  // below the number of every flush that began after it.
  const uint64_t number = g_flushesBegun.fetch_add(1) + 1;
  if (begun) *begun = number;
  if (g_hook) g_hook(1, 0, nullptr, 0);
  g_syncs++;
  return fdatasync(fd) != 0 ? errno : 0;
}

}  // namespace

void D4FileWrite(const void* data, DiskPtr dp, int length) {
  int err = 0;
  if (write_at(D4Thread().dbfd, data, dp, length, &err, true)) return;
  // A full disk ends the open transaction, not the program (D4RefuseWrites).
  if (D4IsDiskFullError(err)) {
    char file[300];
    const D4Engine& e = D4E();
    snprintf(file, sizeof file, "the database file %.*s", int(e.dbPath[0]),
             reinterpret_cast<const char*>(e.dbPath + 1));
    if (D4RefuseWrites(err, file)) return;
  }
  D4HandleError(D4ErrnoToDiskError(err));
}

bool D4FileWriteOn(int fd, const void* data, DiskPtr dp, int length) {
  int err = 0;
  return write_at(fd, data, dp, length, &err);
}

void D4FileWritesOnTheirWay(std::vector<D4FileRange> spans, std::vector<D4FileRange> changed) {
  std::lock_guard<std::mutex> lock(g_wayMutex);
  g_way = std::move(spans);
  g_wayChanged = std::move(changed);
  g_wayOpen.store(!g_way.empty(), std::memory_order_release);
}

void D4FileWritesLanded() {
  std::lock_guard<std::mutex> lock(g_wayMutex);
  g_way.clear();
  g_wayChanged.clear();
  g_wayOpen.store(false, std::memory_order_release);
  g_wayLanded.notify_all();
}

bool D4WriteHeaderSectorOn(int fd, const void* sector) {
  int err = 0;
  return flush_fd(fd) == 0 && write_at(fd, sector, 0, kSectorSize, &err) && flush_fd(fd) == 0;
}

bool D4WriteSectorZeroOn(int fd, const void* sector) {
  int err = 0;
  return write_at(fd, sector, 0, kSectorSize, &err);
}

bool D4FlushOn(int fd, uint64_t* begun) { return flush_fd(fd, begun) == 0; }

uint64_t D4FlushesBegun() { return g_flushesBegun.load(); }

DiskPtr D4GetEof() {
  off_t end = lseek(D4Thread().dbfd, 0, SEEK_END);
  if (end < 0) return 0;
  return D4OffsetToDp(uint64_t(end));
}

void D4SetEof(DiskPtr dp) {
  wait_for_way(0, ~uint64_t(0), false);
  drop_map(D4Thread());
  if (ftruncate(D4Thread().dbfd, off_t(D4DpToOffset(dp))) != 0) {
    char line[64];
    snprintf(line, sizeof line, "ftruncate() failed, errno %d", errno);
    M4Fatal(line, nullptr, M4NoType);
  }
}

void D4PhysDiskFlush() {
  if (int err = flush_fd(D4Thread().dbfd)) D4HandleError(D4ErrnoToDiskError(err));
}

namespace {

// Starting a range's write-out makes the kernel build and submit the
// device requests in the caller, which costs the main thread as much as
// the writes that filled the range. So the ranges go to a thread of their
// own that starts them one after the other. Advice only: a range dropped
// (the queue full) or refused leaves its pages to the next device flush.
class WriteOutThread {
 public:
  void Start(int fd, uint64_t offset, uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    if (queue_.size() >= kMaxRanges) return;
    queue_.push_back({fd, offset, length});
    wake_.notify_one();
  }

 private:
  struct Range {
    int fd;
    uint64_t offset, length;
  };
  static constexpr size_t kMaxRanges = 256;
  [[noreturn]] void Run() {
    for (;;) {
      Range r;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        r = queue_.front();
        queue_.pop_front();
      }
      (void)sync_file_range(r.fd, off_t(r.offset), off_t(r.length), SYNC_FILE_RANGE_WRITE);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Range> queue_;
  bool started_ = false;
};

}  // namespace

void D4FileStartWriteOut(DiskPtr dp, uint64_t length) { D4FileStartWriteOutOn(D4Thread().dbfd, dp, length); }

void D4FileStartWriteOutOn(int fd, DiskPtr dp, uint64_t length) {
  static WriteOutThread* writer = new WriteOutThread;  // lives as long as the program
  if (length > 0) writer->Start(fd, D4DpToOffset(dp), length);
}

bool FileIsOurQDB(const char* path) {
  D4Engine& e = D4E();
  if (e.dbInode == 0) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return uint64_t(st.st_ino) == e.dbInode && uint64_t(st.st_dev) == e.dbDevice;
}

int32_t DBSize() {
  if (D4E().ramDB) return 0;
  struct stat st;
  if (fstat(D4Thread().dbfd, &st) != 0) return 0;
  return int32_t((uint64_t(st.st_size) >> 10) & 0x7FFFFFFF);
}

void D4SyncFolder(const char* path) {
  char folder[1024];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (!slash) {
    snprintf(folder, sizeof folder, ".");
  } else if (slash == folder) {
    folder[1] = 0;
  } else {
    *slash = 0;
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (g_hook) g_hook(1, 0, nullptr, 0);
  (void)fsync(fd);
  close(fd);
}

D4FileCounters D4GetFileCounters() {
  D4FileCounters c;
  c.writes = g_writes.load();
  c.syncs = g_syncs.load();
  c.bytes = g_bytes.load();
  c.joinSectors = g_joinSectors.load();
  return c;
}

void D4CountJoinSectors(uint32_t sectors) { g_joinSectors.fetch_add(sectors, std::memory_order_relaxed); }

void D4SetFileHook(D4FileHook hook) { g_hook = hook; }
