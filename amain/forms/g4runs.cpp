#include "forms/g4runs.h"

#include <mutex>

#include "base/m4thread.h"
#include "records/m4fields.h"

namespace {
std::mutex g_mutex;
std::vector<DocumentRun> g_documents;

void NoteDocumentRun(FileDesc2* reg, bool webClient) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_documents.size() >= 100) g_documents.erase(g_documents.begin());
  g_documents.push_back({reg ? GetView2Name(reg) : "", int32_t(GetThreadSlotno()), webClient});
}

}  // namespace

bool Do_PrintDocument(FileDesc2* reg, void* image, bool preview, bool sendPreview) {
  NoteDocumentRun(reg, sendPreview);
  return reg && gDocumentPrintHooks.print(reg, image, preview, sendPreview);
}

bool Do_PrintDocumentForCriteria(FileDesc2* reg, void* image, bool preview, bool sendPreview, FileDesc2* rcReg,
                                 void* rcImage) {
  NoteDocumentRun(reg, sendPreview);
  return reg && gDocumentPrintHooks.printForCriteria(reg, image, preview, sendPreview, rcReg, rcImage);
}

bool QueuePrintDocumentToThread(FileDesc2* reg, void* image, bool preview, int32_t argument) {
  return reg && image && gDocumentPrintHooks.queue(reg, image, preview, argument, nullptr, nullptr, nullptr);
}

bool QueuePrintDocumentForRequest(FileDesc2* reg, void* image, bool preview, const DocumentRequest& request,
                                  FileDesc2* rcReg, void* rcImage) {
  const bool queued =
      reg && image && gDocumentPrintHooks.queue(reg, image, preview, request.requestId, &request, rcReg, rcImage);
  if (queued) NoteDocumentRun(reg, request.sendPreview);
  return queued;
}

std::vector<DocumentRun> DocumentRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_documents;
}

void ClearDocumentRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_documents.clear();
}
