#include "output/r4jobarea.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "base/m4area.h"
#include "base/hstring.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4blocks.h"
#include "wire/c4writers.h"

namespace jobarea_detail {
thread_local constinit PrintJobArea* t_readyJob = nullptr;
thread_local constinit m4area* t_objects = nullptr;
}  // namespace jobarea_detail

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
    // Nothing read inline reaches the job or its area once they are gone.
    jobarea_detail::t_objects = nullptr;
    jobarea_detail::t_readyJob = nullptr;
    FreeM4Area(job.savedOutArea);
  }
};

thread_local ThreadJob t_job;
// The thread's job once it is set up: a plain pointer, so that the many
// reads of a report's output reach the job without the guarded access of
// an object with a destructor.
thread_local ThreadJob* t_ready = nullptr;

ThreadJob& SetUpJob() {
  if (!t_job.initialised) {
    SetupPrintJobArea(&t_job.job);
    t_job.initialised = true;
  }
  t_ready = &t_job;
  jobarea_detail::t_readyJob = &t_job.job;
  return t_job;
}

inline ThreadJob& Job() {
  if (ThreadJob* j = t_ready) [[likely]] return *j;
  return SetUpJob();
}

}  // namespace

void SetupPrintJobArea(PrintJobArea* job) {
  m4area* saved = job->savedOutArea;
  std::string printer = std::move(job->JobPort), escape = std::move(job->EscSeq);
  const int32_t connection = job->PrintConnection;
  // The place a recalculation left is for the window the new job opens.
  int16_t reopen[4];
  std::memcpy(reopen, job->reopenRect, sizeof reopen);
  *job = PrintJobArea{};
  job->savedOutArea = saved;
  job->JobPort = std::move(printer);
  job->EscSeq = std::move(escape);
  job->PrintConnection = connection;
  std::memcpy(job->reopenRect, reopen, sizeof reopen);
  for (m4val& v : job->accumulators) SetM4ValBlank(&v);
  for (int i = 0; i < kColumns; i++) {
    job->columns[i] = 0;
    job->columnsRight[i] = -1;
  }
  job->columns[1] = kDesignWidth;
  job->columns[10] = kDesignWidth;
  job->docPageLines = DefaultDocPageLines();
  job->docFormFeed = DefaultDocFormFeed();
  ClearPcLine(job);
}

void ClearPcLine(PrintJobArea* job) {
  std::memset(job->pcLine + 1, ' ', sizeof job->pcLine - 1);
  std::memset(job->pcUnderline + 1, ' ', sizeof job->pcUnderline - 1);
  job->pcLine[0] = job->pcUnderline[0] = 0;
  job->pcLineEmpty = job->pcUnderlineEmpty = true;
}

PrintJobArea* DupPrintJobArea(const PrintJobArea* job) {
  if (!job) return nullptr;
  // The strings and vectors copy deeply; the saved output area belongs to
  // the running job alone.
  auto* copy = new PrintJobArea(*job);
  copy->savedOutArea = nullptr;
  return copy;
}

void DisposePrintJobArea(PrintJobArea* job) {
  if (!job) return;
  FreeM4Area(job->savedOutArea);
  delete job;
}

void InitHeaders() {
  PrintJobArea& job = ThreadPrintJob();
  job.inHeaderBlock = false;
  job.footerHeight = job.pageHeaderHeight = -1;
  job.footerOnLastPage = job.pageHeaderOnFirstPage = false;
  job.footerObjects.clear();
  job.pageHeaderObjects.clear();
  for (m4val& v : job.accumulators) SetM4ValBlank(&v);
  job.recordingFooter = job.recordingPageHeader = job.replayingPageObjects = false;
  CloseRowSend();
}

namespace {
std::atomic<int16_t> g_docPageLines{66};
std::atomic<bool> g_docFormFeed{true};
}  // namespace

int16_t DefaultDocPageLines() { return g_docPageLines.load(); }
bool DefaultDocFormFeed() { return g_docFormFeed.load(); }
void SetDocPageDefaults(int16_t lines, bool formFeed) {
  g_docPageLines = lines;
  g_docFormFeed = formFeed;
}

PrintJobArea& jobarea_detail::SetUpThreadPrintJob() { return Job().job; }

m4area* jobarea_detail::MakeThreadRepObjArea() {
  ThreadJob& j = Job();
  if (!j.objects) j.objects = NewM4Area();
  t_objects = j.objects;
  return j.objects;
}

m4area* SwapThreadRepObjArea(m4area* area) {
  ThreadJob& j = Job();
  m4area* old = j.objects;
  j.objects = area;
  jobarea_detail::t_objects = area;
  return old;
}

void StartJobRecording(PrintJobArea& job) {
  FreeM4Area(job.savedOutArea);
  // The thread's own area is made first: a kept area marks a recording.
  (void)ThreadRepObjArea();
  job.savedOutArea = SwapThreadRepObjArea(NewM4Area());
}

m4area* EndJobRecording(PrintJobArea& job) {
  if (!job.savedOutArea) return nullptr;
  m4area* side = SwapThreadRepObjArea(job.savedOutArea);
  job.savedOutArea = nullptr;
  return side;
}

int32_t ThreadJobMarker() { return Job().marker; }
void SetThreadJobMarker(int32_t marker) { Job().marker = marker; }
int16_t ThreadReportKind() { return Job().kind; }
void SetThreadReportKind(int16_t kind) { Job().kind = kind; }
int32_t ThreadReportWindow() { return Job().window; }
void SetThreadReportWindow(int32_t window) { Job().window = window; }

int HeaderLineIndex(int line) { return line < 0 ? 0 : line >= kHeaderLines ? kHeaderLines - 1 : line; }

int64_t ReportBlockInt(int company, const char* block, int index) {
  const BlockDesc* b = NameToBlock(block);
  const FieldDesc* fields = b && b->fieldCount > index && index >= 0 ? BlockFields(b) : nullptr;
  if (!fields) return 0;
  const std::string field(reinterpret_cast<const char*>(fields[index].name + 1), fields[index].name[0]);
  int64_t value = 0;
  if (!M4BlockGetInt(company, block, field.c_str(), &value))
    (void)M4BlockGetInt(kInstallationBlocks, block, field.c_str(), &value);
  return value;
}

std::string FooterPageText(int32_t page) {
  hstring word;
  HSetStr(word, 1533);
  std::string text(word.data() ? word.data() : "", size_t(word.length()));
  if (text.empty() || text.back() != ' ') text += ' ';
  return text + std::to_string(page);
}
