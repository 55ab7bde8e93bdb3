#include "startup/m4idleactions.h"
#include "server/s4job.h"
#include "base/m4runmodes.h"
#include "devtools/t4profile.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "records/m4history.h"
#include "base/m4alloc.h"
#include "base/m4dynlib.h"
#include "base/m4process.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4hotcopy.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "files/f4backupclean.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "files/f4shutdown.h"
#include "client/m4client.h"
#include "startup/m4backup.h"
#include "startup/m4global.h"
#include "phone/p4asterisk.h"
#include "phone/p4skypecalls.h"
#include "startup/m4idle.h"
#include "records/m4blocks.h"
#include "mail/n4webthreads.h"
#include "startup/m4idlestate.h"
#include "startup/m4timedwork.h"
#include "vm/m4routines.h"
#include "winmgr/w4idle.h"
#include "platform/osapp.h"
#include "platform/osmainthread.h"
#include "platform/osthread.h"

namespace {
// The functions of libbz2, loaded at their first use (base/m4dynlib.h).
struct Bzip2Api {
  decltype(&::BZ2_bzWrite) BZ2_bzWrite = nullptr;
  decltype(&::BZ2_bzWriteClose) BZ2_bzWriteClose = nullptr;
  decltype(&::BZ2_bzWriteOpen) BZ2_bzWriteOpen = nullptr;
};

// The loaded library; null when it is missing (logged).
const Bzip2Api* Bzip2() {
  static Bzip2Api api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"BZ2_bzWrite", M4DynSlot(api.BZ2_bzWrite)},
        {"BZ2_bzWriteClose", M4DynSlot(api.BZ2_bzWriteClose)},
        {"BZ2_bzWriteOpen", M4DynSlot(api.BZ2_bzWriteOpen)},
    };
    return M4DynLoad("BZIP2", "libbz2.so.1.0", "Log compression (libbz2)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &api : nullptr;
}


constexpr int64_t kRotateAt = 50000000;
constexpr int kBackupsKept = 10;

const char* const kLogNames[] = {"tarno.log",   "timings.log", "cloning.log",  "locks.log",
                                 "web.log",     "scripts.log", "tuning.log",   "servicecalls.log"};

int gCompressors = 0;  // atomic builtins only

std::string str(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// A complete backup: its first bytes hold no "xb" mark (a file written with
// the large-file filler begins with blanks and counts as complete, since
// only complete backups get their final name).
bool backup_incomplete(const hstring& path) {
  int file = F4OpenC(str(path).c_str(), F4FILE_READ);
  if (file == -1) return true;
  char head[16] = {};
  int n = int(sizeof head);
  (void)F4Read(file, &n, head);
  F4Close(file);
  for (int i = 0; i + 1 < n && i <= 10; i++)
    if (head[i + 1] == 'b' && (head[i] == 'x' || head[i] == 't')) return head[i] == 'x';
  return false;
}

bool db_idle() {
  if (!ggp->localDBOpen || !ggp->d4) return true;
  DataBaseVersionType* v = GetThreadDV();
  return !v || v->holdCnt == 0;
}

// ---- Actions of the task table ----

int action_collect_children(idle_task*) {
  CollectChildProcesses();
  return -1;
}

int action_save_windows(idle_task*) {
  IdleState().windowStateMark = true;
  return -1;
}

int action_spawn_web_clients(idle_task*) {
  SpawnWebClientIfNeeded();
  return 0;
}

int web_client_server_port() {
  int64_t stored = 0;
  M4BlockGetInt(kInstallationBlocks, "ProgramStatusBlock", "ServerPort", &stored);
  return ggp->cmd.serverPort > 0 ? ggp->cmd.serverPort : int(stored);
}

int action_check_backup(idle_task*) {
  CheckBackup();
  return -1;
}

int action_rotate_log(idle_task*) {
  RotateLogs();
  return -1;
}

// The journal's rotation, as the backup settings ask for it: RotateJournal
// (0 never, 1 daily, 2 weekly, other every run) and MaxJournalFiles (how many
// files are kept after a rotation; 0 all).
int action_rotate_journal(idle_task*) {
  if (!JournalIsOpen()) return -1;
  // The installation's settings: a block kept per company is read as the
  // start-up company's.
  int64_t rotate = 0, keep = 0;
  if (!M4BlockGetInt(kInstallationBlocks, "BackupSettingsBlock", "RotateJournal", &rotate) || rotate == 0) return -1;
  (void)M4BlockGetInt(kInstallationBlocks, "BackupSettingsBlock", "MaxJournalFiles", &keep);
  RotateIfNeeded(int32_t(rotate), int32_t(keep));
  return -1;
}

int action_flush_db(idle_task*) {
  FlushDbIfNeeded();
  return -1;
}

// The hot copy's pacing: the read statistics window and the autotune step.
int action_disk_io_stats(idle_task*) {
  UpdateDiskIoStats();
  return -1;
}

int action_tune_db_copy(idle_task*) {
  UpdateDBCopySpeed();
  return -1;
}

void thin_backup_folder(void*) { DoCleanBackupFolder(); }

int action_clean_backup_folder(idle_task*) {
  // The thinning runs on the script-job worker, never two at once.
  if (ScriptJobsPending(kJobCleanBackupFolder) == 0)
    (void)QueueScriptJob(kJobCleanBackupFolder, thin_backup_folder, nullptr);
  return -1;
}

int action_poll_call_status(idle_task*) {
  // In a client of a server the task ends after its first run.
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) return 0;
  if (ggp->programType != 35) (void)PollNextCallStatus();
  return -1;
}

// Keep-alive and reconnection of the Asterisk manager links.
int action_asterisk(idle_task*) {
  PollAsterisk();
  return -1;
}

int action_timed_imports(idle_task*) {
  RunTimedWork(kTimedImports);
  return -1;
}

int action_timed_maintenances(idle_task*) {
  RunTimedWork(kTimedMaintenances);
  return -1;
}

// ---- Log compression ----

struct CompressJob {
  hstring source;
  hstring target;
};

// The compression is background work: it runs at the lowest priority so
// that a busy server's request threads keep the processors (a profiled
// server rotates its timing log every few seconds).
int compress_thread(void* data) {
  // Only the processor time no other thread wants: a busy server's
  // requests are never slowed by a rotated log's compression.
  sched_param none{};
  if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) set_thread_prio_low();
  auto* job = static_cast<CompressJob*>(data);
  (void)CompressLogFile(job->source, job->target);
  job->~CompressJob();
  m4free(job);
  __atomic_sub_fetch(&gCompressors, 1, __ATOMIC_SEQ_CST);
  return 0;
}

int running_backups() { return RunningThreadedBackups(); }
int running_thinning() { return ScriptJobsPending(kJobCleanBackupFolder); }

}  // namespace

// The profiling log's task exists while the log settings switch profiling
// on.
static void FollowProfilingSwitch() {
  if (LogSwitchOn(1)) AddPeriodicBuiltInTask(kTaskProfileLog, 60, "PROFILELOG", "Log Profiling Data");
  else if (TaskExists("PROFILELOG")) RemoveTask("PROFILELOG");
}

void InstallIdleActions() {
  SetIdleTaskAction(kTaskProfileLog, [](idle_task*) {
    M4Profile();
    return -1;
  });
  SetLogsChangedHook(FollowProfilingSwitch);
  FollowProfilingSwitch();
  SetIdleTaskAction(kTaskCollectChildren, action_collect_children);
  SetIdleTaskAction(kTaskPollCallStatus, action_poll_call_status);
  SetIdleTaskAction(kTaskAsterisk, action_asterisk);
  SetIdleTaskAction(kTaskCopySkypeMessages, [](idle_task*) {
    SkypeIdleStep();
    return -1;
  });
  // The first login of a manager link lists the task, every 30 seconds.
  SetAsteriskTaskStarter([] { AddPeriodicBuiltInTask(kTaskAsterisk, 30, "ASTERISK", "Asterisk"); });
  SetIdleTaskAction(kTaskSaveWindows, action_save_windows);
  SetIdleTaskAction(kTaskTimedImports, action_timed_imports);
  SetIdleTaskAction(kTaskTimedMaint, action_timed_maintenances);
  SetIdleTaskAction(kTaskCheckBackup, action_check_backup);
  SetIdleTaskAction(kTaskSpawnWebClients, action_spawn_web_clients);
  SetWebClientServerPortSource(web_client_server_port);
  SetIdleTaskAction(kTaskRotateLog, action_rotate_log);
  SetIdleTaskAction(kTaskRotateJournal, action_rotate_journal);
  SetIdleTaskAction(kTaskFlushDb, action_flush_db);
  SetIdleTaskAction(kTaskDiskIoStats, action_disk_io_stats);
  SetIdleTaskAction(kTaskTuneDbCopy, action_tune_db_copy);
  SetIdleTaskAction(kTaskCleanUuidHistory, [](idle_task*) { (void)CleanUUIDHistory(); return -1; });
  SetIdleTaskAction(kTaskCleanBackupFolder, action_clean_backup_folder);
  SetIdleTaskAction(kTaskPollJobs, [](idle_task*) {
    if (m4job::g_job_head && gJobHooks.remoteBackupsEnabled()) PollAllJobs();
    return -1;
  });
  gJobHooks.pollSoon = [] {
    RunTaskSoon("POLLJOBS");
    RunIdleTasksAtNextPass();
    // The idle pass runs at the run loop's next pass rather than at the
    // idle timer's next tick, a tenth of a second away: a transfer taken
    // up, started or finished does not wait for it. One pass is queued at
    // a time.
    static bool queued = false;
    if (queued) return;
    queued = true;
    OSPerformAfterDelay(
        [](void*) {
          queued = false;
          OSAppIdleTimer(nullptr, nullptr);
        },
        nullptr, 0);
  };
  SetIdleTaskAction(kTaskUpdateStatus, [](idle_task*) {
    if (CompanyProgMode(GetThreadCompno(), 0) == 3) gJobHooks.updateStatusDisplay();
    return -1;
  });
  AddShutdownWait("threaded text backups", running_backups);
  AddShutdownWait("log compressors", RunningLogCompressors);
  AddShutdownWait("the backup folder thinning", running_thinning);
}

std::vector<hstring> GetBackupFiles() {
  std::vector<hstring> names;
  void* dir = M4OpenDirC("Backup");
  if (!dir) return names;
  hstring name;
  while (M4GetNextFromDir(dir, name, false)) {
    if (name.length() >= 4 && name.right(4).ueqc(".TXT")) names.push_back(name);
  }
  M4CloseDir(dir);
  return names;
}

void CheckBackup() {
  if (ggp->sampleDatabase || !IsLoggedIn() || !db_idle()) return;
  // Journaling off (never started, or stopped by a rebuild): it starts
  // now, so that the backup made next is the base of a journal that holds
  // every change after it.
  if (ggp->localDBOpen && !D4E().ramDB) {
    DataBaseVersionType* v = D4E().MasterDVp;
    if (v && v->header[kHdrJournaling] != 1) StartJournaling();
  }
  std::vector<hstring> names = GetBackupFiles();
  std::vector<hstring> complete;
  for (const hstring& name : names) {
    if (!IsTimedBackupName(name)) continue;
    hstring path;
    path.copyc("Backup/").cat(name);
    if (!backup_incomplete(path)) complete.push_back(name);
  }
  hstring today;
  TodaysBackupName(today);
  bool haveToday = std::any_of(complete.begin(), complete.end(), [&](const hstring& n) { return n.eq(today); });
  if (!haveToday && RunningThreadedBackups() == 0) {
    m4idlestate& st = IdleState();
    bool saved = st.backupInProgress;
    st.backupInProgress = true;
    m4_slot_id slot = GetThreadSlotno();
    SetThreadSlotno(ggp->systemSlot);
    hstring folder;
    folder.copyc("Backup/");
    char name[16];
    today.tocstr(name, int(sizeof name));
    (void)DoTimedBackup(0, 0, folder, name, 1965, 0, 1, 0);
    SetThreadSlotno(slot);
    st.backupInProgress = saved;
  }
  std::sort(complete.begin(), complete.end(), [](const hstring& a, const hstring& b) { return a.cmp(b) < 0; });
  for (size_t i = 0; i + kBackupsKept < complete.size(); i++) {
    hstring path;
    path.copyc("Backup/").cat(complete[i]);
    (void)F4Delete(path);
  }
}

bool CompressLogFile(const hstring& source, const hstring& target) {
  std::string from = str(source), to = str(target), tmp = to + ".tmp";
  const Bzip2Api* bz2 = Bzip2();
  if (!bz2) {
    LogText(hstring().copyc("Compressing ").cat(source).catc(" failed; the log is kept uncompressed"), kVerbSilent,
            nullptr);
    return false;
  }
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  int bzerr = BZ_OK;
  BZFILE* bz = bz2->BZ2_bzWriteOpen(&bzerr, out, 9, 0, 0);
  bool ok = bzerr == BZ_OK;
  // On the heap for this call only: a thread-local buffer of this size
  // would be allocated and cleared for every thread of the program, at its
  // start, whether it ever compresses a log or not.
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  if (!buffer) ok = false;
  while (ok) {
    size_t n = fread(buffer.get(), 1, kChunk, in);
    if (n == 0) {
      ok = !ferror(in);
      break;
    }
    bz2->BZ2_bzWrite(&bzerr, bz, buffer.get(), int(n));
    ok = bzerr == BZ_OK;
  }
  if (bz) bz2->BZ2_bzWriteClose(&bzerr, bz, ok ? 0 : 1, nullptr, nullptr);
  ok = ok && bzerr == BZ_OK;
  fclose(in);
  ok = fflush(out) == 0 && ok;
  ok = ok && fsync(fileno(out)) == 0;
  ok = fclose(out) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    LogText(hstring().copyc("Compressing ").cat(source).catc(" failed; the log is kept uncompressed"), kVerbSilent,
            nullptr);
    return false;
  }
  unlink(from.c_str());
  return true;
}

int RunningLogCompressors() { return __atomic_load_n(&gCompressors, __ATOMIC_SEQ_CST); }

void RotateLogIfNeeded(const char* name) {
  int file = F4OpenC(name, F4FILE_READ);
  if (file == -1) return;
  int64_t size = F4GetEof(file);
  if (size < kRotateAt) {
    F4Close(file);
    return;
  }
  if (strcmp(name, "cloning.log") == 0) {
    // A finished clone's log is left whole: its last line ends with this.
    char tail[64] = {};
    int n = int(size < 64 ? size : 64);
    if (F4ReadPos(file, tail, uint64_t(size - n), n) == 0) {
      while (n > 0 && (tail[n - 1] == '\r' || tail[n - 1] == '\n')) n--;
      static const char kDone[] = "finished with cloning";
      int k = int(sizeof kDone - 1);
      if (n >= k && memcmp(tail + n - k, kDone, size_t(k)) == 0) {
        F4Close(file);
        return;
      }
    }
  }
  F4Close(file);
  (void)F4CreateCDir("old_logs");
  m4date today{};
  GetCurDate(&today);
  char base[300];
  snprintf(base, sizeof base, "%s.%04d%02d%02d-", name, today.year, today.month, today.day);
  hstring plain;
  GenerateFileName("old_logs/", plain, base, "", ".bz2", false);
  // Log lines open their file per line: after the rename under the log
  // mutex the next line starts a new log.
  pthread_mutex_lock(&ggp->logMutex);
  int moved = rename(name, str(plain).c_str());
  pthread_mutex_unlock(&ggp->logMutex);
  if (moved != 0) return;
  auto* job = new (m4malloc(int(sizeof(CompressJob)))) CompressJob();
  job->source = plain;
  job->target = plain;
  job->target.catc(".bz2");
  __atomic_add_fetch(&gCompressors, 1, __ATOMIC_SEQ_CST);
  if (m4thread_create(compress_thread, job, "log-compress") != 0) {
    __atomic_sub_fetch(&gCompressors, 1, __ATOMIC_SEQ_CST);
    job->~CompressJob();
    m4free(job);
  }
}

void RotateLogs() {
  for (const char* name : kLogNames) RotateLogIfNeeded(name);
}

void FlushDbIfNeeded() {
  if (!ggp->localDBOpen || !ggp->d4) return;
  D4Engine& e = D4E();
  if (!e.delayFlush || e.delayedFlushes <= 0 || !db_idle()) return;
  D4FlushDelayed();
}
