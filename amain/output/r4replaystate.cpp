#include "output/r4replaystate.h"

#include <atomic>
#include <mutex>

namespace {

thread_local DocReplayJob t_docReplayJob;
thread_local int32_t t_exportWriteMode = 0;
thread_local int32_t t_replayMedium = -1;
thread_local bool t_pageCounting = false;
thread_local bool t_printerPass = false;

std::atomic<int32_t> g_dialogGroup{2};
std::atomic<int32_t> g_pendingReports{0};
std::mutex g_docSharedMutex;
std::string g_faxTexts[4];
std::string g_storedPrintRecord;
bool g_storedPrintRecordFlag = false;

}  // namespace

DocReplayJob& ThreadDocReplayJob() { return t_docReplayJob; }
std::atomic<int32_t>& PendingReports() { return g_pendingReports; }
int32_t ThreadExportWriteMode() { return t_exportWriteMode; }
void SetThreadExportWriteMode(int32_t mode) { t_exportWriteMode = mode; }
int32_t ReplayMediumOverride() { return t_replayMedium; }
void SetReplayMediumOverride(int32_t medium) { t_replayMedium = medium; }
bool PageCountingPass() { return t_pageCounting; }
void SetPageCountingPass(bool counting) { t_pageCounting = counting; }
bool PrinterReplayPass() { return t_printerPass; }
void SetPrinterReplayPass(bool pass) { t_printerPass = pass; }

int32_t PrintDialogGroupState() { return g_dialogGroup.load(); }
void DoStartPrintDialogGroup() { g_dialogGroup = 4; }
void DoEndPrintDialogGroup() { g_dialogGroup = 2; }
void MarkPrintDialogGroupShown() {
  int32_t began = 4;
  g_dialogGroup.compare_exchange_strong(began, 3);
}

void SetFaxText(int which, const std::string& text) {
  if (which < 0 || which > 3) return;
  std::lock_guard<std::mutex> lock(g_docSharedMutex);
  g_faxTexts[which] = text;
}

std::string FaxText(int which) {
  if (which < 0 || which > 3) return std::string();
  std::lock_guard<std::mutex> lock(g_docSharedMutex);
  return g_faxTexts[which];
}

std::string StoredPrintRecord() {
  std::lock_guard<std::mutex> lock(g_docSharedMutex);
  return g_storedPrintRecord;
}

bool StoredPrintRecordFlag() {
  std::lock_guard<std::mutex> lock(g_docSharedMutex);
  return g_storedPrintRecordFlag;
}

void SetStoredPrintRecord(const std::string& settings, bool flag) {
  std::lock_guard<std::mutex> lock(g_docSharedMutex);
  g_storedPrintRecord = settings;
  g_storedPrintRecordFlag = flag;
}
