#include "accounting/a4runs.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <algorithm>

#include "accounting/a4printgroup.h"
#include "accounting/a4qslrcp.h"
#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4runmodes.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "impex/i4textout.h"
#include "forms/g4docstate.h"
#include "links/l4reccode.h"
#include "links/l4reports.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "phone/p4sysmess.h"
#include "records/m4dbseams.h"
#include "vm/m4areas.h"
#include "vm/m4repqueue.h"
#include "vm/q4hash.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "net/s4mainqueue.h"
#include "net/s4send.h"
#include "wire/c4kinds.h"
#include "base/m4area.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "values/m4textsearch.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "vm/q4hash.h"
#include "records/m4fields.h"
#include "base/m4workstate.h"
#include "users/m4sessions.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4writers.h"
#include "commands/w4shell.h"
#include "client/m4outstanding.h"
#include "base/m4log.h"
#include "defs/d8strings.h"
#include "wire/c4outstanding.h"
#include "controls/w4repaint.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

struct Running {
  std::string id;
  int32_t slot;
  bool cancelled;
};

std::mutex g_mutex;
std::vector<ReportRun> g_reports, g_maints;
std::vector<Running> g_running;

void Note(std::vector<ReportRun>& runs, ReportRun run) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (runs.size() >= 100) runs.erase(runs.begin());
  runs.push_back(std::move(run));
}

std::string RunName(FileDesc2* criteria, void* image) {
  if (!criteria || !image) return {};
  unsigned char name[256];
  F3Get(criteria, image, "repname", name, 0);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}
}  // namespace

namespace {

std::atomic<int32_t> g_reportCounter{0};
thread_local int32_t t_reportKey = 0;
thread_local bool t_progressStarted = false;
thread_local int64_t t_progressStamp = 0;

std::mutex g_uiMutex;
std::vector<UiRunningReport> g_ui;
constexpr int32_t kReportLastWindow = 100;
int32_t g_nextWindow = kReportLastWindow;

// The window's "TransferSz" and "TransferPos", redrawn.
void ShowReportProgress(int32_t window, int32_t total, int32_t position) {
  if (window < 1 || window > kReportLastWindow || !WindowOpen(window)) return;
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  PutWnLong(short(window), "TransferSz", total, exec);
  PutWnLong(short(window), "TransferPos", position, exec);
  SetUpdate(short(window));
}

struct ProgressEvent {
  int32_t key, total, position;
  std::string text;
};

}  // namespace

int32_t ReportCounter() { return g_reportCounter.load(); }
int32_t CurrentReportKey() { return t_reportKey; }

int32_t StartUiRunningReport() {
  UiRunningReport entry;
  entry.key = g_reportCounter.load() + 1;
  entry.startMs = int64_t(MillisecondsSinceStart());
  std::lock_guard<std::mutex> lock(g_uiMutex);
  g_ui.push_back(entry);
  return entry.key;
}

void RemoveUiRunningReport(int32_t key) {
  int32_t window = 0;
  {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    for (auto it = g_ui.begin(); it != g_ui.end(); ++it)
      if (it->key == key) {
        window = it->window;
        g_ui.erase(it);
        break;
      }
  }
  // The entry's progress window goes with it.
  if (window > 0 && window <= kReportLastWindow && WindowOpen(window)) WClose(short(window), 1);
}

std::vector<UiRunningReport> UiRunningReports() {
  std::lock_guard<std::mutex> lock(g_uiMutex);
  return g_ui;
}

namespace {

std::atomic<int64_t> g_progressArrived{0};

// Progress to the client of a slot: false when the slot has no connection.
bool SendProgressToSlot(m4_slot_id slot, int32_t key, int32_t total, int32_t position, const std::string& text) {
  const socket_ref socket = slot >= 0 ? SlotSocket(slot) : -1;
  if (socket < 0) return false;
  m4area* body = NewM4Area();
  ROSendLong(body, key);
  ROSendLong(body, total);
  ROSendLong(body, position);
  hstring h;
  ROSendStrm(body, h.copy_data(text.data(), int(text.size())));
  (void)SendDataSV(socket, body, smUpdateReportProgress, SlotSessionId(slot), 0, nullptr);
  FreeM4Area(body);
  return true;
}

}  // namespace

int64_t ReportProgressArrived() { return g_progressArrived.load(); }

void SendReportStillRunning(m4_slot_id slot, int64_t* lastMs) {
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (*lastMs != 0 && now - *lastMs < 1000) return;
  *lastMs = now;
  (void)SendProgressToSlot(slot, 0, -1, -1, std::string());
}

void Do_UpdateUiRunningReportProgress(int32_t key, int32_t total, int32_t position, const std::string& text) {
  g_progressArrived.fetch_add(1);
  int32_t window = 0;
  {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    for (UiRunningReport& e : g_ui)
      if (e.key == key) {
        e.total = total;
        e.position = position;
        e.text = text;
        window = e.window;
        break;
      }
  }
  ShowReportProgress(window, total, position);
}

int TreatReportProgressEvent(int, void* data, int, void*) {
  std::unique_ptr<ProgressEvent> event(static_cast<ProgressEvent*>(data));
  if (event) Do_UpdateUiRunningReportProgress(event->key, event->total, event->position, event->text);
  return 0;
}

void UpdateUiRunningReportProgressAt(int32_t key, int32_t total, int32_t position, const std::string& text,
                                     int64_t nowMs) {
  if (!t_progressStarted || nowMs - t_progressStamp <= 1000) {
    if (!t_progressStarted) t_progressStamp = nowMs;
    t_progressStarted = true;
    return;
  }
  t_progressStamp = nowMs;
  if (SendProgressToSlot(GetThreadSlotno(), key, total, position, text)) return;
  if (IsMainThread()) {
    Do_UpdateUiRunningReportProgress(key, total, position, text);
    return;
  }
  // The list and its windows belong to the main thread.
  CommonEnqueueMessage(new ProgressEvent{key, total, position, text}, kTxMessageType(kReportProgressEvent), -1, 0);
}

void UpdateUiRunningReportProgress(int32_t key, int32_t total, int32_t position, const std::string& text) {
  UpdateUiRunningReportProgressAt(key, total, position, text, int64_t(MillisecondsSinceStart()));
}

int IdlePollUiRunningReports() {
  std::vector<int32_t> keys;
  {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    for (const UiRunningReport& e : g_ui)
      if (e.window < 1 && e.total > 0) keys.push_back(e.key);
  }
  int opened = 0;
  for (int32_t key : keys) {
    // Opened outside the lock: the window's definition runs script code.
    int32_t window = WindowTableExists() ? WNamedOpen("ReportProgressWClass", nullptr) : 0;
    std::lock_guard<std::mutex> lock(g_uiMutex);
    UiRunningReport* entry = nullptr;
    for (UiRunningReport& e : g_ui)
      if (e.key == key) entry = &e;
    if (!entry) {
      if (window > 0) WClose(short(window), 1);
      continue;
    }
    // Without a definition of the class the entry gets a number past the
    // window table, so that it is not asked again.
    if (window <= 0) window = ++g_nextWindow;
    entry->window = window;
    ShowReportProgress(window, entry->total, entry->position);
    opened++;
  }
  return opened;
}

std::optional<UiRunningReport> UiRunningReportOfWindow(int wn) {
  std::lock_guard<std::mutex> lock(g_uiMutex);
  for (const UiRunningReport& e : g_ui)
    if (wn > 0 && e.window == wn) return e;
  return std::nullopt;
}

namespace {

std::atomic<NativeReportRunner> g_nativeReports{nullptr};

// Pushes a copy of the record and calls the script routine when one has
// the name; nothing when none has.
void CallLogRoutine(const char* routine, FileDesc2* reg, const void* image) {
  glExecType* exec = GetThreadExec();
  VmRoutine found{};
  if (!exec || !reg || !image || !QslRoutine(routine, &found, nullptr)) return;
  const int32_t before = exec->stackSz;
  Push_record(reg, image, exec);
  CallQsl(routine);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

std::string FieldText(const record& r, const char* name) {
  if (r.field_offset(name) < 0) return {};
  char text[256];
  r.get_cstring(name, text);
  return text;
}

// A name from a client that is no built-in runs only as a registered run
// of that kind whose routine is loaded.
bool ClientMayRunRoutine(const std::string& name, int kind) {
  if (!ServingClient()) return true;
  std::vector<Rp2Desc> table;
  if (kind == 0) table = GetRepRecp();
  else if (kind == 2) table = GetMcwRecp();
  else table = GetEcwRecp();
  for (const Rp2Desc& e : table)
    if (e.name == name) return true;
  // Documents and shown maintenance runs are registered in the report
  // and maintenance tables under their own kinds.
  if (kind == 0)
    for (const Rp2Desc& e : GetDocRecp())
      if (e.name == name) return true;
  LogCText(("A client asked for " + name.substr(0, 60) + ", which is not a registered run: refused").c_str(),
           kVerbSilent, nullptr);
  // The request gets no answer that its client reads (a report's is not
  // waited for): the person who asked is told in a system message.
  SendSysMess(GetThreadSlotno(), (name.substr(0, 60) + " is not a registered run here: refused").c_str(), "Server");
  return false;
}

// The two thousands flags of the context's language state for a report:
// both cleared, the report's set on the media 6, 1, 22, 27, 25, 10 and
// 16; both put back at the end.
class ReportThousandsScope {
 public:
  ReportThousandsScope(glExecType* exec, int medium) : state_(ExecLangState(exec)) {
    if (!state_) return;
    user_ = state_->thousSepf;
    report_ = state_->reportThousSepf;
    state_->thousSepf = 0;
    switch (medium) {
      case 6: case 1: case 22: case 27: case 25: case 10: case 16: state_->reportThousSepf = 1; break;
      default: state_->reportThousSepf = 0; break;
    }
  }
  ~ReportThousandsScope() {
    if (!state_) return;
    state_->thousSepf = user_;
    state_->reportThousSepf = report_;
  }
  ReportThousandsScope(const ReportThousandsScope&) = delete;
  ReportThousandsScope& operator=(const ReportThousandsScope&) = delete;

 private:
  m4LangState* state_;
  uint8_t user_ = 0, report_ = 0;
};

// A report on the printer takes the print group chosen for it: the
// group's printer, escape sequence and connection become the thread's,
// the printer's name the document job's port, and a printer name of the
// screen, the file medium or a PC printer moves the report there. Every
// report starts without the choice of the one before.
void UsePrintGroup(record& rc, const std::string& name) {
  PrintJobArea& job = ThreadPrintJob();
  job.JobPort.clear();
  job.EscSeq.clear();
  job.PrintConnection = -1;
  if (rc.field_offset("Media") < 0 || rc.get_integer("Media") != 1) return;
  unsigned char group[256];
  GetRnPrinterName(name, group);
  if (group[0] == 0) return;
  NewTestPG(std::string(reinterpret_cast<const char*>(group + 1), group[0]));
  glDoc2Type* doc = ThreadDocState();
  doc->Port[0] = static_cast<unsigned char>(job.JobPort.size());
  std::memcpy(doc->Port + 1, job.JobPort.data(), job.JobPort.size());
  rc.set_integer("Media", PrintGroupMedium(job.JobPort));
  SetThreadRepCancel(0);
}

}  // namespace

ReportRecordScope::ReportRecordScope(const record& criteria) : media_(CurrentMedia()) {
  if (record* had = ThreadReportCriteria()) saved_ = std::make_unique<record>(*had);
  SetThreadReportCriteria(&criteria);
}

ReportRecordScope::~ReportRecordScope() {
  SetThreadReportCriteria(saved_.get());
  SetMedia(media_);
}

void SetNativeReportRunner(NativeReportRunner runner) { g_nativeReports.store(runner); }

void TellReportClosedToSession(m4_slot_id slot, const std::string& repname) {
  constexpr int kMsgNoRight = 1274;
  std::string title = repname;
  for (const Rp2Desc& e : GetRepRecp())
    if (e.name == repname && !e.title.empty()) title = e.title;
  LogCText((repname.substr(0, 60) + " stopped: it read what the user's access rights close").c_str(), kVerbSilent,
           nullptr);
  SendSysMess(slot, UserErrorText(kMsgNoRight, title.substr(0, 60).c_str()).c_str(), "Server");
}

int16_t Do_Report(FileDesc2* criteria, void* image, bool runHere) {
  const std::string name = RunName(criteria, image);
  Note(g_reports, {name, int32_t(GetThreadSlotno()), runHere});
  const int32_t key = ++g_reportCounter;
  glExecType* exec = GetThreadExec();
  if (!exec || name.empty() || !criteria || !image) return 0;
  const m4_slot_id slot = GetThreadSlotno();
  record rc(criteria);
  rc.copy(image);
  // Numbers group their thousands on the media a person reads (screen,
  // printer, PDF, PC printer, file medium), never in export files; the
  // context's own choice comes back after the report.
  ReportThousandsScope thousands(exec, rc.field_offset("Media") >= 0 ? rc.get_integer("Media") : 0);
  SetThreadRepCancel(0);
  if (rc.field_offset("sStartDate") >= 0 && rc.field_offset("sm1") >= 0) {
    m4date from{}, to{};
    rc.get_date("sStartDate", from);
    rc.get_date("sEndDate", to);
    rc.set_integer("sm1", DateGetIntMonth(&from));
    rc.set_integer("em1", DateGetIntMonth(&to));
  }
  if (!WCheckReport(rc)) return 0;
  UsePrintGroup(rc, name);
  ReportRecordScope scope(rc);
  VarPool* const savedPool = exec->varPool;
  exec->varPool = NewVarPool();
  const int32_t savedKey = t_reportKey;
  t_reportKey = key;
  int16_t result = 0;
  if (const CRunProc proc = CReportAddr(name.c_str())) {
    proc(rc);
    CallLogRoutine("UserActionLogReport", rc.get_fnr(), rc.get_dpr());
  } else if (ClientMayRunRoutine(name, 0)) {
    // The developer reports run by name unless the loaded objects define
    // a routine of that name.
    VmRoutine routine{};
    const NativeReportRunner native = g_nativeReports.load();
    if (native && !QslRoutine(name.c_str(), &routine, nullptr) && native(name.c_str(), criteria, image)) {
      CallLogRoutine("UserActionLogReport", rc.get_fnr(), rc.get_dpr());
    } else if (!runHere && ReportParallelity() != kReportParallelityNone && ServingClient()) {
      if (!CallQslWithRcp2(name, rc.get_fnr(), rc.get_dpr(), slot, key)) {
        LogCText("MAINTDEBUG: Do_Report", kVerbSilent, nullptr);
        result = 1;
      }
      CallLogRoutine("UserActionLogReport", rc.get_fnr(), rc.get_dpr());
    } else if (CallQslWithRcp(name, rc.get_fnr(), rc.get_dpr(), true)) {
      CallLogRoutine("UserActionLogReport", rc.get_fnr(), rc.get_dpr());
    }
  }
  t_reportKey = savedKey;
  FreeVarPool(&exec->varPool);
  exec->varPool = savedPool;
  return result;
}

int16_t Do_Maint(FileDesc2* criteria, void* image) {
  const std::string name = RunName(criteria, image);
  Note(g_maints, {name, int32_t(GetThreadSlotno()), false});
  glExecType* exec = GetThreadExec();
  if (!exec || name.empty() || !criteria || !image) return 0;
  const m4_slot_id slot = GetThreadSlotno();
  if (IsArchivedState(false) || CompanyLockLevel(GetThreadCompno()) != 0) {
    // Refused; said once per name so that a repeating timer does not fill
    // the log.
    static std::mutex refusedMutex;
    static std::vector<std::string> refused;
    std::lock_guard<std::mutex> lock(refusedMutex);
    if (std::find(refused.begin(), refused.end(), name) == refused.end()) {
      refused.push_back(name);
      LogCText(("Maintenance " + name.substr(0, 60) +
                " not run: the database is archived or the company is locked")
                   .c_str(),
               kVerbSilent, nullptr);
    }
    return 0;
  }
  {
    LogCText(UserErrorText(1663, name.c_str()).c_str(), kVerbVerbose, nullptr);
  }
  SetThreadRepCancel(0);
  record rc(criteria);
  rc.copy(image);
  VmRoutine routine{};
  if (!QslRoutine(name.c_str(), &routine, nullptr)) {
    if (const CRunProc proc = CMaintenanceAddr(name.c_str())) {
      MaintenanceScope maintenance;
      D4DiskHold();
      proc(rc);
      D4DiskFlush();
    }
    return 0;
  }
  if (!ClientMayRunRoutine(name, 2)) return 0;
  const bool updating = (routine.flags & 0x20) != 0;
  if (updating || !ServingClient()) {
    MaintenanceScope maintenance;
    D4DiskHold();
    (void)CallQslWithRcp(name, rc.get_fnr(), rc.get_dpr(), true);
    D4DiskFlush();
    return 0;
  }
  if (rc.field_offset("NoTimeoutLimit") >= 0) rc.set_integer("NoTimeoutLimit", 1);
  if (!CallQslWithRcp2(name, rc.get_fnr(), rc.get_dpr(), slot, ReportCounter())) {
    LogCText(("MAINTDEBUG: Do_Maint: retval==false repname: " + name).c_str(), kVerbSilent, nullptr);
    return 1;
  }
  return 0;
}

int16_t ExpSpec(record& criteria) {
  if (criteria.field_offset("Media") >= 0) criteria.set_integer("Media", kMediaExportFile);
  const std::string name = FieldText(criteria, "repname");
  glExecType* exec = GetThreadExec();
  if (!exec || name.empty()) return 0;
  ReportRecordScope scope(criteria);
  VarPool* const savedPool = exec->varPool;
  exec->varPool = NewVarPool();
  hstring hname;
  hname.copyc(name.c_str());
  if (IsTextBackupExport(hname)) {
    // Written into the thread's open export file.
    const int file = GetThreadExportFile();
    if (file >= 0) {
      TextBackupSpec spec;
      spec.repname = hname;
      if (name == "CompanyTBEn" || name == "SpecCompTBEn")
        spec.companyCode.copyc(std::to_string(GetThreadCompno()).c_str());
      hstring text;
      if (criteria.field_offset("f3") >= 0) criteria.get_string("f3", spec.title);
      if (criteria.field_offset("f2") >= 0) criteria.get_string("f2", spec.range);
      if (criteria.field_offset("long1") >= 0) spec.years = criteria.get_long("long1");
      if (criteria.field_offset("f1") >= 0) criteria.get_string("f1", spec.registerName);
      (void)ExpSpec(file, spec);
    } else {
      LogCText(("export " + name + ": no export file is open").c_str(), kVerbSilent, nullptr);
    }
    CallLogRoutine("UserActionLogExport", criteria.get_fnr(), criteria.get_dpr());
  } else if (const CRunProc proc = CExportAddr(name.c_str())) {
    proc(criteria);
    CallLogRoutine("UserActionLogExport", criteria.get_fnr(), criteria.get_dpr());
    if (GetThreadExportFile() >= 0) RunJobHooks().end2Job();
  } else if (ClientMayRunRoutine(name, 4)) {
    (void)CallQslWithRcp(name, criteria.get_fnr(), criteria.get_dpr(), false);
    CallLogRoutine("UserActionLogExport", criteria.get_fnr(), criteria.get_dpr());
    RunJobHooks().end2Job();
  }
  FreeVarPool(&exec->varPool);
  exec->varPool = savedPool;
  return 0;
}

std::vector<ReportRun> ReportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_reports;
}

std::vector<ReportRun> MaintRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_maints;
}

void ClearReportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.clear();
  g_maints.clear();
  g_running.clear();
}

namespace {

// The longest start of text within bytes that ends on a character
// boundary.
std::string CutAtCharacter(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

// The first characters of text, at most chars characters.
std::string FirstCharacters(const std::string& text, size_t chars) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < chars) {
    at++;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at++;
    count++;
  }
  return text.substr(0, at);
}

std::string HText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

std::string RecordText(const record& r, const char* name) {
  if (RecordFieldNumber(r.get_fnr(), name) < 0) return {};
  hstring h;
  r.get_string(name, h);
  return HText(h);
}

std::string RowText(const row& r, const char* name) {
  if (r.field_number(name) < 0) return {};
  hstring h;
  r.get_string(name, h);
  return HText(h);
}

void Add(std::vector<ReportListEntry>& list, int32_t kind, const std::string& title, const std::string& code,
         const std::string& module) {
  list.push_back({kind, CutAtCharacter(title, kReportTitleBytes), CutAtCharacter(code, kReportCodeBytes),
                  CutAtCharacter(module, kReportModuleBytes)});
}

std::mutex g_listMutex;
std::map<int, std::vector<ReportListEntry>> g_lists;

}  // namespace

std::vector<ReportListEntry> DoLoadReportList() {
  std::vector<ReportListEntry> list;
  int64_t enabled = 0;
  if (M4BlockGetInt(GetThreadCompno(), "ModuleBlock", "ReportGenEnabler", &enabled) && enabled != 0) {
    if (FileDesc2* ui = NameToVc(gdefsp, "UIReportVc"); ui && ui->recLength > 0) {
      record r(ui);
      int32_t position = -1, positionRecid = -1;
      row rw(ui);
      while (m4_LoopMain(ui, r.get_dpr(), 0, true, &position, &positionRecid)) {
        const std::string code = RecordText(r, "Code");
        for (int i = 0; i < r.count_rows(); i++) {
          r.get_row(i, rw);
          Add(list, 2, RowText(rw, "Title"), code, RowText(rw, "Module"));
        }
      }
    }
    FileDesc2* apps = NameToVc(gdefsp, "VelmoraVc");
    FileDesc2* reports = NameToVc(gdefsp, "RepGenVc");
    if (apps && apps->recLength > 0 && RecordFieldNumber(apps, "UUID") >= 0) {
      record app(apps);
      int32_t position = -1, positionRecid = -1;
      while (m4_LoopMain(apps, app.get_dpr(), 0, true, &position, &positionRecid)) {
        m4_uuid_t id{};
        app.get_uuid("UUID", &id);
        unsigned char text[256] = {0};
        UUIDToPStr(&id, text, true);
        const std::string uuid(reinterpret_cast<const char*>(text + 1), text[0]);
        const std::string module = "mod" + uuid;
        if (!reports || reports->recLength <= 0 || RecordFieldNumber(reports, "App") < 0) continue;
        // The app's reports in code order.
        record rep(reports);
        int32_t at = -1, atRecid = -1;
        while (m4_LoopCKey(reports, "Code", rep.get_dpr(), 0, true, &at, &atRecid))
          if (RecordText(rep, "App") == uuid) Add(list, 2, RecordText(rep, "Comment"), RecordText(rep, "Code"), module);
      }
    }
  }
  if (BlockDesc* block = NameToBlock("RepDefBlock"); block && block->kind != 1) {
    void* loaded = BlockLoad(block);
    const M4Handle handle = loaded ? *static_cast<M4Handle*>(loaded) : nullptr;
    const int count = handle ? BlockRowCnt(block, handle) : 0;
    std::vector<std::pair<std::string, std::string>> rows;
    row r(block);
    for (int i = 0; i < count; i++) {
      BlockRowGet(block, handle, i, r.get_dpr());
      rows.emplace_back(CutAtCharacter(FirstCharacters(RowText(r, "shortname"), 20), 40),
                        CutAtCharacter(FirstCharacters(RowText(r, "repname"), 40), 80));
    }
    for (const auto& [title, code] : rows) {
      Add(list, 1, title, code, "modNL");
      Add(list, 1, title, code, "modCons");
    }
  }
  return list;
}

void SendReportList(m4area* out) {
  const std::vector<ReportListEntry> list = DoLoadReportList();
  ROSendLong(out, int32_t(list.size()));
  for (const ReportListEntry& e : list) {
    ROSendLong(out, e.kind);
    hstring h;
    ROSendStrm(out, h.copy_data(e.title.data(), int(e.title.size())));
    ROSendStrm(out, h.copy_data(e.code.data(), int(e.code.size())));
    ROSendStrm(out, h.copy_data(e.module.data(), int(e.module.size())));
  }
}

bool ReceiveReportList(mem_reader& in) {
  const int32_t count = in.get_long();
  if (in.failed || count < 0 || int64_t(count) * 20 > int64_t(in.length)) return false;
  std::vector<ReportListEntry> list;
  for (int32_t i = 0; i < count; i++) {
    ReportListEntry e;
    e.kind = in.get_long();
    hstring h;
    in.get_string(h);
    e.title = CutAtCharacter(HText(h), kReportTitleBytes);
    in.get_string(h);
    e.code = CutAtCharacter(HText(h), kReportCodeBytes);
    in.get_string(h);
    e.module = CutAtCharacter(HText(h), kReportModuleBytes);
    if (in.failed) return false;
    list.push_back(std::move(e));
  }
  {
    std::lock_guard<std::mutex> lock(g_listMutex);
    g_lists[GetThreadCompno()] = std::move(list);
  }
  // Menus and lists show the new reports.
  ReloadUserInterface();
  return true;
}

int LoadReportListCallback(m4message* message) {
  if (message && !message->failed) (void)ReceiveReportList(message->reader);
  return 0;
}

void LoadReportList(bool async) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    if (async) {
      // The reply replaces the list when it arrives (main thread).
      m4area* body = NewM4Area();
      if (!SendAsyncM4Message(mpGetReportListAsync, body, LoadReportListCallback, nullptr))
        LogCText("The report list could not be asked of the server", kVerbSilent, nullptr);
      FreeM4Area(body);
      return;
    }
    StartMessage();
    handle_dummy_struct* reply = nullptr;
    mem_reader in;
    m4area* body = NewM4Area();
    if (SendM4Message(mpGetReportList, body, &reply, &in)) (void)ReceiveReportList(in);
    FreeM4Area(body);
    (void)EndMessage(in);
    return;
  }
  std::vector<ReportListEntry> list = DoLoadReportList();
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_lists[GetThreadCompno()] = std::move(list);
}

std::vector<ReportListEntry> CompanyReportList(int company) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  auto it = g_lists.find(company);
  return it == g_lists.end() ? std::vector<ReportListEntry>() : it->second;
}

bool IsRepGenReport(const unsigned char* name) {
  if (!name) return false;
  const std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
  for (const ReportListEntry& e : CompanyReportList(GetThreadCompno()))
    if (e.code == n) return true;
  return false;
}

int16_t RepGenReportAccess(const std::string& name) {
  const std::vector<ReportListEntry> list = CompanyReportList(GetThreadCompno());
  const auto access = SlotAccess(GetThreadSlotno());
  if (list.empty() || !access) return 1;
  for (const ReportListEntry& e : list)
    if ((e.kind == 1 ? e.title : e.code) == name) return ARFuncAccess(access.get(), 4, name, access->defaultLevel);
  return access->defaultLevel;
}

bool FormTest(const std::string& name) { return !name.empty() && name.back() == 'm'; }

void AddRunningReport(const std::string& id, int32_t slot) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running.push_back({id, slot, false});
}

void RemoveRunningReport(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::erase_if(g_running, [&](const Running& r) { return r.id == id; });
}

int DoCancelReport(const std::string& id, int32_t slot, bool any) {
  int marked = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Running& r : g_running)
      if (r.id == id && (any || r.slot == slot)) {
        r.cancelled = true;
        marked++;
      }
  }
  // A report in an execution area: "index:user:repname". The entry must
  // still run that report for that user.
  const size_t first = id.find(':');
  const size_t second = first == std::string::npos ? first : id.find(':', first + 1);
  if (second == std::string::npos || first == 0) return marked;
  const std::string digits = id.substr(0, first);
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return marked;
  const int index = std::stoi(digits);
  const std::string user = id.substr(first + 1, second - first - 1);
  const std::string repname = id.substr(second + 1);
  for (const ReportEntryInfo& e : ReportEntries())
    if (e.index == index && e.repname == repname && SlotUser(e.slot) == user && (any || e.slot == slot) &&
        CancelReportEntry(index, repname, e.slot))
      marked++;
  return marked;
}

bool RunningReportCancelled(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Running& r : g_running)
    if (r.id == id && r.cancelled) return true;
  return false;
}

bool OneClientImportTest(const std::string& importName) {
  if (importName == "AutIn" || importName == "EDIIn") return OneClientTest(false, 0) != 0;
  return true;
}

void CancelReport(const std::string& reportId) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    // The report runs at the server: it cancels it.
    StartMessage();
    m4area* body = NewM4Area();
    unsigned char text[1] = {0};
    ROSendStrp(body, text);
    hstring id;
    ROSendStrm(body, id.copy_data(reportId.data(), int(reportId.size())));
    handle_dummy_struct* reply = nullptr;
    mem_reader in;
    (void)SendM4Message(mpCancelReport, body, &reply, &in);
    FreeM4Area(body);
    (void)EndMessage(in);
    return;
  }
  (void)DoCancelReport(reportId, int32_t(GetThreadSlotno()), true);
}
