// Running a report from its report-criteria record: the record becomes
// the thread's report record for the run, the medium is prepared, and the
// report runs here or at the server (links/l4reports.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "wire/c4writers.h"

class record;
struct m4area;

// The thread state a report's output writes to: the print job, the
// report-object area, the job marker and report kind, the report record
// and report-criteria record, where the report runs, the client's report
// stream, the serving flag and the cancel flag. A report run in steps
// beside other work (an area of the report queue) keeps its own and puts
// it in place around each step, on whichever thread steps it.
struct ThreadOutputState {
  ThreadOutputState();
  ~ThreadOutputState();
  ThreadOutputState(const ThreadOutputState&) = delete;
  ThreadOutputState& operator=(const ThreadOutputState&) = delete;
  PrintJobArea job;
  m4area* objects = nullptr;
  int32_t marker = -1;
  int16_t kind = 0;
  ReportRecordState reportRecord;
  std::unique_ptr<record> criteria;
  bool runsHere = false;
  ReportStream stream;
  bool serving = false;
  int cancel = 0;
  // When the client was last told that the run goes on (0: not yet).
  int64_t stillRunningMs = 0;
};
// A state for a run started now: a fresh print job and object area, no
// job; the calling thread's report record, criteria record, place of
// running, stream and serving flag.
void CaptureThreadOutput(ThreadOutputState& state);
// Exchanges the thread's output state with the kept one: once before a
// step puts the run's in place, once after puts the thread's back.
void SwapThreadOutput(ThreadOutputState& state);

// The printer medium needs a print layer: where the platform has none,
// message 1984 is shown and the report does not run. Otherwise the job is
// prepared (PreStartJob) and, unless that cancelled it, the report runs.
// The thread's export code-page map comes back afterwards.
void DoRep3(record& criteria);

// Prepares a job before the report's procedure runs, by medium: the text
// media (5, 20) take the export code page of this machine; the export file
// (2) is asked for with the save dialog and created empty, the export code
// page following the dialog's choice. codePage receives the code page's
// name. Leaves the thread's report cancelled when the job must not run
// (no file chosen, a bank format without a file of its own).
void PreStartJob(std::string& codePage, short medium);

// The extension the save dialog proposes for a default file name: the
// name's last three characters when the fourth from its end is ".", else
// "TXT".
std::string DefaultExportExtension(const std::string& name);

// The OK of the print-selection window ("PrSelClass"): its record is
// stored in "PrintSelVc" (a new one or over the one of its key) and the
// window closes. False when the window has no "PrintSelVc" record or the
// store failed (the window then stays open).
bool PrSelOK(int wn);
