// Hot backup copy of the running database and the disk read statistics
// that pace it.
//
// A background thread ("copy db") copies the database file byte for byte
// into "<db>.COPY.TEMP". Every write of the main thread into the part
// already copied is appended to "<db>.COPY.PATCH" (under the file write
// mutex, so a block is never copied and written at the same time); of a
// write that reaches past the copy position only the part before it, the
// rest being copied from the file later with its newest bytes. When
// the bulk copy reaches the end of the file (state 2) the next header
// write appends the sectors beyond the copied end and ends the patching
// (state 3); the thread applies the patches, forces the copy to the
// device and moves it to "<db>.COPY" (an existing one becoming
// "<db>.COPY.OLD"). The copy so equals the database as of that header
// write, a committed state.
//
// Any failure (a file that cannot be made, a short read or write, a
// rename) deletes the temporary files, keeps the existing ".COPY" and
// ".COPY.OLD", logs "Database Copy Failed" with the reason and returns to
// state 0.
//
// States: 0 idle → 1 copying → 2 at the end, waiting for a header write →
// 3 end patches written → 0. The running flag spans from the start to the
// end of the pause after a copy.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

// Results of StartQDBcopy.
enum : int {
  kCopyStarted = 0,
  kCopyBusy = 1,        // one runs already, or "EnNoDBCopy" is present
  kCopyNoSpace = 2,     // less free space than the database and a tenth
  kCopyCannotStart = 3, // the copy's files or its thread could not be made
};

int StartQDBcopy();

// The bulk copy's block size for the "DBCopyBufferSize" setting: rounded
// down to a multiple of 4096, 65,536 below 8192, 8 MiB with autotune.
int32_t D4CopyBufferSize(int64_t setting, bool autotune);
// The pause between blocks for the "DBCopyDelay" setting, microseconds.
int32_t D4CopyDelay(int64_t setting);

// Whether a copy runs (from its start to the end of its pause).
bool D4CopyRunning();
// Whether the bulk copy waits for a header write (state 2): the idle flush
// then writes one even when nothing changed.
bool D4CopyWaitsForHeader();

// Appends one patch record of the bytes before the copy position: called
// by the file writer under the write mutex after a successful write.
void WritePatchSector(DiskPtr dp, int length, const void* bytes);
// Called after every header write: in state 2 appends the sectors beyond
// the copied end and moves to state 3.
void SendCopyPatchesIfNeeded();

// ---- Disk read statistics (300 one-second slots) ----
// Idle step: at most once a second shifts the window by one slot.
void UpdateDiskIoStats();
// Counts one timed read of the given duration.
void AddReadDiskStats(uint32_t micros);
// Average of the timed reads of the last 40 seconds in microseconds, 0
// when there were none.
int32_t AverageReadLatency(void* unused = nullptr);
// Empties the window (tests).
void D4ClearDiskIoStats();

// ---- Autotune (with "--autotune-qdb-copy") ----
// One tuning step of the sleep between blocks for the latency: below 400
// µs faster, 400 to 599 a little faster, above 1200 slower; kept within
// 10 to 5000 µs.
double D4AutotuneStep(double sleepMicros, int32_t latency);
// Idle step: tunes the running copy's sleep and logs.
void UpdateDBCopySpeed();
// The latency and speed log line, at most once a minute.
void LogAutoTune();
