// Report-object transport: the queue of report-object streams a client
// receives and executes chunk by chunk, and the report-object file that a
// saved report appends to.
//
// A stream is identified by (socket, first value, second value). The poll
// step executes one chunk per call (CheckROqh) as the chunks arrive, so a
// long report shows its first page while the server still writes it;
// streams play one after the other in the order they began. The queue holds at most a
// byte cap of unexecuted chunks: the stream that crosses it is cancelled
// (its chunks dropped, logged). A closed socket's streams are dropped.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

// What executes one chunk of a complete stream (the report output layer
// registers it at start-up); without one the chunks are dropped unread.
// version: the caller's stream version (see DoRepObj).
using RepObjRunner = void (*)(const void* data, int size, unsigned char* cancelled, int32_t* version);
// Sets the runner and returns the one it replaces.
RepObjRunner SetRepObjRunner(RepObjRunner runner);
// Runs one chunk through the registered runner (nothing without one).
void RunRepObjChunk(const void* data, int size, unsigned char* cancelled, int32_t* version);
// Queues one received chunk (type 1 a chunk, 3 the last one).
void GotRepObj(socket_ref socket, int32_t first, int32_t second, const void* data, int length, int16_t type);
// The byte cap of the queue (default 64 MiB).
void SetReportQueueByteCap(int64_t bytes);
void CancelROqhPos(int position);
void CancelROqh(int32_t sequence);
void DropReportStreamsOfSocket(socket_ref socket);
int ReportQueueEntries();
// The identifier (sequence number) of the received stream whose chunk is
// played now, -1 while none is: a report window opened by it remembers
// it, and closing the window cancels the rest (CancelROqh).
int32_t PlayingReportStream();
// Whether the stream of the sequence number is still in the queue (not
// ended, dropped or drained after its cancel).
bool ReportStreamQueued(int32_t sequence);
// Whether the stream that plays now has a chunk waiting (CheckROqh plays
// it).
bool ReportChunkReady();
int64_t ReportQueueBytes();

// The file name part of a report name: letters, digits, blank, '_', '.'
// and '-' kept, everything else '_', no leading '.', at most 60
// characters; "report" when nothing is left.
std::string SafeReportFileName(const char* repname);
// Appends a chunk to "tmp/tmp_<name>.obj" under the folder (created with
// its 8-byte header block when new: BE32 1, BE32 header length, the
// header text); with last the file replaces "tmp/<name>.obj". False
// (logged) when a file cannot be written; links are never followed.
bool ReportObjToFile(const std::string& folder, const char* repname, const void* data, int length, bool last,
                     const std::string& headerText = std::string());
