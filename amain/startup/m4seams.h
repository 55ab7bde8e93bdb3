// The seams through which lower layers reach higher ones, filled by each
// higher layer's own init: run once by the start-up sequence (and by the
// test, fuzz and benchmark set-ups) right after the global record is set
// up, before any other thread starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounting/a4blockhooks.h"
#include "accounting/a4dispnr.h"
#include "accounting/a4fieldact.h"
#include "accounting/a4serial.h"
#include "accounting/a4logaction.h"
#include "accounting/a4seams.h"
#include "builtins/b4declare.h"
#include "builtins/b4seams.h"
#include "records/m4companies.h"
#include "wire/c4records.h"
#include "vm/m4areas.h"
#include "accounting/m4transdecl.h"
#include "client/m4client.h"
#include "client/m4clienthooks.h"
#include "client/m4register.h"
#include "client/m4seams.h"
#include "client/m4server2server.h"
#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "client/m4companystart.h"
#include "commands/w4buttons.h"
#include "commands/w4cmdseams.h"
#include "commands/w4languages.h"
#include "commands/w4pastespec.h"
#include "engine/d4hooks.h"
#include "commands/w4savewins.h"
#include "compiler/q4build.h"
#include "compiler/q4callin.h"
#include "compiler/q4calls.h"
#include "compiler/q4seams.h"
#include "vm/q4callstack.h"
#include "compiler/q4window.h"
#include "compiler/q4windefs.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4seams.h"
#include "controls/w4toolw.h"
#include "defs/d8lookup.h"
#include "defs/d8seams.h"
#include "defs/d8winhooks.h"
#include "forms/g4docprint.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4repgenseams.h"
#include "output/r4repprint.h"
#include "devtools/t4check.h"
#include "accounting/a4runs.h"
#include "devtools/t4devmode.h"
#include "devtools/t4devreports.h"
#include "devtools/t4windefs.h"
#include "engine/d4state.h"
#include "impex/i4impexhooks.h"
#include "impex/i4seams.h"
#include "links/l4reports.h"
#include "links/l4rlinks.h"
#include "links/l4seams.h"
#include "phone/p4seams.h"
#include "defs/d8errors.h"
#include "lists/u4fielderr.h"
#include "lists/u4listhead.h"
#include "lists/u4listseams.h"
#include "lists/u4regnames.h"
#include "defs/d8strings.h"
#include "mail/n4attachfile.h"
#include "mail/n4seams.h"
#include "mail/n4svcqueue.h"
#include "mail/n4webscript.h"
#include "net/s4nethooks.h"
#include "net/s4seams.h"
#include "startup/m4netseams.h"
#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4message.h"
#include "platform/osapp.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"
#include "net/s4send.h"
#include "net/s4workq.h"
#include "accounting/a4qslrcp.h"
#include "accounting/a4verifyreports.h"
#include "output/r4outops.h"
#include "output/r4runreport.h"
#include "output/r4media.h"
#include "output/r4repobj.h"
#include "output/r4styles.h"
#include "files/f4backupclean.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4localdb.h"
#include "records/m4dblog.h"
#include "records/m4seams.h"
#include "records/m4rechooks.h"
#include "records/m4progtype.h"
#include "records/m4recid.h"
#include "records/m4settext.h"
#include "records/m4strsetsdb.h"
#include "records/m4uniwindows.h"
#include "records/m4winrecords.h"
#include "server/s4seams.h"
#include "server/s4serverhooks.h"
#include "startup/m4backup.h"
#include "startup/m4cloud.h"
#include "startup/m4features.h"
#include "winmgr/w4winmgrhooks.h"
#include "winmgr/w4action.h"
#include "commands/w4cmdhooks.h"
#include "commands/w4closecmd.h"
#include "commands/w4critwin.h"
#include "commands/w4listok.h"
#include "commands/w4okcmd.h"
#include "controls/w4track.h"
#include "lists/u4listhooks.h"
#include "winmgr/w4close.h"
#include "startup/m4idle.h"
#include "startup/m4progvalues.h"
#include "startup/m4hooks.h"
#include "startup/m4autologin.h"
#include "startup/m4clientfiles.h"
#include "startup/m4idleactions.h"
#include "sync/y4cloneserver.h"
#include "startup/m4stages.h"
#include "startup/m4switches.h"
#include "startup/m4idlestate.h"
#include "startup/m4idletick.h"
#include "startup/m4language.h"
#include "startup/m4serverupdate.h"
#include "sync/y4clone.h"
#include "sync/y4seams.h"
#include "sync/y4syncround.h"
#include "users/u4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4seams.h"
#include "users/u4userimage.h"
#include "values/m4datenames.h"
#include "values/m4numtext.h"
#include "vm/m4repqueue.h"
#include "vm/m4routines.h"
#include "vm/m4exec.h"
#include "vm/m4queuedcall.h"
#include "vm/m4remote.h"
#include "vm/m4runerr.h"
#include "vm/m4seams.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"
#include "startup/m4scriptflags.h"
#include "web/h4analyse.h"
#include "web/h4seams.h"
#include "web/h4session.h"
#include "startup/m4syslist.h"
#include "startup/m4timedops.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"
#include "winmgr/w4loginattempt.h"
#include "winmgr/w4master.h"
#include "startup/m4product.h"
#include "startup/m4vatlaw.h"
#include "defs/d8version.h"
#include "base/m4productcode.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4find.h"
#include "winmgr/w4seams.h"
#include "winmgr/w4services.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "wire/c4events.h"
#include "wire/c4hooks.h"
#include "wire/c4reportobj.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

inline void InstallLayerSeams() {
  static bool installed = false;  // hook lists must not fill twice
  if (installed) return;
  installed = true;
  InitDefsSeams();
  // The program's own reports run by name (the developer reports).
  SetNativeReportRunner(RunDevReportImage);
  InstallRepGenSeams();
  InstallRepWinSeams();
  // What the window-definition builders ask of the window manager, the
  // compiler, the interpreter, the developer tools, the client, users and
  // the records layer.
  WindowDefHooks windowDefs;
  windowDefs.frontCompileType = CurCompileType;
  windowDefs.windowRoutine = [](const char* key, int32_t lowestLevel, int32_t* level) {
    VmRoutine routine{};
    if (!QslWindowRoutine(key, &routine, nullptr, lowestLevel, nullptr)) return false;
    *level = int32_t(routine.flags & 0xF);
    return true;
  };
  windowDefs.rerunWindow = RerunWindowNumber;
  windowDefs.callDefWindow = CallDefWindow;
  windowDefs.findWindowDef = FindWindowDef;
  windowDefs.builtOf = [](const WindowDefDesc* desc) { return desc->built; };
  windowDefs.setBuilt = [](WindowDefDesc* desc, void* built) { desc->built = built; };
  windowDefs.taggedForDevice = WinTaggedForCt;
  windowDefs.languageObjectExists = LanguageQobExists;
  windowDefs.definitionReplaced = WindowDefinitionReplaced;
  windowDefs.codeLevel = [] {
    glExecType* exec = GetThreadExec();
    return exec ? int32_t(exec->codeLevel) : int32_t(0);
  };
  windowDefs.routineDefined = QslRoutineDefined;
  windowDefs.companyProgMode = CompanyProgMode;
  windowDefs.loggedIn = IsLoggedIn;
  windowDefs.userCanAction = UserCan_Action;
  windowDefs.skypeConnection = HasSkypeConnection;
  windowDefs.uniWindowOpen = UniWindowHasLesson;
  windowDefs.touchUniWindow = NoteUniWindowOpened;
  windowDefs.windowFromRecord = WindowFromDB;
  windowDefs.stringSetPairs = CurrentStrSetPairs;
  SetWindowDefHooks(windowDefs);
  // What the compiler asks of the window manager, accounting, the
  // developer tools, the client, the records layer and this layer.
  CompilerHooks compiler;
  compiler.showWait = static_cast<void (*)(const char*)>(DisplayMovWait);
  compiler.endWait = EndWait;
  compiler.newVarPool = NewVarPool;
  compiler.freeVarPool = FreeVarPool;
  compiler.declareTransVars = DeclareTransVars;
  compiler.cleanupTransVars = CleanupTransVars;
  compiler.checkArguments = Check_argl2;
  compiler.checkLinkage = CheckVmLinkage;
  compiler.addSourceDigest = AddSourceSig;
  compiler.copyMatrixRow = CopyMatRow;
  compiler.copyBlockRow = CopyBlockRow;
  compiler.writeEnum = WriteEnumToFile;
  compiler.declareBuiltins = [](glCompType* comp) { Bs2_setup(true, comp); };
  compiler.companyProgMode = CompanyProgMode;
  SetCompilerHooks(compiler);
  // A loaded object's digest is the client's source signature, except the
  // main object's, which this program builds from the script folders: its
  // parts carry their sources' modification times, so two copies of one
  // folder made apart would differ, and its sources are signed by their
  // contents as they are compiled. An object's window definitions enter
  // and leave the compiler's tables with it.
  gVmHooks.sourceSignature = [](const char* name, const unsigned char digest[16]) {
    if (std::string_view(name) != "qsl.qob") AddSourceSig(name, digest);
  };
  gVmHooks.partLoaded = AddWindowDefs;
  gVmHooks.objectUnlinked = RemoveWindowDefs;
  // A client request's bracketing treats the main event list while it
  // waits, and the events postponed during the request once it closes,
  // unless the client is reconnecting.
  RequestBracketHooks bracket;
  bracket.treatMainEvents = [] { TreatTxQueue(0); };
  bracket.treatPostponed = [](int32_t kind, void* data, int32_t socket) {
    TimingData timing{};
    unsigned char flush = 0;
    DoTreatMessage(kTxMessageType(kind), data, socket, &timing, 0, &flush);
  };
  bracket.reconnecting = ClientReconnecting;
  SetRequestBracketHooks(bracket);
  // Received report objects run through the report output layer, which
  // also says where the objects of a thread's report go; records go on the
  // wire in their text-backup form through the clone export.
  SetRepObjRunner(DoRepObj);
  SetROFileSink(ReportObjectsToFile);
  SetRunJobHooks({End2Job, EndDestructiveJob, EndRunMultiDocPdf});
  SetReportStatHooks(ReportStatStart, ReportStatEnd);
  // A changed style record empties the report windows' style cache.
  SetStyleCacheClearer(ClearStyleCache);
  gWireHooks.reportObjectRoute = ThreadReportObjectRoute;
  gWireHooks.mediumTakesObjects = MediumTakesReportObjects;
  SetRecordTextExporter(ExportRecordToHandle);
  // The verification reports of text backups run as any report does.
  SetVerifyReportRunner(DoRep3);
  SetRecordTextImporter([](const uint8_t* text, int32_t n, FileDesc2* reg, void* image) {
    return gUsersHooks.recordFromText(std::string(reinterpret_cast<const char*>(text), size_t(n)), reg, image);
  });
  // Queued script calls travel to the main thread on its event list.
  SetQueuedCallPoster([](void* record) { CommonEnqueueMessage(record, msg_queued_qsl_call, -1, 0); });
  SetMessageHandler(msg_queued_qsl_call, [](kTxMessageType, void* data, socket_ref, TimingData* timing) {
    return HandleQueuedCall(data, timing);
  });
  // Remote calls reach the sessions' clients and the script threads.
  gVmHooks.slotSession = SlotSessionId;
  gVmHooks.slotUser = SlotUser;
  gVmHooks.sendToSlot = [](m4_slot_id slot, m4area* body, int16_t type, int32_t first) {
    return SendDataSV(SlotSocket(slot), body, type, first, 0, nullptr);
  };
  // The answers sent later to a slot (replyToSlot, statusToSlot) are the
  // server's own: it keeps them for a client that sends its request again.
  gVmHooks.installJobRunner = [] {
    SetQslJobDescriber([](void* job, kTxMessageType kind, hstring& description) {
      DescribeRemoteThreadJob(job, int32_t(kind), description);
    });
    SetQslJobRunner([](void* job, kTxMessageType kind) { RunRemoteThreadJob(job, int32_t(kind)); });
  };
  gVmHooks.queueJob = [](void* job, int32_t kind) { QueueQSLToThread(job, kTxMessageType(kind)); };
  gVmHooks.dbHold = m4_DBHold;
  gVmHooks.dbFlush = m4_DBFlush;
  gVmHooks.companyProgMode = CompanyProgMode;
  gVmHooks.companyOvrProgMode = CompanyOvrProgMode;
  gVmHooks.clientSlots = [] {
    std::vector<m4_slot_id> served;
    for (m4_slot_id slot : AllSlots())
      if (SlotUsage(slot) == kSlotNormal && SlotSocket(slot) >= 0) served.push_back(slot);
    return served;
  };
  // The interpreter's service calls and routines by name reach the
  // compiler, the developer tools, the installation's settings and the
  // outgoing web requests.
  gVmHooks.callQsl = [](const char* name, bool check, int resultType, const char* signature) {
    return CallQsl(name, check, resultType, signature);
  };
  gVmHooks.checkLinkage = CheckVmLinkage;
  gVmHooks.installationText = [](const char* block, const char* field, hstring& value) {
    return M4BlockGetText(kInstallationBlocks, block, field, value);
  };
  gVmHooks.installationInt = [](const char* block, const char* field, int64_t* value) {
    return M4BlockGetInt(kInstallationBlocks, block, field, value);
  };
  gVmHooks.setRequestHeaders = SetThreadRequestHeaders;
  gVmHooks.sendHttpsRequest = [](const std::string& host, int32_t port, const std::string& method,
                                 const std::string& path, const std::string& contentType, const m4area* body,
                                 m4area* reply, m4area* headers, int32_t timeoutSeconds) {
    WebCall call;
    call.host = host;
    call.port = port;
    call.tls = true;
    call.method = method;
    call.path = path;
    call.contentType = contentType;
    call.body = body;
    call.reply = reply;
    call.headerArea = headers;
    call.timeoutSeconds = timeoutSeconds;
    call.tlsVersion = 1;
    return SendWebRequest(call);
  };
  gVmHooks.queueServiceRequest = QueueServiceRequest;
  gVmHooks.nextServiceRequestDone = GetNextSR_Done;
  // Password hashes stay off the wire while the program serves clients.
  SendImageFilter imageFilter;
  imageFilter.hide = [](FileDesc2* reg, void* image) -> void* { return new UserImageGuard(reg, image); };
  imageFilter.restore = [](void* token) { delete static_cast<UserImageGuard*>(token); };
  SetSendImageFilter(imageFilter);
  // The dictionary's look-ups and builders: register aliases of the
  // scripts, the errors they show and the call stack of a definition fault.
  DictLookupHooks lookup;
  lookup.registerAlias = RegisterAliasTarget;
  lookup.error = ErrorC;
  lookup.callStack = [](glExecType* exec, const char* text) { QslCallStack(exec, text, false, false); };
  SetDictLookupHooks(lookup);
  // Day and month names come from the user-interface strings.
  SetDateNameStrings(USetStr);
  // Loading a language runs its script routine and, when its definitions
  // compiled sources, rebuilds the main object and reloads the interface.
  LanguageLoadHooks languageLoad;
  languageLoad.activate = [](const std::string& path, const std::string& code, const std::string& text) {
    std::vector<QslArg> args;
    for (const std::string* part : {&path, &code, &text}) {
      hstring h;
      h.copy_data(part->data(), int(part->size()));
      args.push_back(QslArg::Text(h));
    }
    return QslCallByName("DoActiveLanguage", args, nullptr);
  };
  languageLoad.compiledSources = ThreadCompiledSources;
  languageLoad.rebuildAfterCompile = [] {
    MakeAllQslFiles(false);
    ReloadUserInterfaceFully();
    SetAllFideToClosed();
  };
  languageLoad.addSourceDigest = AddSourceSig;
  languageLoad.valueStackDepth = [] {
    glExecType* exec = GetThreadExec();
    return exec ? int32_t(exec->stackSz) : 0;
  };
  languageLoad.serverMode = ServerMode;
  languageLoad.loaded = RefreshMenus;
  SetLanguageLoadHooks(languageLoad);
  // Script run errors dump the call stack with the routines' names and
  // write values as the records layer does.
  gVmHooks.callStack = QslCallStack;
  gVmHooks.valueText = M4ToStr;
  // The compiler notes window definitions for the developer tools.
  WindowToolHooks windowTools;
  windowTools.startWindow = StartCompilingOneWindow;
  windowTools.dataWanted = WindowDefDataWanted;
  windowTools.addData = AddWindowDefData;
  windowTools.switchOn = WindowToolSwitchOn;
  SetWindowToolHooks(windowTools);
  InitRecordsSeams();
  // A changed backup or sync options block reaches the idle state.
  gRecordsHooks.setTimedOperations = SetTimedOperations;
  gRecordsHooks.setQSLBackground = SetQSLBackground;
  gRecordsHooks.setSyncOptions = SetSyncOptions;
  // The thinning of the timed-backup folder keeps as many backups as the
  // backup settings of the company at work say (the installation's copy on
  // a thread in none), each count read as a 16-bit number.
  SetBackupRetentionLoader([](BackupRetention* out) {
    const int company = GetThreadCompno() >= 1 ? GetThreadCompno() : kInstallationBlocks;
    auto count = [company](const char* field, int* to) {
      int64_t value = 0;
      if (!M4BlockGetInt(company, "BackupSettingsBlock", field, &value)) return false;
      *to = int16_t(value);
      return true;
    };
    const bool days = count("DaysToKeepDaily", &out->daysDaily);
    const bool weeks = count("WeeksToKeepWeekly", &out->weeksWeekly);
    const bool years = count("MonthsToKeepMonthly", &out->yearsMonthly);
    return days || weeks || years;
  });
  // A hot copy refused for want of disk space takes back the copy request
  // and both copy times until the settings are read again; history asks
  // whether synchronisation is on.
  gEngineHooks.cancelCopyRequest = [] {
    m4idlestate& st = IdleState();
    st.copyNow = 0;
    st.copyTime1 = st.copyTime2 = m4timeofday();
  };
  gEngineHooks.freeReportArea = [] { return FindFreeEA() >= 0; };
  gEngineHooks.syncActive = [] { return IdleState().syncActivate != 0; };
  gEngineHooks.syntheticField = GetSyntField;
  // An opened journal is checked for rotation every minute.
  gEngineHooks.journalOpened = AddJournalRotationTask;
  // The switch to unsafe mode waits for the reports of the script threads;
  // on the main thread the server polls and the messages handed to it go
  // on meanwhile (a report may wait for them).
  gEngineHooks.otherReportsRunning = OtherThreadReportRunning;
  gEngineHooks.pollWhileWaiting = [] {
    if (!IsMainThread()) return;
    OnEventPPCpolling2(false);
    if (!UsingQueuedMessages()) OSRunLoopRunOnce(kOSModeModal, OSNowMs() + 1);
  };
  // A clone rotates its logs while it downloads and follows its master.
  SetCloneLogRotation(RotateLogIfNeeded);
  InitUsersSeams();
  gUsersHooks.refreshSampleDatabaseFlag = UpdateSampleDatabaseFlag;
  // The client's rebuild and update take text backups; a cloud run is
  // restarted by its own supervisor; a waiting request offers the quit
  // window.
  gClientHooks.textBackup = [](short hour, short minute, const hstring& folder, const char* fileName) {
    return DoTimedBackup(hour, minute, folder, fileName, 0, 0, 0, 0);
  };
  gClientHooks.updateSampleDatabaseFlag = UpdateSampleDatabaseFlag;
  gClientHooks.cloudRun = [] { return IsCloudController() || IsCloudNode(); };
  gClientHooks.forceQuitWindowRound = ForceQuitWindowRound;
  gClientHooks.forceQuitWindowDone = ForceQuitWindowDone;
  // The web layer numbers the slots' checks and keeps the anonymous slot.
  gClientHooks.newMagicNumber = [] { return getNewMagicNumber(0); };
  gClientHooks.makeAnonymousWebSlot = MakeAnonymousWebSlot;
  // A window's unanswered or refused request: the window layer connects
  // again or says why.
  gClientHooks.windowRequestLost = NoteWindowRequestLost;
  gClientHooks.windowRequestRefused = NoteWindowRequestRefused;
  // A login drops the cached localisation answers; a client restarts and
  // asks other servers through the client layer; records go to and come
  // from their text-backup form through the import and export layer.
  gUsersHooks.clearLocalizationCache = ClearLocalizationCache;
  gUsersHooks.restartApplication = [] { RestartApplication(); };
  gUsersHooks.serverToServer = SendM4Server2ServerMessage;
  gUsersHooks.recordText = [](FileDesc2* reg, void* image) {
    ExpFile* file = NewExpFile(-1);
    ExpFile* saved = CurrentExpFile();
    SelectExpFile(file);
    OutFideTag(reg, nullptr);
    RegisterOut(reg, image);
    ExpLineEnd();
    SelectExpFile(saved);
    // Well below the buffer's size for one record: nothing was written out.
    std::string text = file->buffer;
    file->buffer.clear();
    (void)DisposeExpFile(file);
    return text;
  };
  gUsersHooks.recordFromText = [](const std::string& text, FileDesc2* reg, void* image) {
    // The register's name in the tag line.
    const std::string tag = reg->tagname[0]
                                ? std::string(reinterpret_cast<const char*>(reg->tagname + 1), reg->tagname[0])
                                : std::string(reg->cname);
    M4ImportText in = M4ILStart(text.data(), text.size());
    if (M4ILGet(in, 256) != tag) return false;
    M4SkipToEOL(in);
    return RegisterRead(reg, image, in);
  };
  InitNetSeams();
  InitStartupNetSeams();
  InitClientSeams();
  gCompanyStartHooks.companyFromCommandLine = CreateLocalCompanyIfNeeded;
  InitServerSeams();
  // A clone's text backup is a timed backup of its own.
  gServerHooks.cloneTextBackup = [](short hour, short minute, const hstring& folder, const char* fileName,
                                    bool threaded) {
    return DoTimedBackup(hour, minute, folder, fileName, 0, 0, threaded ? 1 : 0, 1);
  };
  // Line commands and client requests get the empty reply while a timed
  // operation runs.
  gNetHooks.timedOperationRunning = [] { return IdleState().backgroundWork; };
  InitSyncSeams();
  // The sync round runs as the built-in idle task "AUTOSYNC", every second.
  gSyncHooks.addAutosyncTask = [] {
    SetIdleTaskAction(kTaskAutoSync, [](idle_task*) {
      PollSync();
      return -1;
    });
    AddPeriodicBuiltInTask(kTaskAutoSync, 1, "AUTOSYNC", "Auto Sync");
  };
  // The idle pass of a round asked for runs from the run loop at its time
  // rather than at the idle timer's first tick after it, up to a tenth of
  // a second later: a sync-init's fill and a slot's next visit do not wait
  // for the tick. One pass is queued for the earliest time asked; a pass
  // that comes early or finds the round not due does nothing more than a
  // tick would.
  struct SyncRoundWake {
    static int64_t& Queued() {
      static int64_t at = -1;  // the run loop's clock (OSNowMs); -1: none queued
      return at;
    }
    static void At(int64_t at) {
      int64_t& queued = Queued();
      if (queued >= 0 && queued <= at) return;
      queued = at;
      const int64_t now = int64_t(OSNowMs());
      OSPerformAfterDelay(
          [](void*) {
            if (Queued() >= 0 && int64_t(OSNowMs()) >= Queued()) Queued() = -1;
            OSAppIdleTimer(nullptr, nullptr);
          },
          nullptr, double(std::max<int64_t>(0, at - now)) / 1000.0);
    }
  };
  gSyncHooks.runRoundSoon = [] {
    RunTaskSoon("AUTOSYNC");
    RunIdleTasksAtNextPass();
    SyncRoundWake::At(int64_t(OSNowMs()));
  };
  gSyncHooks.runRoundWithin = [](int64_t ms) {
    const int64_t wait = std::clamp<int64_t>(ms, 0, 3600000);
    RunTaskWithin("AUTOSYNC", wait);
    RunIdleTasksWithin(uint32_t(wait));
    SyncRoundWake::At(int64_t(OSNowMs()) + wait);
  };
  InitLinksSeams();
  InitPhoneSeams();
  InitImpexSeams();
  // The import folders of the product follow the company's VAT law.
  gImpexHooks.vatLaw = GetVATLaw;
  InitMailSeams();
  InitWebSeams();
  gWebRequestsWhileImporting = WebRequestsWhileImporting;
  InitControlsSeams();
  InitListsSeams();
  InitCommandsSeams();
  SetCurrentAppSink(SetCurrentApp);
  LanguageSeams languages;
  languages.vatLaw = GetVATLaw;
  languages.vatLawForCode = [](const hstring& code) { return VATLawForCode(code, 0); };
  languages.setCurrentLanguage = [](const char* code, bool fetch) {
    return SetCurrentLanguage(nullptr, code, -1, fetch);
  };
  SetLanguageSeams(languages);
  InitWinmgrSeams();
  // Window definitions re-run for another thread run from the idle tasks.
  gWinmgrHooks.listRerunTask = [](IdleTaskAction action) {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) SetIdleTaskAction(kTaskUpdateAllWins, action);
    AddPeriodicBuiltInTask(kTaskUpdateAllWins, 1, "UPDATEALLWINS", "Update all window Definitions");
  };
  // The window commands the lower window layers call: the action
  // dispatcher, OK, the mouse track of a held button, the report-generator
  // criteria window, closing, the automatic paste special and a selection
  // list's OK.
  gWinmgrHooks.dispatchAction = WnActionDispatch;
  gWinmgrHooks.doOK = DoOK;
  gWinmgrHooks.testDragStart = TestOSDragStart;
  gWinmgrHooks.trackControl = M4TrackControl;
  gWinmgrHooks.openReport = RsWOpenReport2;
  gCommandsHooks.closeWindow = CloseCmd2;
  gCommandsHooks.scheduleAutoPasteSpecial = ScheduleAutoPasteSpecial;
  gListsHooks.selectionListOK = DoSlistOK;
  InitAccountingSeams();
  InitBuiltinsSeams();
  // Leaving a field drops the paste-special list's pending idle task.
  SetRemoveIdleTaskFn(static_cast<bool (*)(const char*)>(RemoveTask));
  // Typing into a field with a paste-special class (re)starts the task that
  // opens the list once typing pauses; it runs once.
  SetAutoPsScheduler([] {
    RemoveTask("AUTOPS");
    AddPeriodicBuiltInTask(kTaskAutoPasteSpecial, 2, "AUTOPS", "Paste Special");
  });
  SetIdleTaskAction(kTaskAutoPasteSpecial, [](idle_task*) {
    OpenPasteSpecialForFieldDelayed();
    return 0;
  });
  SetIdleTasksFn(IdleTasks);
  // The temporary PDFs of CREATEANDATTACHPDF are attached one per idle
  // tick (files are attached through the mail layer).
  gWinmgrHooks.attachPendingPdf = AttachTempPdfs;
  gFormAttachHooks.attach = [](const std::string& path, FileDesc2* reg, const void* image, int company,
                              const std::string& name) { return AttachNamedFileC(path, reg, image, company, name); };
  // The system lists that window dispatch fills.
  SetSystemListFns(Do_DispBlock, DispTSerS);
  ProductFacts facts;
  facts.hasLocalization = static_cast<bool (*)(const char*)>(HasLocalization);
  facts.bankEdition = IsDravnikProduct;
  SetProductFacts(facts);
  SetBackgroundWindowSwitch(SetToolWindowSwitch);
  SetRestoredWindowsSink([](bool on) { SetWindowFlag(kDidRestoreWindows, on); });
  SetServerUpdateFn(DoServerUpdate);
  // What the window painters ask of the start-up layer.
  PaintHooks paint;
  paint.programName = [] {
    hstring name;
    GetProgramName(name);
    return name.data() ? std::string(name.data(), size_t(name.length())) : std::string();
  };
  paint.hasLocalization = static_cast<bool (*)(const char*)>(HasLocalization);
  paint.startingUp = [] { return !IdleState().startupDone; };
  paint.shuttingDown = [] { return ggp->quitState != 0 || ggp->quitting != 0 || ggp->restartRequest.load() != 0; };
  paint.noBackgroundOption = [] { return ggp->cmd.noBackground != 0; };
  paint.countryCode = [] {
    hstring code;
    VATLawCode(GetVATLaw(), code);
    return code.data() ? std::string(code.data(), size_t(code.length())) : std::string();
  };
  // The quit window's message, the outgoing data still queued, the
  // database's free sectors, its size and the free disk space (as last
  // measured, in bytes) and the custom product name.
  paint.quitMessage = [] {
    const int wn = WNameFind("ForceQuitClass", CurCompileType());
    if (wn <= 0) return std::string();
    const hstring text = GetWnStr(short(wn), "QuitText");
    return text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
  };
  paint.queuedBytes = [] { return static_cast<long long>(QueuedSendBytes()); };
  paint.freeSectors = [] { return static_cast<long long>(D4E().freeSectorCount); };
  paint.spaceFigures = [](long long* databaseSize, long long* freeDisk) {
    *databaseSize = static_cast<long long>(DatabaseSizeKB()) * 1024;
    *freeDisk = static_cast<long long>(FreeDiskSpace()) * 1024;
  };
  paint.customProductName = [] {
    hstring name;
    if (!M4BlockGetText(kInstallationBlocks, "ProductNameBlock", "ProductName", name)) return std::string();
    return name.data() ? std::string(name.data(), size_t(name.length())) : std::string();
  };
  // The macro recorder's status label, kept by the developer tools.
  paint.macroStatus = MacroStatusText;
  // The newest client build the server offered, the licence lines of the
  // about window (a single user, the hosting partner), whether this
  // program runs the external mail gateway, and a picture window that
  // repaints once its picture has come.
  paint.newestBuild = NewestOfferedBuild;
  paint.singleUser = SingleUserMode;
  paint.hostingPartner = [] {
    int64_t partner = 0;
    M4BlockGetInt(kInstallationBlocks, "CloudSettingsBlock", "HostingPartner", &partner);
    return std::to_string(partner);
  };
  paint.externalGateway = [] {
    int64_t on = 0;
    M4BlockGetInt(kInstallationBlocks, "ModuleBlock", "ExternalGateway", &on);
    return on != 0;
  };
  paint.redrawLater = AddRedrawWindowTask;
  SetIdleTaskAction(kTaskRedrawWindow, [](idle_task* task) {
    const int wn = task->argument.data() ? std::atoi(std::string(task->argument.data(), size_t(task->argument.length())).c_str()) : 0;
    if (wn >= 1 && wn <= 100 && WindowOpen(wn)) SetUpdate(short(wn));
    return -1;
  });
  SetPaintHooks(paint);
  // A changed settings block drops the cached localisation answers.
  gRecordsHooks.blockChanged = ClearLocalizationCache;
  // Record identifiers written by company code take the company table's.
  gRecordsHooks.companyCode = GetCompanyCode;
  // A register check's field error goes to the action log; a written
  // register's record lists fetch their rows again.
  gRecordsHooks.logAction = [](int kind, int value1, int value2, const char* windowClass, const char* field) {
    LogAction(kind, value1, value2, windowClass, field);
  };
  gRecordsHooks.updateBrowses = UpdateBrowses;
  // The field actions, duplicate tests, block checks and search texts the
  // database operations run are accounting's.
  gRecordsHooks.faFunc = FAFunc;
  gRecordsHooks.autosync = faAutosync;
  gRecordsHooks.onWCheck = faOnWCheck;
  gRecordsHooks.onWCheckClient = faOnWCheckClient;
  gRecordsHooks.checkSerNr = WCheckSerNr;
  gRecordsHooks.numberingLock = NumberingLock;
  gRecordsHooks.dupTest = FnOnDupTest;
  gRecordsHooks.dupTest2 = FnOnDupTest2;
  gRecordsHooks.blockCheck = BlnOnWCheck;
  gRecordsHooks.blockImport = BlnOnImport;
  gRecordsHooks.blockUpdate = BlnOnUpdate;
  gRecordsHooks.transactionText = TRExtYc;
  gRecordsHooks.liquidityText = LiqInfoExtYc;
  // The start-up layer's steps the database layer runs while it opens a
  // database and in the soft restart.
  gRecordsHooks.setCurrentLanguage = [](const char* code, int length, bool fetch) {
    return SetCurrentLanguage(nullptr, code, length, fetch);
  };
  gRecordsHooks.missingLanguageObjects = MissingLanguageObjects;
  gRecordsHooks.backupFiles = GetBackupFiles;
  gRecordsHooks.updateExternalSettings = DoUpdateExternalSettings;
  gRecordsHooks.cacheSize = GetCacheSize;
  gRecordsHooks.preDBEnablers = TestForPreDBEnablers;
  gRecordsHooks.runCustomDataDef = RunCustomDataDef;
  gRecordsHooks.execStartups = Exec_startupsQuilo;
  gRecordsHooks.productVATLaw = ProductVATLaw;
  gRecordsHooks.removeAllTasks = RemoveAllTask;
  gRecordsHooks.setupCompList = SetupCompList;
  gRecordsHooks.downloadClientFiles = DownloadClientFiles;
  gRecordsHooks.recompileFiles = RecompileFiles;
  // A record's links follow it, go with it and join it to an attachment.
  gRecordsHooks.moveLinks = MoveRLinks;
  gRecordsHooks.removeLinks = RemoveRLinks;
  gRecordsHooks.linkPost = RLinkPost;
  gRecordsHooks.linkText = SetLinkText;
  gRecordsHooks.registerDisplayName = FindNameFromVc;
  // Dates appended in the thread's format may be long dates, whose month
  // names are the records layer's.
  SetCurrentDateTextSource([](const m4date* date, unsigned char* out) { M4ToStr(date, M4Date, out); });
  // The flag of the current company's country comes from its VAT law.
  SetCurCountryCodeHook([](hstring& out) { VATLawCode(GetVATLaw(), out); });
}
