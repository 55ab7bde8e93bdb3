#include "sync/y4resync.h"

#include <atomic>
#include <chrono>

#include "compiler/q4callin.h"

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
