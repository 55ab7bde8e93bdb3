// Reports, exports and maintenance runs named by a criteria record
// ("RcVc": "repname" names the run), the list of loaded reports and the
// reports running now.
//
// For reports and exports the program's own procedure of the name wins,
// else the script routine of the name runs; for maintenance the routine
// wins and the program's own is the fallback. A name a client sends that
// is no built-in must be a registered run of its kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct FileDesc2;
class record;
struct m4area;
struct mem_reader;
struct m4message;

struct ReportRun {
  std::string name;  // "repname"
  int32_t slot = -1;
  bool parallel = false;
};

// The report record of a run for the calling thread while the scope
// lives: a copy of the criteria becomes the thread's report-criteria
// record (its "Media" the thread's medium); the record and medium the
// thread had come back at its end.
class ReportRecordScope {
 public:
  explicit ReportRecordScope(const record& criteria);
  ~ReportRecordScope();
  ReportRecordScope(const ReportRecordScope&) = delete;
  ReportRecordScope& operator=(const ReportRecordScope&) = delete;

 private:
  std::unique_ptr<record> saved_;
  short media_;
};

// The status of the request (1: the run had to go to the background and
// no execution area was free; the client is told to try again). Do_Report
// with runHere never starts a background area.
int16_t Do_Report(FileDesc2* criteria, void* image, bool runHere);
// Tells the session that the report (its name) read what its user's
// access rights close and was stopped: the no-right message with the
// report's title (else its name) as a system message, since a report
// request has no answer its client reads; the stop is logged.
void TellReportClosedToSession(m4_slot_id slot, const std::string& repname);
// The runner of the developer reports by name (the developer tools
// register it at start-up): true when it had a report of that name and
// ran it. The program's own reports by name come first, script routines
// after it.
using NativeReportRunner = bool (*)(const char* name, FileDesc2* criteria, void* image);
void SetNativeReportRunner(NativeReportRunner runner);
int16_t Do_Maint(FileDesc2* criteria, void* image);
// Runs the export the record names on medium 2 (export file): the
// built-in text backups into the thread's open export file, else the
// program's own export of the name, else its routine. Always 0.
int16_t ExpSpec(record& criteria);

// The program's own runs by name (names compared byte for byte); null
// when it has none of that name.
using CRunProc = void (*)(record& criteria);
CRunProc CReportAddr(const char* name);
CRunProc CExportAddr(const char* name);
// A native export of the name, registered by a layer above at start-up.
void RegisterCExport(const char* name, CRunProc proc);
CRunProc CMaintenanceAddr(const char* name);
// The reports scripts start by name (RunCReport): true when the name is
// one of them.
bool RunCReport(record& criteria, const char* name);
// The period check of a report: an end date before the start date is
// field error 1142 at "sEndDate" (false); else "wholemonthf" is set (1
// when the period is whole months).
bool WCheckReport(record& criteria);
// The check of an export criteria window's record.
bool WCheckExport(record& criteria);
// Built-in reports that do nothing.
void QSLProfileReport(record& criteria);
// The common page header of the reports started with a header: header
// line 0 the title at the left and text 1413 with today's date and the
// time (hours:minutes) at the right, line 1 the company's name ("CompName"
// of "CYBlock"). Written through the report output, so it travels with
// the report's objects. Not for "Trans2Rn" and "Sim2Rn".
void VantorelHeader(const std::string& repname, const std::string& title);
// Old form matrices have no fields: always -1.
int16_t OldFormMatField(const std::string& name, int16_t number);
// Runs noted so far (at most the last 100) and forgetting them.
std::vector<ReportRun> ReportRuns();
std::vector<ReportRun> MaintRuns();
void ClearReportRuns();

// The report list of a company: report-generator reports of "UIReportVc"
// (one per matrix row) and of installed apps ("VelmoraVc" with their
// "RepGenVc" records), listed only while the "ReportGenEnabler" of
// "ModuleBlock" is on, then two entries per "RepDefBlock" row (modules
// "modNL" and "modCons"). Texts are cut at a character boundary to what
// their fields hold (kReportTitleBytes ...).
constexpr size_t kReportTitleBytes = 60;
constexpr size_t kReportCodeBytes = 60;
constexpr size_t kReportModuleBytes = 62;
struct ReportListEntry {
  int32_t kind = 0;  // 2 report generator, 1 "RepDefBlock"
  std::string title, code, module;
};
std::vector<ReportListEntry> DoLoadReportList();
// The reply of 84 and 120: a fresh list, its count (32) and per entry the
// kind (32), title, code and module (strings).
void SendReportList(m4area* out);
// Reads such a reply into the list of the thread's company; false (the
// list kept) when it does not read.
bool ReceiveReportList(mem_reader& in);
// Makes the company's list current: built here, or in a client asked of
// the server: with async set (120) the reply replaces the list when it
// arrives (LoadReportListCallback), otherwise (84) it is waited for.
void LoadReportList(bool async);
int LoadReportListCallback(m4message* message);
std::vector<ReportListEntry> CompanyReportList(int company);
// Whether a length-byte name is the code of an entry (case counts).
bool IsRepGenReport(const unsigned char* name);
// The session's level for the entry of that name (kind 1 by title, kind 2
// by code): 1 without a list or access rows; else the access rows' level
// for reports, the default level when no entry has the name.
int16_t RepGenReportAccess(const std::string& name);
// Whether a report name is a form: its last character is "m".
bool FormTest(const std::string& name);

// Reports running now, by identifier and the session slot that started
// them; a report registers itself for its run.
void AddRunningReport(const std::string& id, int32_t slot);
void RemoveRunningReport(const std::string& id);
// Marks as cancelled the running reports with that identifier: only the
// slot's own unless any; the number marked.
int DoCancelReport(const std::string& id, int32_t slot, bool any);
bool RunningReportCancelled(const std::string& id);
// Cancels the running report of the identifier (a report identifier,
// "index:user:repname", or a running report's own): here, or in a client
// of a server by asking the server (request 93).
void CancelReport(const std::string& reportId);

// Whether an import may run now: "AutIn" and "EDIIn" only while at most
// one client is connected; every other import always.
bool OneClientImportTest(const std::string& importName);

// Reports running in the user interface, each with its progress: made
// when a report starts (its key the report counter + 1), removed when it
// ends. Main thread only, like the progress windows of its entries.
struct UiRunningReport {
  int32_t key = 0;
  int32_t window = 0;      // its progress window; 0 none yet
  int64_t startMs = 0;
  int32_t total = -1;      // -1 unknown
  int32_t position = -1;
  std::string text;
};
int32_t StartUiRunningReport();
void RemoveUiRunningReport(int32_t key);
std::vector<UiRunningReport> UiRunningReports();
// The number of reports Do_Report started so far.
int32_t ReportCounter();
// The key of the report the calling thread runs; 0 none.
int32_t CurrentReportKey();

// Progress of report run key, from any thread, at most once a second per
// thread (the first call of a thread only starts its clock): a thread
// working for a client's session sends it to that client
// (smUpdateReportProgress: key, total, position 32 bits, text string);
// otherwise it is applied here, from other threads through the main event
// list (kReportProgressEvent), never changing the list off the main
// thread.
void UpdateUiRunningReportProgress(int32_t key, int32_t total, int32_t position, const std::string& text);
void UpdateUiRunningReportProgressAt(int32_t key, int32_t total, int32_t position, const std::string& text,
                                     int64_t nowMs);
// A report that runs for a client in the idle pass tells the client's
// wait that it goes on while it has nothing to send yet: progress of key 0
// (no report has that key, so no entry changes), at most once a second
// per run (*lastMs: the run's last time, 0 before the first).
void SendReportStillRunning(m4_slot_id slot, int64_t* lastMs);
// How many progress messages were applied so far (a client's report
// wait goes on while they come).
int64_t ReportProgressArrived();
// Applies progress to the entry of the key (none: nothing happens).
void Do_UpdateUiRunningReportProgress(int32_t key, int32_t total, int32_t position, const std::string& text);
// The main-thread event that carries progress from another thread, and
// its treatment (set at start-up with the layer seams).
constexpr int kReportProgressEvent = 35;  // a main-event kind no other event uses
int TreatReportProgressEvent(int kind, void* data, int socket, void* timing);
// The idle step: a progress window (a stand-in number here) for each
// entry that has a total above 0 and no window yet; the number opened.
// Windows of class "ReportProgressWClass" show "TransferSz" and
// "TransferPos"; without a definition of the class the entry gets a
// number past the window table.
int IdlePollUiRunningReports();
std::optional<UiRunningReport> UiRunningReportOfWindow(int wn);
