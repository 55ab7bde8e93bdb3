#include "output/r4media.h"

namespace {

thread_local short t_media = kMediaExportFile;
thread_local bool t_runsHere = false;

}  // namespace

short CurrentMedia() { return t_media; }
void SetMedia(short media) { t_media = media; }
bool ReportRunsHere() { return t_runsHere; }
void SetReportRunsHere(bool here) { t_runsHere = here; }
