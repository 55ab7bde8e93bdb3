#include "output/r4media.h"

#include <cstring>
#include <memory>

#include "base/m4baseenv.h"
#include "forms/g4docstate.h"
#include "output/r4jobarea.h"
#include "records/m4record.h"
#include "winmgr/w4window.h"
#include "wire/c4writers.h"

namespace media_detail {
thread_local constinit short t_media = kMediaExportFile;

short ScreenMedium() {
  if (!gbasep || !gbasep->sw.htmlReports) return 6;
  const int wn = ThreadPrintJob().PreviewWindow;
  const WindDesc* d = wn >= 1 ? WindowDesc(wn) : nullptr;
  return d && std::strcmp(d->wclass, "DocPreWClass") == 0 ? 6 : 24;
}
}  // namespace media_detail

namespace {

using media_detail::t_media;
thread_local bool t_runsHere = false;
thread_local std::string t_repname, t_faxno;
thread_local std::unique_ptr<record> t_criteria;

// Recording a header, footer or printer job counts as serving a client:
// the output goes into the side area as report objects.
bool Recording() {
  const PrintJobArea& job = ThreadPrintJob();
  return job.recordToArea || job.recordingFooter || job.recordingPageHeader;
}

}  // namespace

void SetMedia(short media) {
  t_media = media;
  CloseRowSend();
  if (t_criteria && t_criteria->field_offset("Media") >= 0) t_criteria->set_integer("Media", media);
}
bool ReportRunsHere() { return t_runsHere; }
void SetReportRunsHere(bool here) { t_runsHere = here; }

ReportObjectRoute ThreadReportObjectRoute() {
  if (t_runsHere || t_media == kMediaNone || ThreadPrintJob().recordToArea) return kReportObjectsKept;
  return t_media == kMediaReportObjFile ? kReportObjectsToFile : kReportObjectsToPeer;
}

bool MediumTakesReportObjects(bool remote) {
  // The report-object file takes them always.
  const short media = t_media;
  if (media == kMediaReportObjFile) return true;
  if (remote && media != kMediaNone && media != 21 && media != 25) {
    // A document whose PDF goes to its client as the preview (a web
    // client's) is made here: the client gets the file, not the objects.
    const glDoc2Type* doc = ThreadDocState();
    if (!doc || !doc->SendPreview) return true;
  }
  return Recording();
}

ReportRecordState ThreadReportRecord() { return ReportRecordState{t_media, t_repname, t_faxno}; }

void SetThreadReportRecord(const ReportRecordState& state) {
  t_media = state.media;
  CloseRowSend();
  t_repname = state.repname;
  t_faxno = state.faxno;
}

void SetReportFaxNumber(const std::string& number) { t_faxno = number; }

record* ThreadReportCriteria() { return t_criteria.get(); }

void SetThreadReportCriteria(const record* criteria) {
  if (!criteria || !criteria->get_fnr()) {
    t_criteria.reset();
    return;
  }
  t_criteria = std::make_unique<record>(*criteria);
  if (t_criteria->field_offset("Media") >= 0) t_media = t_criteria->get_integer("Media");
  CloseRowSend();
}

std::unique_ptr<record> ExchangeThreadReportCriteria(std::unique_ptr<record> criteria) {
  if (criteria && !criteria->get_fnr()) criteria.reset();
  std::swap(t_criteria, criteria);
  if (t_criteria && t_criteria->field_offset("Media") >= 0) t_media = t_criteria->get_integer("Media");
  CloseRowSend();
  return criteria;
}
