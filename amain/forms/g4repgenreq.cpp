#include "forms/g4repgenreq.h"

#include <cstring>
#include <optional>
#include <utility>

#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "compiler/q4eval.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "engine/d4thread.h"
#include "accounting/a4qslrcp.h"
#include "files/f4log.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4runreport.h"
#include "vm/m4execarea.h"
#include "vm/m4repqueue.h"
#include "vm/m4vmhooks.h"
#include "forms/g4checkrep.h"
#include "forms/g4repgendef.h"
#include "forms/g4reprun.h"
#include "forms/g4repvars.h"
#include "links/l4clientreqs.h"
#include "links/l4reports.h"
#include "lists/u4rights.h"
#include "records/m4companies.h"
#include "records/m4image.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// A zeroed image of the register with its blank defaults, freed with all
// it owns.
struct Image {
  FileDesc2* reg;
  M4Handle h = nullptr;
  explicit Image(FileDesc2* r) : reg(r) {
    if (!r) return;
    h = static_cast<M4Handle>(m4malloc(size_t(r->recLength)));
    std::memset(h, 0, size_t(r->recLength));
    RecordClear(r, h);
  }
  ~Image() {
    if (h) DisposePost(reg, &h);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
};

// The registers a definition reads: its sets', lookups' and (through
// their sets) fields'.
std::vector<std::string> RegistersRead(const RepGenView& view) {
  std::vector<std::string> out;
  for (const RepGenRowType& r : view.rows)
    if ((RepGenIsSetRow(r.type) || r.type == kRgLookup) && !r.cond2.empty() && NameToVc(gdefsp, r.cond2.c_str()))
      out.push_back(r.cond2);
  return out;
}

// Whether the session served may read the register (a session without an
// access record reads every register).
bool RegisterReadable(const std::string& name) {
  const auto access = SlotAccess(GetThreadSlotno());
  if (!access) return true;
  return ARFuncAccess(access.get(), kAccRegister, name, access->defaultLevel) < kLevelNone;
}

// Runs the definition with the inputs on the thread's context in a pool
// of its own (the context's pool is put back after).
void RunWithOwnPool(const RepGenView& view, VarPool* inputs) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  VarPool* saved = exec->varPool;
  exec->varPool = NewVarPool();
  SetThreadRepCancel(0);
  DoGenerateReport(exec, view, inputs);
  FreeVarPool(&exec->varPool);
  exec->varPool = saved;
}

// A report-generator run kept in a report execution area: the definition,
// its set stack and the thread state its output writes to (the print job,
// the report-object area, the medium, the client's report stream), which
// is put in place around each step on whichever thread steps it.
struct RepGenAreaRun {
  RepGenView view;
  RepGenSetStack sets{};
  // The definition's texts, compiled once for the run's steps.
  EvalCache compiled;
  int depth = 0;
  bool restricted = true;
  ThreadOutputState output;
};

void SwapRunOutput(RepGenAreaRun& run) { SwapThreadOutput(run.output); }

// Frees the area's run: an ended one, or one disposed before its end.
void DropAreaRun(glExecAreasType* area) {
  auto* run = static_cast<RepGenAreaRun*>(area->repgen_view);
  if (!run) return;
  FreeRepGenSets(run->sets, run->depth);
  delete run;
  area->repgen_view = nullptr;
}

// One step of an area's run (the idle pass or a script thread); true when
// the run has ended.
bool StepAreaRun(glExecAreasType* area) {
  auto* run = static_cast<RepGenAreaRun*>(area->repgen_view);
  if (!run) return true;
  SwapRunOutput(*run);
  if (area->cancel) SetThreadRepCancel(1);
  bool more;
  {
    std::optional<RepGenRestrictedScope> restricted;
    if (run->restricted) restricted.emplace();
    EvalCacheScope cached(&run->compiled);
    more = StepRepGenReport(area->exec, run->sets, &run->depth);
    if (!more) EndGenerateReport(area->exec, run->sets, run->view);
  }
  SwapRunOutput(*run);
  if (more) {
    // Its client waits for the output, which may come only at the end.
    if (run->output.serving) SendReportStillRunning(area->slot, &run->output.stillRunningMs);
    return false;
  }
  DropAreaRun(area);
  return true;
}

// Starts the checked definition in a report execution area of its own:
// with parallelism 2 on a script thread and a database version taken now
// (the report sees the database as at the request), otherwise stepped by
// the idle pass on the serving thread's version. The serving thread only
// prepares the run. False when no entry of the area table is free (the
// report is not run).
bool StartAreaRun(const RepGenView& view, VarPool* inputs, bool restricted) {
  const m4_slot_id slot = GetThreadSlotno();
  if (FindFreeEA() < 0) {
    LogCText("mpGenerateReport: no free report area, the report is not run", kVerbSilent, nullptr);
    return false;
  }
  const bool threads = ReportParallelity() == 2;
  glExecType* caller = GetThreadExec();
  DataBaseVersionType* callerDV = GetThreadDV();
  glExecAreasType* area = nullptr;
  if (threads) {
    area = NewThreadReportArea(k4IdleRepGen, slot);
  } else {
    area = NewExecArea(slot, 0);
    area->kind = k4IdleRepGen;
  }
  glExecType* exec = area->exec;
  exec->varPool = NewVarPool();
  auto* run = new RepGenAreaRun;
  run->view = view;
  run->restricted = restricted;
  CaptureThreadOutput(run->output);
  area->repgen_view = run;
  // The run's start (variables, header, report-start section) on its own
  // context, read through the serving thread's version.
  SwapRunOutput(*run);
  SetThreadExec(exec);
  bool started;
  {
    std::optional<RepGenRestrictedScope> scope;
    if (restricted) scope.emplace();
    EvalCacheScope cached(&run->compiled);
    started = InitGenerateReport(exec, run->view, inputs, run->sets);
  }
  SetThreadExec(caller);
  SetThreadDV(callerDV);
  SwapRunOutput(*run);
  // The definition's code names the run in its duration line.
  const std::string repname = view.code.empty() ? "RepGen" : view.code;
  const int index = started ? QueueReportArea(area, repname.c_str(), false, threads) : -1;
  if (index < 0) {
    if (started) LogCText("mpGenerateReport: no free report area, the report is not run", kVerbSilent, nullptr);
    DisposeExecArea(area, false);
    m4free(area);
    return false;
  }
  StartAndQueueThreadIfNeeded(area, index, nullptr);
  return true;
}

}  // namespace

void InstallRepGenAreaSteps() {
  gVmHooks.repGenStep = StepAreaRun;
  gVmHooks.repGenDrop = DropAreaRun;
}

ReceiveResult ReceiveGenerateReport(mem_reader& in, std::string* why) {
  FileDesc2* reg = RepGenRegister();
  if (!reg) {
    *why = "no report definitions here";
    return ReceiveResult::kRefused;
  }
  Image definition(reg);
  VarPool* pool = NewVarPool();
  const bool ok = in.get_post(reg, definition.h, 0) && in.get_varpool(pool, 0) && in.complete();
  if (!ok) {
    FreeVarPool(&pool);
    return ReceiveResult::kUnreadable;
  }
  RepGenView view;
  LoadRepGenView(reg, definition.h, &view);
  ReceiveResult result = ReceiveResult::kRun;
  {
    RepGenRestrictedScope restricted;
    for (const std::string& name : RegistersRead(view)) {
      if (!RegisterReadable(name)) {
        *why = "register " + name + " is not readable by the user";
        result = ReceiveResult::kRefused;
        break;
      }
    }
    int row = -1;
    std::string message;
    if (result == ReceiveResult::kRun && !CheckRepGenView(view, &row, &message)) {
      *why = "row " + std::to_string(row) + ": " + message;
      result = ReceiveResult::kRefused;
    }
    if (result == ReceiveResult::kRun) {
      // At once on the serving thread, or in an area of its own by the
      // report parallelism setting.
      if (ReportParallelity() == 0) RunWithOwnPool(view, pool);
      else (void)StartAreaRun(view, pool, true);
    }
  }
  FreeVarPool(&pool);
  return result;
}

void GenerateReport(int wn) {
  if (wn <= 0 || !WindowOpen(wn)) return;
  FileDesc2* reg = RepGenRegister();
  if (!reg) return;
  if (!CheckReport(wn, false, false)) {
    M4TraceText("Report has errors", hstring(), 1);
    return;
  }
  Image definition(reg);
  if (WindowFile(wn) == reg && GetRa(wn)) {
    CopyPost(reg, GetRa(wn), definition.h);
  } else if (!GetWnRecord(short(wn), "RepGenRecord", reg, definition.h, GetThreadExec())) {
    return;
  }
  WindDesc* d = WindowDesc(wn);
  VarPool* inputs = DupVarPool(d ? d->vars : nullptr);
  WClose(short(wn), 1);
  SetThreadRepCancel(0);
  RepGenView view;
  LoadRepGenView(reg, definition.h, &view);
  // The job prepared for the definition's medium (an export file asks for
  // its file unless a script created one); a cancelled choice runs
  // nothing, as for any report.
  std::string codePage;
  PreStartJob(codePage, view.media);
  if (GetThreadRepCancel()) {
    FreeVarPool(&inputs);
    return;
  }
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    m4area* body = NewM4Area();
    ROSendPost(body, reg, definition.h);
    ROSendVarpool(body, inputs);
    // The output comes back during the request as a report-object
    // stream; a waiting client plays it before going on.
    (void)WaitForReportOutput(SendLongRequest(mpGenerateReport, body, false));
  } else {
    RunWithOwnPool(view, inputs);
  }
  FreeVarPool(&inputs);
}

