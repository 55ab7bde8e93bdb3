#include "sync/y4syncfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4cache.h"
#include "engine/d4desc.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "platform/osfiles.h"
#include "sync/y4syncglue.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncround.h"
#include "sync/y4syncserve.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "values/m4md5.h"
#include "values/m4numtext.h"
#include "vm/m4routines.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr const char* kSyncFileDir = "tmp";

// What a granted file's export has come to. Written by the export job's
// thread, read by the main thread.
enum : int { kGrantExporting = 0, kGrantReady = 1, kGrantFailed = 2 };

// One granted file. The main thread owns the grant list and the plain
// fields; the export job holds a reference to its grant and writes only
// state, after reading the names, register and company, which do not
// change once the grant is made.
struct SyncFileGrant {
  m4_slot_id slot = -1;
  int32_t session = 0;
  std::string reg;
  int company = 0;
  std::string visible, hidden;
  int64_t granted = 0;  // milliseconds since start
  bool finished = false;  // imported, or its session or time has passed
  std::atomic<int> state{kGrantExporting};
  // Set by the main thread when the grant ends while its export runs: the
  // job then moves nothing into place.
  std::atomic<bool> dropped{false};
};

using GrantRef = std::shared_ptr<SyncFileGrant>;

std::vector<GrantRef>& SyncFileGrantList() {
  static auto* grants = new std::vector<GrantRef>();
  return *grants;
}

int64_t SyncFileNow() { return int64_t(MillisecondsSinceStart()); }

void SyncFileUnlink(const SyncFileGrant& g) {
  (void)unlink(g.visible.c_str());
  (void)unlink(g.hidden.c_str());
}

// Whether the name is one of the initial data files: "syncreg<digits>.txt",
// optionally hidden.
bool IsSyncFileName(const char* name) {
  if (*name == '.') name++;
  if (std::strncmp(name, "syncreg", 7) != 0) return false;
  const char* p = name + 7;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') p++;
  return std::strcmp(p, ".txt") == 0;
}

// What an earlier run left: its files can belong to no session now.
void SyncFileRemoveLeftovers() {
  DIR* dir = opendir(kSyncFileDir);
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (IsSyncFileName(e->d_name)) names.push_back(std::string(kSyncFileDir) + "/" + e->d_name);
  closedir(dir);
  for (const std::string& n : names) (void)unlink(n.c_str());
  if (!names.empty())
    SyncLog("SYNC: removed " + std::to_string(names.size()) + " initial data files of an earlier run", kVerbSilent);
}

// The database version the export reads: a copy of the committed state
// taken when the request is handled, so that the file holds the register
// exactly as it was then and its "regseqnr" line is that state's last
// sequence; what is written later carries a later sequence and comes
// with the requester's sync-init from that line. While the copy is held
// the engine keeps every sector it reaches out of reuse. Null when no
// copy can be taken (no file database, report versions turned off, or
// the database not in safe mode): the job then reads through its
// thread's own view, kept current at each read.
DataBaseVersionType* TakeRequestVersion() {
  const D4Engine& e = D4E();
  if (!e.MasterDVp || !e.MasterDVp->header || e.dbPath[0] == 0 || e.ramDB || !e.reportVersioning ||
      e.transactionMode != kTransactionModeSafe)
    return nullptr;
  DataBaseVersionType* v = SetupDVP();
  if (!D4CopyCommittedView(v)) {
    DisposeDVP(v, true);
    return nullptr;
  }
  return v;
}

// The export job handed to the script-job thread. It owns the version
// taken at the request and gives it back when it ends, whatever the
// outcome.
struct SyncFileExportJob {
  GrantRef grant;
  int file = -1;
  DataBaseVersionType* version = nullptr;
  uint32_t fileOpen = 0;  // the engine's count of file opens when it was taken
  ~SyncFileExportJob() { DisposeDVP(version, true); }
  // Whether the version is still of the database file in use: a restore
  // that opened the file again leaves it reading another file's sectors.
  bool VersionOfFileInUse() const { return D4E().fileOpens.load(std::memory_order_acquire) == fileOpen; }
};

// The register in text-backup form into the hidden file (closed here),
// then moved to the visible name unless the grant was dropped meanwhile;
// false when any step failed. On the export job's thread, through the
// version taken at the request when there is one.
bool RunSyncFileExport(const SyncFileExportJob& job) {
  const SyncFileGrant& g = *job.grant;
  const int file = job.file;
  DataBaseVersionType* version = job.version;
  const int savedCompany = GetThreadCompno();
  SetThreadCompno(g.company);
  // A grant that ended before its job began is not exported at all.
  bool ok = !g.dropped.load(std::memory_order_acquire) && (!version || job.VersionOfFileInUse()) &&
            OpenThreadDatabaseView();
  DataBaseVersionType* savedVersion = GetThreadDV();
  if (ok && version) {
    // The thread's own view holds nothing while the job's version is
    // read; the cache may hold sectors as an older state read them.
    D4ThreadLeaveView();
    version->cache = GetThreadDiskCache();
    VoidCache(version, version->cache);
    SetThreadDV(version);
  }
  if (ok) {
    TextBackupSpec spec;
    spec.repname.copyc("SyncRegEn");
    spec.registerName.copyc(g.reg.c_str());
    SetThreadRepCancel(0);
    ok = ExpSpec(file, spec) && !GetThreadRepCancel();
  }
  if (version && GetThreadDV() == version) {
    // Back to the thread's own view, whose cache now holds what the job's
    // version read: emptied, so that its next read is of its own state.
    SetThreadDV(savedVersion);
    VoidCache(savedVersion, GetThreadDiskCache());
    if (!job.VersionOfFileInUse()) {
      SyncLog("SYNC: the database file was opened again during the export of " + g.reg, kVerbSilent);
      ok = false;
    }
  }
  ok = fsync(file) == 0 && ok;
  close(file);
  SetThreadCompno(savedCompany);
  if (ok && !g.dropped.load(std::memory_order_acquire)) {
    (void)unlink(g.visible.c_str());
    ok = rename(g.hidden.c_str(), g.visible.c_str()) == 0;
  } else {
    ok = false;
  }
  if (!ok) (void)unlink(g.hidden.c_str());
  return ok;
}

void RunSyncFileExportJob(void* data) {
  std::unique_ptr<SyncFileExportJob> job(static_cast<SyncFileExportJob*>(data));
  SyncFileGrant& g = *job->grant;
  const bool ok = RunSyncFileExport(*job);
  // The held sectors go back before the grant shows its end.
  DisposeDVP(job->version, true);
  job->version = nullptr;
  if (ok) {
    SyncLog("SYNC: exported " + g.reg + " into " + g.visible, kVerbSilent);
  } else if (g.dropped.load(std::memory_order_acquire)) {
    SyncLog("SYNC: the export of " + g.reg + " into " + g.visible + " ended unused: its grant has ended", kVerbSilent);
  } else {
    SyncLog("SYNC: the export of " + g.reg + " into " + g.visible + " failed", kVerbSilent);
  }
  g.state.store(ok ? kGrantReady : kGrantFailed, std::memory_order_release);
}

// The grant of the current slot's session for the name, null when none.
GrantRef FindGrant(m4_slot_id slot, int32_t session, const std::string& name, bool byRegister) {
  for (const GrantRef& g : SyncFileGrantList())
    if (g->slot == slot && g->session == session && !g->finished && (byRegister ? g->reg : g->visible) == name) {
      // A failed export is not granted again: the next request starts
      // a new one.
      if (byRegister && g->state.load(std::memory_order_acquire) == kGrantFailed) {
        g->finished = true;
        continue;
      }
      return g;
    }
  return nullptr;
}

// The next free pair of names; the hidden file created (mode 0600) and
// its descriptor returned, -1 when none could be made.
int CreateSyncFile(std::string* visible, std::string* hidden) {
  (void)mkdir(kSyncFileDir, 0700);
  for (int n = 0; n < 100000; n++) {
    const std::string v = std::string(kSyncFileDir) + "/syncreg" + std::to_string(n) + ".txt";
    const std::string h = std::string(kSyncFileDir) + "/.syncreg" + std::to_string(n) + ".txt";
    struct stat st;
    if (stat(v.c_str(), &st) == 0 || stat(h.c_str(), &st) == 0) continue;
    const int fd = open(h.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SyncLog("SYNC: could not create " + h + ": " + std::strerror(errno), kVerbSilent);
      return -1;
    }
    *visible = v;
    *hidden = h;
    return fd;
  }
  return -1;
}

// How long the program's end waits for a running export.
constexpr int kSyncFileExitWaitMs = 60000;

// At the program's end, a running export still holds a database version
// and its job's thread goes on reading and then giving back the version
// through the engine's state, which the end's destructors free: every
// grant is ended (an export not begun is not made, a running one moves
// nothing into place) and the exports are waited for. Registered with
// the first grant, so it runs before the destructors of whatever was set
// up before that.
void EndSyncFileExportsAtExit() {
  for (const GrantRef& g : SyncFileGrantList()) {
    g->finished = true;
    g->dropped.store(true, std::memory_order_release);
  }
  if (!WaitScriptJobs(kJobExportToThread, kSyncFileExitWaitMs))
    SyncLog("SYNC: an export of an initial data file was still running at the end", kVerbSilent);
}

// Starts the export for the current slot; the granted name, empty when it
// could not start (logged).
std::string StartSyncFile(m4_slot_id slot, FileDesc2* reg, int company) {
  const std::string regName = reg->cname;
  if (GrantRef g = FindGrant(slot, SlotSessionId(slot), regName, true); g) {
    SyncLog("SYNC: initial data file " + g->visible + " of " + regName + " granted again", kVerbDebug);
    return g->visible;
  }
  auto g = std::make_shared<SyncFileGrant>();
  g->slot = slot;
  g->session = SlotSessionId(slot);
  g->reg = regName;
  g->company = company;
  g->granted = SyncFileNow();
  const int fd = CreateSyncFile(&g->visible, &g->hidden);
  if (fd < 0) return std::string();
  // The export runs on the script-job thread: the name is answered at
  // once and the requester's polls are answered "not ready" until the
  // finished file is moved to it.
  SyncLog("SYNC: exporting " + regName + " into " + g->visible + " for slot " + std::to_string(slot), kVerbSilent);
  static const bool waitsAtExit = [] { OSAtExit(EndSyncFileExportsAtExit); return true; }();
  (void)waitsAtExit;
  auto* job = new SyncFileExportJob{g, fd, nullptr, D4E().fileOpens.load(std::memory_order_acquire)};
  job->version = TakeRequestVersion();
  if (!QueueScriptJob(kJobExportToThread, RunSyncFileExportJob, job)) {
    delete job;
    close(fd);
    SyncFileUnlink(*g);
    SyncLog("SYNC: the export of " + regName + " into " + g->visible + " could not be handed to a thread", kVerbSilent);
    return std::string();
  }
  SyncFileGrantList().push_back(g);
  return g->visible;
}

}  // namespace

void SweepSyncFiles() {
  static bool leftoversRemoved = false;
  if (!leftoversRemoved) {
    leftoversRemoved = true;
    SyncFileRemoveLeftovers();
  }
  auto& grants = SyncFileGrantList();
  const int64_t now = SyncFileNow();
  for (size_t i = 0; i < grants.size();) {
    SyncFileGrant& g = *grants[i];
    const bool gone = SlotUsage(g.slot) != kSlotNormal || SlotSessionId(g.slot) != g.session;
    if (g.finished || gone || now - g.granted > kSyncFileMaxAgeMs) {
      g.finished = true;
      // A running export keeps its names until it ends: a new grant
      // could otherwise take them, and the old job move its file there.
      if (g.state.load(std::memory_order_acquire) == kGrantExporting) {
        g.dropped.store(true, std::memory_order_release);
        i++;
        continue;
      }
      // A failed export left no file, and its names may belong to a
      // newer grant by now.
      if (g.state.load(std::memory_order_acquire) == kGrantReady) SyncFileUnlink(g);
      grants.erase(grants.begin() + long(i));
      continue;
    }
    i++;
  }
}

std::vector<SyncFileGrantInfo> SyncFileGrants() {
  std::vector<SyncFileGrantInfo> out;
  for (const GrantRef& g : SyncFileGrantList())
    out.push_back(SyncFileGrantInfo{g->slot, g->session, g->reg, g->visible,
                                    g->state.load(std::memory_order_acquire) == kGrantExporting,
                                    g->state.load(std::memory_order_acquire) == kGrantFailed});
  return out;
}

void DoReceiveSyncInitWithFile(mem_reader& in, unsigned char, m4area* reply) {
  (void)in.get_int();  // the requester's company: the session's own is used
  char name[256] = {0};
  in.get_cstring(name, 255);
  SweepSyncFiles();
  const m4_slot_id slot = GetThreadSlotno();
  std::string granted;
  if (!in.complete()) {
    SyncDropped(in, name, "initial data file request");
  } else if (SyncMayServe(name, SyncSlotWorkCompany(slot), true)) {
    FileDesc2* reg = NameToVc(gdefsp, name);
    if (!reg || reg->recLength <= 0) {
      SyncRefused(name, SyncSlotWorkCompany(slot), "initial data file of something that is not a register");
    } else if (std::strcmp(reg->cname, "UserVc") == 0) {
      // The file form carries whole records: the users' password hashes
      // would leave with them.
      SyncRefused(name, SyncSlotWorkCompany(slot), "initial data file of the user register");
    } else if (!CheckSyncProperlyConfiguredOnServer(true)) {
      SyncLog("Sync. not properly configured", kVerbSilent);
    } else {
      const bool serving = ServingClient();
      SetServingClient(false);
      granted = StartSyncFile(slot, reg, SyncSlotWorkCompany(slot));
      SetServingClient(serving);
      CreateAutosyncTaskIfNeeded();
    }
  }
  hstring text;
  text.copyc(granted.c_str());
  ROSendStrm(reply, text);
}

void DoReceivePollTextFile(mem_reader& in, m4area* reply) {
  const int16_t version = in.get_int();
  const uint64_t position = in.get_uint64();
  hstring nameText;
  in.get_string(nameText);
  const std::string name(nameText.data() ? nameText.data() : "", size_t(nameText.length() > 0 ? nameText.length() : 0));
  auto nothing = [&] {
    ROSendBool(reply, 0);
    ROSendStrp(reply, nullptr);
    ROSendHandle(reply, nullptr);
  };
  SweepSyncFiles();
  const m4_slot_id slot = GetThreadSlotno();
  if (!in.complete() || name.size() > 200) {
    SyncDropped(in, "", "initial data file poll");
    return nothing();
  }
  GrantRef g = slot >= 0 && SlotUsage(slot) == kSlotNormal ? FindGrant(slot, SlotSessionId(slot), name, false) : nullptr;
  if (!g) {
    SyncRefused(name.c_str(), 0, "poll of a file not granted to the session");
    return nothing();
  }
  if (!CheckSyncProperlyConfiguredOnServer(true)) {
    SyncLog("Sync. not properly configured", kVerbSilent);
    return nothing();
  }
  if (g->state.load(std::memory_order_acquire) == kGrantFailed) {
    // The end flag without a chunk at an empty file's place: a real file
    // always has its sequence line, so the requester takes this for an
    // export that will not come and ends its fetch.
    SyncLog("SYNC: the export into " + name + " failed: nothing to send", kVerbSilent);
    ROSendBool(reply, 1);
    ROSendStrp(reply, nullptr);
    ROSendHandle(reply, nullptr);
    return;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SyncLog("textfile not ready yet " + name + " in DoReceivePollTextFile", kVerbSilent);
    return nothing();
  }
  struct stat st;
  const uint64_t size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  uint64_t wanted = size - position;
  if (wanted > uint64_t(kSyncFileChunk)) wanted = kSyncFileChunk;
  if (position >= size) wanted = 0;
  std::vector<char> bytes;
  unsigned char md5[40] = {0};
  bool atEnd = size == 0;
  if (wanted > 0) {
    bytes.resize(size_t(wanted));
    const ssize_t got = pread(fd, bytes.data(), size_t(wanted), off_t(position));
    bytes.resize(got > 0 ? size_t(got) : 0);
    unsigned char digest[17];
    MD5Block(bytes.data(), int32_t(bytes.size()), digest);
    md5_to_pstr(digest + 1, md5);
    atEnd = position + bytes.size() >= size;
    std::string line = "read data from TB " + name + " wanted and " + std::to_string(wanted) + " got " +
                       std::to_string(bytes.size()) + " bytes at pos " + std::to_string(position);
    if (version >= 4) line += " MD5 " + std::string(reinterpret_cast<const char*>(md5 + 1), md5[0]);
    SyncLog(line, kVerbSilent);
  } else {
    SyncLog("failed to read data from file " + name + " wanted chunk size " + std::to_string(wanted) +
                " bytes at pos " + std::to_string(position) + " sending nothing",
            kVerbSilent);
  }
  close(fd);
  ROSendBool(reply, atEnd ? 1 : 0);
  ROSendStrp(reply, md5);
  if (bytes.empty()) {
    ROSendHandle(reply, nullptr);
  } else {
    ROSendSzBlock(reply, bytes.data(), int32_t(bytes.size()));
  }
  // The file stays after its last chunk: a chunk damaged on its way is
  // asked for again. The requester's sync-init that follows the import
  // ends the grant (EndSyncFileGrant).
}

void EndSyncFileGrant(m4_slot_id slot, int32_t session, const char* reg) {
  for (const GrantRef& g : SyncFileGrantList())
    if (g->slot == slot && g->session == session && g->reg == reg) g->finished = true;
  SweepSyncFiles();
}
