#include "startup/m4backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "accounting/m4textbackup.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4marker.h"
#include "files/f4shutdown.h"
#include "impex/i4fixedformat.h"
#include "impex/i4regexport.h"
#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "client/m4companycode.h"
#include "engine/d4fatal.h"
#include "engine/d4cache.h"
#include "engine/d4ident.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "startup/m4timedops.h"
#include "server/s4clonetb.h"
#include "sync/y4jobs.h"
#include "platform/osmainthread.h"
#include "records/m4companies.h"
#include "vm/m4routines.h"

namespace {

// The filler of "EnableTLF": the backup's text begins this far into the
// file, 51200 bytes below the 2 GiB mark.
constexpr int64_t kLargeFileFiller = 2147432447;

struct BackupJob {
  int file;
  int64_t start;
  hstring finalPath;
  hstring hiddenPath;
  TextBackupSpec spec;
  bool threaded;
  bool forClone;  // clears the clone text-backup mark when it ends
  bool upload;    // the finished file goes to the remote backup server
  int company;    // the company of the thread that asked for it
};

// Hands a finished backup file to the remote backups (main thread).
void start_upload_on_main(void* data) {
  auto* path = static_cast<std::string*>(data);
  // A one-shot run works in no company: the job belongs to the start-up
  // company, where the server's job poll finds it.
  const int company = GetThreadCompno();
  if (company <= 0) SetThreadCompno(1);
  if (RemoteBackupsEnabled() && CompanyProgMode(GetThreadCompno(), 0) != 3) StartBackupUpload(*path, false);
  SetThreadCompno(company);
  delete path;
}

void cstr(const hstring& text, char* out, int room) { text.tocstr(out, room); }

void log_line(const char* a, const hstring& path, const char* b) {
  hstring line;
  line.copyc(a).cat(path).catc(b);
  LogText(line, kVerbSilent, nullptr);
}

// The two bytes of the mark at the export's start, "" when unreadable.
bool mark_is(int file, int64_t start, const char* want) {
  char buf[16] = {};
  for (int at = 0; at <= 10; at++) {
    if (F4ReadPos(file, buf, uint64_t(start + at), 2) != 0) return false;
    if ((buf[0] == 'x' || buf[0] == 't') && buf[1] == 'b') return buf[0] == want[0];
  }
  return false;
}

// Runs the export into the hidden file and makes it the final file when
// complete; owns and frees the job. True when the final file was replaced.
bool finish_backup(BackupJob* job) {
  int savedExport = GetThreadExportFile();
  SetThreadExportFile(job->file);
  ForgetTBMark();
  bool ok = ExpSpec(job->file, job->spec) && !GetThreadRepCancel();
  SetThreadExportFile(savedExport);
  ok = ok && mark_is(job->file, job->start, "tb");
  ok = ok && fsync(job->file) == 0;
  char hidden[512], final[512];
  cstr(job->hiddenPath, hidden, int(sizeof hidden));
  cstr(job->finalPath, final, int(sizeof final));
  // Renamed while still open and locked: another run that opens the hidden
  // name meanwhile finds it locked, never the file about to become final.
  if (ok) ok = rename(hidden, final) == 0;
  if (!ok) unlink(hidden);
  F4Close(job->file);
  if (ok) {
    // The rename is made durable with the folder.
    hstring folder = job->finalPath;
    int slash = -1;
    for (int i = 0; i < folder.length(); i++)
      if (folder.data()[i] == '/') slash = i;
    char dir[512] = ".";
    if (slash > 0) {
      folder.cut_right(folder.length() - slash);
      cstr(folder, dir, int(sizeof dir));
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      (void)fsync(fd);
      close(fd);
    }
  } else {
    log_line("Text backup ", job->finalPath, " was not completed; the previous file is left as it was");
  }
  // Cleared only now: a poll that finds the mark clear finds the file
  // renamed into place (or knows it will never come).
  if (job->forClone) SetCloneBackupMark(false);
  if (ok && job->upload && !job->forClone) {
    auto* path = new std::string(final);
    if (IsMainThread()) start_upload_on_main(path);
    else OSPerformOnMainThread(start_upload_on_main, path, false);
  }
  job->~BackupJob();
  m4free(job);
  return ok;
}

// On the script-job worker: the export reads the database through a
// version of its own, the state committed when it began, held for the
// whole export, so that the backup is one committed state however the
// main thread writes meanwhile; in the company of the thread that asked.
void run_threaded_backup(void* data) {
  auto* job = static_cast<BackupJob*>(data);
  const int noted = GetThreadCompno();
  DataBaseVersionType* const notedDV = GetThreadDV();
  SetThreadCompno(job->company);
  DataBaseVersionType* pinned = nullptr;
  if (OpenThreadDatabaseView()) {
    pinned = SetupDVP();
    (void)D4CopyCommittedView(pinned);
    pinned->cache = GetThreadDiskCache();
    if (pinned->cache) VoidCache(pinned, pinned->cache);
    SetThreadDV(pinned);
  }
  (void)finish_backup(job);
  // The export has ended: the header's during-backup mark goes, as after a
  // backup within the call, unless a record could not be read. Asked for
  // before the count drops, so that a quit waiting for the count closes
  // the database with the mark as it should be.
  if (!TextBackupReadFailed()) AskDuringBackup(0);
  if (pinned) {
    SetThreadDV(notedDV);
    D4LeaveCommittedView(pinned);
    DisposeDVP(pinned, true);
  }
  SetThreadCompno(noted);
  __atomic_sub_fetch(&IdleState().threadedBackups, 1, __ATOMIC_SEQ_CST);
}

void two_digits(hstring& out, int value) {
  char text[8];
  snprintf(text, sizeof text, "%02d", value % 100);
  out.catc(text);
}

}  // namespace

void TodaysBackupName(hstring& out) {
  m4date today{};
  GetCurDate(&today);
  out.copyc("TB");
  two_digits(out, today.year);
  two_digits(out, today.month);
  two_digits(out, today.day);
  out.catc(".TXT");
}

int RunningThreadedBackups() { return __atomic_load_n(&IdleState().threadedBackups, __ATOMIC_SEQ_CST); }

bool DoTimedBackup(short hour, short minute, const hstring& folder, const char* fileName, short title_text,
                   unsigned char upload, unsigned char threaded, unsigned char forClone) {
  bool onThread = threaded && CompanyProgMode(GetThreadCompno(), 0) != 3;
  m4idlestate& st = IdleState();
  (void)st;

  // What the export writes: the text-backup export of this company.
  auto* job = new (m4malloc(int(sizeof(BackupJob)))) BackupJob();
  job->threaded = onThread;
  job->forClone = forClone != 0;
  job->upload = upload != 0;
  job->company = GetThreadCompno();
  job->spec.repname.copyc("DatabaseTBEn");
  if (ggp->cmd.exportCompany >= 0) {
    char code[16];
    snprintf(code, sizeof code, "%d", int(ggp->cmd.exportCompany));
    job->spec.repname.copyc("CompanyTBEn");
    job->spec.companyCode.copyc(code);
  }
  char title[64];
  m4date today{};
  GetCurDate(&today);
  snprintf(title, sizeof title, "%d %02d:%02d, %04d-%02d-%02d", title_text, hour, minute, today.year, today.month,
           today.day);
  job->spec.title.copyc(title);

  // The final and the hidden path.
  hstring dir = folder;
  if (dir.empty() && !fileName) dir = ggp->cmd.timedBackupDir;
  if (!dir.empty()) dir.add_trailing_if_missing('/');
  hstring name;
  if (fileName && *fileName) name.copyc(fileName);
  else TodaysBackupName(name);
  job->finalPath = dir;
  job->finalPath.cat(name);
  job->hiddenPath = dir;
  job->hiddenPath.catchr('.').cat(name);

  SetThreadRepCancel(0);
  int file = -1;
  // Opened without truncating and cut only once it is locked: a second run
  // writing to the same name (from another folder) must not cut the file
  // the first one is writing, nor write into it once it is final.
  if (F4Create(job->hiddenPath, &file, 0, 0, 0) != 0 || file == -1) {
    log_line("Text backup ", job->finalPath, (std::string(" cannot be written: ") + strerror(errno)).c_str());
    SetRepCancel("DoTimedBackup(): Could not create backup file");
    job->~BackupJob();
    m4free(job);
    return false;
  }
  if (flock(file, LOCK_EX | LOCK_NB) != 0) {
    log_line("Text backup ", job->finalPath, " is being written by another run; this one wrote nothing");
    F4Close(file);
    job->~BackupJob();
    m4free(job);
    return false;
  }
  job->file = file;
  // A clone's backup holds the whole database in clear: its owner's only.
  if (job->forClone && fchmod(file, 0600) != 0) SetRepCancel("DoTimedBackup(): Could not protect backup file");
  if (F4SetEof(file, 0) != 0) SetRepCancel("DoTimedBackup(): Truncating backup file failed");
  if (!GetThreadRepCancel() && TestEnablerFile("EnableTLF")) {
    static char spaces[65536];
    if (spaces[0] != ' ') memset(spaces, ' ', sizeof spaces);
    for (int64_t left = kLargeFileFiller; left > 0 && !GetThreadRepCancel();) {
      int n = int(left < int64_t(sizeof spaces) ? left : int64_t(sizeof spaces));
      if (F4Write(file, spaces, n) != 0) SetRepCancel("DoTimedBackup(): Writing backup file failed");
      left -= n;
    }
  }
  job->start = F4GetPos(file);
  if (GetThreadRepCancel()) {
    (void)F4Delete(job->hiddenPath);  // while still locked
    F4Close(file);
    job->~BackupJob();
    m4free(job);
    return false;
  }
  if (!onThread) return finish_backup(job);

  // While the worker writes, the database's header carries the
  // during-backup mark, as for a backup within the call: a run killed
  // meanwhile is reported at its next start. The worker's export cannot
  // write the header itself.
  const bool markedBefore = D4DatabaseIsOpen() && BackupFailed();
  AskDuringBackup(1);
  __atomic_add_fetch(&st.threadedBackups, 1, __ATOMIC_SEQ_CST);
  if (!QueueScriptJob(kJobExportToThread, run_threaded_backup, job)) {
    __atomic_sub_fetch(&st.threadedBackups, 1, __ATOMIC_SEQ_CST);
    if (!markedBefore) AskDuringBackup(0);
    (void)F4Delete(job->hiddenPath);  // while still locked
    F4Close(file);
    log_line("Text backup ", job->finalPath, " could not be handed to a script thread");
    job->~BackupJob();
    m4free(job);
    return false;
  }
  return true;
}

bool DoTheTimedTB() {
  m4idlestate& st = IdleState();
  bool wasBackground = st.backgroundWork;
  st.backgroundWork = true;
  st.activity.copyc("creating text backup");
  BackupSettings settings;
  (void)LoadBackupSettings(&settings);
  short hour = 0, minute = 0;
  GetCurTime(&hour, &minute, nullptr, nullptr);
  bool ok = DoTimedBackup(hour, minute, settings.path, nullptr, 1965, 1, 0, 0);
  st.activity.copyc("");
  st.backgroundWork = wasBackground;
  return ok;
}

void DoAutoExport() {
  if (!ggp->quitting || CompanyProgMode(GetThreadCompno(), 0) == 3) return;
  bool marker = F4FileExistsC("EnablerActions/EnBackupOnStop");
  if (marker) (void)F4DeleteC("EnablerActions/EnBackupOnStop");
  bool wanted = marker || IsQuilo() || ggp->programType == 17 || ggp->programType == 18;
  if (!wanted || !ggp->localDBOpen) return;
  m4idlestate& st = IdleState();
  st.autoExportMark = true;
  short hour = 0, minute = 0;
  GetCurTime(&hour, &minute, nullptr, nullptr);
  hstring folder;
  folder.copyc("Backup/");
  (void)F4CreateCDir("Backup");
  (void)DoTimedBackup(hour, minute, folder, marker ? nullptr : "autobackup.txt", 2029, 0, 0, 0);
  st.autoExportMark = false;
}

bool RunCommandLineBackup() {
  const hstring& file = ggp->cmd.backupFile;
  // A company backup of a company this folder does not have is no backup:
  // the run fails before a file is made.
  if (ggp->cmd.exportCompany >= 0) {
    const int noted = GetThreadCompno();
    const std::string code = std::to_string(ggp->cmd.exportCompany);
    const bool known = ggp->cmd.exportCompany > 0 && SetCompanyCode(code, false);
    SetThreadCompno(noted);
    if (!known) {
      LogCText(("Text backup of company " + code + ": there is no company " + code + "; no file was written").c_str(),
               kVerbSilent, nullptr);
      return false;
    }
  }
  if (file.empty()) return DoTheTimedTB();
  const std::string path(file.data(), size_t(file.length()));
  const size_t slash = path.rfind('/');
  hstring folder, name;
  if (slash != std::string::npos) folder.copyc(path.substr(0, slash + 1).c_str());
  name.copyc(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
  m4idlestate& st = IdleState();
  const bool wasBackground = st.backgroundWork;
  st.backgroundWork = true;
  st.activity.copyc("creating text backup");
  char base[512];
  name.tocstr(base, int(sizeof base));
  const bool ok = DoTimedBackup(0, 0, folder, base, 1965, 1, 0, 0);
  st.activity.copyc("");
  st.backgroundWork = wasBackground;
  return ok;
}

bool RunCommandLineExport() {
  const m4cmdline& cmd = ggp->cmd;
  const bool isRegister = !cmd.exportRegister.empty();
  const int company = isRegister ? cmd.exportRegisterCompany : cmd.exportBlockCompany;
  const hstring& what = isRegister ? cmd.exportRegister : cmd.exportBlock;
  const std::string name(what.data(), size_t(what.length()));
  const std::string code = std::to_string(company);
  std::string path = code + "_" + name + ".txt";
  if (isRegister && !cmd.backupFile.empty()) path.assign(cmd.backupFile.data(), size_t(cmd.backupFile.length()));
  const size_t slash = path.rfind('/');
  const std::string hidden =
      slash == std::string::npos ? "." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
  SetThreadRepCancel(0);
  if (company < 0 || !SetCompanyCode(code, false)) {
    LogCText(("Export of " + name + ": there is no company " + code).c_str(), kVerbSilent, nullptr);
    return false;
  }
  // An export holds the company's data: its owner's only, as a backup,
  // whatever the umask.
  // Cut only once locked, and kept locked until renamed: a second run
  // exporting to the same name neither cuts this file nor writes into it.
  const int fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogCText(("Export of " + name + ": " + hidden + " cannot be created: " + strerror(errno)).c_str(), kVerbSilent,
             nullptr);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    LogCText(("Export of " + name + ": " + path + " is being written by another run; this one wrote nothing").c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // holds the lock past the writer's close
  if (held < 0 || fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
    unlink(hidden.c_str());
    close(fd);
    if (held >= 0) close(held);
    LogCText(("Export of " + name + ": " + hidden + " cannot be created").c_str(), kVerbSilent, nullptr);
    return false;
  }
  ExpFile* out = NewExpFile(fd);
  ExpFile* saved = CurrentExpFile();
  SelectExpFile(out);
  bool ok;
  {
    FixedExportFormat fixed;
    ok = isRegister ? RegisterExport(name.c_str()) : BlockExport(name.c_str());
  }
  SelectExpFile(saved);
  (void)ExpBufFlush(out);
  int writeError = out->error;  // the reason a full disk or a failed write gives
  if (!DisposeExpFile(out)) {
    ok = false;
    if (writeError == 0) writeError = errno ? errno : EIO;
  }
  ok = ok && !GetThreadRepCancel();
  if (ok && fsync(held) != 0) {
    ok = false;
    writeError = errno;
  }
  if (ok) ok = rename(hidden.c_str(), path.c_str()) == 0;
  if (!ok) unlink(hidden.c_str());
  close(held);
  if (!ok) {
    const std::string why = writeError ? std::string(" (") + strerror(writeError) + ")" : std::string();
    LogCText(("Export of " + name + " to " + path + " failed" + why + "; the previous file is left as it was").c_str(),
             kVerbSilent, nullptr);
  } else {
    LogCText(("Exported " + name + " to " + path).c_str(), kVerbSilent, nullptr);
  }
  return ok;
}
