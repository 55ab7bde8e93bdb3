#include "engine/d4hotcopy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/osthread.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "engine/d4engineenv.h"
#include "engine/d4file.h"
#include "engine/d4hooks.h"
#include "engine/d4state.h"
#include "files/f4log.h"

namespace {

struct CopyJob {
  int32_t bufferSize;
  int32_t delayMicros;
  int32_t pauseMinutes;
};

// What the main thread and the copy thread share beside D4Engine's copy
// fields; everything here is changed under the engine's write mutex.
struct CopyShared {
  int tempFD = -1;
  uint64_t patchEnd = 0;      // bytes appended to the patch file
  uint64_t finalSize = 0;     // the database's size at the closing header write
  int failure = 0;            // errno of a failed patch write, 0 none
  const char* failedWhat = nullptr;
  std::string dbPath;         // the database file when the copy started
};
CopyShared g_shared;

// The thread's job queue; it lives for the rest of the run, never
// destroyed, since the thread may still wait on it at exit.
struct JobQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CopyJob> jobs;
  bool threadStarted = false;
};
JobQueue& queue() {
  static JobQueue* q = new JobQueue;
  return *q;
}

// Speed log and autotune.
std::atomic<double> g_autotuneSleep{1000.0};
uint64_t g_speedPosition = 0;
int64_t g_speedTime = 0;
int64_t g_autotuneLogStamp = kNoStamp;

// Disk read statistics: slot 0 is the current second.
constexpr int kStatSlots = 300;
std::atomic<uint32_t> g_statCount[kStatSlots];
std::atomic<uint32_t> g_statTotal[kStatSlots];
int64_t g_statStamp = kNoStamp;

int64_t now_micros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void log_line(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

std::string db_path_c() {
  const unsigned char* p = D4E().dbPath;
  std::string out(reinterpret_cast<const char*>(p + 1), p[0]);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Reads or writes exactly length bytes at offset; a transfer that stops
// short sets errno (EIO for reads, ENOSPC for writes).
bool transfer_all(bool writing, int fd, uint8_t* b, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = writing ? pwrite(fd, b, length, off_t(offset)) : pread(fd, b, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = writing ? ENOSPC : EIO;
      return false;
    }
    b += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}
bool write_all(int fd, const void* data, size_t length, uint64_t offset) {
  return transfer_all(true, fd, static_cast<uint8_t*>(const_cast<void*>(data)), length, offset);
}
bool read_all(int fd, void* data, size_t length, uint64_t offset) {
  return transfer_all(false, fd, static_cast<uint8_t*>(data), length, offset);
}

// Ends the patching for good: no later write reaches the copy.
void stop_patching_locked() {
  D4Engine& e = D4E();
  if (e.patchFD >= 0) close(e.patchFD);
  e.patchFD = -1;
  if (g_shared.tempFD >= 0) close(g_shared.tempFD);
  g_shared.tempFD = -1;
}

// A failed copy: the temporary files go, ".COPY" and ".COPY.OLD" stay.
void fail_copy(const std::string& why) {
  D4Engine& e = D4E();
  pthread_mutex_lock(&e.writeMutex);
  stop_patching_locked();
  e.copyState = 0;
  pthread_mutex_unlock(&e.writeMutex);
  (void)unlink((g_shared.dbPath + ".COPY.TEMP").c_str());
  (void)unlink((g_shared.dbPath + ".COPY.PATCH").c_str());
  log_line("Database Copy Failed: " + why, kVerbSilent);
}

std::string reason(const char* what, int err) { return std::string(what) + ": " + strerror(err); }

// Appends the record (disk pointer, length, bytes) at the patch file's end.
bool append_patch_locked(DiskPtr dp, int length, const void* bytes) {
  D4Engine& e = D4E();
  uint8_t head[8];
  uint32_t p = uint32_t(dp), n = uint32_t(length);
  for (int i = 0; i < 4; i++) {
    head[i] = uint8_t(p >> (8 * i));
    head[4 + i] = uint8_t(n >> (8 * i));
  }
  if (!write_all(e.patchFD, head, sizeof head, g_shared.patchEnd) ||
      !write_all(e.patchFD, bytes, size_t(length), g_shared.patchEnd + sizeof head)) {
    g_shared.failure = errno;
    g_shared.failedWhat = "writing the patch file";
    stop_patching_locked();
    return false;
  }
  g_shared.patchEnd += sizeof head + uint64_t(length);
  return true;
}

// The bulk copy: false on failure (already logged).
bool bulk_copy(const CopyJob& job, int dbfd, uint8_t* buffer) {
  D4Engine& e = D4E();
  int64_t cleanupStamp = kNoStamp;
  for (;;) {
    pthread_mutex_lock(&e.writeMutex);
    if (g_shared.failure) {
      pthread_mutex_unlock(&e.writeMutex);
      fail_copy(reason(g_shared.failedWhat, g_shared.failure));
      return false;
    }
    // Every write holds the mutex, so the file's size is settled here.
    struct stat st;
    if (fstat(dbfd, &st) != 0) {
      int err = errno;
      pthread_mutex_unlock(&e.writeMutex);
      fail_copy(reason("reading the database size", err));
      return false;
    }
    uint64_t end = uint64_t(st.st_size);
    uint64_t at = e.copyPosition;
    size_t n = end > at ? size_t(std::min<uint64_t>(uint64_t(job.bufferSize), end - at)) : 0;
    if (n > 0) {
      if (!read_all(dbfd, buffer, n, at)) {
        int err = errno;
        pthread_mutex_unlock(&e.writeMutex);
        fail_copy(reason("reading the database", err));
        return false;
      }
      if (!write_all(g_shared.tempFD, buffer, n, at)) {
        int err = errno;
        pthread_mutex_unlock(&e.writeMutex);
        fail_copy(reason("writing the copy", err));
        return false;
      }
      e.copyPosition = at + n;
    }
    bool done = e.copyPosition >= end;
    if (done) e.copyState = 2;
    pthread_mutex_unlock(&e.writeMutex);
    if (done) return true;
    int64_t sleep = gbasep->cmd.autotuneQdbCopy ? int64_t(g_autotuneSleep.load()) : job.delayMicros;
    if (sleep > 0) usleep(useconds_t(sleep));
    mm_thread_cleanup(cleanupStamp);
  }
}

// Applies the patch records in order; false on failure (logged).
bool apply_patches(int patchFD, uint64_t patchEnd, uint8_t* buffer, int32_t bufferSize) {
  uint64_t at = 0;
  while (at < patchEnd) {
    uint8_t head[8];
    if (patchEnd - at < sizeof head || !read_all(patchFD, head, sizeof head, at)) {
      fail_copy(reason("reading the patch file", errno ? errno : EIO));
      return false;
    }
    uint32_t dp = 0, n = 0;
    for (int i = 0; i < 4; i++) {
      dp |= uint32_t(head[i]) << (8 * i);
      n |= uint32_t(head[4 + i]) << (8 * i);
    }
    at += sizeof head;
    if (n > patchEnd - at) {
      fail_copy("the patch file is cut short");
      return false;
    }
    uint64_t offset = D4DpToOffset(DiskPtr(dp));
    for (uint32_t done = 0; done < n;) {
      uint32_t part = std::min<uint32_t>(n - done, uint32_t(bufferSize));
      if (!read_all(patchFD, buffer, part, at + done)) {
        fail_copy(reason("reading the patch file", errno));
        return false;
      }
      if (!write_all(g_shared.tempFD, buffer, part, offset + done)) {
        fail_copy(reason("writing the copy", errno));
        return false;
      }
      done += part;
    }
    at += n;
  }
  return true;
}

// Forces the finished copy to the device and moves it into place.
bool finish_copy(uint64_t finalSize) {
  const std::string& base = g_shared.dbPath;
  std::string temp = base + ".COPY.TEMP", copy = base + ".COPY", old = base + ".COPY.OLD";
  if (ftruncate(g_shared.tempFD, off_t(finalSize)) != 0) {
    fail_copy(reason("cutting the copy to size", errno));
    return false;
  }
  if (fdatasync(g_shared.tempFD) != 0) {
    fail_copy(reason("flushing the copy", errno));
    return false;
  }
  D4Engine& e = D4E();
  pthread_mutex_lock(&e.writeMutex);
  stop_patching_locked();
  pthread_mutex_unlock(&e.writeMutex);
  (void)unlink((base + ".COPY.PATCH").c_str());
  // The temporary file's entry is on the device before anything moves.
  D4SyncFolder(temp.c_str());
  struct stat st;
  bool hadCopy = lstat(copy.c_str(), &st) == 0;
  if (hadCopy && rename(copy.c_str(), old.c_str()) != 0) {
    fail_copy(reason("moving the previous copy to .OLD", errno));
    return false;
  }
  if (rename(temp.c_str(), copy.c_str()) != 0) {
    int err = errno;
    // The previous copy goes back to its name.
    if (hadCopy) (void)rename(old.c_str(), copy.c_str());
    fail_copy(reason("moving the copy into place", err));
    return false;
  }
  D4SyncFolder(copy.c_str());
  return true;
}

void run_job(const CopyJob& job, int dbfd) {
  D4Engine& e = D4E();
  uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(4096, size_t(job.bufferSize)));
  if (!buffer) {
    fail_copy("no memory for the copy buffer");
  } else if (dbfd < 0) {
    fail_copy("the database file cannot be opened for reading");
  } else if (bulk_copy(job, dbfd, buffer)) {
    // Waits for the closing header write (or a failed patch write).
    for (;;) {
      int state = e.copyState;
      pthread_mutex_lock(&e.writeMutex);
      int failure = g_shared.failure;
      pthread_mutex_unlock(&e.writeMutex);
      if (failure) {
        fail_copy(reason(g_shared.failedWhat, failure));
        break;
      }
      if (state == 3) {
        if (apply_patches(e.patchFD, g_shared.patchEnd, buffer, job.bufferSize) &&
            finish_copy(g_shared.finalSize)) {
          (void)unlink("EnablerActions/EnDoDBCopy");
          e.copyState = 0;
          log_line("Database Copy Finished", kVerbSilent);
        }
        break;
      }
      usleep(useconds_t(std::max<int32_t>(job.delayMicros, 1000)));
    }
  }
  std::free(buffer);
  if (job.pauseMinutes > 0) sleep(unsigned(job.pauseMinutes) * 60);
  e.copyRequested = false;
}

int CopyDBThread(void* arg) {
  (void)arg;
  // Low priority for this thread only: on Linux a thread id names one
  // thread to setpriority.
  (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
  InitThisThread(false);
  for (;;) {
    CopyJob job;
    {
      JobQueue& q = queue();
      std::unique_lock<std::mutex> lock(q.mutex);
      q.changed.wait(lock, [&q] { return !q.jobs.empty(); });
      job = q.jobs.front();
      q.jobs.pop_front();
    }
    // The thread's own read-only descriptor, opened per job: the database
    // may have been closed and opened again between copies.
    int dbfd = D4FileOpenInThread() == 0 ? D4Thread().dbfd : -1;
    run_job(job, dbfd);
    if (dbfd >= 0) D4FileClose();
  }
  return 0;
}

// Free space of the volume holding the path, KiB; -1 unknown.
int64_t free_kib(const std::string& path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) return -1;
  return int64_t((unsigned long long)vfs.f_bavail * vfs.f_frsize / 1024);
}

int open_copy_file(const std::string& name) {
  return open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

int32_t D4CopyBufferSize(int64_t setting, bool autotune) {
  if (autotune) return 8388608;
  int64_t size = setting & ~int64_t(4095);
  if (size < 8192) return 65536;
  if (size > (int64_t(1) << 30)) size = int64_t(1) << 30;
  return int32_t(size);
}

int32_t D4CopyDelay(int64_t setting) {
  if (setting > 0 && setting <= INT32_MAX) return int32_t(setting);
  return 50000;
}

bool D4CopyRunning() { return D4E().copyRequested; }

bool D4CopyWaitsForHeader() { return genginep->d4 && D4E().copyState == 2; }

int StartQDBcopy() {
  D4Engine& e = D4E();
  if (e.copyRequested || gbasep->sw.noDBCopy) return kCopyBusy;
  std::string path = db_path_c();
  if (e.ramDB || D4Thread().dbfd < 0 || path.empty()) {
    log_line("Database Copy Failed: no database file is open", kVerbSilent);
    return kCopyCannotStart;
  }
  int64_t size = DBSize();
  int64_t avail = free_kib(path);
  if (avail >= 0 && avail < size + size / 10) {
    // Until mail exists the administrator is told in the log.
    log_line("Administrator: Warning, insufficient space to create qdb copy of " + path, kVerbSilent);
    log_line("Warning, insufficient space to create qdb copy", kVerbSilent);
    gEngineHooks.cancelCopyRequest();
    return kCopyNoSpace;
  }
  int64_t bufferSetting = 0, delaySetting = 0;
  (void)gEngineHooks.installationSettingInt("ModuleBlock", "DBCopyBufferSize", &bufferSetting);
  (void)gEngineHooks.installationSettingInt("ModuleBlock", "DBCopyDelay", &delaySetting);
  CopyJob job{D4CopyBufferSize(bufferSetting, gbasep->cmd.autotuneQdbCopy), D4CopyDelay(delaySetting), 0};

  g_shared.dbPath = path;
  g_speedPosition = 0;
  g_speedTime = now_micros();
  log_line("Database Copy Starting", kVerbSilent);
  int temp = open_copy_file(path + ".COPY.TEMP");
  int err = errno;
  int patch = temp >= 0 ? open_copy_file(path + ".COPY.PATCH") : -1;
  if (temp >= 0 && patch < 0) err = errno;
  if (temp < 0 || patch < 0) {
    if (temp >= 0) close(temp);
    fail_copy(reason(temp < 0 ? "creating the .COPY.TEMP file" : "creating the .COPY.PATCH file", err));
    return kCopyCannotStart;
  }
  pthread_mutex_lock(&e.writeMutex);
  g_shared.tempFD = temp;
  g_shared.patchEnd = 0;
  g_shared.finalSize = 0;
  g_shared.failure = 0;
  g_shared.failedWhat = nullptr;
  e.patchFD = patch;
  e.copyPosition = 0;
  e.copyState = 1;
  e.copyRequested = true;
  pthread_mutex_unlock(&e.writeMutex);

  JobQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.threadStarted) {
    if (m4thread_create(CopyDBThread, nullptr, "copy db") != 0) {
      fail_copy("the copy thread cannot be started");
      e.copyRequested = false;
      return kCopyCannotStart;
    }
    q.threadStarted = true;
  }
  q.jobs.push_back(job);
  q.changed.notify_one();
  return kCopyStarted;
}

void WritePatchSector(DiskPtr dp, int length, const void* bytes) {
  D4Engine& e = D4E();
  if (!e.copyRequested || e.patchFD < 0 || g_shared.failure) return;
  int state = e.copyState;
  if (state != 1 && state != 2) return;
  // Only the bytes before the copy position: those after it the bulk copy
  // (or the end patches) still reads from the file, with whatever a later
  // write put there. Patched too, they would be laid over that later
  // write's bytes when the patches are applied after the bulk copy.
  const uint64_t offset = D4DpToOffset(dp);
  if (offset >= e.copyPosition || length <= 0) return;
  const uint64_t copied = e.copyPosition - offset;
  if (copied < uint64_t(length)) length = int(copied);
  (void)append_patch_locked(dp, length, bytes);
}

void SendCopyPatchesIfNeeded() {
  D4Engine& e = D4E();
  if (e.copyState != 2) return;
  pthread_mutex_lock(&e.writeMutex);
  if (e.copyState == 2 && e.patchFD >= 0 && !g_shared.failure) {
    struct stat st;
    uint64_t end = fstat(D4Thread().dbfd, &st) == 0 ? uint64_t(st.st_size) : 0;
    if (end == 0) {
      g_shared.failure = errno ? errno : EIO;
      g_shared.failedWhat = "reading the database size";
    }
    uint8_t sector[kSectorSize];
    for (uint64_t at = e.copyPosition; at + kSectorSize <= end && !g_shared.failure; at += kSectorSize) {
      if (!read_all(D4Thread().dbfd, sector, kSectorSize, at)) {
        g_shared.failure = errno;
        g_shared.failedWhat = "reading the database's end";
        break;
      }
      if (!append_patch_locked(D4OffsetToDp(at), kSectorSize, sector)) break;
    }
    if (!g_shared.failure) {
      g_shared.finalSize = end;
      e.copyState = 3;
    }
  }
  pthread_mutex_unlock(&e.writeMutex);
}

// ---- Disk read statistics ----

void UpdateDiskIoStats() {
  if (!check_timeout(g_statStamp, 1000)) return;
  for (int i = kStatSlots - 1; i > 0; i--) {
    g_statCount[i] = g_statCount[i - 1].load();
    g_statTotal[i] = g_statTotal[i - 1].load();
  }
  g_statCount[0] = 0;
  g_statTotal[0] = 0;
}

void AddReadDiskStats(uint32_t micros) {
  g_statTotal[0] += micros;
  g_statCount[0] += 1;
}

int32_t AverageReadLatency(void* unused) {
  (void)unused;
  uint64_t count = 0, total = 0;
  for (int i = 0; i < 40; i++) {
    count += g_statCount[i];
    total += g_statTotal[i];
  }
  if (count == 0) return 0;
  return int32_t(total / count);
}

void D4ClearDiskIoStats() {
  for (int i = 0; i < kStatSlots; i++) {
    g_statCount[i] = 0;
    g_statTotal[i] = 0;
  }
}

double D4AutotuneStep(double sleep, int32_t latency) {
  if (latency < 400) sleep *= 0.985;
  else if (latency < 600) sleep *= 0.993;
  else if (latency > 1200) sleep *= 1.01;
  if (sleep < 10) sleep = 10;
  if (sleep > 5000) sleep = 5000;
  return sleep;
}

void UpdateDBCopySpeed() {
  if (!gbasep->cmd.autotuneQdbCopy) return;
  if (D4E().copyRequested) {
    int32_t latency = AverageReadLatency();
    if (latency != 0) g_autotuneSleep = D4AutotuneStep(g_autotuneSleep.load(), latency);
  }
  LogAutoTune();
}

void LogAutoTune() {
  if (!check_timeout(g_autotuneLogStamp, 60000)) return;
  D4Engine& e = D4E();
  int32_t latency = AverageReadLatency();
  char line[200];
  if (e.copyRequested) {
    pthread_mutex_lock(&e.writeMutex);
    uint64_t position = e.copyPosition;
    pthread_mutex_unlock(&e.writeMutex);
    int64_t now = now_micros();
    double seconds = double(now - g_speedTime) / 1e6;
    double speed = seconds > 0 ? double(position - std::min(position, g_speedPosition)) / seconds / 1e6 : 0;
    snprintf(line, sizeof line, "autotune -- latency: %dus, sleep: %.1fus. copyspeed: %.2fMB/s", latency,
             g_autotuneSleep.load(), speed);
    LogCText(line, kVerbSilent, nullptr);
    g_speedPosition = position;
    g_speedTime = now;
  } else {
    snprintf(line, sizeof line, "autotune -- latency: %dus", latency);
    LogCText(line, kVerbVerbose, nullptr);
  }
}
