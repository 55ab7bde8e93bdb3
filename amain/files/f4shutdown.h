// Tab-separated output of reports and exports, the report-cancel call and
// the shutdown sequence before the application quits.
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;

// With a reason and the thread's report-cancel flag not yet set, logs
// "GetThreadRepCancel() = true -- " and the reason; then sets the flag.
void SetRepCancel(const char* reason);
// Writes the field and a tab to the file: converted to the export code
// page of the thread's context (unless a system export runs), after the
// per-field export delay. A failed write cancels the report (once logged)
// unless the thread serves a client. Returns the write status.
int16_t M4WriteTab(int fileNumber, const hstring& field);
int16_t M4WriteHandleTab(int fileNumber, int length, handle_dummy_struct* data);
// Writes the text to the thread's export file; the write status.
int16_t DoM4WriteStr(const hstring& text);

// Background work that the shutdown waits for before the database closes
// (threaded backups, log compressors, the backup-folder thinning); each
// registers a function that tells how many of its kind still run.
using ShutdownWaitFn = int (*)();
void AddShutdownWait(const char* what, ShutdownWaitFn running);

// The shutdown: sets the quitting mark, runs the automatic export at quit
// and the shut-down hook, waits (bounded, logged) for background work that
// writes files, then closes the database.
void CloseThings();
// How long CloseThings waits for background work (ms).
void SetShutdownWaitLimit(int ms);

// What the tab output and the shutdown ask of the layers above, registered
// at start-up; a member left null is skipped (no map: fields are written
// as they are).
struct ShutdownHooks {
  // The export code-page map of the thread's script context, null none.
  const void* (*exportCodePage)();
  // The automatic export at quit.
  void (*autoExport)();
  // The scripts' shut-down event.
  void (*shutdownEvent)();
  // Closes the database.
  void (*closeDatabase)();
};
void SetShutdownHooks(const ShutdownHooks& hooks);
// The export code-page map of the thread's script context through the
// registered hook; null when there is none.
const void* ExportCodePage();
