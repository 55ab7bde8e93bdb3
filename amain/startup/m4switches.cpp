#include "startup/m4switches.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "engine/d4state.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4marker.h"
#include "records/m4blocks.h"
#include "startup/m4global.h"
#include "values/m4numtext.h"
#include "winmgr/w4window.h"
#include "platform/osfiles.h"

namespace {

bool (*g_settings_loader)(m4startsettings&) = nullptr;

// The marker list of one stage, freed when the stage ends.
class MarkerList {
 public:
  MarkerList() { SetupFilesInFolder(&list_); }
  ~MarkerList() { m4free(list_); }
  MarkerList(const MarkerList&) = delete;
  MarkerList& operator=(const MarkerList&) = delete;
  uint8_t has(const char* name) const { return TestEnablerFile(list_, name) ? 1 : 0; }
  int number(const char* name, int defaultValue) const {
    int value = defaultValue;
    TestEnablerLongIntFile(list_, name, &value, defaultValue);
    return value;
  }
  bool text(const char* name, hstring& out) const { return TestEnablerStringFile(list_, name, out); }

 private:
  handle_dummy_struct* list_ = nullptr;
};

// The fields of "ModuleBlock" the start-up reads, by the names the data
// definitions give them; each is copied as it is stored.
struct ModuleField {
  const char* name;
  uint8_t m4startsettings::*flag;   // a switch (nonzero: on)
  int32_t m4startsettings::*number; // or a number
};
const ModuleField kModuleFields[] = {
    {"ServerRequests", &m4startsettings::serverRequests, nullptr},
    {"ClientDocuments", &m4startsettings::documentPrinting, nullptr},
    {"ClientReports", &m4startsettings::reports, nullptr},
    {"OpenTCPAccess", &m4startsettings::openTcpAccess1, nullptr},
    {"OpenTCPRegistration", &m4startsettings::openTcpAccess2, nullptr},
    {"IdleWork", &m4startsettings::idleWork, nullptr},
    {"UserList", &m4startsettings::userList, nullptr},
    {"OneClientTest", &m4startsettings::oneClientTest, nullptr},
    {"NoMailFetchers", &m4startsettings::noMailFetchers, nullptr},
    {"LangStateFlag", &m4startsettings::langStateFlag, nullptr},
    {"StoreMachineAddress", &m4startsettings::storeMachineAddress, nullptr},
    {"DistributeQslcust", &m4startsettings::distributeQslcustAtLogin, nullptr},
    {"ExportWithSeqnos", &m4startsettings::exportWithSeqnos, nullptr},
    {"DocPrintRecord", &m4startsettings::documentPrintRecord, nullptr},
    {"BackgroundDocPrinting", &m4startsettings::backgroundDocPrinting, nullptr},
    {"OpenTCPListener", &m4startsettings::openTcpModule, nullptr},
    {"HTMLReports", &m4startsettings::htmlReports, nullptr},
    {"NewReportWindows", &m4startsettings::newReportWindows, nullptr},
    {"ExecAreas", nullptr, &m4startsettings::execAreas},
    {"WebRequestThreads", nullptr, &m4startsettings::webRequestThreads},
    {"HTTPThreads", nullptr, &m4startsettings::httpThreads},
    {"ClientQuitMinutes", nullptr, &m4startsettings::clientQuitMinutes},
    {"MatEditing", nullptr, &m4startsettings::matEditing},
};

int32_t clamp32(int64_t value) { return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : int32_t(value); }

// The module settings read from the installation's stored settings blocks
// (kept once for all companies); a field the data definitions do not declare keeps
// its default. The cache size is not read from the blocks: it is asked
// while the database is being opened.
bool read_module_settings(m4startsettings& s) {
  const int company = kInstallationBlocks;
  int64_t value = 0;
  for (const ModuleField& f : kModuleFields) {
    if (!M4BlockGetInt(company, "ModuleBlock", f.name, &value)) continue;
    if (f.flag) s.*f.flag = value != 0 ? 1 : 0;
    else s.*f.number = clamp32(value);
  }
  if (M4BlockGetInt(company, "ModuleBlock", kReportParallelismField, &value)) s.reportParallelism = int16_t(value);
  if (M4BlockGetInt(company, "ModuleBlock", "MaxWebPost", &value)) s.maxWebPostK = clamp32(value);
  if (M4BlockGetInt(company, "CloudSecurityBlock", "BlockCloudDownloads", &value)) s.blockCloudDownloads = value != 0;
  return true;
}

// fromBlocks false: only a loader set by SetStartupSettingsLoader is asked.
void load_settings(m4startsettings& s, bool fromBlocks = true) {
  std::memset(&s, 0, sizeof s);
  s.maxWebPostK = -1;
  if (!(g_settings_loader ? g_settings_loader(s) : !fromBlocks || read_module_settings(s))) {
    std::memset(&s, 0, sizeof s);
    s.maxWebPostK = -1;
  }
}

// The number of a text from pos up to the next colon or the end.
int32_t number_at(const hstring& text, int pos) {
  unsigned char p[256];
  int n = 0;
  while (pos < text.length() && text.data()[pos] != ':' && n < 255) p[1 + n++] = uint8_t(text.data()[pos++]);
  p[0] = uint8_t(n);
  return StrToLongInt(p);
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Whether the installation runs the bookkeeping product; until the edition
// logic exists every installation counts as such.
bool is_quilo() { return true; }

}  // namespace

void SetStartupSettingsLoader(bool (*loader)(m4startsettings& out)) { g_settings_loader = loader; }

namespace {

void check_machine_mode(const MarkerList& markers) {
  m4switches& sw = ggp->sw;
  sw.sendWRLog = markers.has("EnSendWRLog");
  sw.noTlsVerify = markers.has("EnNoTlsVerify");
  sw.largeFileTest = markers.has("EnableTLF");
  sw.noCompListSync = markers.has("EnNoCompListSync");
  hstring test;
  sw.testService = markers.text("EnabTestEn", test) ? 1 : 0;
  if (sw.testService) {
    // host:port1:port2
    int first = 0;
    while (first < test.length() && test.data()[first] != ':') first++;
    sw.testServiceHost.copy_data(test.data(), first);
    int second = first + 1;
    while (second < test.length() && test.data()[second] != ':') second++;
    sw.testServicePort1 = first < test.length() ? number_at(test, first + 1) : 0;
    sw.testServicePort2 = second < test.length() ? number_at(test, second + 1) : 0;
  }
}

void startup_enablers(const MarkerList& markers) {
  m4switches& sw = ggp->sw;
  sw.noDBCopy = markers.has("EnNoDBCopy");
  sw.noBonjour = markers.has("EnabNoBo");
  sw.qslWarnUnused = markers.has("EnQslWarn");
}

}  // namespace

void CheckMachineMode() { check_machine_mode(MarkerList()); }

void TestForStartupEnablers() { startup_enablers(MarkerList()); }

void CheckMachineModeAndStartupEnablers() {
  // The two stages run back to back: one listing of the folders serves both.
  MarkerList markers;
  check_machine_mode(markers);
  startup_enablers(markers);
}

void TestForPreDBEnablers() {
  MarkerList markers;
  m4switches& sw = ggp->sw;
  const m4cmdline& cmd = ggp->cmd;
  sw.autoUpdate = markers.has("DoAutUEn") ? 1 : (OSFixAutoUpdate() ? 1 : 0);
  sw.rebuildFromQob = markers.has("EnabRQSL");
  sw.noReportVersion = markers.has("ENoRnVer");
  sw.logTime = markers.has("ELogTime");
  if (cmd.clone) {
    sw.stopInternetServices = 1;
  } else {
    sw.stopInternetServices = markers.text("EnSTOPIS", sw.stoppedServices) ? 1 : 0;
  }
  sw.newMail = markers.has("EnOldMail") ? 0 : 1;
  if (sw.newMail) LogCText("*** running with new mail receiving and parsing ***", kVerbSilent, nullptr);
  sw.noMailFetchers = markers.has("EnabNOML");
  sw.logWebRequests = markers.has("EnabLOGT");
  sw.openTcpMarker = markers.has("EnabOTCP");
  sw.checkRemoteCalls = markers.has("EnabLRC");
  sw.chatAllowed = markers.has("EnNoSkype") ? 0 : 1;
  sw.attachInTextBackup = markers.has("EnAttachInTB");
  sw.refuseWebLoginContact = markers.has("EnabLIWC");
  sw.refuseWebLoginUser = markers.has("EnabLIWU");
  sw.noWebAutoLogin = markers.has("EnabNWAL");
  sw.forceMirror = cmd.forceMirror ? 1 : markers.has("EnForceMirror");
  sw.iosQslcust = markers.has("EniOSQslcust");
  sw.poolWebclients = markers.has("EnPoolWebclients");
  sw.itemCodeBeginningFilter = markers.has("EnItemCodeBeginningFiltering");
  sw.noVtlWebRequests = markers.has("EnNoVtlWR");
  sw.clientOnly = markers.has("EnClientOnly");
  sw.blockSMSVc = markers.has("EnBlockSMSVc");
  if (!cmd.badge.empty()) {
    sw.badge = cmd.badge;
  } else {
    markers.text("EnBadge", sw.badge);
  }
  // The storage engine keeps its own copy of this switch.
  D4E().reportVersioning = !sw.noReportVersion;
}

void TestForEnablers() {
  MarkerList markers;
  m4switches& sw = ggp->sw;
  const m4cmdline& cmd = ggp->cmd;
  m4startsettings s;
  load_settings(s);

  sw.idlePacing = 3;
  sw.serverRequests = s.serverRequests;
  sw.documentPrinting = s.documentPrinting;
  sw.reports = s.reports;
  sw.openTcpAccess1 = s.openTcpAccess1;
  sw.openTcpAccess2 = s.openTcpAccess2;
  sw.idleWork = s.idleWork;
  sw.userList = s.userList;
  sw.oneClientTest = s.oneClientTest;
  sw.noMailFetchersModule = s.noMailFetchers;
  sw.storeMachineAddress = s.storeMachineAddress;
  sw.distributeQslcustAtLogin = s.distributeQslcustAtLogin;
  sw.exportWithSeqnos = s.exportWithSeqnos;
  sw.documentPrintRecord = s.documentPrintRecord;
  sw.reportParallelism = s.reportParallelism;
  if (sw.reportParallelism != 0) {
    char line[80];
    std::snprintf(line, sizeof line, "Reports of clients run in report areas (report parallelism %d)",
                  int(sw.reportParallelism));
    LogCText(line, kVerbSilent, nullptr);
  }
  sw.backgroundDocPrinting = s.backgroundDocPrinting;
  sw.openTcpListener = (sw.openTcpMarker && s.openTcpModule) ? 1 : 0;
  sw.storeLoginRecords = 1;
  if (cmd.exportSeqnos == 1) sw.exportWithSeqnos = 1;
  if (cmd.exportSeqnos == 2) sw.exportWithSeqnos = 0;

  sw.execAreaCount = s.execAreas <= 0 ? 2 : (s.execAreas > 100 ? 100 : s.execAreas);
  if (!sw.execAreaTable) {
    // One entry per area for the rest of the run; never freed.
    sw.execAreaTable = new int64_t[100]();
  }
  for (int i = 0; i < sw.execAreaCount; i++) sw.execAreaTable[i] = 0;
  sw.webRequestThreads = s.webRequestThreads <= 0 ? 3 : (s.webRequestThreads > 100 ? 100 : s.webRequestThreads);
  sw.serviceRequestThreads = 1;
  int http = s.httpThreads < 0 ? 0 : s.httpThreads;
  if (cmd.httpThreads > 0) http = cmd.httpThreads;
  sw.httpThreadCount = clamp(http, 0, 20);
  if (ggp->programType == 11) {
    sw.openTcpAccess1 = 1;
    sw.openTcpAccess2 = 1;
  }

  sw.fileInspection = markers.has("pzoq7ure");
  sw.importSkipLockCheck = markers.has("EnabLOCK");
  sw.noIdleTasksInUI = markers.has("EnabNOID");
  sw.noAutoLogoff = markers.has("EnabNOAL");
  sw.listDeleteMatrixRows = markers.has("EnabMDEL");
  sw.importLog = markers.has("EnImpLog");
  sw.importSkipHook = markers.has("EnabNIRO");
  sw.mailDebug = cmd.mailDebug ? 1 : markers.has("EnMailDB");
  sw.noQobCheck = cmd.disableQobCheck ? 1 : markers.has("EnabQOOB");
  sw.openTcpUtf8 = markers.has("EnabOTCU");
  sw.reportEventRepoll = markers.has("EnabWREP");
  sw.oldFileTransfer = markers.has("EnabOLDF");
  sw.smtpFromIdle = cmd.clone ? 0 : (markers.has("EnNoSMTP") ? 0 : 1);
  sw.popOneAtATime = markers.has("EnabPOPS");
  sw.scriptTestFlag = markers.has("EnabTREL");
  sw.mime8Bit = markers.has("EnNo8BMIME") ? 0 : 1;
  sw.repPicFrame = markers.has("EnabRepPicFrame");
  sw.storeEmailSource = markers.has("EnStoreEmailSource");
  sw.layoutGrid = markers.has("EnGrid");
  hstring tag;
  markers.text("EnPKGT", tag);
  sw.packageTag = tag.trim();
  markers.text("EnabAFIN", sw.autoImportName);
  if (sw.autoImportName.empty()) sw.autoImportName.copyc("AutIn");
  ggp->autoImportFolder = sw.autoImportName;
  sw.openTcpIdleSeconds = markers.number("EnabOTIM", -1);
  if (sw.openTcpIdleSeconds <= 0) sw.openTcpIdleSeconds = -1;
  sw.idleUserMinutes = markers.number("EnabTIME", 10);
  if (sw.idleUserMinutes <= 0) sw.idleUserMinutes = 10;
  sw.clientQuitMinutes = markers.number("EnabTCSD", s.clientQuitMinutes);
  if (sw.clientQuitMinutes <= 0) sw.clientQuitMinutes = -1;
  sw.styleVersion = markers.number("EnStylV", -1);
  sw.reportVersion = markers.number("EnRepV", -1);
  sw.messageWait = markers.has("EnMsgWait");
  sw.messageWaitMs = markers.number("EnMsgWait", -1);
  sw.serverDelay = markers.has("EnSvrDelay");
  sw.serverDelayMs = markers.number("EnSvrDelay", -1);
  sw.formDefByName = markers.has("EnFormDef");
  sw.serialPortFile = markers.has("EnSerialPort");
  sw.multiDocPdf = markers.has("EnMultiDocPdf");
  sw.logHttpRequests = markers.has("ENLogHTR");
  sw.webClientPoolSize = markers.number("EnWebClientPool", 5);
  sw.syncPollTicks = markers.number("EnSyncPollTicks", 180);
  if (cmd.longSyncPoll) sw.syncPollTicks = 10000;
  sw.htmlReports = s.htmlReports;
  sw.newReportWindows = s.newReportWindows;
  if (markers.has("EnHTMLReport")) sw.htmlReports = 1;
  if (markers.has("EnNewReportWindow")) sw.newReportWindows = 1;
  sw.guiServer = (markers.has("EnabGuiServ") || !is_quilo()) ? 1 : 0;
  sw.noAutoImportChats = markers.has("EnNoAutoImportSkypeChats");

  if (sw.newReportWindows && !sw.htmlReports) {
    LogCText("new report windows require html reports, enabling html reports for you now", kVerbSilent, nullptr);
    sw.htmlReports = 1;
  }
  // Report-specification windows ("...RClass") take the new style: they
  // show their report beside the criteria and run it as the criteria
  // change.
  Wst().newReportStyle = sw.newReportWindows != 0;
  sw.autoPasteSpecial = 1;
  int64_t post = int64_t(s.maxWebPostK) * 1000;
  if (post < 10000 || post > 536870896) {
    if (s.maxWebPostK != -1) {
      LogCText("Max Web Post outside allowed range, using default value instead", kVerbSilent, nullptr);
    }
    post = 400000;
  }
  sw.maxWebPost = int32_t(post);
  sw.matEditing = s.matEditing;
  if (sw.matEditing == 0 && int(GetThreadCompileType()) == 7) sw.matEditing = 1;
  sw.readOnce = 1;
  DoUpdateExternalSettings(s.blockCloudDownloads != 0);
}

void UpdateExternalSettings() {
  m4startsettings s;
  load_settings(s);
  DoUpdateExternalSettings(s.blockCloudDownloads != 0);
}

void DoUpdateExternalSettings(bool blockCloudDownloads) {
  if (blockCloudDownloads) {
    F4CreateDirHierarchyC("ServerSettings/BlockDownloads");
    int file = F4OpenC("ServerSettings/BlockDownloads", F4FILE_READ | F4FILE_WRITE | F4FILE_CREATE);
    if (F4IsValid(file)) F4Close(file);
  } else {
    F4DeleteC("ServerSettings/BlockDownloads");
  }
}

uint64_t GetCacheSize(uint64_t defaultSize) {
  m4startsettings s;
  load_settings(s, false);
  uint64_t size = defaultSize;
  if (s.dbCacheSizeK > 0) {
    size = uint64_t(s.dbCacheSizeK) * 1024;
    ggp->sw.cacheSizeGiven = 1;
  }
  if (ggp->cmd.dbCacheOption != 0) {
    size = ggp->cmd.dbCacheOption;
    ggp->sw.cacheSizeGiven = 1;
  }
  if (size > uint64_t(INT64_MAX)) size = uint64_t(INT64_MAX);  // the cache counts in signed bytes
  return size < 10000 ? 10000 : size;
}
