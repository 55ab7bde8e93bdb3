// The output medium of the calling thread's report and whether its report
// objects are executed in this process.
//
// Stand-in until report windows are built: both are kept per thread and
// set by whoever starts a report; a thread without a report writes to an
// export file (medium 2).
#pragma once

#include <memory>
#include <string>

#include "wire/c4hooks.h"

// Medium numbers (frozen: report criteria windows store them).
constexpr short kMediaExportFile = 2;
constexpr short kMediaNone = 15;          // text into the thread's screen text
constexpr short kMediaReportObjFile = 23;  // report objects into a file

namespace media_detail {
// The thread's medium: read inline, every output operation asks it.
extern thread_local constinit short t_media;
// The screen medium (6) as it is read: the HTML screen (24) while HTML
// reports are on, except for the job of a document preview window.
short ScreenMedium();
}  // namespace media_detail

// The thread's medium as the output reads it: the stored one, but with
// HTML reports on the screen reads as the HTML screen (24), unless the
// job shows a document in its preview window ("DocPreWClass").
inline short CurrentMedia() {
  const short m = media_detail::t_media;
  return m == 6 ? media_detail::ScreenMedium() : m;
}
void SetMedia(short media);
// Set while the thread's report objects are executed here (a job started
// and run locally, objects replayed, a shown report printed again).
bool ReportRunsHere();
void SetReportRunsHere(bool here);
// Where the thread's flushed report objects go: kept while its report runs
// here or on medium 15, the report-object file on medium 23, else the
// report client (registered as the message codec's hook).
ReportObjectRoute ThreadReportObjectRoute();
// Whether the thread's medium is produced as report objects: always on
// medium 23; for a report sent to a client on every medium but 15, 21 and
// 25; never for other local output (registered as the codec's hook).
bool MediumTakesReportObjects(bool remote);

// The thread's report record as far as printing uses it: its medium
// ("Media", the value above), report name ("repname") and fax number
// ("faxno"). A print saves it, clears it, sets what it prints with and
// puts the saved one back at its end.
struct ReportRecordState {
  short media = kMediaExportFile;
  std::string repname;
  std::string faxno;
};
ReportRecordState ThreadReportRecord();
void SetThreadReportRecord(const ReportRecordState& state);
void SetReportFaxNumber(const std::string& number);

// The report-criteria record of the thread's running report ("RcVc"),
// null while none runs. Setting one keeps a copy; its "Media" becomes the
// thread's medium when it has one.
class record;
record* ThreadReportCriteria();
void SetThreadReportCriteria(const record* criteria);
// Puts the record in as the thread's criteria (taking it, not copying it)
// and gives back the one it had; the medium follows as when it is set.
std::unique_ptr<record> ExchangeThreadReportCriteria(std::unique_ptr<record> criteria);
