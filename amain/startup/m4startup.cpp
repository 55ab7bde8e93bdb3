#include "startup/m4startup.h"
#include "server/s4job.h"
#include "sync/y4cloneserver.h"
#include "records/m4recordsenv.h"
#include "mail/n4mailthreads.h"
#include "mail/n4webthreads.h"
#include "phone/p4asterisk.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "accounting/m4appstate.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4fds.h"
#include "base/m4thread.h"
#include "base/stringhash.h"
#include "client/m4autoupdate.h"
#include "client/m4client.h"
#include "client/m4companystart.h"
#include "client/m4keepalive.h"
#include "client/m4responding.h"
#include "client/m4servermsg.h"
#include "client/m4switch.h"
#include "commands/w4savewins.h"
#include "compiler/q4callin.h"
#include "compiler/q4run.h"
#include "startup/m4features.h"
#include "vm/q4hash.h"
#include "vm/q4callstack.h"
#include "vm/q4qob.h"
#include "controls/w4fields.h"
#include "controls/w4toolw.h"
#include "records/m4blocks.h"
#include "engine/d4file.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "defs/d8lang.h"
#include "files/f4archive.h"
#include "files/f4datafolder.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "files/f4shutdown.h"
#include "files/f4tools.h"
#include "files/f4wininstaller.h"
#include "impex/i4export.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "defs/d8strings.h"
#include "net/s4conncache.h"
#include "net/s4start.h"
#include "output/r4output.h"
#include "records/m4convert.h"
#include "records/m4defaults.h"
#include "engine/d4fatal.h"
#include "records/m4localdb.h"
#include "records/m4loginhooks.h"
#include "records/m4progtype.h"
#include "server/s4slots.h"
#include "startup/m4apphooks.h"
#include "startup/m4autologin.h"
#include "records/m4companies.h"
#include "startup/m4backup.h"
#include "startup/m4idletick.h"
#include "base/m4time.h"
#include "startup/m4cloud.h"
#include "startup/m4cmdline.h"
#include "startup/m4gateway.h"
#include "startup/m4global.h"
#include "startup/m4timedops.h"
#include "startup/m4hooks.h"
#include "startup/m4idle.h"
#include "startup/m4qobsetup.h"
#include "startup/m4seams.h"
#include "startup/m4serverupdate.h"
#include "startup/m4stages.h"
#include "startup/m4switches.h"
#include "defs/d8version.h"
#include "records/m4remote.h"
#include "users/u4clientlogin.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "values/m4numtext.h"
#include "vm/m4exec.h"
#include "vm/m4areas.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "platform/osfolders.h"
#include "platform/ospump.h"
#include "web/h4weblink.h"
#include "winmgr/w4master.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"

namespace {

void log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

void log3(const hstring& text) { LogText(text, kVerbSilent, nullptr); }

void to_stdout(const hstring& line) {
  std::fwrite(line.data(), 1, size_t(line.length()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Ends the run at once; a database opened by this run is closed first so
// that its open flag is cleared and nothing committed waits in the cache.
[[noreturn]] void end_run() {
  // Closing the database closes the windows, then says goodbye to the
  // servers of client companies; a run without a database of its own says
  // it here (once: a session that left is not named again).
  if (ggp->localDBOpen) M4CloseDB();
  Client_CloseDB();
  M4Exit();
}

// A one-shot backup or export of a database this run has just made (its
// folder held none: a mistyped folder, say) would write an empty file and
// report success: the run ends with status 1 saying so instead.
void refuse_fresh_database(const char* what) {
  const m4cmdline& cmd = ggp->cmd;
  if (!grecordsp || !grecordsp->dbFresh || cmd.newAutoupdateWithJournal || cmd.importFileName[0]) return;
  char folder[1024] = "";
  if (!getcwd(folder, sizeof folder)) folder[0] = 0;
  log3((std::string(what) + ": the data folder " + folder +
        " held no database (this run made an empty one); nothing was written")
           .c_str());
  M4SetExitStatus(1);
  end_run();
}

// "--workdir <folder>" is taken before the command line is parsed: it
// decides where "parameters.txt" is looked for. The last one counts; a
// relative folder is taken from the current folder. A folder name that
// does not fit the program's paths, or names something that is not a
// folder, ends the run rather than let the data land elsewhere.
void take_work_folder(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--workdir") != 0) continue;
    const char* given = argv[i + 1];
    hstring folder;
    if (given[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) folder.copyc(cwd).catc("/");
    }
    folder.catc(given);
    // Room for the closing '/' within the 255 bytes of a path.
    if (folder.length() > kF4MaxPath - 1) {
      hstring line;
      line.copyc("The working folder's path is longer than ").catlong(kF4MaxPath - 1).catc(" bytes: ").cat(folder);
      M4ExitWithError(line);
    }
    char cfolder[256];
    folder.tocstr(cfolder, 255);
    struct stat st;
    if (stat(cfolder, &st) == 0 && !S_ISDIR(st.st_mode)) {
      hstring line;
      line.copyc("The working folder is not a folder: ").cat(folder);
      M4ExitWithError(line);
    }
    OSSetChosenDataFolder(cfolder);
  }
}

// Creates and enters the work folder, or ends the run.
void make_work_folder() {
  if (OSCreateWorkDirectory()) return;
  hstring line;
  line.copyc("The working folder cannot be made or entered: ").catc(ggp->workFolder);
  M4ExitWithError(line);
}

void exe_uses_file_check() {
  const m4cmdline& c = ggp->cmd;
  int pid = -1;
  hstring line;
  line.copyc("exe file").cat(c.exeUsesFileFile);
  if (GetPidIfExeUsesFile(c.exeUsesFileFile, c.exeUsesFileExe, &pid)) {
    line.catc(" uses ").cat(c.exeUsesFileExe).catc(" as pid ").catlong(pid);
  } else {
    line.catc(" does not use ").cat(c.exeUsesFileExe);
  }
  log3(line);
  end_run();
}

void start_banner() {
  hstring banner;
  StartBannerText(banner);
  log3(banner);
  to_stdout(banner);
}

bool text_backup_asked() {
  const m4cmdline& c = ggp->cmd;
  return c.backup || c.exportCompany >= 0;
}

void parse_html() {
  stringhash visited(nullptr);
  hstring url = ggp->cmd.parseHtml;
  GetAllLinkedPages(url, &visited, "", "");
  end_run();
}

void extract_archive() {
  const m4cmdline& c = ggp->cmd;
  // A missing archive restores nothing, which is no success.
  if (F4FileExists(c.extractQaArgs[0]) && F4RestoreArchive(c.extractQaArgs[1], c.extractQaArgs[0])) {
    M4SetExitStatus(0);
  } else {
    log3("archive extraction failed");
  }
  QuitApplication(0);
}

// The certificate a TLS server shows (read without verification: the
// caller wants to see whatever it shows), in four log lines; start-up
// goes on either way.
void log_certificate_details() {
  const m4cmdline& c = ggp->cmd;
  char host[256];
  c.certificateFile.tocstr(host, 255);
  const int port = int(c.certificateNumber);
  std::string subject, issuer;
  int day = 0, month = 0, year = 0;
  const std::string where = std::string(host) + ":" + std::to_string(port);
  // A port outside the TCP range names no server.
  const bool got = host[0] && port > 0 && port < 65536 &&
                   GetCertificateDetails(host, port, subject, issuer, &day, &month, &year);
  if (!got) {
    log3(("failed to get certificate details for " + where).c_str());
    return;
  }
  char expiry[32];
  std::snprintf(expiry, sizeof expiry, "%04d-%02d-%02d", year, month, day);
  log3(("certificate for " + where).c_str());
  log3(("subject: " + subject).c_str());
  log3(("issued by: " + issuer).c_str());
  log3((std::string("expires: ") + expiry).c_str());
}

// The hosting partner this server is placed with, stored in
// "HostingPartnerBlock" (a 16-bit number).
void set_hosting_centre() {
  const m4cmdline& c = ggp->cmd;
  char text[64];
  c.hostingCentre.tocstr(text, int(sizeof text) - 1);
  const int16_t partner = int16_t(CStrToLongInt(text));
  M4BlockSetInt(kInstallationBlocks, "HostingPartnerBlock", "HostingPartner", partner);
}

// "--benchmark": logged in to the company's server (the --autouser code or
// "BM", no password), the routine is run again and again. Without a
// server connection the run ends.
void run_benchmark() {
  const m4cmdline& c = ggp->cmd;
  if (!AutoConnectForBenchmark()) {
    log3("Benchmarking needs a server connection, exiting");
    M4Sleep(5);
    M4SetExitStatus(1);
    end_run();
  }
  (void)OnLoginAction(false);
  log3("Benchmarking started");
  char routine[256];
  c.benchmarkRoutine.tocstr(routine, 255);
  DoBench(routine);
}

// "--get-symbol-info": the routine of a code part of an object file that
// holds a code position, in one log line, and the run ends. The part is
// named by the offset of its body in the file; only a part that passes
// the loader's check is read, so a damaged or foreign file names nothing.
[[noreturn]] void symbol_info() {
  const m4cmdline& c = ggp->cmd;
  const int32_t partOffset = c.getSymbolInfoNumbers[0];
  const int32_t position = c.getSymbolInfoNumbers[1];
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(c.getSymbolInfoText, &lengthSlot, &length);
  char where[64];
  std::snprintf(where, sizeof where, "+0x%x:%x", unsigned(partOffset), unsigned(position));
  hstring line;
  line.cat(c.getSymbolInfoText).catc(where).catc(" ");
  bool found = false;
  if (file) {
    QobCursor cursor;
    QobStart(&cursor, file, length);
    QobSrcHdr header{};
    const unsigned char* body = nullptr;
    while (QobNextPart(&cursor, &header, &body)) {
      if (header.type != kQobCode || body - static_cast<const unsigned char*>(file) != partOffset) continue;
      if (position < 0 || position >= header.bodySize) break;
      unsigned char name[256], path[256];
      (void)GetFunctionNameFromPtr(body, position, name, path, GetThreadExec());
      line.catc(header.path ? header.path : "").catc(":").cat_data(reinterpret_cast<const char*>(name + 1), name[0]);
      found = true;
      break;
    }
  }
  if (!found) line.catc(file ? "(no code part holds this position)" : "(the file cannot be read)");
  log3(line);
  if (file) UnmapFile(file, &lengthSlot);
  M4SetExitStatus(found ? 0 : 1);
  end_run();
}

// The nested pumps' calls into the client, the window manager and the
// application state.
void install_pump_hooks() {
  OSPumpHooks hooks{};
  hooks.clientPoll = OnEventPPCpolling2;
  hooks.progressPos = SetProgressPos;
  hooks.blink = AddBlinkCount;
  OSSetPumpHooks(hooks);
}

// What the files layer's tab output, shutdown, data-folder imports and
// tools ask of the layers above it.
void install_shutdown_hooks() {
  ShutdownHooks hooks{};
  hooks.exportCodePage = []() -> const void* {
    glExecType* exec = GetThreadExec();
    return exec ? exec->exportCodePage : nullptr;
  };
  hooks.autoExport = DoAutoExport;
  hooks.shutdownEvent = [] { OnApplication(kOnAppShutdown); };
  hooks.closeDatabase = [] {
    // The mail threads end first and the results they queued are stored:
    // a mail the server took but the queue does not mark as sent would go
    // out again at the next start.
    StopMailThreads(10000);
    if (ggp->localDBOpen) DequeueSMTPrc();
    M4CloseDB();
  };
  SetShutdownHooks(hooks);
  SetNamedFileImport(ReadNamedFile2);
  FileToolHooks tools{};
  tools.unscramble = UnscrambleImportBytes;
  tools.callRoutine = [](const char* name, const std::vector<hstring>& texts, bool* result) {
    std::vector<QslArg> args;
    for (const hstring& text : texts) args.push_back(QslArg::Text(text));
    return QslCallByName(name, args, result);
  };
  SetFileToolHooks(tools);
}

}  // namespace

void InstallLayerHooks() {
  InstallLogSink();
  SetLogMessageText(HSetStr);
  SetInterfaceTextSource(HSetStr);
  SetDatabaseFileTest(FileIsOurQDB);
  SetDiagnosticValueText([](const void* value, M4Type type, hstring& out) { M4To2Str(value, type, 0, out, 0); });
  InstallTraceShowRule();
  InstallEngineThreadHooks();
  InstallExportLogHook();
  InstallExecLangState();
  InstallThreadJobHooks();
  install_pump_hooks();
  install_shutdown_hooks();
  InstallAppHooks();
}

bool CommonMain(int argc, char** argv) {
  // 1. Base set-up. The drawing layer needs nothing on this platform.
  InstallLayerHooks();
  m4_init_mm();
  set_thread_prio_high();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  // Nothing is logged into the caller's folder: lines wait for the data
  // folder's log.
  HoldLogLines();
  DoGetAppBundlePath();
  if (!GetThreadExec()) NewExecp();
  ggp->quitState = 0;
  ggp->startupInProgress = 1;
  ggp->uiReloadPending = 1;
  ggp->cmd.watchdog = 0;

  // 2. The start folder, service discovery and the event system with its
  // poll timer.
  OSSetStartupDir(argc > 0 ? argv[0] : nullptr);
  InitializeBonjour();
  InitTX();

  // 3. The command line with the words of "parameters.txt".
  take_work_folder(argc, argv);
  ParseCommandLine(argc, argv);
  const m4cmdline& cmd = ggp->cmd;
  // A web-client process started by a server registers with it and holds
  // its port; it opens no database of its own. Its run ends when it could
  // not register, when its server refused it or ended, or on a quit.
  if (WebClientProcessMode() && cmd.connectToServerHost[0]) {
    M4SetExitStatus(RunWebClientProcess() == 0 ? 0 : 1);
    M4Exit();
  }

  // 4.
  if (cmd.exeUsesFileCheck) exe_uses_file_check();

  // 5. Folders.
  bool workFolderExisted = OSSetWorkDirectory();
  bool workFolderEntered = workFolderExisted;
  // A folder named on the command line is made now, so nothing of this
  // run is written in the caller's folder instead.
  if (!workFolderExisted && OSChosenDataFolder()[0]) {
    make_work_folder();
    workFolderEntered = true;
  }
  if (workFolderEntered) ReleaseHeldLogLines(false);
  OSSetQobDir();
  CopyQobFolder(workFolderExisted);

  // 6.
  if (!ggp->toolRun) start_banner();

  // 7. (Print scaling and the machine facts come with their layers.)
  SetupApp1();

  // 8. Objects kept in the data folder need it writable.
  bool writeTested = false;
  {
    char qob[256];
    ggp->qobFolder.tocstr(qob, 255);
    if (std::strstr(qob, "qdf")) {
      if (!TestQDBFolderWrite(false)) end_run();
      writeTested = true;
    }
  }

  // 9. The client preparation, the general tables, the definitions.
  SetupRf();
  InitThings();
  Setup2Regs();
  if (cmd.generateCloudDef) end_run();

  // 10.
  bool updateMode = cmd.exeUpdateMode != kExeUpdateNone;
  if (!IsToolProduct() && !updateMode) {
    if (!workFolderExisted) make_work_folder();
    ReleaseHeldLogLines(false);
    if (!TestQDBFolderWrite(true)) end_run();
    writeTested = true;
  }

  // Runs that never make their data folder (tools, updates) have no log
  // of their own to wait for.
  ReleaseHeldLogLines(true);

  // 11. Report set-up, the protocol tables, the second initialisation.
  // (The thread's language table joins with the language tables.)
  SetupReportU();
  InitPPC(1);
  if (!Init2Things()) return writeTested;

  // 12. The server update modes replace the program and end the run.
  if (updateMode) DoServerUpdate();

  // 13.
  if (!ggp->journalUpdate && IsQuilo() && ggp->productName.cmp(hstring().copyc("VantorelQuiloBrisk")) != 0) {
    ggp->journalUpdate = 1;
  }
  if (cmd.newAutoupdateWithJournal) ggp->journalUpdate = 1;

  // 14. The program's folders and the local database.
  if (!IsToolProduct()) {
    CleanUpDirectories();
    CreateDirectories();
    if (!cmd.guiWebClient) OpenLocalDB();
  } else if (ggp->toolRun) {
    // An object-storage tool run opens no database, but it calls the
    // installation's routines: the customised data definition registers
    // their sources, which the main object is then built from.
    RunCustomDataDef();
  }
  PostOpenLocalDB();
  // The first start after an automatic update finishes it.
  if (access("DoAutUEn", F_OK) == 0) FinishAutoUpgrade();

  // 15. Package builds end the run when done.
  if (cmd.createAutoupdateClients) {
    CreateAutoupdateClients();
    end_run();
  }
  if (cmd.createMacAuPackage || cmd.createDrelAuPackage) {
    log3("Client update packages of this kind are not built on this platform");
    end_run();
  }

  // 16.
  SetupSystemSlot();

  // 17. An object file dump; start-up goes on.
  if (!cmd.dumpQob.empty()) {
    char path[1024];
    cmd.dumpQob.tocstr(path, int(sizeof path) - 1);
    DumpQob(path);
  }

  // 18.
  if (!cmd.parseHtml.empty()) parse_html();

  // 19. A server's certificate in the log; start-up goes on.
  if (cmd.getCertificateDetails) log_certificate_details();

  // 20, 21. Cloud node and controller set-up end the run, with status 0
  // only when their routine succeeded.
  if (!cmd.setupCloudNode.empty()) {
    M4SetExitStatus(AutoSetupCloudNode() ? 0 : 1);
    end_run();
  }
  // A program set up as a cloud node at start: the scripts' routine does
  // it when they define one (the platform has nothing of its own to set).
  if (cmd.autoConfigureCloudNode) {
    if (QslRoutineDefined("AutoConfigureCloudNode")) (void)QslCallByName("AutoConfigureCloudNode", {}, nullptr);
    if (IsCloudNode()) OSConfigureCloudNode();
  }
  if (cmd.autoConfigureCloudController) {
    bool ran = false;
    bool ok = AutoConfigureCloudController(&ran);
    if (!ok || ran) {
      M4SetExitStatus(ok ? 0 : 1);
      end_run();
    }
  }

  // 22. The first company and the fourth switch stage.
  {
    int64_t noBackGround = 0;
    (void)M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "NoBackGround", &noBackGround);
    SetToolWindowSwitch(noBackGround == 0);
  }
  SetupToolW();
  int firstCompany = GetFirstCompany();
  InitCompany(&firstCompany);
  TestForEnablers();
  ReadReconnectSetting();

  // A saved journal answer read as a clone reads it, and the run ends.
  if (cmd.testReadViJournal) {
    M4SetExitStatus(TestReadViJournal(std::string(cmd.testReadViJournalFile.data() ? cmd.testReadViJournalFile.data() : "", size_t(cmd.testReadViJournalFile.length())), cmd.testReadViJournalNumber) ? 0 : 1);
    end_run();
  }
  // 25.
  if (!text_backup_asked() && !cmd.noTcp) SetupTCP(0);

  // 26.
  ApplicationFocusChange(1);

  // 27. Interactive start.
  if (cmd.gatewayKind == 0 && !cmd.watchdog && !text_backup_asked()) {
    if (!cmd.hostingCentre.empty()) set_hosting_centre();
    StartupCompany(firstCompany);
    // The started company's backup and sync settings drive the idle
    // tick's timed backups and copies from the first tick on, not only once
    // the blocks are stored again. A one-shot run (a script, an import)
    // ends before its times come and starts no copy of its own.
    const bool oneShot = (!cmd.autoQsl.empty() && !cmd.server) || cmd.importFileName[0];
    // A server's main thread leaves the company once it serves: the
    // settings are those of the company it started.
    const int started = GetThreadCompno() >= 1 ? GetThreadCompno() : firstCompany;
    if (!oneShot && started >= 1 && ggp->localDBOpen) {
      const int noted = GetThreadCompno();
      SetThreadCompno(started);
      SetTheTimedOperations();
      SetTheSyncOptions();
      SetThreadCompno(noted);
    }
  }
  // A run asked to end once its master window is open opens it at the end
  // of the interactive start (the master window then ends the run).
  if (cmd.quitAfterMasterWindow && cmd.gatewayKind == 0 && !cmd.server) (void)OpenMasterW(0, true);

  // 28, 29.
  ggp->defaultDataReading = 0;
  ggp->startupInProgress = 0;

  // 30.
  if (cmd.getSymbolInfo) symbol_info();

  // 31. Import at start.
  bool importFailed = false;
  if (cmd.importFileName[0]) {
    ReloadUserInterface();
    hstring path;
    path.copyc(cmd.importFileName);
    // On a bare folder no company is selected yet: the file's records go
    // into the first company (as a backup of it writes them) until a
    // "compnr" line names another.
    const int noted = GetThreadCompno();
    const int into = noted >= 1 ? noted : firstCompany > 0 ? firstCompany : 1;
    SetThreadCompno(into);
    const D4DiskFullWatch disk;
    const bool imported = ImportTextFile(path);
    const bool diskFull = disk.Full();
    SetThreadCompno(noted);
    // A file whose records the database refused every one of (a backup
    // read again into the database that holds them) stored nothing it was
    // given: that is no successful import.
    const TextBackupImport outcome = LastTextBackupImport();
    const long given = outcome.records + outcome.notStored + outcome.damaged;
    if (diskFull || outcome.diskFull) {
      // The import's open transaction was given up (logged with the
      // records kept): the database stands at its last commit.
      importFailed = true;
      hstring line;
      line.copyc("Import of ").cat(path).catc(" failed: the disk is full");
      log3(line);
    } else if (imported && outcome.incomplete) {
      // The writer never turned the mark to "tb": the file stops where
      // its writing stopped.
      importFailed = true;
      hstring line;
      line.copyc("Import of ").cat(path).catc(" failed: the backup is incomplete");
      log3(line);
    } else if (imported && outcome.records == 0 && given > 0) {
      importFailed = true;
      hstring line;
      line.copyc("Import of ").cat(path).catc(" stored none of its ").catlong(given).catc(" records");
      log3(line);
    } else if (imported && outcome.records == 0 && outcome.blocks == 0 && outcome.unknownTags > 0) {
      // Nothing in it was recognised (not an import file at all): no
      // successful import either.
      importFailed = true;
      hstring line;
      line.copyc("Import of ").cat(path).catc(" stored nothing: no tag in it names a register or a block");
      log3(line);
    } else if (!imported) {
      importFailed = true;
      hstring line;
      line.copyc("Import of ").cat(path).catc(" failed");
      log3(line);
    } else if (outcome.records > 0) {
      // Records stored in a company the folder's list does not name (a
      // bare folder whose list is still empty) are in no backup or export
      // until that company is set up: the administrator is told.
      SetUpCompanyList();
      if (into > NumberOfCompanies()) {
        const std::string c = std::to_string(into);
        log3(("The imported records went into company " + c +
              ", which the company list does not name yet: no backup or export holds them until company " + c +
              " is set up")
                 .c_str());
      }
    }
    if (cmd.exitAfterImport) {
      M4SetExitStatus(importFailed ? 1 : 0);
      end_run();
    }
  }

  // 32.
  VersionMessage();
  hstring version;
  VersionLineText(version);
  to_stdout(version);

  // 33. A one-shot text backup quits when done.
  if (text_backup_asked()) {
    refuse_fresh_database("Text backup");
    M4SetExitStatus(RunCommandLineBackup() ? 0 : 1);
    end_run();
  }

  // 34, 35. File inspection and extraction quit when done, with status 0
  // only on success.
  if (!cmd.decrypt.empty()) {
    M4SetExitStatus(CommandInspectFile(cmd.decrypt) ? 0 : 1);
    end_run();
  }
  if (!cmd.extract.empty()) {
    M4SetExitStatus(ExtractArchive(cmd.extract, hstring().copyc(".")) ? 0 : 1);
    end_run();
  }
  if (cmd.extractQa) extract_archive();
  // A protected link given on the command line: its decoded text goes to
  // the log.
  if (cmd.decryptWeblink.length() > 0) {
    hstring decoded;
    DecryptWebLink(cmd.decryptWeblink, decoded);
    std::string text(decoded.data() ? decoded.data() : "", size_t(decoded.length()));
    M4Trace("Link:", text.c_str(), M4CStr);
  }

  // 36.
  if (!cmd.exportRegister.empty() || !cmd.exportBlock.empty()) {
    refuse_fresh_database("Export");
    M4SetExitStatus(RunCommandLineExport() ? 0 : 1);
    end_run();
  }

  // 37. Mail fetchers. A clone holds its master's mail accounts: they are
  // not fetched while it copies or follows the master (its master fetches
  // them), only once cloning has ended in this run (step 45).
  auto startMailFetchers = [&] {
    if (!D4E().recoveryMode && !cmd.noEmail && !ggp->sw.noMailFetchers && CompanyProgMode(GetThreadCompno(), 0) != 3 &&
        CompanyProgMode(GetThreadCompno(), 0) != 4 && cmd.server) {
      StartEmailFetchers(1);
    }
  };
  const bool cloning = cmd.clone || cmd.dummyCloneJournal || CloneState() != kCloneNone;
  if (!cloning) startMailFetchers();

  // 38.
  if (cmd.benchmark) run_benchmark();

  // 39. An automatic script run: the parameters are pushed, each as the
  // type the routine declares for it, the routine runs and the run ends;
  // the exit status tells whether it ran to its end. With a user the run
  // is a client of its server: the company is selected with login there
  // first. A routine that is not defined (its script did not compile, or
  // names no such routine) ends the run with status 1: a client says
  // goodbye to its server first. Parameters the routine cannot take end
  // the run with status 1 before anything runs. A run some of whose
  // sources did not compile runs what did, and ends with status 1.
  if (!cmd.autoQsl.empty()) {
    const bool withUser = cmd.autoUser[0] != 0;
    VmRoutine routine{};
    const bool found = QslRoutine(cmd.autoQsl, &routine);
    const std::vector<std::string> notCompiled = SourcesNotCompiled();
    if (!notCompiled.empty()) {
      std::string line = "QSL sources that did not compile:";
      for (const std::string& path : notCompiled) line += " " + path;
      log3((line + "; the run ends with status 1").c_str());
    }
    std::string refused;
    if (found && !CheckRoutineWords(routine, cmd.qslParameters, cmd.qslParameterCount, &refused)) {
      log3(("The routine was not run: " + refused).c_str());
      M4SetExitStatus(1);
      end_run();
    }
    if (!found && !withUser) {
      log3("QSL Routine not found");
      QuitApplication(0);
    } else if (withUser && !AutoConnectForScript()) {
      log3("Failed to auto-connect to server, exiting");
      M4Sleep(5);
      M4SetExitStatus(1);
      end_run();
    } else if (!found) {
      log3("QSL Routine not found");
      M4SetExitStatus(1);
      end_run();
    } else if (GetThreadExec()) {
      if (!withUser && IsLoggedIn()) {
        // A run on this program's own data is logged in as a start with
        // the empty login is: the steps after a login run (the windows
        // saved at the last quit come back) before the script.
        // The developer setting of the company is read as after any login.
        UpdateSampleDatabaseFlag();
        dictionary login;
        AfterLoginAttempt(true, GetThreadCompno(), login);
      }
      if (withUser) {
        (void)OnLoginAction(false);
        // The user's levels reach the registrations before the script
        // asks for them: the idle tick that would carry the reload out
        // does not come before the run ends.
        ReloadUserInterface();
        ReloadUserInterfaceIfScheduled();
      }
      if (!PushRoutineWords(routine, cmd.qslParameters, cmd.qslParameterCount, &refused)) {
        log3(("The routine was not run: " + refused).c_str());
        M4SetExitStatus(1);
        end_run();
      }
      const int64_t failedBefore = ClientRequestsLost();
      bool ran = DoExecQsl(nullptr, &routine, kQslCallBudget);
      (void)TreatDeferredServerMessages();  // server calls that came during the run's requests
      // A run whose requests could not reach its server did not do its work.
      if (ClientRequestsLost() != failedBefore) {
        log3("The script run lost its server: requests failed, ending with status 1");
        ran = false;
      }
      M4SetExitStatus(ran && notCompiled.empty() ? 0 : 1);
      // A run on the program's own data, which passed the after-login
      // steps, ends as a user's quit does: the open windows close, and with
      // "HasRestoreWin" set they are saved for the next login. A run logged
      // in at its server ran the login hook only and restored nothing: its
      // end (here or as the database closes) saves nothing, so that its
      // windows never replace what the user's own quit saved there.
      if (withUser) KeepSavedWindowsAtQuit();
      else if (WindowTableExists()) (void)CloseAllWindows(true);
      end_run();
    }
  }

  // 40. Every company locked or unlocked at start: the scripts' routines
  // do it, for the system's user, when they define them.
  for (const auto& [wanted, name] : {std::pair<bool, const char*>{cmd.lockAllCompanies != 0, "ServerLockAllCompanies"},
                                     {cmd.unlockAllCompanies != 0, "ServerUnLockAllCompanies"}}) {
    if (wanted && QslRoutineDefined(name)) (void)QslCallByName(name, {QslArg::Text(hstring().copyc("SYSTEM"))}, nullptr);
  }

  // 41, 42. Unattended roles log in to their server.
  if (cmd.gatewayKind != 0) StartExtGateWay();
  if (cmd.watchdog) StartWatchDog();

  // 43. The start-up hook.
  OnApplication(0);

  // 44.
  if (!cmd.server && cmd.gatewayKind == 0) FindTarnoServerWithBonjour();

  // 45. A clone copies its master before the program serves anything. The
  // one-shot runs above (a backup, an export, an import that ends the run,
  // a script run) have ended by now: on a clone's folder they do their own
  // work and never start cloning.
  if (!IsToolProduct() && !cmd.guiWebClient && grecordsp) CloneAtStartup(grecordsp->dbFresh != 0);
  if (cloning && CloneState() == kCloneNone) startMailFetchers();

  // 46. A server listens; any other program does client work.
  if (cmd.server) {
    // Users still on an older password form answer the salt request as
    // every user does once they are moved (before any client asks).
    (void)MoveOlderPasswordsToChallengeForms();
    StartTcpIpServer();
    WarnOfCompaniesWithoutUsers();
    InstallServerRequestHandling();
    InitExternalMailGateway();
  } else {
    ggp->clientWork = 1;
  }

  // 51.
  InitIdleTasks(1);
  // Background jobs left unfinished come back running, polled every second
  // and the first time at the run loop's first pass.
  InitJobs();
  AddPeriodicBuiltInTask(kTaskPollJobs, 1, "POLLJOBS", "Poll Jobs");
  if (m4job::g_job_head) gJobHooks.pollSoon();
  AddPeriodicBuiltInTask(kTaskUpdateStatus, 1, "UPDATESTATUS", "Update Status Window");

  // 52. A server moved to a cloud node: the scripts' routine does the move.
  if (!cmd.migrateServerToCloud.empty() && QslRoutineDefined("MigrateServerToCloud")) {
    (void)QslCallByName("MigrateServerToCloud", {QslArg::Text(cmd.migrateServerToCloud)}, nullptr);
  }

  // A server starts its exchange links (after the task list is built, so
  // that the links' keep-alive task stays listed).
  if (cmd.server) SIPServerInit();

  // The combined Windows installer is written to "wincombined.exe".
  if (cmd.makeWindowsInstaller) {
    bool made = MakeWindowsInstaller(cmd.windowsInstallerArgs[0], cmd.windowsInstallerArgs[2],
                                     hstring().copyc("wincombined.exe"));
    M4SetExitStatus(made ? 0 : 1);
    end_run();
  }

  // 54. The object-storage tools end the run at once, with status 0 only
  // when their routine succeeded.
  if (cmd.s3Tool != kS3None) {
    M4SetExitStatus(RunObjectStorageTool(cmd.s3Tool) ? 0 : 1);
    end_run();
  }

  // 55. The responding test of a server: one line in the log, and the
  // run ends (status 0 only when the server answered).
  if (cmd.testServer) {
    auto word = [](const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); };
    const std::string host = word(cmd.testServerArgs[0]);
    const int port = int(CStrToLongInt(word(cmd.testServerArgs[1]).c_str()));
    const bool answered = IsTarnoServerResponding(host, port, word(cmd.testServerArgs[2])) > 0;
    const std::string line = host + ":" + std::to_string(port) + " " + (answered ? "OK" : "FAILED");
    LogCText(line.c_str(), kVerbSilent, nullptr);
    M4SetExitStatus(answered ? 0 : 1);
    end_run();
  }

  // 59.
  if (!importFailed) M4SetExitStatus(0);
  return true;
}
