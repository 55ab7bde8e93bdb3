// Form documents a client starts on the server. The documents are not
// built yet: runs are noted and answer as a run that printed nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct mem_reader;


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
