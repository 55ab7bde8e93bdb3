// The seams through which lower layers reach higher ones, filled by each
// higher layer's own init: run once by the start-up sequence (and by the
// test, fuzz and benchmark set-ups) right after the global record is set
// up, before any other thread starts.
#pragma once

#include "accounting/a4seams.h"
#include "client/m4companies.h"
#include "client/m4client.h"
#include "client/m4seams.h"
#include "commands/w4cmdseams.h"
#include "commands/w4languages.h"
#include "commands/w4pastespec.h"
#include "engine/d4hooks.h"
#include "commands/w4savewins.h"
#include "compiler/q4build.h"
#include "compiler/q4calls.h"
#include "compiler/q4callstack.h"
#include "compiler/q4window.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4seams.h"
#include "controls/w4toolw.h"
#include "defs/d8lookup.h"
#include "defs/d8seams.h"
#include "devtools/t4devmode.h"
#include "devtools/t4windefs.h"
#include "engine/d4state.h"
#include "links/l4reports.h"
#include "links/l4seams.h"
#include "defs/d8errors.h"
#include "lists/u4listhead.h"
#include "lists/u4listseams.h"
#include "defs/d8strings.h"
#include "mail/n4seams.h"
#include "net/s4send.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4hooks.h"
#include "records/m4dblog.h"
#include "records/m4seams.h"
#include "server/s4seams.h"
#include "startup/m4features.h"
#include "startup/m4idle.h"
#include "startup/m4progvalues.h"
#include "startup/m4hooks.h"
#include "startup/m4idlestate.h"
#include "startup/m4idletick.h"
#include "startup/m4language.h"
#include "startup/m4serverupdate.h"
#include "sync/y4seams.h"
#include "users/u4seams.h"
#include "values/m4datenames.h"
#include "vm/m4routines.h"
#include "vm/m4exec.h"
#include "vm/m4runerr.h"
#include "vm/m4seams.h"
#include "startup/m4scriptflags.h"
#include "web/h4analyse.h"
#include "web/h4seams.h"
#include "startup/m4syslist.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4loginattempt.h"
#include "startup/m4product.h"
#include "startup/m4vatlaw.h"
#include "startup/m4version.h"
#include "base/m4productcode.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4seams.h"
#include "winmgr/w4services.h"
#include "winmgr/w4vars.h"

inline void InstallLayerSeams() {
  static bool installed = false;  // hook lists must not fill twice
  if (installed) return;
  installed = true;
  InitDefsSeams();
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
  SetLanguageLoadHooks(languageLoad);
  // Script run errors dump the call stack with the routines' names and
  // write values as the records layer does.
  RunErrorHooks runErrors;
  runErrors.callStack = QslCallStack;
  runErrors.valueText = M4ToStr;
  SetRunErrorHooks(runErrors);
  // The compiler notes window definitions for the developer tools.
  WindowToolHooks windowTools;
  windowTools.startWindow = StartCompilingOneWindow;
  windowTools.dataWanted = WindowDefDataWanted;
  windowTools.addData = AddWindowDefData;
  windowTools.switchOn = WindowToolSwitchOn;
  SetWindowToolHooks(windowTools);
  InitRecordsSeams();
  // The engine's hot copy takes back the copy request; history asks
  // whether synchronisation is on.
  gEngineHooks.cancelCopyRequest = [] { IdleState().copyNow = 0; };
  gEngineHooks.syncActive = [] { return IdleState().syncActivate != 0; };
  gEngineHooks.syntheticField = GetSyntField;
  InitUsersSeams();
  gUsersHooks.refreshSampleDatabaseFlag = UpdateSampleDatabaseFlag;
  InitClientSeams();
  InitServerSeams();
  InitSyncSeams();
  InitLinksSeams();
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
  InitAccountingSeams();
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
  // The system lists that window dispatch fills.
  SetSystemListFns(Do_DispBlock, DispTSerS);
  ProductFacts facts;
  facts.hasLocalization = static_cast<bool (*)(const char*)>(HasLocalization);
  facts.bankEdition = IsDravnikProduct;
  SetProductFacts(facts);
  SetBackgroundWindowSwitch(SetToolWindowSwitch);
  SetRestoredWindowsSink([](bool on) { SetWindowFlag(kDidRestoreWindows, on); });
  SetServerUpdateFn(DoServerUpdate);
  // The window layer's module switch keeps the current module here.
  CurrentModuleHooks module;
  module.get = [] {
    const hstring& m = IdleState().currentModule;
    return m.data() ? std::string(m.data(), size_t(m.length())) : std::string();
  };
  module.set = [](const char* code) { IdleState().currentModule.copyc(code); };
  SetCurrentModuleHooks(module);
  // The report lists of the windows follow the current module.
  SetCurrentModuleFn([] {
    const hstring& module = IdleState().currentModule;
    return module.data() ? std::string(module.data(), size_t(module.length())) : std::string();
  });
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
  SetPaintHooks(paint);
  // The flag of the current company's country comes from its VAT law.
  SetCurCountryCodeHook([](hstring& out) { VATLawCode(GetVATLaw(), out); });
}
