#include "winmgr/w4action.h"

#include "winmgr/w4window.h"

namespace {

int g_counts[21];  // main thread only

}  // namespace

int WnAction(int wn, int action, void*, void*, void*, void*) {
  if (action >= 0 && action <= 20) g_counts[action]++;
  if (WindDesc* d = WindowDesc(wn))
    if (d->actproc) return d->actproc(wn, action);
  switch (action) {
    case kWaButton:
    case kWaDeleteRowTest:
    case kWaInsertRowTest:
    case kWaActiveField:
    case kWaOK:
    case kWaOverstrikeTest:
    case kWaUpdateTest:
      return 1;
    default:
      return 0;
  }
}

int WnActionCount(int action) { return action >= 0 && action <= 20 ? g_counts[action] : 0; }

void ResetWnActionCounts() {
  for (int& c : g_counts) c = 0;
}
