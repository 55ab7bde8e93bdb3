#include "records/m4localdb.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "defs/d8defsenv.h"
#include "engine/d4engineenv.h"
#include "records/m4dblog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "records/m4rechooks.h"
#include "compiler/q4build.h"
#include "compiler/q4comp.h"
#include "compiler/q4run.h"
#include "defs/d8lang.h"
#include "engine/d4dumpindex.h"
#include "engine/d4file.h"
#include "engine/d4ident.h"
#include "engine/d4index.h"
#include "engine/d4journal.h"
#include "records/m4jtools.h"
#include "engine/d4open.h"
#include "records/m4rebuild.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4space.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "base/m4collate.h"
#include "base/m4time.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "defs/d8langtable.h"
#include "records/m4blocks.h"
#include "records/m4defaults.h"
#include "records/m4localdb_int.h"
#include "records/m4jreplay.h"
#include "records/m4livesync.h"
#include "records/m4recordsenv.h"
#include "records/m4regdefs.h"
#include "records/m4locks.h"
#include "records/m4shared.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "engine/d4fatal.h"
#include "records/m4progtype.h"
#include "vm/m4exec.h"
#include "platform/osfiles.h"

namespace {

// User-interface texts of this file.
constexpr int kTextDBInUse = 1549;
constexpr int kTextDBClosed = 1651;
constexpr int kTextBackupInterrupted = 1376;

// File names by program type (frozen: existing installations are found by
// them).
const char* file_name_for(int programType) {
  switch (programType) {
    case 3: return "PELTO.QDB";
    case 7:
    case 8: return "LEDGER.QDB";
    case 9:
    case 13:
    case 16: return "QUILO.QDB";
    case 12: return "OffLine.QDB";
    default: return "TARNO.QDB";
  }
}

void log_ui_text(int number) { LogText(number, hstring(), kVerbSilent, nullptr); }

// Ends a run whose database cannot be used: the reason with the file's
// name, exit status 1.
[[noreturn]] void refuse_database(const char* reason, const hstring& name) {
  hstring line;
  line.copyc(reason).catc(" (").cat(name).catc(")");
  M4ExitWithError(line);
}

}  // namespace

void GetDBPath(hstring& out) {
  int file = F4OpenC("DBPATH.TXT", F4FILE_READ);
  if (!F4IsValid(file)) return;
  hstring text;
  int64_t size = F4GetEof(file);
  if (size > 4096) size = 4096;
  int16_t status = F4Read(file, int(size), text);
  F4Close(file);
  if (status != 0 && status != -39) return;
  int end = 0;
  while (end < text.length() && text.char_at(end) != '\r' && text.char_at(end) != '\n') end++;
  // Not cut to the path limit: a longer name is refused when opened.
  text.left(end, out);
}

void GetDBFileName(hstring& out) {
  int type = gbasep->programType;
  hstring prefix;
  if (type != 3) GetDBPath(prefix);
  out = prefix;
  if (grecordsp->sampleDatabase) {
    // The sample database beside the working one; never the one "DBNAME"
    // names.
    out.catc("SAMPLE.QDB");
    return;
  }
  out.catc(file_name_for(type));
  const char* name = std::getenv("DBNAME");
  if (name && name[0]) out.copyc(name);
}

namespace {

// The cache's size where no setting gives one. A server that delays its
// database flushes keeps every sector changed since the last flush in the
// cache, up to the flush's bound: the default then makes room for that
// many sectors beside the usual working set, so that the changed sectors
// are not written out one eviction at a time between the flushes.
uint64_t DefaultCacheSize() {
  const D4Engine& e = D4E();
  uint64_t size = DBCacheSize();
  if (e.delayFlush && e.delayFlushMaxSectors > 0) size += uint64_t(e.delayFlushMaxSectors) * kSectorSize;
  return size;
}

}  // namespace

bool InitM4DB() {
  D4DBInit(int64_t(gRecordsHooks.cacheSize(DefaultCacheSize())));
  InitLockTables();
  InstallBlockCacheEvents();
  InstallBlockSettingsLoaders();
  InstallJournalApplier();
  gRecordsHooks.installLiveSyncClientHooks();
  return true;
}

namespace {

// The journal and space options that act on the open database.
void journal_options_after_open(const m4cmdline& cmd) {
  if (cmd.stopJournaling) {
    if (cmd.dangerousAllowed) StopJournaling();
    else
      M4Trace("Trying to stop journaling, if you really want this, please also specify \"--i-know-this-is-dangerous\"",
              nullptr, M4NoType);
  } else if (cmd.startJournaling) {
    StartJournaling();
  } else if (cmd.forceJournal && JournalFolderExists() && !JournalIsOpen()) {
    // --force-journal with a journal folder that holds no journal yet:
    // the database, new or opened, is journaled from its next write on,
    // with the rebuild switch as well, whose rebuild replays that journal
    // over the newest text backup.
    StartJournaling();
  }
  if (cmd.newJournalFile) NewJournalFile();
  if (cmd.garbageMode) {
    // The space tool runs once and the program ends; closing raises no
    // m4sequence and appends no journal commit.
    M4SetExitStatus(ListGarbage(cmd.garbageMode).done ? 0 : 1);
    D4JSwitches().suppressCommits = true;
    D4DBClose();
    gdefsp->localDBOpen = 0;
    M4Exit();
  }
}


}  // namespace

void OpenLocalDB() {
  if (!IsToolProduct()) gRecordsHooks.preDBEnablers();
  if (!gdefsp->dbOpenedBefore) {
    // The script compiler's built-in tables, every unit's start, are made
    // afresh at the first unit that needs them.
    ClearIceArea();
    // The customised data definition runs once per run of the program.
    gRecordsHooks.runCustomDataDef();
  }
  gdefsp->dbOpenedBefore = 1;

  hstring name;
  GetDBFileName(name);
  if (name.length() > kF4MaxPath) refuse_database("The database file's path is longer than 255 bytes", name);
  unsigned char path[256];
  HToLocalP(name, path);
  const auto& cmd = gbasep->cmd;
  JournalSwitches& js = D4JSwitches();
  js.force = cmd.forceJournal;
  js.autoApply = cmd.autoApplyJournal || cmd.applyJournal;
  js.applyAsked = cmd.applyJournal;
  js.ignoreChecksum = cmd.ignoreChecksum;
  js.ignoreUnreasonableSwitch = cmd.ignoreUnreasonableSwitchFile;
  js.lastApplySeq = cmd.lastApplySeq;
  js.cacheStep = cmd.journalCacheStep;
  js.newWithJournal = cmd.newAutoupdateWithJournal;
  js.toolRun = cmd.dumpJournal || cmd.reportJournal || cmd.searchJournal || cmd.exportJournal || cmd.getViEntries;
  const std::string cpath(reinterpret_cast<const char*>(path + 1), path[0]);
  CheckOneShotNames(cmd);
  int16_t status = D4DBOpen(cpath.c_str(), false);
  if (status == kOpenOK && js.toolRun) {
    // The journal tools only read: the run ends without a header write,
    // which would append a commit to a journal nobody validated.
    bool ok;
    if (cmd.dumpJournal) ok = DumpJournal();
    else if (cmd.reportJournal) ok = ReportJournal();
    else if (cmd.searchJournal) ok = SearchJournal();
    else if (cmd.exportJournal) ok = ExportJournal();
    else ok = GetVIEntriesTool();
    M4SetExitStatus(ok ? 0 : 1);
    D4FileClose();
    gdefsp->localDBOpen = 0;
    M4Exit();
  }
  grecordsp->dbOpenStatus = status;
  if (status == kOpenOK) {
    gdefsp->localDBOpen = 1;
  } else if (status == kOpenWrongVersion) {
    // The engine has told the user; PostOpenLocalDB ends the run.
    gdefsp->localDBOpen = 0;
    return;
  } else if (status == kOpenJournalRefused || status == kOpenJournalExit) {
    // The journal was refused or may not be applied: logged by the engine;
    // nothing was written.
    gdefsp->localDBOpen = 0;
    M4Exit();
  } else if (status == kOpenInUse) {
    gdefsp->localDBOpen = 0;
    hstring text;
    HSetStr(text, kTextDBInUse);
    text.catc(" (").cat(name).catc(")");
    M4ExitWithError(text);
  } else if (status == kOpenNotAFile) {
    refuse_database("The database name does not lead to a regular file; nothing was changed", name);
  } else if (status == kOpenNoHeader) {
    refuse_database("The database file is too short to hold a header and may be damaged; nothing was changed",
                      name);
  } else if (status == kOpenMissing && js.toolRun) {
    // The journal tools read an existing database's journal; a new,
    // empty database has none, and making one is not what was asked.
    if (!JournalFolderExists()) refuse_database("JOURNAL: no journal and no database here; none was created", name);
    refuse_database("The journal tools need an existing database; none was created", name);
  } else if (status == kOpenMissing) {
    if (!D4DBCreate(cpath.c_str())) {
      // A journal without its database is logged and ends the run.
      if (JournalFolderExists()) M4Exit();
      refuse_database("The database file could not be created", name);
    }
    gdefsp->localDBOpen = 1;
    grecordsp->dbFresh = 1;
    std::memcpy(genginep->dbFileName, path, size_t(path[0]) + 1);
    if (js.newWithJournal && JournalFolderExists()) RebuildFromBackupAndJournal(name);
    else grecordsp->defaultsPending = 1;
  } else {
    // Only a missing file is created: any other failure leaves the file
    // alone.
    char reason[96];
    std::snprintf(reason, sizeof reason, "The database file could not be opened (status %d); nothing was changed",
                  int(status));
    refuse_database(reason, name);
  }
  std::memcpy(genginep->dbFileName, path, size_t(path[0]) + 1);
  journal_options_after_open(cmd);
  StepsAfterOpen(cmd);
}

namespace {

// The switches that change stored settings, each stored at once:
// --reset-lookup-server empties the look-up server, --test-lookup points
// it at the test host (the command line fills it in), --new-cc-address=
// sets the cloud control address.
void StartSwitchesToBlocks(const m4cmdline& cmd) {
  auto lookup = [](const hstring& host, int64_t port, int64_t httpPort) {
    M4BlockSetText(kInstallationBlocks, "EnabServerBlock", "LookupServIP", host);
    M4BlockSetInt(kInstallationBlocks, "EnabServerBlock", "LookupServPort", port);
    M4BlockSetInt(kInstallationBlocks, "EnabServerBlock", "LookupServHTTPPort", httpPort);
  };
  if (cmd.resetLookupServer) lookup(hstring(), -1, -1);
  if (cmd.testLookup) lookup(cmd.lookupServer, 443, 80);
  if (cmd.newCCAddress.length() > 0)
    M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", cmd.newCCAddress);
}

// A thread without a language takes "ENG" (the main language when no
// "ENG" is defined). Nothing before any language exists: the built-in
// English texts serve until then.
void SelectDefaultLanguage() {
  if (GetThreadLangStruct() || !gdefsp->mainLangStruct) return;
  SetLangMode(0, "ENG", 0, false);
}

// A text backup that was running when the program last stopped left its
// mark in the database header until a later one ends: each start tells the
// user. A company in live sync takes its data from its peer and is not
// told. Where nobody answers a window (a server, a one-shot run) the alert
// is logged and goes on; a run that ends after its import only logs it.
void report_interrupted_backup() {
  if (!gdefsp->localDBOpen || !BackupFailed() || CompanyProgMode(GetThreadCompno(), 0) == 4) return;
  hstring text;
  HSetStr(text, kTextBackupInterrupted);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  hstring line = text;
  line.catc(" (").catc(host).catc(")");
  LogText(line, kVerbVerbose, nullptr);
  if (gbasep->cmd.exitAfterImport) {
    LogText(text, kVerbSilent, nullptr);
    return;
  }
  unsigned char shown[256];
  text.topstr(reinterpret_cast<char*>(shown), 255);
  ErrorStr(shown);
}

}  // namespace


void PostOpenLocalDB() {
  // The shared registers and the default data come with the data
  // dictionary and the importer.
  bool tool = IsToolProduct() || gbasep->cmd.guiWebClient;
  if (!gdefsp->localDBOpen && !tool) {
    gRecordsHooks.quitApplication(0);
    return;
  }
  if (gdefsp->localDBOpen) StartSwitchesToBlocks(gbasep->cmd);
  // Every unit starts from the built-in tables; the main object is built
  // from the registered sources and loaded.
  SetupSharedRegisters();
  SetupSharedBlocks();
  ClearIceArea();
  gRecordsHooks.execStartups();
  MakeAllQslFiles(true);
  if (tool) return;
  if (gdefsp->localDBOpen) {
    m4_DBHold();
    SetupDatabaseID();
    (void)m4_DBFlush();
  }
  SelectDefaultLanguage();
  if (glExecType* exec = GetThreadExec()) CallAllStartups(exec, nullptr);
  if (gdefsp->localDBOpen) {
    SetupSharedBlocks();
    SetLogFlags();
    SetLimitedAccessFlags();
    RunRegDefs();
    ReadDBEventsSwitch();
    DoDBEventLog(kDBEventStarted, -1, nullptr);
    DoDBEventLog(kDBEventOpened, -1, nullptr);
    if (grecordsp->defaultsPending) {
      ReadDBDefault();
      grecordsp->defaultsPending = 0;
    }
    gRecordsHooks.afterLocalDBOpen();
  }
  report_interrupted_backup();
}

void M4CloseDB() {
  gRecordsHooks.closeAllWindows(false);
  // The windows are closed first: what they still hold at a server (a
  // record's lock, the save a question asked for) goes there while the
  // session stands; then the session says goodbye.
  gRecordsHooks.closeClientConnections();
  if (!gdefsp->localDBOpen) return;
  log_ui_text(kTextDBClosed);
  D4DBClose();
  ClearBlockCache();
  gdefsp->localDBOpen = 0;
}

void ShutDownAndCloseDB() {
  SetBlockCacheResetting(true);
  if (gdefsp->localDBOpen) {
    DoDBEventLog(kDBEventClosed, -1, nullptr);
    DoDBEventLog(kDBEventEnded, -1, nullptr);
    D4FlushIndRecs(D4E().MasterDVp);
  }
  M4CloseDB();
  ClearBlockCache();
  SetBlockCacheResetting(false);
}

void DeleteLocalDB() {
  LogCText("*** deleting the database file ***", kVerbSilent, nullptr);
  hstring name;
  if (genginep->dbFileName[0]) name.copy_data(reinterpret_cast<const char*>(genginep->dbFileName + 1), genginep->dbFileName[0]);
  else GetDBFileName(name);
  (void)F4Delete(name);
}

bool CreateDatabase(const hstring& name) {
  const std::string cpath(name.data() ? name.data() : "", size_t(name.length()));
  if (!D4DBCreate(cpath.c_str())) return false;
  gdefsp->localDBOpen = 1;
  grecordsp->dbFresh = 1;
  return true;
}

void m4_DBHold() {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) D4DiskHold();
}

int m4_DBFlush() {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) D4DiskFlush();
  return 0;
}
