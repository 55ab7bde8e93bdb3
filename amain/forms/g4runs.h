// Report-generator runs started from a window, locally or, in a client of
// a remote server, on the server (request 82); and form documents a client
// starts on the server (not built yet: noted, answered as a run that
// printed nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct mem_reader;

// Runs the report of window wn: a specification window ("RepGenRClass")
// or a report window keeping its definition in the window variable
// "RepGenRecord". The definition is checked first ("Report has errors"
// and nothing runs when it fails); the window's variables are the inputs.
// Window 0 does nothing.
void GenerateReport(int wn);

// The server's side of request 82: reads the definition and the inputs
// and runs the report on the serving thread, its output going back as
// report objects. The definition a client sent is checked with its texts
// in the restricted mode, every register its sets, lookups and fields
// name must be readable by the user, and the run evaluates restrictedly.
enum class ReceiveResult { kRun, kUnreadable, kRefused };
ReceiveResult ReceiveGenerateReport(mem_reader& in, std::string* why);
// Prints the form document of the record; whether it succeeded (the
// record may be changed). No documents yet: false.
bool Do_PrintDocument(FileDesc2* reg, void* image, bool flag, bool webClient);
// Hands the print to a background thread; false when it cannot (always,
// until script threads take print jobs).
bool QueuePrintDocumentToThread(FileDesc2* reg, void* image, bool flag, int32_t requestId);

struct DocumentRun {
  std::string registerName;
  int32_t slot = -1;
  bool webClient = false;
};
std::vector<DocumentRun> DocumentRuns();
void ClearDocumentRuns();
