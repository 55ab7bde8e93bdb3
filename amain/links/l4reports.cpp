#include "links/l4reports.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "links/l4archive.h"
#include "links/l4clientreqs.h"
#include "links/l4recid.h"
#include "lists/u4strlist.h"
#include "output/r4media.h"
#include "output/r4replaystate.h"
#include "phone/p4callnotify.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "wire/c4reportobj.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "server/s4reception.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "vm/m4exec.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "net/s4send.h"
#include "winmgr/w4wait.h"

namespace {

ReportRunSettings g_repSettings;
void WaitingPollStep() { OnEventPPCpolling2(true); }
void (*g_repPollStep)() = WaitingPollStep;
// How long a report request waits for output of which nothing has come.
constexpr int kReportOutputQuietSeconds = 5;

// The kind of report the thread runs now (a report registration's kind).
thread_local int32_t t_reportKind = 0;

std::string RepText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

std::string RepField(record& r, const char* name) {
  if (!r.get_fnr() || RecordFieldNumber(r.get_fnr(), name) < 0) return {};
  hstring h;
  r.get_string(name, h);
  return RepText(h);
}

// A number field of either width.
int32_t RepIntField(record& r, const char* name) {
  if (!r.get_fnr() || RecordFieldNumber(r.get_fnr(), name) < 0) return 0;
  const FieldDesc* f = FieldNameDescC(r.get_fnr(), name);
  if (!f) return 0;
  if (f->type == M4Int) return r.get_integer(name);
  if (f->type == M4Long) return r.get_long(name);
  return 0;
}

// The length-byte form of a text cut to 255 bytes.
void RepPString(const std::string& text, unsigned char* out) {
  const size_t n = text.size() < 255 ? text.size() : 255;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

// Whether the session may run an entry under the name (access type 4
// reports, 5 documents): without access rows always; else only at level 1.
bool RepMayRun(int16_t type, const std::string& name) {
  const auto access = CurSlotAccess();
  if (!access) return true;
  return ARFuncAccess(access.get(), type, name, access->defaultLevel) == 1;
}

}  // namespace

ReportRunSettings& ReportSettings() { return g_repSettings; }
void SetReportPollStep(void (*fn)()) { g_repPollStep = fn; }

bool WaitForReportOutput(bool answered) {
  // The main thread polls until the end of the report's output (its job
  // end, played from the report-object queue) lowers the count. The
  // answer may overtake the output (it is sent directly, the output
  // through the sender thread), and a report in a report area of the
  // server may send its output only at its end: the wait goes on while
  // output is queued or the server tells that the run goes on (progress),
  // and for a few seconds after the last of either; a report refused or
  // failed at the server sends no end, and a request that was not
  // answered waits for nothing.
  if (!(g_repSettings.waitForReportOutput || (gbasep && gbasep->sw.reportEventRepoll)) || !g_repPollStep) return false;
  std::atomic<int32_t>& pending = PendingReports();
  const int32_t before = pending.fetch_add(1);
  if (before >= 0 && answered) {
    const auto quiet = std::chrono::seconds(kReportOutputQuietSeconds);
    auto quietEnd = std::chrono::steady_clock::now() + quiet;
    int64_t progress = ReportProgressArrived();
    while (pending.load() > 0 && !ServerLost()) {
      const int64_t progressNow = ReportProgressArrived();
      const auto now = std::chrono::steady_clock::now();
      if (ReportQueueEntries() > 0 || progressNow != progress) {
        progress = progressNow;
        quietEnd = now + quiet;
      } else if (now >= quietEnd) {
        break;
      }
      g_repPollStep();
    }
  }
  // An output that never ended leaves its count: taken back.
  if (pending.load() > before) pending.fetch_sub(1);
  return true;
}

bool TestModule(const char* module) {
  const std::string current = CurrentModule();
  if (module && current == module && !current.empty()) return true;
  return g_repSettings.withoutModules && current.empty();
}

void AddRepGenReports(int wn, int) {
  for (const ReportListEntry& e : CompanyReportList(GetThreadCompno())) {
    if (!TestModule(e.module.c_str()) || !RepMayRun(4, e.kind == 1 ? e.title : e.code)) continue;
    unsigned char title[256], code[256];
    RepPString(e.title, title);
    RepPString(e.code, code);
    LSetStr(wn, 0, title, code, int16_t(e.kind));
  }
}

void AddUserDefinedDocuments(int wn, int) {
  for (const ReportListEntry& e : CompanyReportList(GetThreadCompno())) {
    if (!TestModule(e.module.c_str()) || e.kind != 1 || e.code.rfind("Key", 0) != 0 || !RepMayRun(5, e.title)) continue;
    unsigned char title[256], code[256];
    RepPString(e.title, title);
    RepPString(e.code, code);
    LSetStr(wn, 0, title, code, 1);
  }
}

void EmptyNavlinkRecidstr(hstring& recid) {
  recid = hstring();
  FileDesc2* reg = NameToVc(gdefsp, "NavLinkVc");
  if (!reg || reg->recLength <= 0) return;
  record blank(reg);
  if (!BuildRecordIdStrH(reg, 0, blank.get_dpr(), recid)) recid = hstring();
}

void ArchiveRepGenReports(void*, int32_t* count, m4area* area) {
  hstring blankId;
  EmptyNavlinkRecidstr(blankId);
  for (const ReportListEntry& e : CompanyReportList(GetThreadCompno())) {
    if (!TestModule(e.module.c_str()) || !RepMayRun(4, e.code)) continue;
    unsigned char title[256], code[256], empty[1] = {0};
    RepPString(e.title, title);
    RepPString(e.code, code);
    ArchListRow(area, 22, title, blankId, hstring(), code, empty, -1);
    if (count) (*count)++;
  }
}

void GetRnPrinterName(const std::string& repname, unsigned char* printer) {
  printer[0] = 0;
  const short media = CurrentMedia();
  if (media != 1 && media != 16) return;
  FileDesc2* reg = NameToVc(gdefsp, "PrintSelVc");
  if (!reg || reg->recLength <= 0 || RecordFieldNumber(reg, "repname") < 0) return;
  record sel(reg);
  sel.set_cstring("repname", repname.c_str());
  int32_t recid = 0, position = 0;
  if (!m4_ReadFirstLPMain(reg, sel.get_dpr(), 1, kIxExact, &recid, &position)) return;
  if (RepField(sel, "repname") != repname) return;
  RepPString(RepField(sel, "printername"), printer);
}

bool FindUiRunningReportForWindow(int wn, UiRunningReport* out) {
  const std::optional<UiRunningReport> found = UiRunningReportOfWindow(wn);
  if (found && out) *out = *found;
  return found.has_value();
}

namespace {

// Runs the report in this process under a running-report entry.
void RepRunHere(record& criteria, bool inThread) {
  const int32_t key = StartUiRunningReport();
  (void)Do_Report(criteria.get_fnr(), criteria.get_dpr(), inThread);
  RemoveUiRunningReport(key);
}

// Sends 13 and waits; the entry stays until the report's output is drawn.
void RepRunAtServer(record& criteria, const std::string& repname) {
  if (repname.empty()) {
    // Nothing names a report to run: the request is not sent.
    LogCText("about to send mpDoReport with blank repname", kVerbSilent, nullptr);
    return;
  }
  const int32_t key = StartUiRunningReport();
  unsigned char printer[256];
  GetRnPrinterName(repname, printer);
  m4area* body = NewM4Area();
  hstring name;
  ROSendStrm(body, name.copy_data(reinterpret_cast<const char*>(printer + 1), printer[0]));
  SendRcp(body, criteria);
  const bool answered = SendLongRequest(mpDoReport, body, false);
  const bool refused = !answered && LastSendStatus() == kStatusNotAllowed;
  // The output has been drawn (or none came): the entry goes.
  if (WaitForReportOutput(answered)) RemoveUiRunningReport(key);
  EndWait();
  // A report the server keeps from the user is said to be, as every
  // refused command is: the user saw his criteria window close and
  // nothing follow.
  if (refused) TellRunNotAllowed(repname);
}

}  // namespace

constexpr int kMsgNoRight = 1274;

void TellRunNotAllowed(const std::string& repname) {
  Rp2Desc entry;
  hstring name;
  name.copy_data(repname.data(), int(repname.size()));
  const bool titled = SysSetReportsFromrepname(name, &entry) && !entry.title.empty();
  ErrorC1(kMsgNoRight, (titled ? entry.title : repname).c_str());
}

void DoReport(record& criteria) {
  const int32_t savedKind = t_reportKind;
  const std::string repname = RepField(criteria, "repname");
  const std::string shortname = RepField(criteria, "shortname");
  // A report of the report list may be closed to the user: it ends here
  // without a word.
  unsigned char pname[256];
  RepPString(repname, pname);
  if (IsRepGenReport(pname)) {
    if (RepGenReportAccess(shortname.empty() ? repname : shortname) == 5) return;
    t_reportKind = 5;
  }
  const int mode = CompanyProgMode(GetThreadCompno(), 0);
  if (mode == 3 || (mode == 4 && RepIntField(criteria, "LSRunOnServer") == 1)) {
    const bool form = FormTest(repname);
    if (repname == "SkypeImportStatusRn" || (!form && g_repSettings.clientRunsReports)) RepRunHere(criteria, false);
    else if (form && g_repSettings.clientRunsForms) RepRunHere(criteria, true);
    else RepRunAtServer(criteria, repname);
  } else {
    const int32_t media = RepIntField(criteria, "Media");
    hstring routine;
    routine.copy_data(repname.data(), int(repname.size()));
    const bool inThread = ClassifyReport(GetThreadExec(), routine) == 4 || media == 17 || media == 21;
    RepRunHere(criteria, inThread);
  }
  t_reportKind = savedKind;
}

int RunReportFromClientImage(FileDesc2* customerReg, void* customer, FileDesc2* criteriaReg, void* criteria) {
  if (!customerReg || !customer || RecordFieldNumber(customerReg, "Code") < 0) return 1;
  unsigned char code[256] = {0};
  F3Get(customerReg, customer, "Code", code, 0);
  if (code[0] == 0) return 1;
  const int32_t session = FindSessionFromCustCode(std::string(reinterpret_cast<const char*>(code + 1), code[0]));
  if (session < 0) return 2;
  if (!ServesClients() && !g_repSettings.singleUserTelephony) return 3;
  return SendRunReportFromClient(session, criteriaReg, criteria) ? 0 : 2;
}

int RunReportFromClient(record& customer, record& criteria) {
  return RunReportFromClientImage(customer.get_fnr(), customer.get_dpr(), criteria.get_fnr(), criteria.get_dpr());
}

void TreatRunReportFromServer(mem_reader& in) {
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) return;
  record criteria(rc);
  if (!GetRcp(in, criteria) || in.failed) {
    LogCText("A report the server asked for did not read", kVerbSilent, nullptr);
    return;
  }
  DoReport(criteria);
}
