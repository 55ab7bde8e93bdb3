#include "records/m4reopen.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/osfiles.h"
#include "platform/ospump.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8windef.h"
#include "engine/d4cache.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4index.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "defs/d8strings.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4defaults.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4recordsenv.h"
#include "records/m4rechooks.h"
#include "records/m4settext.h"

namespace {

// The handshake with the script-job threads (see the header).
std::atomic<bool> g_reopening{false};
std::atomic<int> g_paused{0};
std::atomic<int> g_resumed{0};

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length()))); }

void sleep_ms() { usleep(1000); }

void wait_until_zero(const std::atomic<int>& counter) {
  while (counter.load(std::memory_order_acquire) > 0) sleep_ms();
}

// One reopen job for each script-job thread, each counted in both
// counters before it is queued.
void queue_reopen_jobs() {
  const int threads = gRecordsHooks.scriptThreadCount();
  for (int i = 0; i < threads; i++) {
    g_paused.fetch_add(1, std::memory_order_acq_rel);
    g_resumed.fetch_add(1, std::memory_order_acq_rel);
    gRecordsHooks.queueCacheResetJob();
  }
}

// The calling thread's holds on the database, released with their
// bookkeeping skipped (the file is closed right after); the count.
int release_holds() {
  DataBaseVersionType* v = D4Thread().dv;
  int holds = 0;
  if (!v) return 0;
  D4Engine& e = D4E();
  const bool saved = e.forceFlush;
  while (v->holdCnt > 0) {
    e.forceFlush = true;
    D4DiskFlush();
    holds++;
  }
  e.forceFlush = saved;
  return holds;
}

void take_holds(int holds) {
  for (int i = 0; i < holds; i++) D4DiskHold();
}

// The start-up switches that act once on the file (journaling, space and
// maintenance runs) have done their work at the first open; a later open
// of this run must not repeat them.
void consume_open_switches() {
  m4cmdline& cmd = gbasep->cmd;
  cmd.startJournaling = 0;
  cmd.stopJournaling = 0;
  cmd.newJournalFile = 0;
  cmd.garbageMode = 0;
  cmd.newAutoupdateWithJournal = 0;
  cmd.rebuildIndices = 0;
  cmd.dropRegister = hstring();
  cmd.dumpIndex = 0;
  cmd.buildKey = hstring();
}

// The thread's caches after the file went away.
void empty_caches() {
  gdefsp->localDBOpen = 0;
  if (DataBaseVersionType* v = D4Thread().dv)
    if (D4Thread().cache) VoidCache(v, D4Thread().cache);
  ClearBlockCache();
}

// Moves the journal folder aside ("journal" -> "journal.old", an older
// "journal.old" deleted), so the next open cannot rebuild from it.
void journal_aside() {
  const std::string dir = D4JSwitches().dir;
  if (dir.empty()) return;
  std::error_code ec;
  const std::string old = dir + ".old";
  std::filesystem::remove_all(old, ec);
  if (std::filesystem::is_directory(dir, ec)) {
    std::filesystem::rename(dir, old, ec);
    if (ec) Log("reset: the journal folder could not be moved aside: " + ec.message());
  }
}

// The open imports a new database's defaults itself; this catches a reset
// whose open left them pending.
void import_defaults_if_pending() {
  if (!grecordsp->defaultsPending) return;
  ReadDBDefault();
  grecordsp->defaultsPending = 0;
}

std::string db_file_name() {
  hstring name;
  GetDBFileName(name);
  return Text(name);
}

// Program types that set up sample data at a reopen.
bool imports_samples(int type) {
  switch (type) {
    case 4: case 11: case 14: case 17: case 20: case 26: case 27: case 33: case 40:
      return true;
    default:
      return (type >= 42 && type <= 62) || (type >= 64 && type <= 74);
  }
}

bool starts_with_nocase(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Steps 11 and 12 of the reopen: sample data for a database without
// companies. Returns the reopen's result.
bool set_up_sample(unsigned char useSample) {
  const std::string country = SampleCountryCode();
  hstring resources;
  if (IsQuilo() || gbasep->programType == 42) OSGetResourceFolder(resources);
  std::string folder = resources.length() > 0 ? Text(resources) : std::string(".");
  const bool dot = folder == ".";
  folder += "/Sample/";
  std::vector<std::string> files = SampleFilesFor(folder, country);
  if (files.empty() && !dot) {
    folder = "./Sample/";
    files = SampleFilesFor(folder, country);
  }
  if (files.empty()) {
    if (useSample) return ReOpenLocalDB(0, 0);
    return false;
  }
  if (files.size() >= 2) {
    // The user picks one in the sample choice window of the window layer;
    // without that window nothing is imported.
    Log("sample data: " + std::to_string(files.size()) + " files for \"" + country + "\", the user chooses");
    return true;
  }
  hstring path;
  path.copyc((folder + files[0]).substr(0, 255).c_str());
  if (!ReadNamedFile(path, false)) Log("sample data: " + Text(path) + " could not be imported");
  DisposeAllWindDefs();
  ReloadUserInterface();
  return true;
}

// A copy of the file that is known complete: same size, every byte
// written and forced; false (nothing left behind) otherwise.
bool copy_checked(const std::string& from, const std::string& to, std::string* why) {
  std::error_code ec;
  std::filesystem::remove(to, ec);
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)) {
    *why = ec ? ec.message() : "not copied";
    std::filesystem::remove(to, ec);
    return false;
  }
  const auto a = std::filesystem::file_size(from, ec);
  const auto b = ec ? 0 : std::filesystem::file_size(to, ec);
  if (ec || a != b) {
    *why = ec ? ec.message() : "the copy is shorter than the file";
    std::filesystem::remove(to, ec);
    return false;
  }
  return true;
}

}  // namespace

int ReopenJobsPaused() { return g_paused.load(std::memory_order_acquire); }
int ReopenJobsResumed() { return g_resumed.load(std::memory_order_acquire); }


void ReopenDatabaseInThread() {
  D4FileCloseInThread();
  if (DataBaseVersionType* v = D4Thread().dv)
    if (D4Thread().cache) VoidCache(v, D4Thread().cache);
  ClearBlockCache();
  g_paused.fetch_sub(1, std::memory_order_acq_rel);
  while (g_reopening.load(std::memory_order_acquire)) sleep_ms();
  (void)D4FileOpenInThread();
  g_resumed.fetch_sub(1, std::memory_order_acq_rel);
}

std::vector<std::string> SampleFilesFor(const std::string& folder, const std::string& country) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (starts_with_nocase(name, country)) out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::string SampleCountryCode() {
  const int16_t productLaw = gRecordsHooks.productVATLaw();
  int64_t blockLaw = -1;
  (void)M4BlockGetInt(kInstallationBlocks, "CYBlock", "VATLaw", &blockLaw);
  hstring code;
  if (productLaw < 1 || blockLaw > 0) VATLawCode(int16_t(blockLaw), code);
  else VATLawCode(productLaw, code);
  std::string text = Text(code);
  if (text.empty() || text == "0") {
    hstring sel;
    (void)M4BlockGetText(kInstallationBlocks, "SelCountryBlock", "SelCountry", sel);
    text = Text(sel);
  }
  if (text.size() > 255) text.resize(255);
  return text;
}

bool ReOpenLocalDB(unsigned char useSample, unsigned char importSample) {
  const int holds = release_holds();
  const bool savedForce = D4E().forceFlush;
  ShutDownAndCloseDB();
  grecordsp->sampleDatabase = useSample;
  consume_open_switches();
  g_reopening.store(true, std::memory_order_release);
  queue_reopen_jobs();
  empty_caches();
  wait_until_zero(g_paused);
  OpenLocalDB();
  take_holds(holds);
  D4E().forceFlush = savedForce;
  g_reopening.store(false, std::memory_order_release);
  wait_until_zero(g_resumed);
  if (!gdefsp->localDBOpen) return false;
  if (importSample && imports_samples(gbasep->programType) && GetFirstCompany() == -2) return set_up_sample(useSample);
  DisposeAllWindDefs();
  ReloadUserInterface();
  return true;
}

void ResetDatabase() {
  // The caller's holds are given up for the old file and taken again on
  // the new one, so its own releases stay balanced.
  const int holds = release_holds();
  ProgramModeState& mode = ModeState();
  mode.databaseReset = true;
  if (gdefsp->localDBOpen) D4FlushIndRecs(D4E().MasterDVp);
  M4CloseDB();
  gRecordsHooks.clearScriptJobs();
  gRecordsHooks.removeAllTasks();
  gRecordsHooks.clearTxQueue();
  DeleteLocalDB();
  gRecordsHooks.setupCompList();
  empty_caches();
  grecordsp->sampleDatabase = 0;
  journal_aside();
  consume_open_switches();
  OpenLocalDB();
  g_reopening.store(true, std::memory_order_release);
  queue_reopen_jobs();
  g_reopening.store(false, std::memory_order_release);
  wait_until_zero(g_resumed);
  import_defaults_if_pending();
  mode.databaseReset = false;
  take_holds(holds);
}

bool CloseDatabaseForScript() {
  if (!gRecordsHooks.cancelAllWebRequests()) return false;
  if (!gdefsp->localDBOpen) return false;
  // Everything the caller changed is committed before the close.
  (void)release_holds();
  D4FlushIndRecs(D4E().MasterDVp);
  M4CloseDB();
  gRecordsHooks.removeAllTasks();
  gRecordsHooks.clearTxQueue();
  empty_caches();
  return true;
}

bool ResetDatabaseToTBAndExitFromQsl(const hstring& textBackup, unsigned char exitAfter) {
  Log("*** resetting the database to textbackup contents ***");
  // Everything the caller changed is committed before the copy.
  const int holds = release_holds();
  const std::string name = db_file_name();
  const std::string bak = name + ".BAK";
  // The old file is copied before anything changes: a reset whose copy
  // failed would leave no way back.
  std::string why;
  std::error_code ec;
  if (std::filesystem::exists(name, ec) && !copy_checked(name, bak, &why)) {
    Log("reset to text backup stopped: " + name + " could not be copied to " + bak + ": " + why);
    take_holds(holds);
    return false;
  }
  ProgramModeState& mode = ModeState();
  mode.databaseReset = true;
  if (gdefsp->localDBOpen) {
    M4CloseDB();
    (void)gRecordsHooks.cancelAllWebRequests();
    gRecordsHooks.clearScriptJobs();
    gRecordsHooks.removeAllTasks();
    gRecordsHooks.clearTxQueue();
    journal_aside();
  }
  hstring nameH;
  nameH.copyc(name.c_str());
  (void)F4Delete(nameH);
  empty_caches();
  consume_open_switches();
  OpenLocalDB();
  import_defaults_if_pending();
  hstring backup;
  textBackup.left(255, backup);
  const bool imported = ReadNamedFile(backup, false);
  if (!imported) Log("reset to text backup: " + Text(backup) + " could not be imported; the old database is " + bak);
  gRecordsHooks.setupCompList();
  const bool open = ReOpenLocalDB(0, 0);
  mode.databaseReset = false;
  if (exitAfter) {
    gbasep->restartRequest = 2;
    gRecordsHooks.quitApplication(0);
  } else {
    take_holds(holds);
  }
  return imported && open;
}

void RestartApplicationSoftly() {
  const int company = GetThreadCompno();
  ProgramModeState& mode = ModeState();
  mode.globalOverride = -1;
  ClearBlockCache();
  (void)gRecordsHooks.downloadClientFiles();
  unsigned char cancel = 0;
  (void)TestCanc3(&cancel);
  SetThreadCompno(-1);
  const int holds = release_holds();
  gRecordsHooks.recompileFiles(0);
  (void)ReOpenLocalDB(0, 0);
  gbasep->restartRequest = 0;
  gbasep->quitting = 0;
  ReloadUserInterfaceFully();
  if (gRecordsHooks.clientReconnecting()) {
    SetThreadCompno(company);
  } else {
    int first = GetFirstCompany();
    gRecordsHooks.initCompany(&first);
    gRecordsHooks.startupCompany(first);
  }
  take_holds(holds);
}

bool DatabaseReopening() { return g_reopening.load(std::memory_order_acquire); }
