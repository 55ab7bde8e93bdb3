// The report queue and its idle steps (see the header).
#include "vm/m4repqueue.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "vm/q4hash.h"
#include "engine/d4thread.h"
#include "files/f4log.h"
#include "vm/m4bgqsl.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4interp.h"
#include "vm/m4stack.h"
#include "vm/m4vmenv.h"
#include "vm/m4vmhooks.h"

namespace {

// One table entry. runState: 0 waiting or running, 1 finished.
struct Entry {
  glExecAreasType* area = nullptr;  // null: free
  std::string repname;
  bool noTimeoutLimit = false;
  int runState = 0;
  bool onThread = false;  // run by a script thread, not stepped here
};

// GUARDED_BY(exec-area mutex)
std::vector<Entry> g_entries(2);
int g_cursor = 0;
bool g_pending = false;
// Main thread only.
bool g_inIdleExec = false;
int g_mode = 0;
int64_t g_timeoutMs = 0;
uint64_t g_lastTimeoutCheck = 0;
bool g_timeoutNoted = false;

constexpr int kStepBudget = 100;
constexpr int kTimeoutSpacingMs = 20000;

bool Waiting(const Entry& e) { return e.area && e.runState == 0 && !e.onThread; }

int64_t AgeMs(const glExecAreasType* area) {
  // start_ms is the low 32 bits of the milliseconds since start: the
  // difference is taken in 32 bits, so it stays right across the wrap.
  return int64_t(uint32_t(uint32_t(MillisecondsSinceStart()) - uint32_t(area->start_ms)));
}

void FreeArea(glExecAreasType* area) {
  DisposeExecArea(area, false);
  m4free(area);
}

}  // namespace

void DropQueuedAreaOutput(glExecAreasType* area) {
  if (area->output_state && gVmHooks.areaOutputDrop) gVmHooks.areaOutputDrop(area);
}

bool StepRepGenArea(glExecAreasType* area) { return !gVmHooks.repGenStep || gVmHooks.repGenStep(area); }

void DropRepGenArea(glExecAreasType* area) {
  if (gVmHooks.repGenDrop) gVmHooks.repGenDrop(area);
}

bool SetReportQueueSize(int n) {
  if (n < 1) n = 2;
  if (n > 100) n = 100;
  LockExecArea();
  for (const Entry& e : g_entries) {
    if (e.area) {
      UnlockExecArea();
      return false;
    }
  }
  g_entries.assign(size_t(n), Entry{});
  g_cursor = 0;
  UnlockExecArea();
  return true;
}

int ReportQueueSize() {
  LockExecArea();
  const int n = int(g_entries.size());
  UnlockExecArea();
  return n;
}

void SetReportExecutionMode(int mode) { g_mode = mode; }

void SetReportTimeoutMs(int64_t ms) {
  g_timeoutMs = ms < 0 ? 0 : ms;
  g_timeoutNoted = false;
}

glExecAreasType* NewQueuedRoutineArea(const char* routine, int32_t slot, int kind) {
  unsigned char name[256];
  size_t len = std::strlen(routine);
  if (len == 0 || len > 255) return nullptr;
  name[0] = uint8_t(len);
  for (size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(routine[i]);
    name[1 + i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
  }
  VmRoutine found{};
  if (!QslRoutine2(name, &found, nullptr, 0, 1, nullptr)) return nullptr;
  glExecAreasType* area = NewExecArea(slot, 1);
  area->kind = k4IdleExecType(kind);
  glExecType* exec = area->exec;
  // The frame the routine returns into: no code, so the run ends there.
  if (!Push_code_pointer(nullptr, exec, nullptr, 0)) {
    FreeArea(area);
    return nullptr;
  }
  SetCodePosition(exec, found.codeBase, found.start);
  exec->codeLevel = int32_t(found.flags & 0xF);
  exec->varPool = NewVarPool();
  LockExecArea();
  area->next_started_ea = gvmp->last_started_ea;
  if (gvmp->last_started_ea) gvmp->last_started_ea->prev_started_ea = area;
  area->prev_started_ea = nullptr;
  gvmp->last_started_ea = area;
  UnlockExecArea();
  return area;
}

int QueueReportArea(glExecAreasType* area, const char* repname, bool noTimeoutLimit, bool onThread) {
  if (!area || !area->execp) return -1;
  LockExecArea();
  for (size_t i = 0; i < g_entries.size(); i++) {
    Entry& e = g_entries[i];
    if (e.area) continue;
    e.area = area;
    e.repname = repname ? repname : "";
    e.noTimeoutLimit = noTimeoutLimit;
    e.runState = 0;
    e.onThread = onThread;
    if (!onThread) g_pending = true;
    UnlockExecArea();
    return int(i);
  }
  UnlockExecArea();
  return -1;
}

int FindNextEA(int* count) {
  LockExecArea();
  const int n = int(g_entries.size());
  int waiting = 0;
  for (const Entry& e : g_entries)
    if (Waiting(e)) waiting++;
  int found = -1;
  for (int i = g_cursor + 1; i < n && found < 0; i++)
    if (Waiting(g_entries[size_t(i)])) found = i;
  for (int i = 0; i <= g_cursor && i < n && found < 0; i++)
    if (Waiting(g_entries[size_t(i)])) found = i;
  UnlockExecArea();
  if (count) *count = waiting;
  return found;
}

bool ParaReportExists() {
  int count = 0;
  const int index = FindNextEA(&count);
  if (index >= 0) {
    char line[96];
    std::snprintf(line, sizeof line, "Waiting for %d report(s) eapos = %d.", count, index);
    LogCText(line, kVerbSilent, nullptr);
    return true;
  }
  return RunningBGQslCount() > 0;
}

void LoopReportQueue() {
  LockExecArea();
  for (Entry& e : g_entries)
    if (e.area && e.runState == 0 && !e.noTimeoutLimit && g_timeoutMs > 0 && AgeMs(e.area) > g_timeoutMs) e.area->cancel = 1;
  UnlockExecArea();
}

void IdleCheckReportTimeouts() {
  if (g_timeoutMs <= 0) return;
  const uint64_t now = MillisecondsSinceStart();
  if (!g_timeoutNoted) {
    g_timeoutNoted = true;
    g_lastTimeoutCheck = now;
    return;
  }
  if (now - g_lastTimeoutCheck > uint64_t(kTimeoutSpacingMs)) {
    LoopReportQueue();
    g_lastTimeoutCheck = now;
  }
}

void LogRepTime(const glExecAreasType* area, const char* repname) {
  LockExecArea();
  int inUse = 0;
  for (const Entry& e : g_entries)
    if (e.area) inUse++;
  UnlockExecArea();
  hstring line;
  line.catlong(inUse).catc(" running reports, duration for ").catc(repname ? repname : "").catc(" was ");
  // Hundredths of a second written with two decimals.
  line.catfrac(int(AgeMs(area) / 10), 2).catc(" seconds, of which ").catfrac(area->used_ms / 10, 2);
  line.catc(" was used in ").catlong(area->steps).catc(" steps");
  const std::string text(line.data() ? line.data() : "", size_t(line.length()));
  LogCText(text.c_str(), kVerbVerbose, nullptr);
}

void IdleExecQsl() {
  if (g_mode == 2) return;
  LockExecArea();
  const bool pending = g_pending;
  UnlockExecArea();
  if (!pending) return;
  if (g_inIdleExec) {
    // Reached from an event loop inside a step: that step goes on first.
    LogCText("recursive idle exec qsl, step skipped", kVerbSilent, nullptr);
    return;
  }
  g_inIdleExec = true;
  glExecType* savedExec = GetThreadExec();
  DataBaseVersionType* savedDV = GetThreadDV();
  const int savedCompany = GetThreadCompno();
  const m4_slot_id savedSlot = GetThreadSlotno();

  const int index = FindNextEA(nullptr);
  if (gbasep) gvmp->currentExecArea = index;
  const uint64_t started = MillisecondsSinceStart();
  if (index < 0) {
    LockExecArea();
    g_pending = false;
    UnlockExecArea();
  } else {
    LockExecArea();
    g_cursor = index;
    glExecAreasType* area = g_entries[size_t(index)].area;
    UnlockExecArea();
    SetExec(area->exec);
    // An area without a version of its own reads the idle pass's.
    if (!GetThreadDV()) SetThreadDV(savedDV);
    SetThreadCompno(area->company);
    SetThreadSlotno(area->slot);
    DataBaseVersionType* testDV = GetThreadDV();
    bool finished = true;
    if (area->kind == k4IdleQsl) {
      // A cancelled report (by its user, an administrator or its time-out)
      // stops at its next step and its area is freed.
      const bool ownOutput = area->output_state && gVmHooks.areaOutputEnter && gVmHooks.areaOutputLeave;
      if (ownOutput) gVmHooks.areaOutputEnter(area);
      finished = Interp3(gvmp, area->exec, kStepBudget, &area->cancel) || area->cancel != 0;
      if (ownOutput) gVmHooks.areaOutputLeave(area, finished);
    } else if (area->kind == k4IdleRepGen) {
      finished = StepRepGenArea(area);
    } else {
      finished = false;  // not run by the queue; its owner disposes it
    }
    if (GetThreadDV() != testDV) LogCText("IdleExecQsl GetThreadDV()!=testDvp", kVerbSilent, nullptr);
    area->company = int16_t(GetThreadCompno());
    area->used_ms += int32_t(MillisecondsSinceStart() - started);
    area->steps += 1;
    if (finished) {
      LockExecArea();
      Entry& e = g_entries[size_t(index)];
      const std::string repname = e.repname;
      e.runState = 1;
      UnlockExecArea();
      LogRepTime(area, repname.c_str());
      SetExec(savedExec);
      FreeArea(area);
      LockExecArea();
      g_entries[size_t(index)] = Entry{};
      UnlockExecArea();
    }
  }
  SetThreadExec(savedExec);
  SetThreadDV(savedDV);
  SetThreadSlotno(savedSlot);
  SetThreadCompno(savedCompany);
  if (gbasep) gvmp->currentExecArea = -1;
  g_inIdleExec = false;
}

int FindFreeReportEntry() {
  LockExecArea();
  int found = -1;
  for (size_t i = 0; i < g_entries.size() && found < 0; i++)
    if (!g_entries[i].area) found = int(i);
  UnlockExecArea();
  return found;
}

int FindFreeReportEntryOfFirstTen() {
  LockExecArea();
  int found = -1;
  for (size_t i = 0; i < g_entries.size() && i < 10 && found < 0; i++)
    if (!g_entries[i].area) found = int(i);
  UnlockExecArea();
  return found;
}

bool OtherThreadReportRunning() {
  const glExecType* own = GetThreadExec();
  LockExecArea();
  bool running = false;
  for (const Entry& e : g_entries)
    if (e.area && e.onThread && e.runState == 0 && e.area->exec != own) running = true;
  UnlockExecArea();
  return running;
}

void FinishThreadReportEntry(int index) {
  LockExecArea();
  if (index < 0 || size_t(index) >= g_entries.size() || !g_entries[size_t(index)].area) {
    UnlockExecArea();
    return;
  }
  Entry& e = g_entries[size_t(index)];
  glExecAreasType* area = e.area;
  const std::string repname = e.repname;
  e.runState = 1;
  UnlockExecArea();
  LogRepTime(area, repname.c_str());
  FreeArea(area);
  LockExecArea();
  g_entries[size_t(index)] = Entry{};
  UnlockExecArea();
}

std::vector<ReportEntryInfo> ReportEntries() {
  std::vector<ReportEntryInfo> out;
  LockExecArea();
  for (size_t i = 0; i < g_entries.size(); i++) {
    const Entry& e = g_entries[i];
    // A finished entry's area is being freed outside the lock: it is no
    // longer listed, and its slot is kept until the entry is cleared.
    if (!e.area || e.runState != 0) continue;
    out.push_back({int(i), e.repname, e.area->slot, AgeMs(e.area), e.area->cancel != 0});
  }
  UnlockExecArea();
  return out;
}

bool CancelReportEntry(int index, const std::string& repname, m4_slot_id slot) {
  LockExecArea();
  bool done = false;
  if (index >= 0 && size_t(index) < g_entries.size()) {
    Entry& e = g_entries[size_t(index)];
    if (e.area && e.runState == 0 && e.repname == repname && e.area->slot == slot) {
      e.area->cancel = 1;
      done = true;
    }
  }
  UnlockExecArea();
  return done;
}
