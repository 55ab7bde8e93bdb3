// Executing report objects: the interpreter of the report-object command
// stream that a report run produces.
//
// Until the report output layer exists, a chunk is taken and counted, and
// nothing is drawn.
#pragma once

#include <cstdint>

// Executes one chunk of report objects of the stream; *cancelled is set
// when the user stopped the report.
void DoRepObj(const void* data, int size, int streamValue, unsigned char* cancelled, int* unused);
// Chunks and bytes taken so far (tests).
int64_t RepObjChunksTaken();
int64_t RepObjBytesTaken();
