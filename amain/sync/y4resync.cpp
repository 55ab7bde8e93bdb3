#include "sync/y4resync.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "base/m4log.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "compiler/q4callin.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "sync/y4autosync.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

void ReSyncWindow(int wn, bool force) {
  (void)force;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return;
  if (!WindowDesc(wn)) return;
  if (WindowState(wn) != 0) {
    M4Trace("Record must be in inspect mode", nullptr, M4NoType);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  bool synced = false;
  for (const AutoSyncEntry& e : AutoSyncRegisters(GetThreadCompno()))
    if (e.name == reg->cname) synced = true;
  if (!synced) return;
  // Reading the record again by its main key and sending it with its
  // stored sequence number (type 2 when forced, else 0): wired when
  // DoNewSendSyncPost exists.
}

bool DoSyncNow(bool logOffAfter, const char* windowClass, bool resetOutstanding) {
  (void)logOffAfter, (void)windowClass, (void)resetOutstanding;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return false;
  // Connecting to the sync server comes with the live-sync client.
  return DoSyncUntilDone(nullptr, false);
}

bool DoSyncUntilDone(void* list, bool quitAfter) {
  (void)list, (void)quitAfter;
  LogCText("Sync until done: no sync connection", kVerbVerbose, nullptr);
  return false;
}

namespace {

std::atomic<bool> gLiveSyncSso{false};
// Steady-clock milliseconds of the last run; 0 never.
std::atomic<int64_t> gLastSerialNumbersRun{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void CallAutosyncUpdateSerialNumbers(bool force) {
  const int64_t now = NowMs();
  const int64_t last = gLastSerialNumbersRun.load();
  if (!force && last != 0 && now - last < 60000) return;
  gLastSerialNumbersRun = now;
  (void)CallQsl("AutosyncUpdateSerialNumbers");
}

bool LiveSyncSingleSignOn() { return gLiveSyncSso; }
void SetLiveSyncSingleSignOn(bool on) { gLiveSyncSso = on; }
