#include "output/r4jobarea.h"

#include "base/m4area.h"

namespace {

struct ThreadJob {
  PrintJobArea job;
  m4area* objects = nullptr;
  int32_t marker = -1;
  int16_t kind = 0;
  int32_t window = 0;
  bool initialised = false;
  ~ThreadJob() {
    FreeM4Area(objects);
    FreeM4Area(job.SavedOutput);
  }
};

thread_local ThreadJob t_job;

ThreadJob& Job() {
  if (!t_job.initialised) {
    InitPrintJobArea(&t_job.job);
    t_job.initialised = true;
  }
  return t_job;
}

}  // namespace

void InitPrintJobArea(PrintJobArea* job) {
  m4area* saved = job->SavedOutput;
  *job = PrintJobArea{};
  job->SavedOutput = saved;
  for (m4val& v : job->accumulators) SetM4ValBlank(&v);
  for (int i = 0; i < kColumns; i++) {
    job->columns[i] = 0;
    job->columnsRight[i] = -1;
  }
  job->columns[1] = kDesignWidth;
  job->columns[10] = kDesignWidth;
}

PrintJobArea& ThreadPrintJob() { return Job().job; }

m4area* ThreadRepObjArea() {
  ThreadJob& j = Job();
  if (!j.objects) j.objects = NewM4Area();
  return j.objects;
}

m4area* SwapThreadRepObjArea(m4area* area) {
  ThreadJob& j = Job();
  m4area* old = j.objects;
  j.objects = area;
  return old;
}

int32_t ThreadJobMarker() { return Job().marker; }
void SetThreadJobMarker(int32_t marker) { Job().marker = marker; }
int16_t ThreadReportKind() { return Job().kind; }
void SetThreadReportKind(int16_t kind) { Job().kind = kind; }
int32_t ThreadReportWindow() { return Job().window; }
void SetThreadReportWindow(int32_t window) { Job().window = window; }

int HeaderLineIndex(int line) { return line < 0 ? 0 : line >= kHeaderLines ? kHeaderLines - 1 : line; }
