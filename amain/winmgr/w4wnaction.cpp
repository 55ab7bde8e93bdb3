#include "winmgr/w4wnaction.h"

#include <cstdint>

#include "winmgr/w4window.h"
#include "winmgr/w4winmgrhooks.h"

namespace {

int g_counts[21];  // main thread only

}  // namespace

int WnAction(int wn, int action, void* p1, void* p2, void* p3, void* p4) {
  if (action >= 0 && action <= 20) g_counts[action]++;
  WinGlobals& g = Wst();
  const uint8_t saved = g.actionInProgress;
  g.actionInProgress = 1;
  const int r = gWinmgrHooks.dispatchAction(wn, action, p1, p2, p3, p4);
  Wst().actionInProgress = saved;
  return r;
}

int WnActionCount(int action) { return action >= 0 && action <= 20 ? g_counts[action] : 0; }

void ResetWnActionCounts() {
  for (int& c : g_counts) c = 0;
}
