#include "forms/g4runs.h"

#include <mutex>

#include "vm/m4areas.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "records/m4fields.h"
#include "wire/c4memreader.h"

namespace {
std::mutex g_mutex;
std::vector<DocumentRun> g_documents;
}  // namespace

bool Do_PrintDocument(FileDesc2* reg, void*, bool, bool webClient) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_documents.size() >= 100) g_documents.erase(g_documents.begin());
  g_documents.push_back({reg ? GetView2Name(reg) : "", int32_t(GetThreadSlotno()), webClient});
  return false;
}

bool QueuePrintDocumentToThread(FileDesc2*, void*, bool, int32_t) { return false; }

std::vector<DocumentRun> DocumentRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_documents;
}

void ClearDocumentRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_documents.clear();
}
