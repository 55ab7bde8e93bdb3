// Replaying a report-object stream: each item is read and the matching
// operation of the report output runs on this thread's medium, as if the
// report ran here.
//
// The bytes come from a server or a file, so nothing in them stops the
// program: a code that cannot be read, an item that runs past the end or
// is out of step, refuses the rest of the chunk and cancels the report
// (logged with the offset). File names that arrive in a stream must be
// plain names (no folder, no ".."); their files land in "Export/".
#pragma once

#include <cstdint>

// Executes one chunk of report objects of the stream; *cancelled is set
// when the report was cancelled (by the user or by a bad item).
void DoRepObj(const void* data, int size, int streamValue, unsigned char* cancelled, int* unused);
// Chunks and bytes taken so far (tests).
int64_t RepObjChunksTaken();
int64_t RepObjBytesTaken();
// The stream version the replay reads (set by item 74; a job start sets
// it back to 0 until then).
int32_t ReplayStreamVersion();

struct handle_dummy_struct;
// The report-object file of medium 23: the objects of the thread's report
// appended to "tmp/<repname>.obj" (the wire's file sink; takes the
// handle).
void ReportObjectsToFile(handle_dummy_struct* objects, unsigned char last);
