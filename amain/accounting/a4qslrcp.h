// Script routines run with one record: a report, export or maintenance
// routine with its criteria record ("RcVc"), in the foreground or in an
// execution area of its own that runs beside the caller, and a document
// routine ("Do" + the document's name) with the record it prints.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

struct FileDesc2;
struct glExecAreasType;
class record;

// Runs the routine at once on this thread with a copy of the criteria
// record; the routine cannot leave the context's export settings changed.
// With endDestructive the destructive job is ended afterwards. False (and
// nothing changed) when no routine has the name.
bool CallQslWithRcp(const std::string& name, FileDesc2* criteria, const void* image, bool endDestructive);

// Prepares an execution area for the routine with a copy of the criteria
// record and hands it on: under report parallelism 2 to the script
// threads, on a database version taken now (the run sees the database as
// at the request); otherwise to the idle loop's report queue. Returns at
// once. False when no routine has the name or every entry of the area
// table is in use ("MAINTDEBUG: Qsl_TestCall_Symbol_Idle: eapos==-1
// currmes:" and the request number logged).
bool CallQslWithRcp2(const std::string& name, FileDesc2* criteria, const void* image, m4_slot_id slot,
                     int32_t currmes);

// A new report area of the kind for the slot, started with a database
// version of its own (StartExecAreaWithDBVersion: copied from the
// committed one now, or when its script thread starts it); the caller's
// context and version stay current.
glExecAreasType* NewThreadReportArea(int kind, m4_slot_id slot);

// Under report parallelism 2 only (otherwise nothing happens): hands a
// report area already in entry index of the area table to the script
// threads, with a copy of the criteria record (null: none) as the
// thread's report record while it runs. A script routine runs to its end;
// a report-generator area (k4IdleRepGen) is stepped until its run ends.
// The entry is finished and the area disposed at the end.
void StartAndQueueThreadIfNeeded(glExecAreasType* area, int index, const record* criteria);
// Registers the runner of reports handed to the script threads and the
// output state of report areas stepped by the idle pass (start-up).
void InstallReportAreaHooks();

// Runs "Do" + document on this thread with a copy of the report record
// and the record by reference (the routine's changes reach it); the
// context's pool gets the string "gDocName" (a pool made for the call is
// freed after it). False when there is no such routine.
bool CallQslDocWithRcp(const std::string& document, FileDesc2* reg, void* image);

// A free entry of the area table, or -1; the first ten entries only.
int FindFreeEA();
int FindFreeEA2();

// The report parallelity setting as the start-up read it: none, background
// areas advanced in slices by the idle loop, or run on the script threads
// (each on a database version of its own).
constexpr int kReportParallelityNone = 0;
constexpr int kReportParallelityIdle = 1;
constexpr int kReportParallelityThreads = 2;
int ReportParallelity();

// The report output's job ends the runs call (registered at start-up,
// since the output layer sits on the runs: unset, nothing happens).
struct RunJobEnders {
  void (*end2Job)() = [] {};
  void (*endDestructiveJob)() = [] {};
  // Ends the PDF the run's documents were gathered in, when documents go
  // into one PDF and it is still open.
  void (*endMultiDocPdf)() = [] {};
};
void SetRunJobHooks(const RunJobEnders& enders);
const RunJobEnders& RunJobHooks();
