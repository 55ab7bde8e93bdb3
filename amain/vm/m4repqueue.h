// The report queue: reports and script routines started beside the
// current work wait in a fixed table of execution areas that the main
// thread advances a little on every idle tick (100 instructions, or one
// report-generator step), in turn, so several progress without threads.
// When reports run on script threads (execution mode 2) the idle stepping
// does nothing.
//
// An entry: free -> in use and waiting (QueueReportArea sets the pending
// flag) -> stepped in turn by IdleExecQsl -> finished -> logged and
// disposed -> free. A waiting entry whose time-out passed carries
// cancel = 1 until it ends. Invariants:
//   1. the table, the cursor and the marks are changed under the exec-area
//      mutex, never held across running a step;
//   2. only the main thread steps entries and checks time-outs;
//   3. a step never nests: an idle step reached from inside a step is
//      skipped and logged (the program goes on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct glExecAreasType;

// How report-generator areas (k4IdleRepGen) advance, through the report
// generator's gVmHooks.repGenStep and repGenDrop: a step answers true when
// the run has ended (its end printed, its state freed); the drop frees the
// state of a run that did not end. Unset, such an area ends at its first
// step.
bool StepRepGenArea(glExecAreasType* area);
void DropRepGenArea(glExecAreasType* area);

// The output state of a queued script area (k4IdleQsl) is put in place
// around each step and freed with the area through the report runs'
// gVmHooks.areaOutputEnter, areaOutputLeave and areaOutputDrop.
void DropQueuedAreaOutput(glExecAreasType* area);

// The number of entries: n clamped to 1..100, 2 when n is below 1. Only
// while the queue is empty; false otherwise.
bool SetReportQueueSize(int n);
int ReportQueueSize();
// 2: reports run on script threads and the idle stepping is off.
void SetReportExecutionMode(int mode);
// The report time-out in milliseconds; 0 = none.
void SetReportTimeoutMs(int64_t ms);

// Makes an area of the kind (k4IdleQsl or k4IdleRepGen) for the slot whose
// context starts at the global routine; null (nothing made) when no such
// routine is loaded. The area is on the started list; its owner queues or
// disposes it.
glExecAreasType* NewQueuedRoutineArea(const char* routine, int32_t slot, int kind);

// Puts the area into a free entry; the queue owns it from then on and
// frees it when its job has finished. repname names the run in the
// duration line; noTimeoutLimit exempts it from the time-out. The entry's
// index, or -1 when every entry is in use (the area stays the caller's).
// With onThread the entry is run by a script thread (which calls
// FinishThreadReportEntry at its end) and never stepped here.
int QueueReportArea(glExecAreasType* area, const char* repname, bool noTimeoutLimit, bool onThread = false);
// A free entry's index, or -1; the second form looks at the first ten
// entries only (whether a background area could still be had).
int FindFreeReportEntry();
int FindFreeReportEntryOfFirstTen();
// A script thread's entry has ended: its duration line is logged, its area
// disposed and the entry freed.
void FinishThreadReportEntry(int index);
// The entries in use, in table order (for the status reports).
struct ReportEntryInfo {
  int index = -1;
  std::string repname;
  m4_slot_id slot = -1;
  int64_t ageMs = 0;
  bool cancelled = false;
};
std::vector<ReportEntryInfo> ReportEntries();
// Sets the cancel flag of the entry when it still runs that report for
// that slot; false otherwise.
bool CancelReportEntry(int index, const std::string& repname, m4_slot_id slot);
// The next entry to run in turn (the one run last is considered last), or
// -1; *count (when given) receives the number of waiting entries.
int FindNextEA(int* count);
// True when an entry runs on a script thread whose context is not the
// calling thread's (a report never waits for itself).
bool OtherThreadReportRunning();
// True when an entry waits (logged) or a background script runs.
bool ParaReportExists();
// Marks for cancelling the waiting entries older than the time-out.
void LoopReportQueue();
// The idle tick's time-out step: LoopReportQueue at most every 20 s while
// a time-out is set.
void IdleCheckReportTimeouts();
// One idle step of the queue (main thread).
void IdleExecQsl();
// Logs the duration line of a finished entry.
void LogRepTime(const glExecAreasType* area, const char* repname);
