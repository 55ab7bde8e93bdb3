// The report list as the windows of the current module show it, running
// reports by their request (here or at the server), the printer chosen for
// a report, and a report run in a customer's client session.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "accounting/a4runs.h"

class hstring;
class record;
struct FileDesc2;
struct m4area;
struct m4message;
struct mem_reader;

// The start-up settings the report runs read (start-up fills them): a
// client may run reports, respectively forms, itself; a report request
// waits until its output has been drawn (also with the marker
// "EnabWREP"); a single-user program runs the exchange link itself (all
// off by default); the program type works without modules (on by default:
// every entry shows while no module is current, as the scripts' module
// test has it).
struct ReportRunSettings {
  bool clientRunsReports = false;
  bool clientRunsForms = false;
  bool waitForReportOutput = false;
  bool singleUserTelephony = false;
  bool withoutModules = true;
};
ReportRunSettings& ReportSettings();
// The main thread's poll step while a report request waits for its
// output (the client's waiting poll step unless set; none: the request
// does not wait). The count of outputs still to come is the replay's
// PendingReports (output/r4replaystate).
void SetReportPollStep(void (*fn)());
// After a run request to the server (answered or not): with the marker
// "EnabWREP" or the start-up setting, the main thread polls until the
// end of the report's output lowers the count (see the report request's
// wait); true when the caller waited.
bool WaitForReportOutput(bool answered);

// Whether the module code is the current module, or the program works
// without modules and none is current.
bool TestModule(const char* module);

// The entries of the current module the user may run, appended to the
// window's string list (title shown, code as the tag, kind as the flag);
// the second argument is not used.
void AddRepGenReports(int wn, int unused);
// The same for user-defined documents: kind 1 entries whose code begins
// with "Key", checked as documents.
void AddUserDefinedDocuments(int wn, int unused);
// The entries of the current module the user may run as archive rows
// (kind 22, a blank navigation link's id, the code as first extra text)
// into area; count raised by their number. The first argument is not
// used.
void ArchiveRepGenReports(void* unused, int32_t* count, m4area* area);
// The record identifier string of a blank "NavLinkVc" record (company 0).
void EmptyNavlinkRecidstr(hstring& recid);

// Runs the report the criteria record describes ("repname", "shortname",
// "Media", "LSRunOnServer"): here, or in a client of a server at the
// server (13: the printer name, then the criteria record).
void DoReport(record& criteria);
// Tells the user that a report or document (its "repname") is closed to
// him: the no-access message with the run's title, else its name.
void TellRunNotAllowed(const std::string& repname);
// The printer chosen for a report into a length-byte buffer of 256 bytes:
// for the printer media (1 and 16) the "printername" of its "PrintSelVc"
// record; otherwise empty.
void GetRnPrinterName(const std::string& repname, unsigned char* printer);
// The running report shown in window wn; false when none.
bool FindUiRunningReportForWindow(int wn, UiRunningReport* out);
// Asks the client session of the customer to run the report (server
// message 2004 with the criteria record): 0 sent, 1 the customer has no
// code, 2 no session of that customer in normal use (or the send failed),
// 3 this program serves no sessions.
int RunReportFromClient(record& customer, record& criteria);
int RunReportFromClientImage(FileDesc2* customerReg, void* customer, FileDesc2* criteriaReg, void* criteria);
// A client's side of 2004: runs the report of the criteria that follows.
void TreatRunReportFromServer(mem_reader& in);
