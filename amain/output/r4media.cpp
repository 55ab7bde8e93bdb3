#include "output/r4media.h"

namespace {

thread_local short t_media = kMediaExportFile;
thread_local bool t_runsHere = false;
thread_local std::string t_repname, t_faxno;

}  // namespace

short CurrentMedia() { return t_media; }
void SetMedia(short media) { t_media = media; }
bool ReportRunsHere() { return t_runsHere; }
void SetReportRunsHere(bool here) { t_runsHere = here; }

ReportObjectRoute ThreadReportObjectRoute() {
  if (t_runsHere || t_media == kMediaNone) return kReportObjectsKept;
  return t_media == kMediaReportObjFile ? kReportObjectsToFile : kReportObjectsToPeer;
}

bool MediumTakesReportObjects(bool remote) {
  if (!remote) return t_media == kMediaReportObjFile;
  return t_media != kMediaNone && t_media != 21 && t_media != 25;
}

ReportRecordState ThreadReportRecord() { return ReportRecordState{t_media, t_repname, t_faxno}; }

void SetThreadReportRecord(const ReportRecordState& state) {
  t_media = state.media;
  t_repname = state.repname;
  t_faxno = state.faxno;
}

void SetReportFaxNumber(const std::string& number) { t_faxno = number; }
