// Printing a record's document: the document routine ("Do" followed by
// the report record's "repname") runs with the record and builds the form
// document. Every run is noted (the last 100).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct mem_reader;


// Prints the form document of the record on this thread; whether the
// document routine ran (the record may be changed). preview: to the
// screen preview; sendPreview: a preview image goes to the client.
bool Do_PrintDocument(FileDesc2* reg, void* image, bool preview, bool sendPreview);
// The same with the report record (register and image) of the request
// as the thread's report record for the run: its "repname" names the
// document, its "Media" the medium.
bool Do_PrintDocumentForCriteria(FileDesc2* reg, void* image, bool preview, bool sendPreview, FileDesc2* rcReg,
                                 void* rcImage);
// Sets the thread's document state for a document of the record: the
// preview flags, the job title (the register's display name and the
// record's code), the record; documentName: the report record's
// "repname".
void PrepareForQslDocument(FileDesc2* reg, void* image, bool preview, std::string* documentName, bool sendPreview);
// The report record's "repname" on this thread.
std::string ThreadDocumentName();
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
