// Printing a record's document: the document routine ("Do" followed by
// the report record's "repname") runs with the record and builds the form
// document. Every run is noted (the last 100).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;

// Prints the form document of the record on this thread; whether the
// document routine ran (the record may be changed). preview: to the
// screen preview; sendPreview: a preview image goes to the client.
bool Do_PrintDocument(FileDesc2* reg, void* image, bool preview, bool sendPreview);
// The same with the report record (register and image) of the request
// as the thread's report record for the run: its "repname" names the
// document, its "Media" the medium.
bool Do_PrintDocumentForCriteria(FileDesc2* reg, void* image, bool preview, bool sendPreview, FileDesc2* rcReg,
                                 void* rcImage);
// Hands the document to a script thread (job 14) with copies of the
// record, the report record, the print job area and the document state's
// job members; false when the routine is missing or declared updating.
// argument is kept in the job's area.
bool QueuePrintDocumentToThread(FileDesc2* reg, void* image, bool preview, int32_t argument);

// A client's print request that a queued document answers when it is
// done: the record after the run and the run's result go to the slot's
// connection as the reply to the request (its counter and request id),
// while the slot still belongs to the session that asked; the document's
// output goes to that client as its report objects. sendPreview: a web
// client's document, whose PDF preview goes to it before the reply.
struct DocumentRequest {
  int32_t slot = -1;
  int32_t session = 0;
  int32_t counter = 0;
  int32_t requestId = -1;
  bool sendPreview = false;
};
// QueuePrintDocumentToThread for such a request, with the request's
// report record (register and image) as the document's report record;
// the request id is the job's argument.
bool QueuePrintDocumentForRequest(FileDesc2* reg, void* image, bool preview, const DocumentRequest& request,
                                  FileDesc2* rcReg, void* rcImage);

// The printing itself, lent at start-up by forms/g4docprint
// (InstallDocumentPrinting), so that the folders that ask for a print do
// not include the document code. Unset, nothing prints.
struct DocumentPrintHooks {
  bool (*print)(FileDesc2* reg, void* image, bool preview, bool sendPreview) = [](FileDesc2*, void*, bool, bool) {
    return false;
  };
  bool (*printForCriteria)(FileDesc2* reg, void* image, bool preview, bool sendPreview, FileDesc2* rcReg,
                           void* rcImage) = [](FileDesc2*, void*, bool, bool, FileDesc2*, void*) { return false; };
  // request and the report record (rcReg, rcImage) may be null: no reply,
  // the thread's report record.
  bool (*queue)(FileDesc2* reg, void* image, bool preview, int32_t argument, const DocumentRequest* request,
                FileDesc2* rcReg, void* rcImage) = [](FileDesc2*, void*, bool, int32_t, const DocumentRequest*,
                                                      FileDesc2*, void*) { return false; };
};
inline DocumentPrintHooks gDocumentPrintHooks;

struct DocumentRun {
  std::string registerName;
  int32_t slot = -1;
  bool webClient = false;
};
std::vector<DocumentRun> DocumentRuns();
void ClearDocumentRuns();
