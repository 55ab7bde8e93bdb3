#include "accounting/a4qslrcp.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4cache.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4runreport.h"
#include "records/m4record.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4interp.h"
#include "vm/m4recval.h"
#include "vm/m4remote.h"
#include "vm/m4repqueue.h"
#include "vm/m4vmhooks.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vmenv.h"
#include "vm/q4hash.h"
#include "wire/c4writers.h"

namespace {

// The slice of a background routine on a script thread.
constexpr int kThreadSlice = 100000;
// The slice of a foreground routine: the caller's loop runs between them.
constexpr int kForegroundSlice = 10000;
// A document routine runs in one slice.
constexpr int kDocumentSlice = 1000000000;

bool FindRoutine(const std::string& name, VmRoutine* routine) {
  if (name.empty() || name.size() > 255) return false;
  return QslRoutine(name.c_str(), routine, nullptr);
}

// A background report on a script thread: its area, its entry of the
// area table and its criteria record (the thread's report record while it
// runs).
struct ThreadReport {
  ~ThreadReport() { DisposePrintJobArea(printJob); }
  glExecAreasType* area = nullptr;
  int index = -1;
  std::unique_ptr<record> criteria;
  // A copy of the queuing thread's print job area: the run starts from
  // its settings (printer, page set-up, document defaults), not from the
  // script thread's own.
  PrintJobArea* printJob = nullptr;
  // Queued while serving a client: the output goes back to that client
  // as the request's report-object stream.
  bool serving = false;
  ReportStream stream;
};

// The report name of a criteria record; empty without one.
std::string CriteriaRepname(const record* criteria) {
  if (!criteria || criteria->field_offset("repname") < 0) return {};
  char text[256];
  criteria->get_cstring("repname", text);
  return text;
}

// A report stopped in the middle of its job still ends it: its reader (a
// client waiting for the output) sees the end.
void EndCancelledJob() {
  if (ThreadJobMarker() < 0) return;
  LogCText("A report cancelled in its report area: its job ended", kVerbSilent, nullptr);
  RunJobHooks().end2Job();
}

void RunThreadReport(void* data) {
  std::unique_ptr<ThreadReport> job(static_cast<ThreadReport*>(data));
  glExecAreasType* area = job->area;
  // The version taken at the request, or, when the database was not in a
  // committed state then, the committed one now.
  {
    ThreadAreaScope scope(area);
    if (job->printJob) std::swap(ThreadPrintJob(), *job->printJob);
    const short savedMedia = CurrentMedia();
    const bool savedServing = ServingClient();
    const ReportStream savedStream = CurrentReportStream();
    SetServingClient(job->serving);
    SetReportStream(job->stream);
    SetThreadReportCriteria(job->criteria.get());
    SetThreadRepCancel(0);
    // A client's report reads on its session's word, as one run while its
    // request is served does; a read refused stops it.
    ThreadRightsScope rights(job->serving ? area->slot : BlankSlotId(), true);
    if (area->kind == k4IdleRepGen) {
      // A cancelled report-generator run ends its sets at their next read.
      while (!StepRepGenArea(area)) {
      }
    } else {
      bool finished = false;
      int64_t stillRunningMs = 0;
      while (!finished) {
        finished = Interp3(gvmp, area->exec, kThreadSlice, &area->cancel);
        if (rights.refusals() > 0) area->cancel = 1;
        if (area->cancel) break;
        // Its client waits for the output, which may come only at the end.
        if (!finished && job->serving) SendReportStillRunning(area->slot, &stillRunningMs);
      }
      if (area->cancel) EndCancelledJob();
    }
    if (rights.refusals() > 0) TellReportClosedToSession(area->slot, CriteriaRepname(job->criteria.get()));
    SetThreadReportCriteria(nullptr);
    SetMedia(savedMedia);
    SetReportStream(savedStream);
    SetServingClient(savedServing);
    // The thread keeps its own job area; the run's goes with the job.
    if (job->printJob) std::swap(ThreadPrintJob(), *job->printJob);
  }
  FinishThreadReportEntry(job->index);
}

// A background report stepped by the idle pass writes into an output
// state of its own (its print job, objects and client stream), not into
// that of the thread that steps it: put in place around each step.
ThreadOutputState* AreaOutput(glExecAreasType* area) { return static_cast<ThreadOutputState*>(area->output_state); }

// The session's word a client's background report steps on, from the
// step's start to its end.
thread_local std::unique_ptr<ThreadRightsScope> t_areaRights;

void EnterAreaOutput(glExecAreasType* area) {
  ThreadOutputState& state = *AreaOutput(area);
  t_areaRights = std::make_unique<ThreadRightsScope>(state.serving ? area->slot : BlankSlotId(), true);
  SwapThreadOutput(state);
}

void LeaveAreaOutput(glExecAreasType* area, bool finished) {
  // A read refused stops the report: this step ends it when it is done,
  // the next one otherwise.
  if (t_areaRights && t_areaRights->refusals() > 0 && !area->cancel) {
    area->cancel = 1;
    TellReportClosedToSession(area->slot, CriteriaRepname(ThreadReportCriteria()));
  }
  t_areaRights.reset();
  if (finished && area->cancel) EndCancelledJob();
  ThreadOutputState& state = *AreaOutput(area);
  SwapThreadOutput(state);
  // Its client waits for the output, which may come only at the end.
  if (!finished && state.serving) SendReportStillRunning(area->slot, &state.stillRunningMs);
}

void DropAreaOutput(glExecAreasType* area) {
  delete AreaOutput(area);
  area->output_state = nullptr;
}

// Gives a queued area an output state of its own, taken from the calling
// thread's report (its criteria record the given copy).
void GiveAreaOutput(glExecAreasType* area, const record* criteria) {
  auto* state = new ThreadOutputState;
  CaptureThreadOutput(*state);
  if (criteria) state->criteria = std::make_unique<record>(*criteria);
  area->output_state = state;
}

void LogNoArea(int32_t currmes) {
  const std::string line = "MAINTDEBUG: Qsl_TestCall_Symbol_Idle: eapos==-1 currmes:" + std::to_string(currmes);
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

}  // namespace

int ReportParallelity() { return gbasep ? int(gbasep->sw.reportParallelism) : 0; }

int FindFreeEA() { return FindFreeReportEntry(); }

int FindFreeEA2() { return FindFreeReportEntryOfFirstTen(); }

bool CallQslWithRcp(const std::string& name, FileDesc2* criteria, const void* image, bool endDestructive) {
  VmRoutine routine{};
  if (!FindRoutine(name, &routine)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  // The routine cannot leave the context's export character map changed.
  const void* savedCodePage = exec->exportCodePage;
  const int32_t before = exec->stackSz;
  ThreadPrintJob().jobDf = 2;
  if (criteria && image) Push_record(criteria, image, exec);
  ExecQsl(&routine, kForegroundSlice);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  // The documents the routine put into one PDF (multi-document PDFs) end
  // with it: the file is complete once the run is.
  RunJobHooks().endMultiDocPdf();
  if (endDestructive) RunJobHooks().endDestructiveJob();
  exec->exportCodePage = savedCodePage;
  return true;
}

glExecAreasType* NewThreadReportArea(int kind, m4_slot_id slot) {
  glExecType* caller = GetThreadExec();
  DataBaseVersionType* callerDV = GetThreadDV();
  glExecAreasType* area = nullptr;
  hstring none;
  (void)NewExecForThread(none, &area, k4IdleExecType(kind), slot, false, false);
  area->own_version = 1;
  SetThreadExec(caller);
  SetThreadDV(callerDV);
  return area;
}

bool CallQslWithRcp2(const std::string& name, FileDesc2* criteria, const void* image, m4_slot_id slot,
                     int32_t currmes) {
  VmRoutine routine{};
  if (!FindRoutine(name, &routine)) return false;
  if (FindFreeEA() < 0) {
    LogNoArea(currmes);
    return false;
  }
  const bool threads = ReportParallelity() == kReportParallelityThreads;
  glExecAreasType* area = nullptr;
  if (threads) {
    // A version of its own, taken now: the report sees the database as at
    // its request.
    area = NewThreadReportArea(k4IdleBGQsl, slot);
    glExecType* exec = area->exec;
    if (!exec || !Push_code_pointer(nullptr, exec, nullptr, 0)) {
      if (area) {
        DisposeExecArea(area, false);
        m4free(area);
      }
      return false;
    }
    SetCodePosition(exec, routine.codeBase, routine.start);
    exec->codeLevel = int32_t(routine.flags & 0xF);
    exec->varPool = NewVarPool();
  } else {
    area = NewQueuedRoutineArea(name.c_str(), slot, k4IdleQsl);
    if (!area) return false;
  }
  if (criteria && image) Push_record(criteria, image, area->exec);
  area->cancel = 0;
  std::string repname;
  bool noTimeoutLimit = false;
  std::unique_ptr<record> copy;
  if (criteria && image) {
    copy = std::make_unique<record>(criteria);
    copy->copy(image);
    if (copy->field_offset("repname") >= 0) {
      char text[256];
      copy->get_cstring("repname", text);
      repname = text;
    }
    noTimeoutLimit = copy->field_offset("NoTimeoutLimit") >= 0 && copy->get_integer("NoTimeoutLimit") != 0;
  }
  if (repname.empty()) repname = name;
  if (!threads) GiveAreaOutput(area, copy.get());
  const int index = QueueReportArea(area, repname.c_str(), noTimeoutLimit, threads);
  if (index < 0) {
    LogNoArea(currmes);
    DisposeExecArea(area, false);
    m4free(area);
    return false;
  }
  StartAndQueueThreadIfNeeded(area, index, copy.get());
  return true;
}

void InstallReportAreaHooks() {
  gVmHooks.reportAreaRunner = RunThreadReport;
  gVmHooks.areaOutputEnter = EnterAreaOutput;
  gVmHooks.areaOutputLeave = LeaveAreaOutput;
  gVmHooks.areaOutputDrop = DropAreaOutput;
}

void StartAndQueueThreadIfNeeded(glExecAreasType* area, int index, const record* criteria) {
  if (ReportParallelity() != kReportParallelityThreads) return;
  auto* job = new ThreadReport;
  job->area = area;
  job->index = index;
  job->serving = ServingClient();
  job->stream = CurrentReportStream();
  job->printJob = DupPrintJobArea(&ThreadPrintJob());
  if (criteria) {
    job->criteria = std::make_unique<record>(criteria->get_fnr());
    job->criteria->copy(criteria->get_dpr());
  }
  QueueReportAreaJob(job);
}

bool CallQslDocWithRcp(const std::string& document, FileDesc2* reg, void* image) {
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  VarPool* const remembered = exec->varPool;
  if (!remembered) exec->varPool = NewVarPool();
  VmRoutine routine{};
  bool ran = false;
  if (FindRoutine("Do" + document, &routine)) {
    hstring value;
    value.copy_data(document.data(), int(document.size() > 255 ? 255 : document.size()));
    TransVar* v = AddVpVarC(exec->varPool, "gDocName", STYP_STR, nullptr);
    if (v) Put_str(reinterpret_cast<const unsigned char*>(value.data() ? value.data() : ""), value.length(), &v->cell);
    const int32_t before = exec->stackSz;
    if (record* rc = ThreadReportCriteria()) Push_record(rc->get_fnr(), rc->get_dpr(), exec);
    else if (FileDesc2* rcReg = NameToVc(gdefsp, "RcVc"); rcReg && rcReg->recLength > 0) {
      record blank(rcReg);
      Push_record(blank.get_fnr(), blank.get_dpr(), exec);
    }
    if (reg && image) Push_C_record(reg, image, exec);
    ExecQsl(&routine, kDocumentSlice);
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    ran = true;
  }
  if (!remembered) FreeVarPool(&exec->varPool);
  exec->varPool = remembered;
  return ran;
}

namespace {
RunJobEnders g_enders;
}  // namespace

void SetRunJobHooks(const RunJobEnders& enders) {
  g_enders = enders;
  if (!g_enders.end2Job) g_enders.end2Job = [] {};
  if (!g_enders.endDestructiveJob) g_enders.endDestructiveJob = [] {};
  if (!g_enders.endMultiDocPdf) g_enders.endMultiDocPdf = [] {};
}

const RunJobEnders& RunJobHooks() { return g_enders; }
