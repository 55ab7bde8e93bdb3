#include "accounting/a4runs.h"

#include <mutex>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "records/m4fields.h"
#include "startup/m4workstate.h"
#include "users/m4sessions.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4writers.h"

namespace {

struct Running {
  std::string id;
  int32_t slot;
  bool cancelled;
};

std::mutex g_mutex;
std::vector<ReportRun> g_reports, g_maints;
std::vector<Running> g_running;

void Note(std::vector<ReportRun>& runs, ReportRun run) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (runs.size() >= 100) runs.erase(runs.begin());
  runs.push_back(std::move(run));
}

std::string RunName(FileDesc2* criteria, void* image) {
  if (!criteria || !image) return {};
  unsigned char name[256];
  F3Get(criteria, image, "repname", name, 0);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}
}  // namespace

int16_t Do_Report(FileDesc2* criteria, void* image, bool parallel) {
  Note(g_reports, {RunName(criteria, image), int32_t(GetThreadSlotno()), parallel});
  return 0;
}

int16_t Do_Maint(FileDesc2* criteria, void* image) {
  MaintenanceScope maintenance;
  const std::string name = RunName(criteria, image);
  Note(g_maints, {name, int32_t(GetThreadSlotno()), false});
  glExecType* exec = GetThreadExec();
  if (!exec || name.empty()) return 0;
  const int32_t before = exec->stackSz;
  Push_C_record(criteria, image, exec);
  CallQsl(name.c_str());
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return 0;
}

std::vector<ReportRun> ReportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_reports;
}

std::vector<ReportRun> MaintRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_maints;
}

void ClearReportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.clear();
  g_maints.clear();
  g_running.clear();
}

void SendReportList(m4area* out) { ROSendLong(out, 0); }

void AddRunningReport(const std::string& id, int32_t slot) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running.push_back({id, slot, false});
}

void RemoveRunningReport(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::erase_if(g_running, [&](const Running& r) { return r.id == id; });
}

int DoCancelReport(const std::string& id, int32_t slot, bool any) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int marked = 0;
  for (Running& r : g_running)
    if (r.id == id && (any || r.slot == slot)) {
      r.cancelled = true;
      marked++;
    }
  return marked;
}

bool RunningReportCancelled(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Running& r : g_running)
    if (r.id == id && r.cancelled) return true;
  return false;
}

bool OneClientImportTest(const std::string& importName) {
  if (importName == "AutIn" || importName == "EDIIn") return OneClientTest(false, 0) != 0;
  return true;
}
